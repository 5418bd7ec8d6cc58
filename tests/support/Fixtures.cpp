/*
 * Builds the catalogue of test clips as four tables of FixtureEntry, each pairing a file name with
 * the ClipSettings a writer turns into that clip, plus a description and an optional note. The
 * local Video, Audio and Clip helpers let each entry state only what differs from small defaults,
 * and the Make*Table functions fill the tables in a fixed order. Each public accessor builds its
 * table once, on first call, into a function-local static, so references and pointers into it stay
 * valid for the rest of the run. FindFixture searches the sets in the order AllFixtureSets gives,
 * and FixturePath joins a name to the directory the build passes in QM_FIXTURE_DIR.
 */
#include "Fixtures.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

#ifndef QM_FIXTURE_DIR
#error "QM_FIXTURE_DIR must name the fixture directory"
#endif

namespace qm::fixtures {
namespace {

// Video settings as a brace list fills them, in member order: codec, width, height, rate, sample
// aspect. So {"libx264", 320, 240} keeps 25 fps and square pixels, and {"mpeg4"} alone gives
// 160x120 at 25 fps. The entry with no video passes {}, an empty codec.
struct Video {
    std::string codec;
    int width = 160;
    int height = 120;
    AVRational rate{25, 1};
    AVRational sar{1, 1};
};
// Audio settings in the same brace-list order: codec, sample rate, channels. So {"aac", 48000} is
// stereo at 48 kHz and {kMp3, 8000, 1} is mono. The entry with no audio passes {}.
struct Audio {
    std::string codec;
    int rate = 44100;
    int channels = 2;
};

// Copies the two groups into one ClipSettings. Every field Clip has no parameter for (patterns,
// subtitles, offsets, colour, rotation, time jumps) keeps ClipSettings' own default, so entries
// set those on the returned value before adding it.
ClipSettings Clip(std::string format, Video v, Audio a, double duration) {
    ClipSettings c;
    c.format = std::move(format);
    c.videoCodec = std::move(v.codec);
    c.width = v.width;
    c.height = v.height;
    c.frameRate = v.rate;
    c.sampleAspect = v.sar;
    c.audioCodec = std::move(a.codec);
    c.sampleRate = a.rate;
    c.channels = a.channels;
    c.duration = duration;
    return c;
}

// No native MP3 encoder exists in libavcodec; libmp3lame is the one there is.
constexpr char kMp3[] = "libmp3lame";
// The NTSC frame rate, about 29.97 frames per second, used by the vob entries.
constexpr AVRational kNtsc{30000, 1001};

// Fills the standard set, keeping entries in the order they are added. The note defaults to empty,
// which the header takes to mean no substitutions.
std::vector<FixtureEntry> MakeTable() {
    std::vector<FixtureEntry> t;
    auto add = [&t](std::string name, ClipSettings settings, std::string what,
                    std::string note = {}) {
        t.push_back({std::move(name), std::move(settings), std::move(what), std::move(note)});
    };
    const std::string mp3Note = "MP3 written by libmp3lame (libavcodec has no native MP3 encoder)";
    // Shared by every AVI entry that carries MP3. At the default 44.1 kHz, 1105 samples come to
    // about 25 ms.
    const std::string aviMp3Note =
        mp3Note + "; AVI cannot mark the encoder's 1105 priming samples, so the sound is heard "
                  "1105 samples after the first frame";

    add("avi_mpeg4_mp3.avi", Clip("avi", {"mpeg4"}, {kMp3}, 2.0), "AVI with MPEG-4 video + MP3",
        aviMp3Note);
    add("wmv_wmv2_wmav2.wmv", Clip("asf", {"wmv2"}, {"wmav2"}, 2.0),
        "ASF/WMV with WMV2 video + WMA v2");
    add("flv_flv1_mp3.flv", Clip("flv", {"flv"}, {kMp3}, 2.0),
        "Flash video (FLV1, an H.263 variant) + MP3", mp3Note);
    {
        // Clip has no subtitle parameter, so the subtitle codec is set on this copy before it is
        // added.
        ClipSettings c = Clip("matroska", {"libx264"}, {"libvorbis"}, 2.0);
        c.subtitleCodec = "subrip";
        add("mkv_h264_vorbis_srt.mkv", c, "Matroska with H.264 + Vorbis + SubRip text subtitles",
            "Vorbis written by libvorbis (the native encoder is experimental); two cues at "
            "0.25-0.75 s and 1.25-1.75 s");
    }
    add("mov_h264_aac.mov", Clip("mov", {"libx264"}, {"aac", 48000}, 2.0),
        "QuickTime with H.264 + AAC at 48 kHz");
    // Entries that name no size keep 160x120. This one is given 320x240.
    add("mp4_h264_aac.mp4", Clip("mp4", {"libx264", 320, 240}, {"aac"}, 2.0),
        "MP4 with H.264 + AAC, the common case");
    add("mp4_h264_aac_5_1.mp4", Clip("mp4", {"libx264"}, {"aac", 44100, 6}, 2.0),
        "MP4 with 5.1 AAC at 44.1 kHz (downmix and resampling)");
    add("mpeg1_mp2.mpg", Clip("mpeg", {"mpeg1video"}, {"mp2"}, 2.0),
        "MPEG-1 program stream with MPEG-1 video + MP2");
    // MPEG-2 at 352x240 and the NTSC rate. The size is spelled out because the rate comes after
    // width and height in the brace list.
    add("vob_mpeg2_ac3.vob", Clip("vob", {"mpeg2video", 352, 240, kNtsc}, {"ac3", 48000}, 2.0),
        "MPEG-2 program stream (VOB) with MPEG-2 video + AC-3");
    // 176x144 is 11 by 9 blocks of 16, which meets the size rule the note gives for RV10.
    add("rm_rv10_ac3.rm", Clip("rm", {"rv10", 176, 144}, {"ac3"}, 2.0),
        "RealMedia with RealVideo 1.0 + AC-3",
        "AC-3 is the rm muxer's own audio codec (RealAudio cook has no encoder); RV10 needs sizes "
        "that are multiples of 16");
    add("ts_mpeg2_mp2.ts", Clip("mpegts", {"mpeg2video"}, {"mp2", 48000}, 2.0),
        "MPEG transport stream with MPEG-2 video + MP2");
    add("mp4_no_audio.mp4", Clip("mp4", {"libx264"}, {}, 2.0), "MP4 with H.264 and no audio track");
    add("audio_only.mp3", Clip("mp3", {}, {kMp3}, 3.0), "MP3 file, no video track", mp3Note);
    add("anamorphic_16x9.mpg",
        Clip("vob", {"mpeg2video", 720, 480, kNtsc, {32, 27}}, {"mp2", 48000}, 1.0),
        "720x480 MPEG-2 with sample aspect 32:27 (16:9 display)");
    add("dvd_4x3.mpg", Clip("vob", {"mpeg2video", 720, 480, kNtsc, {8, 9}}, {"ac3", 48000}, 1.0),
        "DVD-like 720x480 MPEG-2 with sample aspect 8:9 (4:3 display, 1.3333)");
    // 321 and 241 are both odd, so neither dimension halves evenly for the 4:2:0 chroma the note
    // mentions.
    add("odd_321x241.avi", Clip("avi", {"mjpeg", 321, 241}, {kMp3}, 1.0), "odd frame size 321x241",
        "Motion JPEG, full-range yuvj420p: libx264 refuses odd sizes in 4:2:0; " + aviMp3Note);
    add("rate_60fps.mp4", Clip("mp4", {"libx264", 160, 120, {60, 1}}, {"aac"}, 2.0),
        "60 frames per second");
    add("rate_12fps.avi", Clip("avi", {"mpeg4", 160, 120, {12, 1}}, {kMp3}, 2.0),
        "12 frames per second", aviMp3Note);
    add("portrait_480x854.mp4", Clip("mp4", {"libx264", 480, 854, {30, 1}}, {"aac"}, 1.0),
        "portrait 480x854 (phone video)");
    // 1105 priming samples at 8000 per second last 1105 / 8000 = 138 ms, the figure added to the
    // shared AVI note.
    add("mono_8khz.avi", Clip("avi", {"mpeg4"}, {kMp3, 8000, 1}, 2.0),
        "mono 8 kHz audio with video", aviMp3Note + " (138 ms at 8 kHz)");
    {
        ClipSettings c = Clip("matroska", {"libx264"}, {"libvorbis"}, 2.0);
        // Audio starts half a second after video. With AAC at 44.1 kHz, the 1024 priming samples
        // the note mentions would be 1024 / 44100 ≈ 23 ms, which would blur the offset under test.
        c.audioStartOffset = 0.5;
        add("audio_late_500ms.mkv", c, "audio stream starts 0.5 s after the video (sync)",
            "Vorbis rather than AAC: AAC's 1024-sample priming would put the stream's first "
            "packet 23 ms before the first real sample");
    }
    {
        ClipSettings c = Clip("mp4", {"libx264", 320, 240}, {"aac"}, 2.0);
        // In a 320x240 picture, the square at 80,60 sits a quarter of the way in along each axis.
        c.videoPattern = VideoPattern::KnownLayout;
        add("known_layout.mp4", c,
            "still picture of known layout (red 16-pixel border, grey field, white 60x60 square "
            "at 80,60) for geometry checks");
    }
    {
        // Four seconds long so that the flash and click recur several times. Both patterns are
        // set, so each flash has its click at the same whole second.
        ClipSettings c = Clip("mp4", {"libx264", 320, 240}, {"aac"}, 4.0);
        c.videoPattern = VideoPattern::FlashEverySecond;
        c.audioPattern = AudioPattern::ClickEverySecond;
        add("av_sync.mp4", c, "white flash and 10 ms click at every whole second (A/V sync)");
    }
    return t;
}

// Fills the numbered set. Its entries never carry a note.
std::vector<FixtureEntry> MakeNumberedTable() {
    std::vector<FixtureEntry> t;
    auto add = [&t](std::string name, ClipSettings settings, std::string what) {
        t.push_back({std::move(name), std::move(settings), std::move(what), {}});
    };
    {
        ClipSettings c = Clip("mp4", {"libx264", 320, 240}, {"aac", 48000}, 8.0);
        c.videoPattern = VideoPattern::Numbered;
        c.audioPattern = AudioPattern::ClickEverySecond;
        // 250 is more than the 200 frames that 8 s gives at 25 fps, which fits the description's
        // single key frame.
        c.keyFrameInterval = 250;
        add("numbered_h264_aac.mp4", c,
            "every frame carries its number; one key frame, B-frames; a click at every whole "
            "second (exact cuts)");
    }
    {
        ClipSettings c = Clip("matroska", {"libx264", 320, 240}, {"libvorbis", 48000}, 4.0);
        c.videoPattern = VideoPattern::Numbered;
        c.audioPattern = AudioPattern::ClickEverySecond;
        c.keyFrameInterval = 250;
        // At the default 25 fps, frames are 40 ms apart. Moving each odd frame 12 ms earlier gives
        // gaps of 40 - 12 = 28 ms and 40 + 12 = 52 ms. The 4 s clip has 100 frames, again fewer
        // than the key-frame interval.
        c.oddFrameShift = 0.012;
        add("numbered_vfr.mkv", c,
            "numbered frames at a variable rate: every odd frame 12 ms early (gaps of 28 and "
            "52 ms)");
    }
    // Film: every picture once on the disc, the tone's pitch kept when it is sped up.
    {
        // 6.006 s at 24000/1001 is 6.006 x 24000 / 1001 = 144 frames exactly, the same count as
        // the 6 s clip at 24 fps.
        ClipSettings c = Clip("mp4", {"libx264", 320, 240, {24000, 1001}}, {"aac", 48000}, 6.006);
        c.videoPattern = VideoPattern::Numbered;
        add("numbered_film_23976.mp4", c,
            "film at 24000/1001: 144 numbered frames, a 440 Hz tone (pulldown, speed-up)");
    }
    {
        ClipSettings c =
            Clip("matroska", {"libx264", 320, 240, {24, 1}}, {"libvorbis", 48000}, 6.0);
        c.videoPattern = VideoPattern::Numbered;
        add("numbered_film_24.mkv", c, "film at 24 fps: 144 numbered frames, a 440 Hz tone");
    }
    {
        // Long enough that coding 24 at 24000/1001 without slowing it would leave out a
        // picture: the clocks drift a picture apart after about 1000.
        ClipSettings c =
            Clip("matroska", {"libx264", 320, 240, {24, 1}}, {"libvorbis", 48000}, 50.0);
        // 50 s at 24 fps is 1200 frames. 24 and 24000/1001 differ by a factor of 1.001, so their
        // clocks are one picture apart after 1000 pictures, and this clip runs past that point.
        c.videoPattern = VideoPattern::Numbered;
        add("numbered_film_24_long.mkv", c, "film at 24 fps: 1200 numbered frames, a 440 Hz tone");
    }
    {
        // A phone's clip, small and at a low rate so that five minutes convert quickly.
        ClipSettings c = Clip("mp4", {"libx264", 96, 64, {15, 1}}, {"aac", 48000}, 300.0);
        // variableRate is set on top of a nominal 15 fps. At 96x64, the 300 s clip stays small.
        c.variableRate = true;
        c.videoPattern = VideoPattern::FlashEverySecond;
        c.audioPattern = AudioPattern::ClickEverySecond;
        add("vfr_flash_click.mp4", c,
            "five minutes at a variable rate (10 to 30 fps, B-frames): a flash and a click at "
            "every whole second (sync to the end)");
    }
    // High rates: each picture in a field of its own on the disc, or every other one.
    const struct {
        const char* name;
        AVRational rate;
        double duration;
        const char* what;
    } highRates[] = {
        {"numbered_50.mp4", {50, 1}, 2.0, "50 fps: 100 numbered frames, a 440 Hz tone"},
        {"numbered_5994.mkv",
         {60000, 1001},
         2.002,
         "59.94 fps: 120 numbered frames, a 440 Hz tone"},
        {"numbered_60.mkv", {60, 1}, 2.0, "60 fps: 120 numbered frames, a 440 Hz tone"},
    };
    // The file suffix picks both the container and the audio codec: .mp4 gets mp4 with AAC,
    // anything else gets Matroska with Vorbis. The lengths give whole frame counts: 50 x 2 = 100,
    // 2.002 x 60000 / 1001 = 120 and 60 x 2 = 120.
    for (const auto& r : highRates) {
        const std::string name = r.name;
        ClipSettings c =
            Clip(name.ends_with(".mp4") ? "mp4" : "matroska", {"libx264", 320, 240, r.rate},
                 {name.ends_with(".mp4") ? "aac" : "libvorbis", 48000}, r.duration);
        c.videoPattern = VideoPattern::Numbered;
        add(name, c, r.what);
    }
    return t;
}

// Fills the picture set in this order: the turned known-layout clips, one BT.709 clip, then the
// two HDR clips.
std::vector<FixtureEntry> MakePictureTable() {
    std::vector<FixtureEntry> t;
    // Stored as the sensor saw it, shown upright by the display matrix: the known layout's
    // square is in the upper left of the picture as shown.
    const struct {
        const char* name;
        int rotation;
        bool mirrored;
        const char* what;
    } turns[] = {
        {"turned_0.mp4", 0, false, "portrait stored upright, no display matrix"},
        {"turned_90.mp4", 90, false,
         "portrait stored on its side, shown turned 90 degrees clockwise (a phone)"},
        {"turned_180.mp4", 180, false, "portrait stored upside down, shown turned 180 degrees"},
        {"turned_270.mp4", 270, false,
         "portrait stored on its other side, shown turned 270 degrees clockwise"},
        {"turned_90_mirrored.mp4", 90, true,
         "portrait shown turned 90 degrees and mirrored (a front camera)"},
    };
    for (const auto& turn : turns) {
        // True for 90 and 270. Those clips are stored 320x180, lying on their side, so the quarter
        // turn shows them as 180x320 portrait. The 0 and 180 clips are stored as 180x320, already
        // portrait in shape.
        const bool side = turn.rotation % 180 != 0;
        ClipSettings c =
            Clip("mp4", {"libx264", side ? 320 : 180, side ? 180 : 320}, {"aac", 48000}, 0.6);
        c.videoPattern = VideoPattern::KnownLayout;
        c.displayRotation = turn.rotation;
        c.displayMirrored = turn.mirrored;
        t.push_back({turn.name, c, turn.what, {}});
    }
    {
        // HD colours: the bars coded with the BT.709 matrix and saying so.
        ClipSettings c = Clip("mp4", {"libx264", 1280, 720}, {"aac", 48000}, 0.6);
        // All three colour fields name BT.709, so primaries, transfer and matrix agree.
        c.colourPrimaries = AVCOL_PRI_BT709;
        c.colourTransfer = AVCOL_TRC_BT709;
        c.colourMatrix = AVCOL_SPC_BT709;
        t.push_back(
            {"bars_bt709.mp4", c, "colour bars coded and flagged BT.709, as HD sources are", {}});
    }
    // Adds hdr_pq.mp4 first and then hdr_hlg.mp4. The two differ only in the transfer function.
    for (const bool hlg : {false, true}) {
        ClipSettings c = Clip("mp4", {"libx265", 640, 360}, {"aac", 48000}, 0.6);
        // 10-bit planar 4:2:0, the layout DrawHdrScene fills with one 16-bit word per sample.
        c.pixelFormat = "yuv420p10le";
        c.videoPattern = VideoPattern::HdrScene;
        c.colourPrimaries = AVCOL_PRI_BT2020;
        // ARIB STD-B67 is the HLG curve and SMPTE 2084 is the PQ curve.
        c.colourTransfer = hlg ? AVCOL_TRC_ARIB_STD_B67 : AVCOL_TRC_SMPTE2084;
        c.colourMatrix = AVCOL_SPC_BT2020_NCL;
        t.push_back({hlg ? "hdr_hlg.mp4" : "hdr_pq.mp4",
                     c,
                     hlg ? "the HDR scene in HLG, HEVC 10 bits"
                         : "the HDR scene in PQ (HDR10), HEVC 10 bits",
                     {}});
    }
    return t;
}

// Fills the time-jump set. The jump lambda takes the settings by value, sets where the jump
// happens (seconds into the clip) and by how much (seconds, negative to go back), then stores the
// entry.
std::vector<FixtureEntry> MakeTimeJumpTable() {
    std::vector<FixtureEntry> t;
    auto jump = [&t](std::string name, ClipSettings c, double at, double by, std::string what) {
        c.timeJumpAt = at;
        c.timeJump = by;
        t.push_back({std::move(name), std::move(c), std::move(what), {}});
    };
    jump("jump_day.mkv", Clip("matroska", {"libx264"}, {"libvorbis"}, 4.0), 2.0, 86400.0,
         "well-formed Matroska whose times jump a day ahead after 2 s (its header says a day too)");
    jump("jump_hour.mkv", Clip("matroska", {"libx264"}, {"libvorbis"}, 4.0), 2.0, 3600.0,
         "the same with a gap of an hour");
    {
        ClipSettings c = Clip("flv", {"flv"}, {kMp3}, 3.0);
        // The header keeps claiming 3 s while the tag times after 1 s jump ahead by 49 x 86400 =
        // 4,233,600 s.
        c.claimedDuration = 3.0;
        jump("jump_49_days.flv", c, 1.0, 49 * 86400.0,
             "FLV whose tag times claim 49 days after 1 s while its header says 3 s");
    }
    // A jump of -3600 s moves the clock back an hour.
    jump("jump_back.ts", Clip("mpegts", {"mpeg2video"}, {"mp2", 48000}, 4.0), 2.0, -3600.0,
         "transport stream whose clock goes back an hour after 2 s (two pieces joined)");
    return t;
}

} // namespace

// This order is FindFixture's search order, so a name repeated across sets resolves to the
// earliest set. Calling this builds any of the four tables not built yet.
std::vector<const std::vector<FixtureEntry>*> AllFixtureSets() {
    return {&StandardFixtures(), &NumberedFixtures(), &PictureFixtures(), &TimeJumpFixtures()};
}

// Built on the first call and kept for the rest of the program. C++ runs the initialisation of a
// function-local static once, even with concurrent callers.
const std::vector<FixtureEntry>& TimeJumpFixtures() {
    static const std::vector<FixtureEntry> table = MakeTimeJumpTable();
    return table;
}

const std::vector<FixtureEntry>& PictureFixtures() {
    static const std::vector<FixtureEntry> table = MakePictureTable();
    return table;
}

// The standard set comes from MakeTable, whose name carries no set name.
const std::vector<FixtureEntry>& StandardFixtures() {
    static const std::vector<FixtureEntry> table = MakeTable();
    return table;
}

const std::vector<FixtureEntry>& NumberedFixtures() {
    static const std::vector<FixtureEntry> table = MakeNumberedTable();
    return table;
}

// Linear search over every entry of every set. The returned pointer points into a static table and
// stays valid for the program's life.
const FixtureEntry* FindFixture(const std::string& name) {
    for (const auto* set : AllFixtureSets()) {
        for (const FixtureEntry& e : *set) {
            if (e.name == name) {
                return &e;
            }
        }
    }
    return nullptr;
}

// Joins the build's fixture directory and the name with '/', whatever the name is. It does not
// check that the file exists or that the name is in any set.
std::string FixturePath(const std::string& name) {
    return std::string(QM_FIXTURE_DIR) + "/" + name;
}

} // namespace qm::fixtures
