// The batch under faults and hostile input, through quillmoor-cli convert and the batch
// itself: damaged files, names that are no files, signals and what killed batches leave,
// lengths and trims that do not fit, no home folder.
#include <QString>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "Core/Batch/DvdBatch.h"
#include "Core/Common/WorkFolders.h"
#include "Core/Input/FileNames.h"
#include "Core/Input/InputList.h"
#include "Fixtures.h"
#include "Loader/FFmpegLoader.h"
#include "Platform/MainThread.h"
#include "Probe/AVProbe.h"
#include "Probe/DvdStreamCheck.h"
#include "TestUtils.h"
#include "TitleReader.h"
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace qm;
namespace fs = std::filesystem;

namespace {

std::string Cli() {
    return test::BinDir() + "/quillmoor-cli";
}

std::string Quoted(const std::string& APath) {
    return test::ShellQuote(APath);
}

bool DvdauthorMissing() {
    return test::RunCommand("command -v dvdauthor").ExitCode != 0;
}

#define REQUIRE_DVDAUTHOR()                                                                        \
    if (DvdauthorMissing())                                                                        \
    GTEST_SKIP() << "dvdauthor is not installed (scripts/install-deps.sh installs it)"

std::string ReadAll(const std::string& APath) {
    std::ifstream in(APath, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A copy of fixture AName at APath with ABytes written over the bytes AOffset after the
// first box of type ABox (its four letters); "" when there is no such box.
std::string PatchedCopy(const std::string& AName, const std::string& APath, const char* ABox,
                        size_t AOffset, const std::string& ABytes) {
    std::string data = ReadAll(fixtures::FixturePath(AName));
    const size_t box = data.find(ABox);
    if (box == std::string::npos || box + AOffset + ABytes.size() > data.size())
        return {};
    data.replace(box + AOffset, ABytes.size(), ABytes);
    std::ofstream(APath, std::ios::binary) << data;
    return APath;
}

// An MP4 whose picture parameters (the H.264 sequence header in "avcC") are garbage: its
// pixel format cannot be known.
std::string UnknownPixelFormatMp4(const std::string& APath) {
    const std::string data = ReadAll(fixtures::FixturePath("mp4_h264_aac.mp4"));
    const size_t avcc = data.find("avcC");
    if (avcc == std::string::npos)
        return {};
    const size_t spsLength = (uint8_t(data[avcc + 10]) << 8) | uint8_t(data[avcc + 11]);
    // The NAL unit's header, profile and level stay; from the header's number on it is zeros,
    // which no sequence header can be.
    return PatchedCopy("mp4_h264_aac.mp4", APath, "avcC", 16, std::string(spsLength - 4, '\0'));
}

// An MP4 of two seconds whose movie header claims 0xfffffff0 ms, 49.7 days.
std::string FortyNineDaysMp4(const std::string& APath) {
    return PatchedCopy("mp4_h264_aac.mp4", APath, "mvhd", 20, "\xff\xff\xff\xf0");
}

// A copy of the AVI fixture at APath whose sound stream says it is of format ATag (the
// two bytes of its WAVE format tag, after the "auds" stream header): the sound's data
// stays as it was, and only the libraries' idea of how to decode it changes.
std::string SoundTaggedAvi(const std::string& APath, const std::string& ATag) {
    std::string data = ReadAll(fixtures::FixturePath("avi_mpeg4_mp3.avi"));
    const size_t format = data.find("strf", data.find("auds"));
    if (format == std::string::npos)
        return {};
    data.replace(format + 8, ATag.size(), ATag);
    std::ofstream(APath, std::ios::binary) << data;
    return APath;
}

class ReliabilityTest : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("XDG_CONFIG_HOME", (Dir / "config").c_str(), 1); }
    // quillmoor-cli convert with AArgs (shell words, quoted by the caller) into Out.
    test::TRunResult Convert(const std::string& AArgs) {
        return test::RunCommand("timeout -s KILL 300 " + Quoted(Cli()) + " convert -p pal-lp -o " +
                                Quoted(Out) + " " + AArgs);
    }
    // The names in Out, the batch's working folders among them.
    std::vector<std::string> Left() const {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(Out, ec))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    test::TTempDir Dir;
    const std::string Out = Dir / "out";
};

} // namespace

TEST_F(ReliabilityTest, ADamagedFileIsLeftOffAndTheOthersReachTheDisc) {
    REQUIRE_DVDAUTHOR();
    const std::string good = fixtures::FixturePath("avi_mpeg4_mp3.avi");
    const std::string damaged = UnknownPixelFormatMp4(Dir / "damaged.mp4");
    ASSERT_FALSE(damaged.empty());
    const std::string other = fixtures::FixturePath("mp4_no_audio.mp4");
    const auto run = Convert(Quoted(good) + " " + Quoted(damaged) + " " + Quoted(other));
    EXPECT_EQ(run.ExitCode, 1) << run.Output;
    EXPECT_NE(run.Output.find("title 1: " + good), std::string::npos) << run.Output;
    EXPECT_NE(run.Output.find("title 2: " + other), std::string::npos) << run.Output;
    EXPECT_NE(run.Output.find("not on the disc: " + damaged + " ("), std::string::npos)
        << run.Output;
    EXPECT_NE(run.Output.find("pixel format is unknown"), std::string::npos) << run.Output;
    EXPECT_EQ(Left(), (std::vector<std::string>{"AUDIO_TS", "VIDEO_TS"})) << run.Output;
}

TEST_F(ReliabilityTest, NamesThatAreNoFilesAreRefusedWithoutWaiting) {
    REQUIRE_DVDAUTHOR();
    // A named pipe nobody writes into would block its reader for ever.
    const std::string pipe = Dir / "pipe.mp4", good = fixtures::FixturePath("mp4_no_audio.mp4");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const auto run = Convert(Quoted(pipe) + " " + Quoted(good) + " /dev/zero");
    EXPECT_EQ(run.ExitCode, 1) << run.Output;
    EXPECT_NE(run.Output.find(pipe), std::string::npos) << run.Output;
    EXPECT_NE(run.Output.find("/dev/zero"), std::string::npos) << run.Output;
    EXPECT_NE(run.Output.find("title 1: " + good), std::string::npos) << run.Output;
}

TEST_F(ReliabilityTest, AFileReplacedByAPipeAfterItWasAddedIsNamedNotWaitedFor) {
    ASSERT_TRUE(GlobalLoader.LoadLibraries(ConverterLibraries)) << GlobalLoader.LastErrMsg();
    TMainThread::Install();
    const std::string name = Dir / "clip.mp4";
    fs::copy_file(fixtures::FixturePath("mp4_h264_aac.mp4"), name);
    TAVProbe probe;
    TInputList list;
    ASSERT_EQ(list.Add({name}, probe), "");
    fs::remove(name);
    ASSERT_EQ(::mkfifo(name.c_str(), 0600), 0);
    TDvdBatch batch(test::BinDir() + "/");
    TDiscJob job;
    job.OutPath = Out;
    batch.SetJob(job);
    const TBatchResult result = batch.Convert(list.Items());
    EXPECT_FALSE(result.Authored);
    ASSERT_EQ(result.Files.size(), 1u);
    EXPECT_EQ(result.Files[0].Error,
              name + " is a named pipe (FIFO), not a file that can be converted.");
    EXPECT_TRUE(Left().empty());
}

TEST_F(ReliabilityTest, AClosedTerminalStopsTheBatchAndRemovesItsFiles) {
    const std::string clip = Dir / "long.mp4";
    const auto made = test::RunCommand(Quoted(test::BinDir() + "/make-fixtures") + " --clip " +
                                       Quoted(clip) + " size=160x120 duration=8");
    ASSERT_EQ(made.ExitCode, 0) << made.Output;
    bool signalled = false;
    const auto run = test::RunSignalledWhen({Cli(), "convert", "-o", Out, clip}, "converting 1/1",
                                            SIGHUP, signalled);
    ASSERT_TRUE(signalled) << run.Output;
    EXPECT_EQ(run.ExitCode, 2) << run.Output;
    EXPECT_TRUE(Left().empty()) << run.Output;
}

TEST_F(ReliabilityTest, WorkingFoldersOfBatchesThatAreGoneAreRemovedAndNamed) {
    fs::create_directories(Out);
    const std::string out = Out + "/";
    // A process that has ended: its id names no process now.
    const pid_t gone = ::fork();
    if (gone == 0)
        ::_exit(0);
    ASSERT_GT(gone, 0);
    ::waitpid(gone, nullptr, 0);
    auto make = [&](const std::string& AOwner) {
        std::string folder, error;
        EXPECT_TRUE(MakeWorkFolder(out, folder, error)) << error;
        if (!AOwner.empty())
            std::ofstream(folder + WorkFolderOwnerFile) << AOwner;
        std::ofstream(folder + "Movies0.mpg") << "half a stream";
        return folder.substr(0, folder.size() - 1);
    };
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    const std::string running = make(""); // this process, as made
    const std::string killed =
        make("pid=" + std::to_string(gone) + "\nstart=1\nhost=" + host + "\n");
    const std::string killedEarly = make("pid=" + std::to_string(gone) + "\nhost=" + host + "\n");
    const std::string elsewhere =
        make("pid=" + std::to_string(gone) + "\nstart=1\nhost=another-" + host + "\n");
    const std::string unmarked = make("garbage");
    fs::create_directories(Out + "/.quillmoor-"); // not a working folder's name of ours, but alike
    fs::create_directories(Out + "/mine");

    const auto notes = RemoveStaleWorkFolders(out);
    for (const auto& [folder, removed] :
         std::vector<std::pair<std::string, bool>>{{running, false},
                                                   {killed, true},
                                                   {killedEarly, true},
                                                   {elsewhere, false},
                                                   {unmarked, false}}) {
        SCOPED_TRACE(folder);
        EXPECT_EQ(fs::exists(folder), !removed);
        const std::string said =
            removed ? "Removed the folder " + folder + " left by an earlier batch (process " +
                          std::to_string(gone) + ") that did not end."
                    : "The folder " + folder + " was left by an earlier batch that cannot be told";
        const bool named = std::any_of(notes.begin(), notes.end(), [&](const std::string& ANote) {
            return ANote.rfind(said, 0) == 0;
        });
        EXPECT_EQ(named, removed || folder == unmarked);
    }
    EXPECT_TRUE(fs::exists(Out + "/mine"));
}

TEST_F(ReliabilityTest, AHeaderLengthTheFileCannotHoldIsNotBelieved) {
    REQUIRE_DVDAUTHOR();
    const std::string liar = FortyNineDaysMp4(Dir / "49 days.mp4");
    ASSERT_FALSE(liar.empty());
    const auto probe = test::RunCommand(Quoted(Cli()) + " probe " + Quoted(liar));
    ASSERT_NE(probe.Output.find("duration:  49 17:02:47"), std::string::npos)
        << "it claims 49 days: " << probe.Output;
    const auto run = Convert(Quoted(liar));
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_NE(run.Output.find("title 1: " + liar), std::string::npos) << run.Output;
}

TEST_F(ReliabilityTest, ATrimOutsideTheFileIsAnErrorNamingIt) {
    const std::string file = fixtures::FixturePath("mp4_h264_aac.mp4");
    for (const char* trim : {"=2147483.648-", "=4294967.297-", "=2.5-", "=596:31:23.648-"}) {
        SCOPED_TRACE(trim);
        const auto run = Convert("--trim " + Quoted(file + trim) + " " + Quoted(file));
        EXPECT_EQ(run.ExitCode, 1) << run.Output;
        EXPECT_NE(run.Output.find("The trim of " + file + " starts at "), std::string::npos)
            << run.Output;
        EXPECT_FALSE(fs::exists(Out));
    }
}

TEST_F(ReliabilityTest, WithoutAHomeTheDiscGoesIntoTheCurrentFolder) {
    REQUIRE_DVDAUTHOR();
    const std::string file = fixtures::FixturePath("mp4_no_audio.mp4");
    const auto run = test::RunCommand("cd " + Quoted(Dir.Path().string()) + " && env -u HOME " +
                                      Quoted(Cli()) + " convert -p pal-lp " + Quoted(file));
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    const std::string disc = Dir / "Tarnwick Quillmoor/VIDEO_TS";
    EXPECT_NE(run.Output.find("There is no home folder (HOME), so the disc goes into " +
                              Dir / "Tarnwick Quillmoor/"),
              std::string::npos)
        << run.Output;
    EXPECT_TRUE(fs::exists(disc + "/VIDEO_TS.IFO")) << run.Output;
}

TEST_F(ReliabilityTest, NamesThatAreNotUtf8AreKeptAsBytes) {
    // Latin-1 names from an old archive: é is the single byte E9, è E8.
    const std::string folder = Dir / "caf\xe9 films", out = Dir / "sortie \xe9t\xe9";
    fs::create_directories(folder);
    const std::string e9 = folder + "/caf\xe9.mp4", e8 = folder + "/caf\xe8.mp4";
    fs::copy_file(fixtures::FixturePath("mp4_no_audio.mp4"), e9);
    fs::copy_file(fixtures::FixturePath("mp4_no_audio.mp4"), e8);

    // Both show as "caf�.mp4", yet they are two files; letter case is still ignored.
    EXPECT_FALSE(SameFileName(e9, e8));
    EXPECT_TRUE(SameFileName(e9, Dir / "CAF\xe9 FILMS/CAF\xe9.MP4"));
    EXPECT_TRUE(SameFileName("/films/Café.mp4", "/FILMS/CAFÉ.MP4"));
    EXPECT_FALSE(IsValidUtf8(e9));
    // What the file dialog gives (a Qt text) leads back to the bytes on disk, unless two
    // names show alike: then neither is taken for the other.
    EXPECT_EQ(FileNameOnDisk(QString::fromStdString(folder + "/")), folder + "/");
    EXPECT_EQ(FileNameOnDisk(QString::fromStdString(e8)), QString::fromStdString(e8).toStdString());
    fs::create_directories(Dir / "alone");
    fs::copy_file(e8, Dir / "alone/caf\xe8.mp4");
    EXPECT_EQ(FileNameOnDisk(QString::fromStdString(Dir / "alone/caf\xe8.mp4")),
              Dir / "alone/caf\xe8.mp4");
    EXPECT_EQ(AbsoluteFileName("/a/./b/../caf\xe9.mp4"), "/a/caf\xe9.mp4");

    REQUIRE_DVDAUTHOR();
    const auto run = test::RunCommand("cd " + Quoted(folder) + " && " + Quoted(Cli()) +
                                      " convert -p pal-lp -o " + Quoted(out) + " " +
                                      Quoted("caf\xe9.mp4") + " " + Quoted(e8));
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_NE(run.Output.find("title 1: " + e9), std::string::npos) << run.Output;
    EXPECT_NE(run.Output.find("title 2: " + e8), std::string::npos) << run.Output;
    EXPECT_TRUE(fs::exists(out + "/VIDEO_TS/VIDEO_TS.IFO")) << run.Output;
}

TEST_F(ReliabilityTest, AFileWhoseSoundCannotBeDecodedGetsASilentTrackAndSaysSo) {
    REQUIRE_DVDAUTHOR();
    ASSERT_TRUE(GlobalLoader.LoadLibraries(ConverterLibraries)) << GlobalLoader.LastErrMsg();
    struct TCase {
        const char* Name;
        std::string Tag;
        const char* Says;
    } cases[] = {
        {"a format whose decoder refuses the stream", std::string("\x75\x00", 2),
         "its decoder does not open: "},
        {"a format nobody knows", std::string("\x34\x12", 2), "its format is not known"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        fs::remove_all(Out);
        const std::string file = SoundTaggedAvi(Dir / "sound.avi", c.Tag);
        ASSERT_FALSE(file.empty());
        const auto run = Convert(Quoted(file));
        EXPECT_EQ(run.ExitCode, 0) << run.Output;
        EXPECT_NE(run.Output.find("The sound of " + file +
                                  " cannot be decoded (sound track 1: " + c.Says),
                  std::string::npos)
            << run.Output;
        EXPECT_NE(run.Output.find("its title gets a silent track instead."), std::string::npos)
            << run.Output;
        TCustomAVProbe vob;
        ASSERT_TRUE(vob.LoadFile(Out + "/VIDEO_TS/VTS_01_1.VOB")) << run.Output;
        EXPECT_EQ(vob.VideoStreamCount(), 1);
        EXPECT_EQ(vob.AudioStreamCount(), 1);
    }
}

TEST_F(ReliabilityTest, AConvertedStreamIsReadBackBeforeItIsAuthored) {
    ASSERT_TRUE(GlobalLoader.LoadLibraries(ConverterLibraries)) << GlobalLoader.LastErrMsg();
    const std::string makeFixtures = Quoted(test::BinDir() + "/make-fixtures");
    for (const char* clip : {"sound.mpg vcodec=none", "long.mpg size=160x120 duration=15"}) {
        const auto made = test::RunCommand(makeFixtures + " --clip " + Quoted(Dir / "") + clip);
        ASSERT_EQ(made.ExitCode, 0) << made.Output;
    }
    std::ofstream(Dir / "empty.mpg") << "";
    struct TCase {
        std::string Path;
        int64_t ExpectedMs;
        std::string Says; // "" when it can be authored
    } cases[] = {
        {Dir / "long.mpg", 15000, ""},
        {Dir / "long.mpg", -1, ""},
        {Dir / "long.mpg", 1000, "The converted stream lasts 15."},
        {Dir / "sound.mpg", 2000, "The converted stream has no picture."},
        {Dir / "empty.mpg", 2000, "Cannot read the converted stream back: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Path + " " + std::to_string(c.ExpectedMs));
        const std::string problem = DvdStreamProblem(c.Path, c.ExpectedMs);
        if (c.Says.empty())
            EXPECT_EQ(problem, "");
        else
            EXPECT_EQ(problem.rfind(c.Says, 0), 0u) << problem;
    }
}

TEST_F(ReliabilityTest, AStreamTheAuthoringProgramStopsOnIsLeftOffAndTheOthersAuthoredAgain) {
    REQUIRE_DVDAUTHOR();
    // A program folder of its own whose dvdauthor stops on the second title's stream, the way
    // it stops on a stream without a picture in its first VOBU; with one title it is the real one.
    const fs::path program = Dir.Path() / "program";
    fs::create_directories(program / "Data/Quillmoor");
    fs::create_hard_link(Cli(), program / "quillmoor-cli");
    fs::copy_file(test::BinDir() + "/Data/Quillmoor/dvd.xml", program / "Data/Quillmoor/dvd.xml");
    const fs::path fake = program / "Data/Quillmoor/dvdauthor";
    std::ofstream(fake)
        << "#!/bin/sh\n"
           "streams=$(grep -o 'file=\"[^\"]*\"' \"$2\" | cut -d'\"' -f2)\n"
           "if [ \"$(echo \"$streams\" | wc -l)\" -gt 2 ]; then\n"
           "  echo \"$streams\" | head -n 2 | sed 's/^/STAT: Processing /; s/$/.../'\n"
           "  echo 'ERR:  Cannot infer pts for VOBU if there is no audio or video and it is the "
           "first VOBU.'\n"
           "  exit 1\n"
           "fi\n"
           "exec dvdauthor \"$@\"\n";
    fs::permissions(fake, fs::perms::owner_all);
    const std::string a = fixtures::FixturePath("mp4_no_audio.mp4"),
                      b = fixtures::FixturePath("avi_mpeg4_mp3.avi"),
                      c = fixtures::FixturePath("flv_flv1_mp3.flv");
    const auto run =
        test::RunCommand(Quoted((program / "quillmoor-cli").string()) + " convert -p pal-lp -o " +
                         Quoted(Out) + " " + Quoted(a) + " " + Quoted(b) + " " + Quoted(c));
    EXPECT_EQ(run.ExitCode, 1) << run.Output;
    EXPECT_NE(run.Output.find("title 1: " + a), std::string::npos) << run.Output;
    EXPECT_NE(run.Output.find("title 2: " + c), std::string::npos) << run.Output;
    EXPECT_NE(run.Output.find("not on the disc: " + b +
                              " (dvdauthor could not put it on the disc: ERR:  Cannot infer pts"),
              std::string::npos)
        << run.Output;
    EXPECT_EQ(Left(), (std::vector<std::string>{"AUDIO_TS", "VIDEO_TS"})) << run.Output;
}

TEST_F(ReliabilityTest, ARelativeOutputFolderServesTheMenuToo) {
    REQUIRE_DVDAUTHOR();
    // The menu's buttons are laid by spumux, which runs in a folder of its own.
    const std::string file = fixtures::FixturePath("mp4_no_audio.mp4");
    for (const std::string out : {"out", "."}) {
        SCOPED_TRACE(out);
        const fs::path from = Dir / ("from-" + std::string(out == "." ? "dot" : out));
        fs::create_directories(from);
        const auto run =
            test::RunCommand("cd " + Quoted(from.string()) + " && " + Quoted(Cli()) +
                             " convert --menu -p pal-lp -o " + Quoted(out) + " " + Quoted(file));
        EXPECT_EQ(run.ExitCode, 0) << run.Output;
        EXPECT_TRUE(fs::exists(from / out / "VIDEO_TS/VIDEO_TS.IFO")) << run.Output;
    }
}

TEST_F(ReliabilityTest, TheImageFollowsTheUmask) {
    REQUIRE_DVDAUTHOR();
    // A burning program running as another user reads the image.
    const std::string file = fixtures::FixturePath("mp4_no_audio.mp4");
    for (const auto& [mask, mode] : std::vector<std::pair<std::string, fs::perms>>{
             {"022", fs::perms(0644)}, {"027", fs::perms(0640)}}) {
        SCOPED_TRACE(mask);
        const std::string image = Dir / ("disc-" + mask + ".iso");
        const auto run =
            test::RunCommand("umask " + mask + " && " + Quoted(Cli()) +
                             " convert -p pal-lp --iso " + Quoted(image) + " " + Quoted(file));
        EXPECT_EQ(run.ExitCode, 0) << run.Output;
        EXPECT_EQ(fs::status(image).permissions(), mode) << run.Output;
    }
}

TEST_F(ReliabilityTest, APictureTooLargeToDecodeIsNamedAsSuch) {
    // A Motion JPEG AVI whose headers and pictures say 16384 x 16384.
    std::string data = ReadAll(fixtures::FixturePath("odd_321x241.avi"));
    auto put32 = [&](size_t AAt, uint32_t AValue) {
        for (int i = 0; i < 4; ++i)
            data[AAt + i] = static_cast<char>(AValue >> (8 * i));
    };
    const size_t avih = data.find("avih"), strf = data.find("strf", data.find("vids"));
    ASSERT_NE(avih, std::string::npos);
    ASSERT_NE(strf, std::string::npos);
    put32(avih + 8 + 32, 16384);
    put32(avih + 8 + 36, 16384);
    put32(strf + 8 + 4, 16384);
    put32(strf + 8 + 8, 16384);
    for (size_t sof = data.find("\xff\xc0"); sof != std::string::npos;
         sof = data.find("\xff\xc0", sof + 2))
        data.replace(sof + 5, 4, "\x40\x00\x40\x00", 4);
    const std::string file = Dir / "huge.avi";
    std::ofstream(file, std::ios::binary) << data;
    const auto run = Convert(Quoted(file));
    EXPECT_EQ(run.ExitCode, 1) << run.Output;
    EXPECT_NE(run.Output.find(
                  file +
                  ": Its picture cannot be converted: its picture of 16384x16384 pixels is larger "
                  "than the media libraries can decode."),
              std::string::npos)
        << run.Output;
}

TEST_F(ReliabilityTest, AFileOfOnePictureBecomesAShortTitle) {
    REQUIRE_DVDAUTHOR();
    ASSERT_TRUE(GlobalLoader.LoadLibraries(ConverterLibraries)) << GlobalLoader.LastErrMsg();
    // The title lasts two seconds or as long as the file's sound, picture and sound together,
    // whichever stream comes first in the file.
    struct TCase {
        const char* Name;
        const char* Format;
        const char* Video;
        const char* Audio;
        double SoundSeconds; // the file's sound (its one picture is the first 0.04 s)
        bool SoundFirst;
        double Title;
    } cases[] = {
        {"photo.mp4", "mp4", "libx264", "", 0.04, false, 2.0},
        {"photo.avi", "avi", "mjpeg", "", 0.04, false, 2.0},
        {"photo-and-beep.mp4", "mp4", "libx264", "aac", 0.04, false,
         2.0}, // a sound shorter than the title
        {"beep-then-photo.mkv", "matroska", "mpeg4", "mp2", 0.04, true, 2.0},
        {"song-then-photo.mkv", "matroska", "mpeg4", "mp2", 3.0, true,
         3.0}, // a sound longer than the still
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        fixtures::ClipSettings clip;
        clip.format = c.Format;
        clip.videoCodec = c.Video;
        clip.audioCodec = c.Audio;
        clip.width = 160;
        clip.height = 120;
        clip.duration = c.SoundSeconds;
        clip.videoFrames = 1;
        clip.soundFirst = c.SoundFirst;
        const std::string file = Dir / c.Name;
        std::string error;
        ASSERT_TRUE(fixtures::WriteClip(clip, file, error)) << error;
        fs::remove_all(Out);
        const auto run = Convert(Quoted(file));
        EXPECT_EQ(run.ExitCode, 0) << run.Output;
        fixtures::TTitleContents title;
        ASSERT_TRUE(fixtures::ReadTitle(Out + "/VIDEO_TS/VTS_01_1.VOB", title, error))
            << error << run.Output;
        EXPECT_NEAR(title.PictureSeconds, c.Title, 0.1) << run.Output;
        EXPECT_NEAR(title.SoundSeconds, c.Title, 0.1) << run.Output;
    }
}

TEST_F(ReliabilityTest, TimesThatJumpFarPastTheDataAreClosedBetweenTwoGoodFiles) {
    REQUIRE_DVDAUTHOR();
    const std::string before = fixtures::FixturePath("mp4_no_audio.mp4"),
                      after = fixtures::FixturePath("avi_mpeg4_mp3.avi");
    for (const auto& jumping : fixtures::TimeJumpFixtures()) {
        SCOPED_TRACE(jumping.name);
        fs::remove_all(Out);
        const std::string file = fixtures::FixturePath(jumping.name);
        struct rusage was {};
        ::getrusage(RUSAGE_CHILDREN, &was);
        const auto run = Convert(Quoted(before) + " " + Quoted(file) + " " + Quoted(after));
        struct rusage now {};
        ::getrusage(RUSAGE_CHILDREN, &now);
        // The largest of the children so far: a batch that grew would show here.
        std::printf("%s: peak memory of the batches so far %.0f MB (%.0f MB before it)\n",
                    jumping.name.c_str(), now.ru_maxrss / 1024.0, was.ru_maxrss / 1024.0);
        EXPECT_NE(run.Output.find("title 1: " + before), std::string::npos) << run.Output;
        const bool closed = run.Output.find("title 2: " + file) != std::string::npos;
        EXPECT_TRUE(closed ||
                    run.Output.find("not on the disc: " + file + " (") != std::string::npos)
            << run.Output;
        // A title shorter than the file's times said is explained, and its conversion moved
        // the bar: its third of it passes a tenth (plain lines are printed at each tenth).
        if (closed) {
            EXPECT_NE(run.Output.find(file + ": its times "), std::string::npos) << run.Output;
            EXPECT_NE(run.Output.find("%  file 2/3 " + jumping.name), std::string::npos)
                << run.Output;
        }
        EXPECT_NE(run.Output.find("title " + std::string(closed ? "3" : "2") + ": " + after),
                  std::string::npos)
            << run.Output;
        // The gap is not filled: the disc holds about the files' own seconds (2 + 4 + 2), a
        // few megabytes at this preset.
        uintmax_t bytes = 0;
        for (const auto& e : fs::recursive_directory_iterator(Out + "/VIDEO_TS"))
            bytes += e.is_regular_file() ? e.file_size() : 0;
        EXPECT_LT(bytes, 20u << 20) << run.Output;
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        EXPECT_LT(now.ru_maxrss, 300 * 1024) << "peak memory, KB";
#endif
    }
}
