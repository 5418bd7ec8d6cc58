// quillmoor-cli convert end to end: files in, an authored DVD-Video folder out, read back by
// lsdvd; the failures a user must hear about; Ctrl-C; the shape of every title.
#include <filesystem>
#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "Entries/MediaEntries.h"
#include "Entries/MediaPtr.h"
#include "Fixtures.h"
#include "Loader/FFmpegLoader.h"
#include "Probe/AVProbe.h"
#include "TestUtils.h"
#include <signal.h>

using namespace qm;
namespace fs = std::filesystem;

namespace {

// Quoted, so the command string can be handed to a shell whatever the build folder's path holds.
std::string Cli() {
    return test::ShellQuote(test::BinDir() + "/quillmoor-cli");
}

std::string Fixture(const std::string& name) {
    return test::ShellQuote(fixtures::FixturePath(name));
}

// Because of the &&, the shell's exit code is nonzero as soon as either tool is absent.
bool DvdToolsMissing() {
    return test::RunCommand("command -v dvdauthor && command -v lsdvd").ExitCode != 0;
}

// Expands to a bare if statement that skips the rest of the test; because there are no braces, an
// else must never follow the macro.
#define REQUIRE_DVD_TOOLS()                                                                        \
    if (DvdToolsMissing())                                                                         \
    GTEST_SKIP() << "dvdauthor or lsdvd is not installed (scripts/install-deps.sh installs both)"

// Values for one lsdvd title; the format, aspect and size stay empty or zero when no video line
// followed its title line.
struct TTitle {
    double Length = 0;
    std::string Format, Aspect;
    int Width = 0, Height = 0;
};

// Each title line gives a length in hours, minutes, seconds and a fraction taken as thousandths,
// e.g. 0:00:02.500 becomes 2.5. The first video line after that title then fills the picture
// fields. When lsdvd fails or prints nothing, the result is empty.
std::vector<TTitle> ReadTitles(const std::string& folder) {
    const auto read = test::RunCommand("lsdvd -v " + test::ShellQuote(folder));
    std::vector<TTitle> titles;
    static const std::regex title(R"(Title: \d+, Length: (\d+):(\d+):(\d+)\.(\d+))");
    static const std::regex video(
        R"(Format: (\w+), Aspect ratio: ([\d/]+), Width: (\d+), Height: (\d+))");
    std::smatch m;
    std::string rest = read.Output;
    while (std::regex_search(rest, m, title)) {
        TTitle t;
        t.Length = std::stoi(m[1]) * 3600 + std::stoi(m[2]) * 60 + std::stoi(m[3]) +
                   std::stoi(m[4]) / 1000.0;
        // Moving on to the text after this match lets the loop end, and lets the video search
        // begin past this title's line.
        rest = m.suffix();
        std::smatch v;
        if (std::regex_search(rest, v, video)) {
            t.Format = v[1];
            t.Aspect = v[2];
            t.Width = std::stoi(v[3]);
            t.Height = std::stoi(v[4]);
        }
        titles.push_back(t);
    }
    return titles;
}

// Sorted, so that a comparison with an expected list does not depend on the order in which the
// file system lists entries.
std::vector<std::string> Entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The luma of the first picture of a file as rows of bytes.
struct TLuma {
    int Width = 0, Height = 0;
    std::vector<uint8_t> Y;
    double SampleAspect = 0;
    // No bounds check: x must be below Width and y below Height.
    int At(int x, int y) const { return Y[size_t(y) * Width + x]; }
    // The first column from the left whose pixels are not all black, and the same from
    // the right; the first row from the top.
    int LeftBar() const {
        // Scans whole columns from the left and stops at the first one that holds a pixel brighter
        // than 40, so slightly grey coding noise still counts as bar. An all-dark picture gives
        // Width.
        for (int x = 0; x < Width; ++x)
            for (int y = 0; y < Height; ++y)
                if (At(x, y) > 40)
                    return x;
        return Width;
    }
    // Counts the dark columns at the right edge: a first bright column at x = 629 in a 720-wide
    // picture gives 720 - 1 - 629 = 90.
    int RightBar() const {
        for (int x = Width - 1; x >= 0; --x)
            for (int y = 0; y < Height; ++y)
                if (At(x, y) > 40)
                    return Width - 1 - x;
        return Width;
    }
    int TopBar() const {
        for (int y = 0; y < Height; ++y)
            for (int x = 0; x < Width; ++x)
                if (At(x, y) > 40)
                    return y;
        return Height;
    }
};

// Decodes the first picture of the first video stream and keeps its luma plane and sample aspect.
// Opening, finding a stream, opening the decoder and decoding can each fail, and any failure
// returns an empty TLuma with Width 0, so the callers' size asserts catch it.
TLuma FirstLuma(const std::string& path) {
    TLuma luma;
    AVFormatContext* raw = nullptr;
    if (ff::avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0)
        return luma;
    TInputContextPtr ic(raw);
    // The result is ignored: when stream info cannot be found, the parameters from opening the
    // file are used as they are.
    ff::avformat_find_stream_info(ic.get(), nullptr);
    int index = -1;
    for (unsigned i = 0; i < ic->nb_streams && index < 0; ++i)
        if (ic->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
            index = int(i);
    if (index < 0)
        return luma;
    const AVCodecParameters* par = ic->streams[index]->codecpar;
    const AVCodec* decoder = ff::avcodec_find_decoder(par->codec_id);
    TCodecContextPtr dec(ff::avcodec_alloc_context3(decoder));
    ff::avcodec_parameters_to_context(dec.get(), par);
    if (ff::avcodec_open2(dec.get(), decoder, nullptr) < 0)
        return luma;
    TPacketPtr packet(ff::av_packet_alloc());
    TFramePtr frame(ff::av_frame_alloc());
    bool got = false;
    // A decoder may take several packets before it gives out a picture, so packets of the video
    // stream are sent until a receive succeeds. Packets of other streams are only released. If the
    // file ends first, got stays false.
    while (!got && ff::av_read_frame(ic.get(), packet.get()) >= 0) {
        if (packet->stream_index == index && ff::avcodec_send_packet(dec.get(), packet.get()) >= 0)
            got = ff::avcodec_receive_frame(dec.get(), frame.get()) >= 0;
        ff::av_packet_unref(packet.get());
    }
    if (!got)
        return luma;
    luma.Width = frame->width;
    luma.Height = frame->height;
    // Rows are copied one by one because linesize can be wider than the picture; only the first
    // width bytes of each row are picture.
    for (int y = 0; y < frame->height; ++y)
        luma.Y.insert(luma.Y.end(), frame->data[0] + y * frame->linesize[0],
                      frame->data[0] + y * frame->linesize[0] + frame->width);
    const AVRational sar = frame->sample_aspect_ratio;
    // A zero denominator means the aspect is unknown, and it is stored as 0 instead of being
    // divided.
    luma.SampleAspect = sar.den ? double(sar.num) / sar.den : 0;
    return luma;
}

class ConvertTest : public ::testing::Test {
protected:
    // The variable is overwritten for this process, and each command started afterwards inherits
    // it, so the program under test reads its settings from the empty temporary folder.
    void SetUp() override {
        // Keep the user's own settings out of it.
        ::setenv("XDG_CONFIG_HOME", (Dir / "config").c_str(), 1);
    }
    // A fresh temporary folder for each test, so the output and config folders of one test never
    // reach another.
    test::TTempDir Dir;
};

} // namespace

TEST_F(ConvertTest, ThreeFilesBecomeThreeTitlesInOrder) {
    REQUIRE_DVD_TOOLS();
    const std::string out = Dir / "out";
    auto run = test::RunCommand(Cli() + " convert -p pal-hq -o " + test::ShellQuote(out) + " " +
                                Fixture("avi_mpeg4_mp3.avi") + " " +
                                Fixture("mkv_h264_vorbis_srt.mkv") + " " + Fixture("av_sync.mp4"));
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    // The printed folder is the VIDEO_TS inside the -o folder, not the -o folder itself.
    EXPECT_NE(run.Output.find("DVD folder: " + out + "/VIDEO_TS"), std::string::npos) << run.Output;
    EXPECT_NE(run.Output.find("title 3: " + fixtures::FixturePath("av_sync.mp4")),
              std::string::npos);
    // Short files end before a rate can be measured: none is shown rather than a zero.
    EXPECT_EQ(run.Output.find(" 0 fps"), std::string::npos) << run.Output;
    const auto titles = ReadTitles(out);
    ASSERT_EQ(titles.size(), 3u) << run.Output;
    const double lengths[] = {2, 2, 4};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(titles[i].Format, "PAL");
        EXPECT_EQ(titles[i].Width, 720);
        EXPECT_EQ(titles[i].Height, 576);
        // A tolerance of half a second allows for how the titles' ends are cut and rounded.
        EXPECT_NEAR(titles[i].Length, lengths[i], 0.5) << i;
    }
    EXPECT_TRUE(fs::exists(out + "/VIDEO_TS/VIDEO_TS.IFO"));
    EXPECT_TRUE(fs::exists(out + "/VIDEO_TS/VTS_01_1.VOB"));
    // Nothing but the DVD folders is left.
    for (const auto& name : Entries(out))
        EXPECT_TRUE(name == "VIDEO_TS" || name == "AUDIO_TS") << name;
}

TEST_F(ConvertTest, FilesConvertedSideBySideStayInListOrder) {
    REQUIRE_DVD_TOOLS();
    // The long file first: the short ones end before it.
    const std::string out = Dir / "out";
    // Of the four files, audio_only.mp3 has no video and is left off. That is why the exit code is
    // 1 while three titles are made, and why the flv file is title 3 and not title 4.
    auto run = test::RunCommand(Cli() + " convert --jobs 2 --threads 1 -p pal-lp -o " +
                                test::ShellQuote(out) + " " + Fixture("av_sync.mp4") + " " +
                                Fixture("mp4_h264_aac.mp4") + " " + Fixture("audio_only.mp3") +
                                " " + Fixture("flv_flv1_mp3.flv"));
    EXPECT_EQ(run.ExitCode, 1) << run.Output;
    EXPECT_NE(run.Output.find("title 1: " + fixtures::FixturePath("av_sync.mp4")),
              std::string::npos)
        << run.Output;
    EXPECT_NE(run.Output.find("title 3: " + fixtures::FixturePath("flv_flv1_mp3.flv")),
              std::string::npos);
    // A finished file reports 100.0% even when jobs run side by side.
    EXPECT_NE(run.Output.find("100.0%"), std::string::npos);
    const auto titles = ReadTitles(out);
    ASSERT_EQ(titles.size(), 3u) << run.Output;
    const double lengths[] = {4, 2, 2};
    for (size_t i = 0; i < 3; ++i)
        EXPECT_NEAR(titles[i].Length, lengths[i], 0.5) << i;
}

TEST_F(ConvertTest, LongPlayNtscWithATrimmedFile) {
    REQUIRE_DVD_TOOLS();
    const std::string out = Dir / "out";
    // The first trim keeps seconds 1 to 3 of av_sync.mp4, which gives 2 s. The second has no end,
    // so it runs from 0.5 s to the end of the 2 s file, which gives 1.5 s. A trim names its file
    // and comes before it in the list.
    auto run =
        test::RunCommand(Cli() + " convert -p ntsc-lp -o " + test::ShellQuote(out) + " --trim " +
                         test::ShellQuote(fixtures::FixturePath("av_sync.mp4") + "=1-3") +
                         " --trim " + Fixture("mp4_h264_aac.mp4") + "=0:00:00.5- " +
                         Fixture("av_sync.mp4") + " " + Fixture("mp4_h264_aac.mp4"));
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    const auto titles = ReadTitles(out);
    ASSERT_EQ(titles.size(), 2u) << run.Output;
    EXPECT_EQ(titles[0].Format, "NTSC");
    // The long-play preset halves the width, so the title is 352 wide.
    EXPECT_EQ(titles[0].Width, 352);
    EXPECT_NEAR(titles[0].Length, 2.0, 0.5);
    EXPECT_NEAR(titles[1].Length, 1.5, 0.5);
}

TEST_F(ConvertTest, PresetsListAndBadArguments) {
    auto list = test::RunCommand(Cli() + " convert -p list");
    EXPECT_EQ(list.ExitCode, 0);
    // The line is matched whole, spacing included, so any change to the list's columns must be
    // made here too.
    EXPECT_NE(list.Output.find("4  pal-hq     DVD PAL High Quality  (MPEG2,  9Mbit,  25fps,  "
                               "720x576,  Audio-256Kbit)"),
              std::string::npos)
        << list.Output;
    struct TCase {
        std::string Args, Says;
    } cases[] = {
        {"-p pal-xx a.avi", "Unknown preset \"pal-xx\""},
        {"--trim a.avi=3-1 a.avi", "not a valid START-END range"},
        {"--trim a.avi a.avi", "--trim wants FILE=START-END"},
        {"-o", "Option -o needs a value"},
        {"--disc 4,2G a.avi", "--disc wants dvd5, dvd9, none or a size"},
        {"--fit --disc none a.avi", "--fit needs a disc size"},
        {"--effort max a.avi", "The effort \"max\" is none of fast, balanced and best."},
        {"-o x --iso x.iso a.avi", "Give either -o FOLDER or --iso FILE"},
        {"", "no files given"},
        {"-p '' a.avi", "Unknown preset \"\""},
        {"-o '' a.avi", "-o wants a folder"},
        {"-- -p", "-p: it does not exist"},
    };
    for (const auto& c : cases) {
        auto r = test::RunCommand(Cli() + " convert " + c.Args);
        EXPECT_EQ(r.ExitCode, 1) << c.Args;
        EXPECT_NE(r.Output.find(c.Says), std::string::npos) << c.Args << ": " << r.Output;
    }
}

// Without dvdauthor the message says which package to install; nothing is left behind.
TEST_F(ConvertTest, WithoutTheAuthoringProgramTheMessageNamesThePackage) {
    const std::string out = Dir / "out";
    std::filesystem::create_directories(Dir / "empty");
    // With PATH set to an empty folder, no dvdauthor can be found; the program itself still starts
    // because its path is absolute.
    auto run = test::RunCommand("PATH=" + test::ShellQuote(Dir / "empty") + " " + Cli() +
                                " convert -p pal-lp -o " + test::ShellQuote(out) + " " +
                                Fixture("mp4_h264_aac.mp4"));
    EXPECT_EQ(run.ExitCode, 1) << run.Output;
    EXPECT_NE(run.Output.find("dvdauthor is not installed"), std::string::npos) << run.Output;
    EXPECT_NE(run.Output.find("sudo apt install dvdauthor"), std::string::npos) << run.Output;
    // fs::is_empty throws when the folder does not exist, so this also requires that the output
    // folder is there, and that nothing is in it.
    EXPECT_TRUE(fs::is_empty(out)) << run.Output;
}

TEST_F(ConvertTest, ANameGivenTwiceIsNamedAndATrimReachesTheFileKept) {
    REQUIRE_DVD_TOOLS();
    // Two files whose names differ in letter case only, and one of them again: the list keeps
    // the first, whose trim is given by the other's name.
    const std::string out = Dir / "out", upper = Dir / "Clip.mp4", lower = Dir / "clip.mp4";
    fs::copy_file(fixtures::FixturePath("mp4_h264_aac.mp4"), upper);
    fs::copy_file(fixtures::FixturePath("mp4_h264_aac.mp4"), lower);
    auto run =
        test::RunCommand(Cli() + " convert -p pal-lp -o " + test::ShellQuote(out) + " " +
                         test::ShellQuote(upper) + " " + test::ShellQuote(lower) + " " +
                         test::ShellQuote(upper) + " --trim " + test::ShellQuote(lower + "=0-1"));
    EXPECT_EQ(run.ExitCode, 1) << run.Output;
    for (const std::string& name : {lower, upper})
        EXPECT_NE(run.Output.find(name + ": already in the list"), std::string::npos) << run.Output;
    EXPECT_NE(run.Output.find("title 1: " + upper), std::string::npos) << run.Output;
    const auto titles = ReadTitles(out);
    ASSERT_EQ(titles.size(), 1u) << run.Output;
    EXPECT_NEAR(titles[0].Length, 1.0, 0.4);
}

TEST_F(ConvertTest, UnreadableAndPictureLessFilesAreNamedAndLeftOff) {
    REQUIRE_DVD_TOOLS();
    const std::string out = Dir / "out", bad = Dir / "broken.avi";
    // Text in a file with a video extension, so that reading fails on the content and not on the
    // name.
    std::ofstream(bad) << "not a video at all";
    auto run = test::RunCommand(Cli() + " convert -o " + test::ShellQuote(out) + " " +
                                Fixture("mp4_h264_aac.mp4") + " " + test::ShellQuote(bad) + " " +
                                Fixture("audio_only.mp3"));
    EXPECT_EQ(run.ExitCode, 1) << run.Output;
    EXPECT_NE(
        run.Output.find(bad + ": it is not a valid video file or its format is not supported"),
        std::string::npos)
        << run.Output;
    // The empty line sets the longer explanation apart from the one-line error above it.
    EXPECT_NE(run.Output.find("\n\nWe cannot read this file. This is"), std::string::npos)
        << run.Output;
    EXPECT_NE(run.Output.find("not on the disc: " + fixtures::FixturePath("audio_only.mp3") +
                              " (It has no video stream"),
              std::string::npos)
        << run.Output;
    EXPECT_NE(run.Output.find("title 1: " + fixtures::FixturePath("mp4_h264_aac.mp4")),
              std::string::npos);
    // Exit code 1 reports the files left off, yet the disc is still made from the one readable
    // file.
    EXPECT_EQ(ReadTitles(out).size(), 1u);
}

TEST_F(ConvertTest, TheUsersFilesAreNeverTouched) {
    REQUIRE_DVD_TOOLS();
    const std::string out = Dir / "out";
    fs::create_directories(out);
    // Files in the output folder whose names a conversion could also use; they must be left
    // untouched.
    std::ofstream(out + "/Movies0.mpg") << "my own file";
    std::ofstream(out + "/dvd.xml") << "mine too";
    const std::string args =
        " convert -o " + test::ShellQuote(out) + " " + Fixture("mp4_h264_aac.mp4");
    auto first = test::RunCommand(Cli() + args);
    ASSERT_EQ(first.ExitCode, 0) << first.Output;
    std::ifstream mine(out + "/Movies0.mpg");
    std::string text;
    std::getline(mine, text);
    EXPECT_EQ(text, "my own file");
    EXPECT_TRUE(fs::exists(out + "/dvd.xml"));

    // A disc that is there already is not replaced without --overwrite.
    const auto before = fs::last_write_time(out + "/VIDEO_TS/VIDEO_TS.IFO");
    auto again = test::RunCommand(Cli() + args);
    EXPECT_EQ(again.ExitCode, 1);
    EXPECT_NE(again.Output.find("already holds a DVD (VIDEO_TS)"), std::string::npos)
        << again.Output;
    EXPECT_EQ(fs::last_write_time(out + "/VIDEO_TS/VIDEO_TS.IFO"), before);
    auto replace =
        test::RunCommand(Cli() + args + " " + Fixture("avi_mpeg4_mp3.avi") + " --overwrite");
    ASSERT_EQ(replace.ExitCode, 0) << replace.Output;
    EXPECT_EQ(ReadTitles(out).size(), 2u);

    // An output folder that cannot be made.
    auto blocked =
        test::RunCommand(Cli() + " convert -o " + test::ShellQuote(out + "/Movies0.mpg/x") + " " +
                         Fixture("mp4_h264_aac.mp4"));
    EXPECT_EQ(blocked.ExitCode, 1);
    EXPECT_NE(blocked.Output.find("Cannot create the output folder"), std::string::npos)
        << blocked.Output;
}

TEST_F(ConvertTest, AFailingAuthoringProgramIsAFailure) {
    // A program folder of its own whose dvdauthor reports an error.
    const fs::path program = Dir.Path() / "program";
    // The test expects the program to take dvd.xml and dvdauthor from Data/Quillmoor beside its
    // own path. The hard link needs the temporary folder on the same file system as the build
    // folder, or create_hard_link throws.
    fs::create_directories(program / "Data/Quillmoor");
    fs::create_hard_link(test::BinDir() + "/quillmoor-cli", program / "quillmoor-cli");
    fs::copy_file(test::BinDir() + "/Data/Quillmoor/dvd.xml", program / "Data/Quillmoor/dvd.xml");
    const fs::path fake = program / "Data/Quillmoor/dvdauthor";
    std::ofstream(fake) << "#!/bin/sh\necho 'ERR: no space left for the menus'\nexit 1\n";
    // The permissions are replaced, not added, so the script is left readable, writable and
    // executable by its owner only, which is enough for the test's own run.
    fs::permissions(fake, fs::perms::owner_all);

    const std::string out = Dir / "out";
    auto run =
        test::RunCommand(test::ShellQuote((program / "quillmoor-cli").string()) + " convert -o " +
                         test::ShellQuote(out) + " " + Fixture("mp4_h264_aac.mp4"));
    EXPECT_EQ(run.ExitCode, 1) << run.Output;
    EXPECT_NE(run.Output.find("DVD authoring failed"), std::string::npos) << run.Output;
    EXPECT_NE(run.Output.find("ERR: no space left for the menus"), std::string::npos) << run.Output;
    EXPECT_EQ(run.Output.find("DVD folder:"), std::string::npos) << run.Output;
    // The output folder must exist and be empty: a failed authoring leaves neither a part of a
    // disc nor any converted stream.
    EXPECT_TRUE(fs::is_empty(out)) << "no half disc, no intermediate files";
}

TEST_F(ConvertTest, CtrlCStopsCleanly) {
    const std::string out = Dir / "out", clip = Dir / "long.mp4";
    // An 8 s clip in second place keeps the batch inside file 2 long enough for the signal to
    // arrive before file 3 starts.
    auto made = test::RunCommand(test::ShellQuote(test::BinDir() + "/make-fixtures") + " --clip " +
                                 test::ShellQuote(clip) + " duration=8");
    ASSERT_EQ(made.ExitCode, 0) << made.Output;
    const std::string cli = test::BinDir() + "/quillmoor-cli";
    // The second file has started: stop the batch in the middle of it.
    bool signalled = false;
    // SIGINT is sent once the output shows "converting 2/3", and signalled reports whether it was
    // sent. Exit code 2 marks the stop, which the test keeps apart from the failures that exit
    // with 1.
    const auto run = test::RunSignalledWhen({cli, "convert", "-o", out,
                                             fixtures::FixturePath("mp4_h264_aac.mp4"), clip,
                                             fixtures::FixturePath("avi_mpeg4_mp3.avi")},
                                            "converting 2/3", SIGINT, signalled);
    const std::string& output = run.Output;
    ASSERT_TRUE(signalled) << output;
    EXPECT_EQ(run.ExitCode, 2) << output;
    EXPECT_EQ(output.find("converting 3/3"), std::string::npos) << output;
    EXPECT_TRUE(fs::is_empty(out)) << "the batch's files are gone";
}

TEST_F(ConvertTest, EveryTitleKeepsItsShape) {
    REQUIRE_DVD_TOOLS();
    // The libraries are loaded in this process because FirstLuma decodes the authored stream
    // itself.
    ASSERT_TRUE(GlobalLoader.LoadLibraries(ConverterLibraries)) << GlobalLoader.LastErrMsg();
    // A 4:3 picture with a bright border first, then a 16:9 one: the disc is 16:9.
    const std::string out = Dir / "out";
    auto run =
        test::RunCommand(Cli() + " convert -v -p pal-good -o " + test::ShellQuote(out) + " " +
                         Fixture("known_layout.mp4") + " " + Fixture("anamorphic_16x9.mpg"));
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    const auto titles = ReadTitles(out);
    ASSERT_EQ(titles.size(), 2u);
    for (const auto& t : titles)
        EXPECT_EQ(t.Aspect, "16/9");
    const TLuma first = FirstLuma(out + "/VIDEO_TS/VTS_01_1.VOB");
    ASSERT_EQ(first.Width, 720);
    ASSERT_EQ(first.Height, 576);
    // The stream says 16:9 too, and the 4:3 picture (540 of 720 columns) sits between bars.
    EXPECT_NEAR(first.SampleAspect * 720 / 576, 16.0 / 9, 0.01);
    EXPECT_NEAR(first.LeftBar(), 90, 4);
    EXPECT_NEAR(first.RightBar(), 90, 4);
    // The picture fills the height, so at most two top rows may be dark.
    EXPECT_LE(first.TopBar(), 2);

    // A portrait picture alone makes a 4:3 disc, pillarboxed.
    const std::string tall = Dir / "tall.mp4", portrait = Dir / "portrait";
    auto made =
        test::RunCommand(test::ShellQuote(test::BinDir() + "/make-fixtures") + " --clip " +
                         test::ShellQuote(tall) + " size=240x424 pattern=layout duration=1");
    ASSERT_EQ(made.ExitCode, 0) << made.Output;
    run = test::RunCommand(Cli() + " convert -p pal-hq -o " + test::ShellQuote(portrait) + " " +
                           test::ShellQuote(tall));
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    ASSERT_EQ(ReadTitles(portrait).size(), 1u);
    EXPECT_EQ(ReadTitles(portrait)[0].Aspect, "4/3");
    const TLuma picture = FirstLuma(portrait + "/VIDEO_TS/VTS_01_1.VOB");
    // 240x424 shown at 4:3 in 720x576: 720 * (240/424) / (4/3) = 306 columns.
    EXPECT_NEAR(picture.LeftBar(), (720 - 306) / 2, 4);
    EXPECT_NEAR(picture.RightBar(), (720 - 306) / 2, 4);
}

TEST_F(ConvertTest, NoAudioWarningsForAnyFixture) {
    REQUIRE_DVD_TOOLS();
    std::string files;
    // Only fixtures with a video codec are used: an audio-only file would be left off and the run
    // would exit with 1.
    for (const auto& f : fixtures::StandardFixtures())
        if (!f.settings.videoCodec.empty())
            files += " " + Fixture(f.name);
    const std::string out = Dir / "out";
    auto run =
        test::RunCommand(Cli() + " convert -v -p ntsc-std -o " + test::ShellQuote(out) + files);
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    // This shows that dvdauthor's output is passed on, so the missing warnings below mean
    // something.
    EXPECT_NE(run.Output.find("dvdauthor: "), std::string::npos);
    for (const char* warning : {"moves backwards", "Discontinuity", "discontinuity", "WARN:"})
        EXPECT_EQ(run.Output.find(warning), std::string::npos) << warning << "\n" << run.Output;
}

namespace {

// Whether the image holds an ISO 9660 and a UDF file system: their descriptors ("CD001", and
// "NSR02" in the volume recognition sequence) in the sectors from 16 on.
std::pair<bool, bool> ImageFileSystems(const std::string& AImage) {
    // Reads the first 64 sectors of 2048 bytes. A shorter file leaves the rest zero, which matches
    // neither name. Each descriptor's five-letter identifier sits at byte 1 of its sector, and the
    // sectors from 16 on are checked.
    std::ifstream in(AImage, std::ios::binary);
    std::string head(64 * 2048, '\0');
    in.read(head.data(), std::streamsize(head.size()));
    bool iso = false, udf = false;
    for (size_t sector = 16; sector < 64; ++sector) {
        const std::string id = head.substr(sector * 2048 + 1, 5);
        iso = iso || id == "CD001";
        udf = udf || id == "NSR02" || id == "NSR03";
    }
    return {iso, udf};
}

// Writes a clip with the fixture writer's key=value settings; "" when it did, else its output.
std::string MakeClip(const std::string& APath, const std::string& ASettings) {
    // Returns "" on success, so that ASSERT_EQ(MakeClip(...), "") prints the fixture writer's
    // output when it fails.
    auto made = test::RunCommand(test::ShellQuote(test::BinDir() + "/make-fixtures") + " --clip " +
                                 test::ShellQuote(APath) + " " + ASettings);
    return made.ExitCode == 0 ? std::string() : made.Output + " ";
}

} // namespace

TEST_F(ConvertTest, AFittedBatchFillsItsDiscAndBecomesAnImage) {
    REQUIRE_DVD_TOOLS();
    if (test::RunCommand("command -v genisoimage").ExitCode != 0)
        GTEST_SKIP() << "genisoimage is not installed (scripts/install-deps.sh installs it)";
    // Hard footage (fine detail and grain in every frame), a wide and a 4:3 picture.
    const std::string wide = Dir / "grain-wide.mkv", narrow = Dir / "grain-4x3.mp4";
    ASSERT_EQ(MakeClip(wide, "pattern=grain size=1024x576 duration=12 vcodec=mpeg4 vb=20M"), "");
    ASSERT_EQ(MakeClip(narrow, "pattern=grain size=640x480 duration=10 vcodec=mpeg4 vb=15M"), "");
    // The name holds a space and lower-case letters; below it must show up in the volume id as
    // GRAIN_TEST.
    const std::string out = Dir / "out", image = out + "/Grain test.iso";
    fs::create_directories(out);
    // The same decimal size as --disc 15M, which the program prints as 15.0 MB; the image must use
    // between 92 % and 100 % of it.
    constexpr double DiscBytes = 15e6;
    auto run = test::RunCommand(Cli() + " convert -p pal-hq --fit --disc 15M --iso " +
                                test::ShellQuote(image) + " " + test::ShellQuote(wide) + " " +
                                test::ShellQuote(narrow));
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_NE(run.Output.find(" of 15.0 MB (100 %), fitted: "), std::string::npos) << run.Output;
    EXPECT_NE(run.Output.find("DVD image: " + image), std::string::npos) << run.Output;
    const double used = double(fs::file_size(image)) / DiscBytes;
    RecordProperty("disc_used_percent", std::to_string(used * 100));
    EXPECT_GE(used, 0.92) << run.Output;
    EXPECT_LE(used, 1.0) << run.Output;

    const auto titles = ReadTitles(image);
    ASSERT_EQ(titles.size(), 2u) << run.Output;
    EXPECT_NEAR(titles[0].Length, 12, 0.5);
    EXPECT_NEAR(titles[1].Length, 10, 0.5);
    EXPECT_EQ(titles[0].Width, 720);
    EXPECT_EQ(titles[0].Aspect, "16/9");
    const auto [iso, udf] = ImageFileSystems(image);
    EXPECT_TRUE(iso);
    EXPECT_TRUE(udf);
    auto info = test::RunCommand("isoinfo -d -i " + test::ShellQuote(image));
    EXPECT_NE(info.Output.find("Volume id: GRAIN_TEST"), std::string::npos) << info.Output;
    auto files = test::RunCommand("isoinfo -l -i " + test::ShellQuote(image));
    EXPECT_NE(files.Output.find("VIDEO_TS.IFO"), std::string::npos) << files.Output;
    // Only the image remains: no VIDEO_TS folder and no intermediate file beside it.
    EXPECT_EQ(Entries(out), std::vector<std::string>{"Grain test.iso"})
        << "no folder, no part of an image";
}

TEST_F(ConvertTest, AnEasyAndABusyTitleFillTheirFittedDisc) {
    REQUIRE_DVD_TOOLS();
    if (test::RunCommand("command -v genisoimage").ExitCode != 0)
        GTEST_SKIP() << "genisoimage is not installed (scripts/install-deps.sh installs it)";
    // A moving pattern that needs well under a megabit, and grain that would take more than
    // the disc has: shared by the picture's size alone, the easy title left most of its half
    // unused and the disc came out at about two thirds.
    const std::string easy = Dir / "easy.mkv", busy = Dir / "busy.mp4";
    ASSERT_EQ(MakeClip(easy, "pattern=moving size=720x576 duration=6 vcodec=mpeg4"), "");
    ASSERT_EQ(MakeClip(busy, "pattern=grain size=720x576 duration=6 vcodec=mpeg4 vb=15M"), "");
    struct {
        const char* Preset;
        std::vector<std::string> Files;
        int Width, Height;
    } discs[] = {
        {"pal-hq", {easy, busy}, 720, 576},
        {"ntsc-hq", {busy, easy}, 720, 480},
    };
    // The same decimal size as --disc 8M. Both presets are run, each with the two files in the
    // opposite order, so the fill of at least 95 % must not depend on which title comes first.
    constexpr double DiscBytes = 8e6;
    for (const auto& disc : discs) {
        const std::string out = Dir / (std::string("out-") + disc.Preset),
                          image = out + "/fitted.iso";
        fs::create_directories(out);
        auto run =
            test::RunCommand(Cli() + " convert -p " + disc.Preset + " --fit --disc 8M --iso " +
                             test::ShellQuote(image) + " " + test::ShellQuote(disc.Files[0]) + " " +
                             test::ShellQuote(disc.Files[1]));
        ASSERT_EQ(run.ExitCode, 0) << disc.Preset << "\n" << run.Output;
        const double used = double(fs::file_size(image)) / DiscBytes;
        RecordProperty(std::string("disc_used_percent_") + disc.Preset, std::to_string(used * 100));
        EXPECT_GE(used, 0.95) << disc.Preset << "\n" << run.Output;
        EXPECT_LE(used, 1.0) << disc.Preset << "\n" << run.Output;
        // The program may not report that it could fill only part of the disc.
        EXPECT_EQ(run.Output.find("fill only"), std::string::npos) << run.Output;
        // A DVD that a player's reader opens: both titles, whole, in the list's order.
        const auto titles = ReadTitles(image);
        ASSERT_EQ(titles.size(), 2u) << disc.Preset << "\n" << run.Output;
        for (const auto& t : titles) {
            EXPECT_NEAR(t.Length, 6, 0.3) << disc.Preset;
            EXPECT_EQ(t.Width, disc.Width) << disc.Preset;
            EXPECT_EQ(t.Height, disc.Height) << disc.Preset;
        }
    }
}

TEST_F(ConvertTest, ADiscThatCannotHoldTheFilesIsRefusedUpFront) {
    // Twenty minutes that are quick to write: the refusals come before any conversion.
    const std::string clip = Dir / "long.mkv", out = Dir / "out";
    auto made = test::RunCommand(test::ShellQuote(test::BinDir() + "/make-fixtures") + " --clip " +
                                 test::ShellQuote(clip) +
                                 " size=64x48 rate=1 duration=1200 vcodec=mpeg4 acodec=none");
    ASSERT_EQ(made.ExitCode, 0) << made.Output;
    struct {
        const char* Args;
        const char* Says;
    } cases[] = {
        // The clip has no sound: its silent track is on the disc and counted.
        {"-p pal-hq --disc 100M", "The files need about 1.41 GB at \"DVD PAL High Quality"},
        {"-p pal-hq --disc 100M",
         "and the disc holds 100.0 MB. Choose a lower preset, or fit the video"},
        {"-p pal-hq --disc 100M --fit", "Too much video for this disc"},
        {"-p pal-lp --disc 50M --fit", "Too much video for this disc"},
    };
    for (const auto& c : cases) {
        auto run = test::RunCommand(Cli() + " convert -o " + test::ShellQuote(out) + " " + c.Args +
                                    " " + test::ShellQuote(clip));
        EXPECT_EQ(run.ExitCode, 1) << c.Args << ": " << run.Output;
        EXPECT_NE(run.Output.find(c.Says), std::string::npos) << c.Args << ": " << run.Output;
        EXPECT_EQ(run.Output.find("converting"), std::string::npos) << c.Args << ": " << run.Output;
        // Since the refusals come before any work, the output folder is never even made.
        EXPECT_FALSE(fs::exists(out)) << c.Args;
    }
}

TEST_F(ConvertTest, WithoutADiscLimitAnythingConverts) {
    REQUIRE_DVD_TOOLS();
    const std::string out = Dir / "out";
    // Two seconds at the highest rates take more than a 2 MB disc.
    auto refused = test::RunCommand(Cli() + " convert -p pal-hq --disc 2M -o " +
                                    test::ShellQuote(out) + " " + Fixture("mp4_h264_aac.mp4"));
    EXPECT_EQ(refused.ExitCode, 1) << refused.Output;
    EXPECT_NE(refused.Output.find("and the disc holds 2.0 MB"), std::string::npos)
        << refused.Output;
    auto run = test::RunCommand(Cli() + " convert -p pal-hq --disc none -o " +
                                test::ShellQuote(out) + " " + Fixture("mp4_h264_aac.mp4"));
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_NE(run.Output.find("Disc: 3.4 MB (no limit)"), std::string::npos) << run.Output;
    EXPECT_EQ(ReadTitles(out).size(), 1u);
}
