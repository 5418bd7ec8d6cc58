// Sound tracks on the disc: the format chosen per disc, every sound track of a file with
// its language, the picture's rate giving way to the sound, a silent track for a silent
// file; discs read back with lsdvd and libavformat.
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "Core/Authoring/LpcmPacks.h"
#include "Core/Disc/DvdPresets.h"
#include "Core/Input/InputList.h"
#include "Core/Settings/AppSettings.h"
#include "Core/Tracks/LanguageCodes.h"
#include "Core/Tracks/SoundTracks.h"
#include "Core/Tracks/TrackChoice.h"
#include "DiscTestSupport.h"
#include "Fixtures.h"

extern "C" {
#include <libavformat/avformat.h>
}

using namespace qm;

namespace {

// Looks the preset up through the index FindDvdPreset gives into DvdPresets(), used unchecked, so
// each name the tests pass must be one the table holds.
const TDvdPreset& Preset(const char* AName) {
    return DvdPresets()[size_t(FindDvdPreset(AName))];
}

// A sound track as the probe reports it: AStream is the file's stream number, ALanguage its tag as
// written in the file, often three letters, and ADefault marks the track the file plays by
// default. The codec is always "aac", so the planner takes it as decodable unless a test changes
// Codec or Channels afterwards.
TTrackFacts Track(int AStream, int AChannels, const char* ALanguage, bool ADefault = false) {
    TTrackFacts t;
    t.Stream = AStream;
    t.Channels = AChannels;
    t.Language = ALanguage;
    t.Default = ADefault;
    t.Codec = "aac";
    return t;
}

// The file's name is the one the planner's notes quote ("film.mkv"). HasAudio follows the list, so
// an empty list makes a silent file, for which the plan holds a single silent track.
rInputStreamInfo FileWith(std::vector<TTrackFacts> ATracks) {
    rInputStreamInfo item;
    item.FileName = "film.mkv";
    item.AudioTracks = std::move(ATracks);
    item.HasAudio = !item.AudioTracks.empty();
    return item;
}

// The plan's tracks by the file's stream number, in the plan's order; a silent track shows as -1.
std::vector<int> Streams(const TSoundPlan& APlan) {
    std::vector<int> streams;
    for (const auto& t : APlan.Tracks)
        streams.push_back(t.Stream);
    return streams;
}

} // namespace

// Each case names a preset and a format, "" leaving the choice to the preset through
// ChosenSoundFormat. MP2 always ends in stereo, even from 5.1, while AC-3 keeps six channels. PCM
// costs 48000 × 16 × 2 = 1536000 bit/s, so the picture may take at most 9931034 − 1536000 =
// 8395034.
TEST(SoundPlan, FormatChannelsAndRatesPerDisc) {
    const std::vector<TTrackFacts> stereo{Track(1, 2, "eng")}, surround{Track(1, 6, "eng")};
    struct TCase {
        const char* Preset;
        const char* Format; // "" the preset's own
        std::vector<TTrackFacts> Tracks;
        const char* Encoder;
        int Channels, Bitrate, VideoBitrate, VideoMaxRate;
    } cases[] = {
        {"pal-hq", "", stereo, "mp2", 2, 256000, 9000000, 9000000},
        {"ntsc-hq", "", stereo, "ac3", 2, 256000, 9000000, 9000000},
        {"ntsc-good", "", surround, "ac3", 6, 448000, 6000000, 9000000},
        {"pal-good", "", surround, "mp2", 2, 224000, 6000000, 9000000},
        {"pal-std", "ac3", surround, "ac3", 6, 448000, 4500000, 9000000},
        {"ntsc-lp", "mp2", surround, "mp2", 2, 128000, 2150000, 9000000},
        // 16-bit stereo PCM takes 1.536 Mbit/s of the 9.93 the packing leaves of the 10.08, so
        // a full-rate picture gives way.
        {"pal-hq", "pcm", surround, "pcm_s16be", 2, 1536000, 8395034, 8395034},
        {"pal-std", "pcm", stereo, "pcm_s16be", 2, 1536000, 4500000, 8395034},
        // No sound: one silent track in the disc's format.
        {"ntsc-std", "", {}, "ac3", 2, 192000, 4500000, 9000000},
    };
    // Every case must give exactly one track, the file's stream 1 or, for a silent file, stream
    // -1.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Preset) + " " + c.Format);
        TTrackChoices choices;
        choices.SoundFormat = c.Format;
        // The last argument asks for all of the file's sound tracks; each case has at most one.
        const TSoundPlan plan = PlanSound(FileWith(c.Tracks), Preset(c.Preset),
                                          ChosenSoundFormat(choices, Preset(c.Preset)), true);
        EXPECT_EQ(plan.Encoder, c.Encoder);
        ASSERT_EQ(plan.Tracks.size(), 1u);
        EXPECT_EQ(plan.Tracks[0].Stream, c.Tracks.empty() ? -1 : 1);
        EXPECT_EQ(plan.Tracks[0].Channels, c.Channels);
        EXPECT_EQ(plan.Tracks[0].Bitrate, c.Bitrate);
        EXPECT_EQ(plan.VideoBitrate, c.VideoBitrate);
        EXPECT_EQ(plan.VideoMaxRate, c.VideoMaxRate);
        // The log tells when the picture gave way.
        EXPECT_EQ(plan.Note.empty(), c.VideoMaxRate == DvdVideoMaxRate) << plan.Note;
    }
}

// The file's order is kept, except that the default track comes first: stream 2 (fre) leads, then
// 1 and 3.
TEST(SoundPlan, TracksInFileOrderDefaultFirstAtMostEight) {
    const TDvdPreset& pal = Preset("pal-hq");
    const auto three = FileWith({Track(1, 2, "eng"), Track(2, 2, "fre", true), Track(3, 2, "")});
    EXPECT_EQ(Streams(PlanSound(three, pal, sfMp2, true)), (std::vector<int>{2, 1, 3}));
    // Asked for one track only, the plan keeps just the default.
    EXPECT_EQ(Streams(PlanSound(three, pal, sfMp2, false)), (std::vector<int>{2}));
    const TSoundPlan plan = PlanSound(three, pal, sfMp2, true);
    // Languages become the disc's two-letter codes, and a missing tag stays empty.
    EXPECT_EQ(plan.Tracks[0].Language, "fr");
    EXPECT_EQ(plan.Tracks[1].Language, "en");
    EXPECT_EQ(plan.Tracks[2].Language, "");
    // Streams the probe could not read stay off.
    auto unread = three;
    // A codec of "none" or zero channels marks a stream the probe could not read, and the plan
    // drops both.
    unread.AudioTracks[0].Codec = "none";
    unread.AudioTracks[2].Channels = 0;
    EXPECT_EQ(Streams(PlanSound(unread, pal, sfMp2, true)), (std::vector<int>{2}));

    // Ten readable tracks, of which only the first eight fit a DVD title.
    std::vector<TTrackFacts> ten;
    for (int i = 1; i <= 10; ++i)
        ten.push_back(Track(i, 2, "eng"));
    EXPECT_EQ(Streams(PlanSound(FileWith(ten), pal, sfAc3, true)),
              (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
    // Those past eight are named, as the subtitles past 32 are; unreadable ones are counted
    // with their own reason.
    auto twelve = ten;
    twelve.push_back(Track(11, 2, "ger"));
    twelve.push_back(Track(12, 2, "ita"));
    const std::string past = "A DVD title holds 8 sound tracks; ";
    // Twelve tracks, eight kept: the note names the 4 that are left off, and it starts with this
    // text.
    EXPECT_EQ(PlanSound(FileWith(twelve), pal, sfAc3, true)
                  .Note.rfind(past + "4 of those of film.mkv are left off. ", 0),
              0u);
    // With track 12 undecodable, 11 tracks remain readable, so the count past eight drops to 3,
    // and the decoding note comes first.
    twelve[11].Codec = "none";
    const std::string note = PlanSound(FileWith(twelve), pal, sfAc3, true).Note;
    EXPECT_EQ(note.rfind("A sound track of film.mkv cannot be decoded and is left off (sound track "
                         "12: its format is "
                         "not known). " +
                             past + "3 of those of film.mkv are left off. ",
                         0),
              0u)
        << note;
    // With only one track asked for, nothing runs past eight and the note says nothing of the
    // limit.
    EXPECT_EQ(PlanSound(FileWith(twelve), pal, sfAc3, false).Note.find(past), std::string::npos);
    // 2.048 Mbit/s of sound leave the picture 7.88 of the 9.93 Mbit/s the packing leaves of 10.08.
    EXPECT_EQ(PlanSound(FileWith(ten), pal, sfAc3, true).VideoMaxRate, 9931034 - 8 * 256000);

    // PCM tracks are left off where the picture would keep less than 2 Mbit/s.
    const TSoundPlan pcm = PlanSound(FileWith(ten), pal, sfPcm, true);
    // Five PCM tracks leave 9931034 − 5 × 1536000 = 2251034 bit/s for the picture. A sixth would
    // leave 715034, below the 2 Mbit/s floor, so the plan stops at five.
    EXPECT_EQ(pcm.Tracks.size(), 5u);
    EXPECT_GE(pcm.VideoBitrate, 2000000);
    EXPECT_NE(pcm.Note.find("Only 5 of the 8 sound tracks of film.mkv"), std::string::npos)
        << pcm.Note;
}

// A file's own choice: the command line's words, and the plans following them before the
// disc's choice.
TEST(TrackChoice, AFilesOwnTracksInTheOrderGivenBeforeTheDiscsChoice) {
    const TDvdPreset& pal = Preset("pal-hq");
    // Sound streams 1, 2 and 4 are a1, a2 and a3. Subtitle streams 5 and 6 are s1 and s2, and the
    // file beside the film is s3.
    rInputStreamInfo film =
        FileWith({Track(1, 2, "eng"), Track(2, 2, "fre", true), Track(4, 6, "ger")});
    film.SubtitleTracks = {Track(5, 0, "eng"), Track(6, 0, "ita")};
    film.SubtitleTracks[0].Codec = "subrip";
    film.SubtitleTracks[1].Codec = "dvb_teletext";
    // A Spanish subtitle file lying beside the film, not forced.
    const std::vector<TSubtitleFile> beside = {{"film.es.srt", "es", false}};
    struct TCase {
        const char* Sound;
        const char* Subtitles;
        std::vector<int> Streams;      // of the sound plan; -1 for silence
        std::vector<std::string> Subs; // File#Stream of the subtitle plan
        const char* Error;             // a part of the message; "" when the words are taken
    } cases[] = {
        {"a3,a1", "s3", {4, 1}, {"film.es.srt#0"}, ""},
        {"2", "s1,s3", {2}, {"#5", "film.es.srt#0"}, ""},
        {"none", "none", {-1}, {}, ""},
        {"a4", "", {}, {}, "a4: the file has 3 sound tracks"},
        {"a1,a1", "", {}, {}, "named twice"},
        {"a0", "", {}, {}, "is not a list"},
        {"eng", "", {}, {}, "is not a list"},
        {"", "s2", {}, {}, "s2 (dvb_teletext) cannot become DVD subtitles"},
        {"", "s4", {}, {}, "s4: the file has 3 subtitles"},
    };
    // Each case works on its own copy of the film, so a choice never carries over into the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Sound) + " / " + c.Subtitles);
        rInputStreamInfo item = film;
        std::string error;
        // An empty word leaves that choice alone. Subtitles are only tried once the sound choice
        // is taken, so error holds the first complaint.
        const bool sound = !*c.Sound || ChooseSoundTracks(item, c.Sound, error);
        const bool subs =
            !sound || !*c.Subtitles || ChooseSubtitles(item, beside, c.Subtitles, error);
        if (*c.Error) {
            EXPECT_FALSE(sound && subs);
            EXPECT_NE(error.find(c.Error), std::string::npos) << error;
            continue;
        }
        ASSERT_TRUE(sound && subs) << error;
        // The file's own choice overrides the disc's one-track setting: "a3,a1" still gives
        // streams 4 and 1, in that order.
        EXPECT_EQ(Streams(PlanSound(item, pal, sfAc3, false)), c.Streams);
        std::vector<std::string> got;
        for (const auto& t : PlanSubtitles(item, beside, false).Tracks)
            got.push_back(t.File + "#" + std::to_string(t.Stream));
        EXPECT_EQ(got, c.Subs);
        // Written back as it was read.
        EXPECT_EQ(SoundChoiceText(item), std::string(c.Sound) == "2" ? "a2" : c.Sound);
        EXPECT_EQ(SubtitleChoiceText(item, beside), c.Subtitles);
        // The tooltip says what goes onto the disc.
        EXPECT_NE(TracksText(item, beside).find("on the disc: sound"), std::string::npos);
    }
    // Without a choice of its own the file follows the disc's, and the tooltip names the
    // file beside it.
    EXPECT_EQ(Streams(PlanSound(film, pal, sfAc3, false)), (std::vector<int>{2}));
    // With all tracks wanted, the default comes first and the rest follow in file order: 2, 1, 4.
    EXPECT_EQ(DefaultSoundChoice(film, true), (std::vector<int32_t>{2, 1, 4}));
    // With subtitles on, two tracks are chosen; with them off, none.
    EXPECT_EQ(DefaultSubtitleChoice(film, beside, true).size(), 2u);
    EXPECT_TRUE(DefaultSubtitleChoice(film, beside, false).empty());
    EXPECT_EQ(TracksText(film, beside), "3 sound tracks (eng, fre, ger), 2 subtitles (eng, ita)\n"
                                        "subtitle file beside it: film.es.srt (es)");
}

// Both three-letter forms map to the same code ("fre" and "fra"), case does not matter, and a
// region after "-" or "_" is dropped. "und", "mis" and anything that is no code give "".
TEST(Languages, TwoLetterCodesForTheDisc) {
    const std::pair<const char*, const char*> cases[] = {
        {"eng", "en"},   {"fre", "fr"},   {"fra", "fr"},   {"ger", "de"}, {"DEU", "de"},
        {"spa", "es"},   {"chi", "zh"},   {"zho", "zh"},   {"en", "en"},  {"de", "de"},
        {"en-US", "en"}, {"pt_BR", "pt"}, {"und", ""},     {"mis", ""},   {"", ""},
        {"xx", ""},      {"e1g", ""},     {"english", ""},
    };
    for (const auto& [tag, code] : cases)
        EXPECT_EQ(TwoLetterLanguage(tag), code) << tag;
}

// Values are taken in any case ("AC3" is stored as "ac3"). A refused value leaves the choices as
// they were, and the error quotes the option and the value.
TEST(TrackOptions, WordsOfTheCommandLine) {
    TTrackChoices c;
    std::string error;
    EXPECT_TRUE(ParseTrackOption("--audio", "AC3", c, error));
    EXPECT_EQ(c.SoundFormat, "ac3");
    EXPECT_TRUE(ParseTrackOption("--audio-tracks", "first", c, error));
    EXPECT_FALSE(c.AllSoundTracks);
    EXPECT_TRUE(ParseTrackOption("--subtitles", "none", c, error));
    EXPECT_FALSE(c.Subtitles);
    const std::pair<const char*, const char*> wrong[] = {
        {"--audio", "dts"}, {"--audio", ""}, {"--audio-tracks", "2"}, {"--subtitles", "first"}};
    for (const auto& [option, value] : wrong) {
        const TTrackChoices before = c;
        EXPECT_FALSE(ParseTrackOption(option, value, c, error)) << option << " " << value;
        EXPECT_NE(error.find(option), std::string::npos) << error;
        EXPECT_NE(error.find(std::string("\"") + value + "\""), std::string::npos) << error;
        EXPECT_EQ(c.SoundFormat, before.SoundFormat);
        EXPECT_EQ(c.Subtitles, before.Subtitles);
    }
    // The preset decides while nothing is chosen.
    EXPECT_EQ(ChosenSoundFormat({}, Preset("pal-std")), sfMp2);
    // With no format chosen, PAL presets give MP2 and NTSC presets give AC-3.
    EXPECT_EQ(ChosenSoundFormat({}, Preset("ntsc-std")), sfAc3);
}

TEST(SoundSettings, StoredAsTheCommandLineWords) {
    // The environment points the settings into this temporary folder, so the test never reads or
    // writes the user's own.
    test::TTempDir dir;
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    ::setenv("HOME", dir.Path().c_str(), 1);
    // A fresh load with no file gives the defaults: the preset's format, all sound tracks,
    // subtitles on.
    TAppSettings s = LoadSettings();
    EXPECT_EQ(s.Job.Tracks.SoundFormat, "");
    EXPECT_TRUE(s.Job.Tracks.AllSoundTracks);
    EXPECT_TRUE(s.Job.Tracks.Subtitles);
    // The fields are, in order, the format, all sound tracks and subtitles, stored as the same
    // words the command line takes.
    s.Job.Tracks = {"pcm", false, false};
    SaveSettings(s);
    const std::string file = dir / "config/Tarnwick/Tarnwick Quillmoor.conf";
    std::ifstream in(file);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("SoundFormat=pcm"), std::string::npos) << text;
    EXPECT_NE(text.find("SoundTracks=first"), std::string::npos) << text;
    EXPECT_NE(text.find("Subtitles=none"), std::string::npos) << text;
    TAppSettings back = LoadSettings();
    EXPECT_EQ(back.Job.Tracks.SoundFormat, "pcm");
    EXPECT_FALSE(back.Job.Tracks.AllSoundTracks);
    EXPECT_FALSE(back.Job.Tracks.Subtitles);
    // Words the command line would refuse keep the defaults.
    std::ofstream(file) << "[Configuration]\nSoundFormat=dts\nSoundTracks=2\nSubtitles=yes\n";
    // A file holding words the options would refuse loads as the defaults, field by field.
    back = LoadSettings();
    EXPECT_EQ(back.Job.Tracks.SoundFormat, "");
    EXPECT_TRUE(back.Job.Tracks.AllSoundTracks);
    EXPECT_TRUE(back.Job.Tracks.Subtitles);
}

namespace {

struct TAudioTrack {
    std::string Language, Format;
    int Channels = 0;
};

// lsdvd -a: the sound tracks of title 1.
std::vector<TAudioTrack> ReadAudioTracks(const std::string& AFolder) {
    // Only title 1 is listed, so each track line belongs to that title.
    const auto read = test::RunCommand("lsdvd -a -t 1 " + test::ShellQuote(AFolder));
    // Captures the language, which may be empty, the format word and the channel count of each
    // sound line.
    static const std::regex audio(
        R"(Audio: \d+, Language: (\S*) .*?Format: (\w+) ?,.*?Channels: (\d+))");
    std::vector<TAudioTrack> tracks;
    for (auto it = std::sregex_iterator(read.Output.begin(), read.Output.end(), audio);
         it != std::sregex_iterator(); ++it)
        tracks.push_back({(*it)[1], (*it)[2], std::stoi((*it)[3])});
    return tracks;
}

// Seconds of picture and of each sound stream in the disc's first title set.
struct TStreamLengths {
    double Video = 0;
    std::vector<double> Audio;
};

// Measures each stream from its earliest stamp to the end of its latest packet. If the file cannot
// be opened, the lengths stay empty (picture 0, no sound), which the callers' size checks then
// catch.
TStreamLengths ReadStreamLengths(const std::string& AVob) {
    TStreamLengths lengths;
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, AVob.c_str(), nullptr, nullptr) < 0)
        return lengths;
    std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> ic(
        raw, [](AVFormatContext* c) { avformat_close_input(&c); });
    avformat_find_stream_info(ic.get(), nullptr);
    // A first time of -1 marks a stream that has not yet shown a stamp.
    std::vector<double> first(ic->nb_streams, -1), end(ic->nb_streams, 0);
    std::unique_ptr<AVPacket, void (*)(AVPacket*)> pkt(av_packet_alloc(),
                                                       [](AVPacket* p) { av_packet_free(&p); });
    while (av_read_frame(ic.get(), pkt.get()) >= 0) {
        const AVStream* st = ic->streams[pkt->stream_index];
        // Pictures in a program stream may carry only their decoding time.
        const int64_t stamp = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
        if (stamp != AV_NOPTS_VALUE) {
            const double at = stamp * av_q2d(st->time_base);
            double& f = first[size_t(pkt->stream_index)];
            // Packets need not come in time order, so the smallest stamp is kept.
            f = f < 0 ? at : std::min(f, at);
            // A packet at 1.96 s lasting 0.04 s puts the end at 2.00 s.
            end[size_t(pkt->stream_index)] = std::max(end[size_t(pkt->stream_index)],
                                                      at + pkt->duration * av_q2d(st->time_base));
        }
        av_packet_unref(pkt.get());
    }
    for (unsigned i = 0; i < ic->nb_streams; ++i) {
        // A stream that never carried a stamp counts as 0 seconds long.
        const double length = first[i] < 0 ? 0 : end[i] - first[i];
        if (ic->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
            lengths.Video = length;
        else if (ic->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
            lengths.Audio.push_back(length);
    }
    return lengths;
}

// dvdauthor's complaints among the batch's -v lines.
std::string AuthoringWarnings(const std::string& AOutput) {
    // Keeps only lines that name dvdauthor and hold WARN or ERR, so other tools' output never
    // counts as a complaint.
    std::string warnings;
    std::istringstream lines(AOutput);
    for (std::string line; std::getline(lines, line);)
        if (line.find("dvdauthor:") != std::string::npos &&
            (line.find("WARN") != std::string::npos || line.find("ERR") != std::string::npos))
            warnings += line + "\n";
    return warnings;
}

} // namespace

// Each case converts one fixture and reads back its one sound track's format and channels, and how
// long it lasts against the picture.
TEST(SoundOnDisc, FormatsAsChosen) {
    REQUIRE_DISC_TOOLS();
    struct TCase {
        const char* Fixture;
        const char* Options;
        const char* Format; // as lsdvd names it: "mpeg1" for MP2
        int Channels;
    } cases[] = {
        {"mp4_h264_aac.mp4", "-p ntsc-lp", "ac3", 2},
        {"mp4_h264_aac_5_1.mp4", "-p ntsc-lp", "ac3", 6},
        {"mp4_h264_aac_5_1.mp4", "-p pal-lp", "mpeg1", 2},
        {"mp4_h264_aac.mp4", "-p ntsc-lp --audio mp2", "mpeg1", 2},
        {"mp4_h264_aac_5_1.mp4", "-p pal-lp --audio pcm", "lpcm", 2},
        // A silent file gets a track of silence in the disc's format.
        {"mp4_no_audio.mp4", "-p pal-lp", "mpeg1", 2},
        {"mp4_no_audio.mp4", "-p ntsc-lp --audio pcm", "lpcm", 2},
        // Sound decoded in blocks that are no whole number of PCM frames.
        {"mkv_h264_vorbis_srt.mkv", "-p pal-lp --audio pcm", "lpcm", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Fixture) + " " + c.Options);
        test::TTempDir dir;
        const std::string out = dir / "out";
        // Each case writes into a fresh temporary folder of its own.
        const auto run = test::ConvertDisc(std::string(c.Options) + " --chapters 0",
                                           {fixtures::FixturePath(c.Fixture)}, out);
        ASSERT_EQ(run.ExitCode, 0) << run.Output;
        // Linear PCM too: each pack says how many of its frames begin in it, so that
        // dvdauthor's time for its end is the next pack's stamp.
        EXPECT_EQ(AuthoringWarnings(run.Output), "");
        const auto tracks = ReadAudioTracks(out);
        ASSERT_EQ(tracks.size(), 1u)
            << test::RunCommand("lsdvd -a " + test::ShellQuote(out)).Output;
        EXPECT_EQ(tracks[0].Format, c.Format);
        EXPECT_EQ(tracks[0].Channels, c.Channels);
        // The sound lasts as long as the picture.
        const TStreamLengths lengths = ReadStreamLengths(out + "/VIDEO_TS/VTS_01_1.VOB");
        // Within 0.15 s of a picture longer than 1.5 s, the sound neither ends early nor runs on.
        ASSERT_EQ(lengths.Audio.size(), 1u);
        EXPECT_GT(lengths.Video, 1.5);
        EXPECT_NEAR(lengths.Audio[0], lengths.Video, 0.15);
    }
}

// A two-language file, converted three times, checks which languages reach title 1 and in what
// order.
TEST(SoundOnDisc, EveryTrackWithItsLanguage) {
    REQUIRE_DISC_TOOLS();
    test::TTempDir dir;
    fixtures::ClipSettings clip = fixtures::VideoOnlyClip(160, 120, 2);
    clip.audioCodec = "aac";
    clip.audioLanguages = {"eng", "fre"};
    const std::string film = dir / "film.mkv";
    std::string error;
    ASSERT_TRUE(fixtures::WriteClip(clip, film, error)) << error;

    struct TCase {
        std::string Options;
        std::vector<std::string> Languages;
    } cases[] = {
        {"-p pal-lp", {"en", "fr"}},
        {"-p pal-lp --audio-tracks first", {"en"}},
        // The file's own choice, in its order, over the disc's.
        {"-p pal-lp --audio-tracks first --tracks " + test::ShellQuote(film) + "=a2,a1",
         {"fr", "en"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Options);
        const std::string out = dir / "out";
        // All cases write to the same folder, so each needs --overwrite to replace the one before.
        const auto run = test::ConvertDisc(c.Options + " --overwrite --chapters 0", {film}, out);
        ASSERT_EQ(run.ExitCode, 0) << run.Output;
        EXPECT_EQ(AuthoringWarnings(run.Output), "");
        std::vector<std::string> languages;
        for (const auto& t : ReadAudioTracks(out))
            languages.push_back(t.Language);
        EXPECT_EQ(languages, c.Languages)
            << test::RunCommand("lsdvd -a " + test::ShellQuote(out)).Output;
        const TStreamLengths lengths = ReadStreamLengths(out + "/VIDEO_TS/VTS_01_1.VOB");
        // Every sound track kept must last as long as the picture.
        ASSERT_EQ(lengths.Audio.size(), c.Languages.size());
        for (double a : lengths.Audio)
            EXPECT_NEAR(a, lengths.Video, 0.15);
    }
}

TEST(LpcmPacks, AFileThatIsNoProgramStreamIsLeftAsItIsAndNamed) {
    test::TTempDir dir;
    const std::string name = dir / "Movies0.mpg";
    // Two 2048-byte packs of zeros, which hold no program stream.
    const std::string zeros(2 * 2048, '\0');
    std::ofstream(name, std::ios::binary) << zeros;
    std::string error;
    // The refusal names the file and its reason, and the bytes on disk are left unchanged.
    EXPECT_FALSE(MarkLpcmFrames(name, error));
    EXPECT_NE(error.find(name), std::string::npos) << error;
    EXPECT_NE(error.find("no DVD program stream"), std::string::npos) << error;
    std::ifstream back(name, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(back), {}), zeros);

    // A file that does not exist fails too, and the message names it.
    EXPECT_FALSE(MarkLpcmFrames(dir / "missing.mpg", error));
    EXPECT_NE(error.find("missing.mpg"), std::string::npos) << error;
}
