// Targets, which set everything an output needs for a disc or tape format, and presets,
// which apply lists of library options from a built-in table or a file.
#include "Engine/Options/Targets.h"

#include <cerrno>
#include <cmath>
#include <cstring>

#include "Engine/FFmpeg.h"
#include "Engine/Input/MediaFiles.h"
#include "Engine/Options/OptionContexts.h"
#include "Engine/Options/OptionValues.h"
#include "Engine/Options/PresetLines.h"
#include "Entries/MediaEntries.h"
#include "Logger/FFmpegLogger.h"
#include "Platform/FileUtils.h"
#include "Platform/Text.h"
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

namespace qm {

namespace {

// The frame rate text that the "r" handler takes, by norm (Pal, Ntsc, Film).
const char* const NormRates[] = {"25", "30000/1001", "24000/1001"};

// 25 frames per second is PAL; 29.97 and 23.976 are NTSC. AMilliRate is in frames per
// 1000 seconds and is rounded to the nearest integer first (ties to even).
// Auto where the rate tells neither.
TTargetNorm NormOfMilliRate(double AMilliRate) {
    // nearbyint rounds with the current rounding mode, ties to even by default. 30000/1001 gives
    // 29970.03 and 24000/1001 gives 23976.02, both rounded to the values tested.
    const double r = std::nearbyint(AMilliRate);
    if (r == 25000)
        return TTargetNorm::Pal;
    if (r == 29970 || r == 23976)
        return TTargetNorm::Ntsc;
    return TTargetNorm::Auto;
}

// The norm of the first video stream of the opened inputs that tells one. The codec time
// base is one field long for MPEG-2 and H.264 in this library (1/50 at 25 frames per
// second), so the stream's frame rate is asked when the time base tells nothing.
TTargetNorm NormOfInputs(const std::vector<std::unique_ptr<TInputFile>>& AInputs) {
    for (const auto& input : AInputs) {
        // Inputs without an opened context are passed over.
        const AVFormatContext* ic = input->Input.Get();
        if (!ic)
            continue;
        for (unsigned i = 0; i < ic->nb_streams; ++i) {
            AVStream* st = ic->streams[i];
            if (st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO)
                continue;
            TTargetNorm norm = TTargetNorm::Auto;
            const AVRational base = ff::av_stream_get_codec_timebase(st);
            // A 1/50 time base at 25 frames per second gives 50000, which matches no norm, so the
            // check below falls through to r_frame_rate 25/1, then 25000 and PAL. A zero or
            // negative num or den is skipped rather than divided by.
            if (base.num > 0 && base.den > 0)
                norm = NormOfMilliRate(base.den * 1000.0 / base.num);
            const AVRational rate = st->r_frame_rate;
            if (norm == TTargetNorm::Auto && rate.num > 0 && rate.den > 0)
                norm = NormOfMilliRate(rate.num * 1000.0 / rate.den);
            // The first stream that yields a norm wins; a video stream that tells nothing lets the
            // search go on to later streams and inputs.
            if (norm != TTargetNorm::Auto)
                return norm;
        }
    }
    return TTargetNorm::Auto;
}

// The norm ANorm stands for: Auto asks the frame rate set, then the opened inputs, then
// takes ADefaultNorm (Film or Ntsc, anything else PAL).
TTargetNorm DecideNorm(TCustomFFmpeg& AEngine, TTargetNorm ANorm, TTargetNorm ADefaultNorm) {
    // An explicit norm returns at once without reading the frame rate, so a zero denominator only
    // throws for Auto.
    if (ANorm != TTargetNorm::Auto)
        return ANorm;
    const TRational32 rate = AEngine.Options.FrameRate;
    if (rate.Den == 0)
        throw FFmpegException("frame_rate is invalid.");
    // A rate set to 25/1 decides PAL here before any input is asked.
    TTargetNorm norm = NormOfMilliRate(rate.Num * 1000.0 / rate.Den);
    if (norm == TTargetNorm::Auto)
        norm = NormOfInputs(AEngine.InputFiles);
    // After this step the result is never Auto, which SetTarget needs to index NormRates.
    if (norm == TTargetNorm::Auto)
        norm = ADefaultNorm == TTargetNorm::Film || ADefaultNorm == TTargetNorm::Ntsc
                   ? ADefaultNorm
                   : TTargetNorm::Pal;
    // Only PAL is named apart in the note, so Film is reported as NTSC.
    if (AEngine.Options.Verbosity > 0)
        LogF(&AEngine, llVerbose, "Assuming %s for target.",
             norm == TTargetNorm::Pal ? "PAL" : "NTSC");
    return norm;
}

// rfind anchored at position 0 can match only at the start.
bool StartsWith(const std::string& AText, const char* APrefix) {
    return AText.rfind(APrefix, 0) == 0;
}

// The whole file as bytes; a file that exists but cannot be opened or read is an error.
std::string ReadWholeFile(const std::string& AFileName) {
    // O_CLOEXEC keeps the descriptor out of any child process started while it is open.
    const int fd = ::open(AFileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw FFmpegException(
            Format("Cannot open file \"%s\". %s", AFileName.c_str(), std::strerror(errno)));
    std::string content;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // An interrupted read is retried. Any other failure closes the descriptor first, saving
        // errno because close may overwrite it.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            throw FFmpegException(
                Format("Cannot read file \"%s\". %s", AFileName.c_str(), std::strerror(error)));
        }
        // A zero return is the end of the file. An empty file gives an empty string, which
        // ApplyPreset then reports as not found.
        if (n == 0)
            break;
        content.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return content;
}

// clang-format off
const TDiscTarget TargetTable[] = {
    {"vcd", "mpeg1video", "mp2", "vcd", {"352x288", "352x240"}, {"15", "18"},
     "1150000", "1150000", "1150000", "327680", false, "224000", 44100, TDiscTarget::chStereo,
     "2324", "1411200", 0.44f, "4:3", {"", ""}},
    {"svcd", "mpeg2video", "mp2", "svcd", {"480x576", "480x480"}, {"15", "18"},
     "2040000", "2516000", "0", "1835008", true, "224000", 44100, TDiscTarget::chStereoIfMono,
     "2324", "", 0, "4:3", {"", ""}},
    {"dvd", "mpeg2video", "ac3", "dvd", {"720x576", "720x480"}, {"15", "18"},
     "6000000", "9000000", "0", "1835008", false, "448000", 48000, TDiscTarget::chStereoIfMono,
     "2048", "10080000", 0, "16:9", {"", ""}},
    {"dv", "", "", "dv", {"720x576", "720x480"}, {"", ""},
     "", "", "", "", false, "", 48000, TDiscTarget::chStereo,
     "", "", 0, "", {"yuv420p", "yuv411p"}},
    {"dv50", "", "", "dv", {"720x576", "720x480"}, {"", ""},
     "", "", "", "", false, "", 48000, TDiscTarget::chStereo,
     "", "", 0, "", {"yuv422p", "yuv422p"}},
};

// Each built-in preset is a name and its content in the old key=value form, one setting per line.
// When applied, the lines pass through TranslatePresetLine, so old keys such as me_method, cqp,
// flags2 and partitions are rewritten there.
const TOptionsPreset PresetTable[] = {
    {"libx264-baseline",
     "coder=0\nbf=0\nflags2=-wpred-dct8x8\n"},
    {"libx264-default",
     "coder=1\nflags=+loop\ncmp=+chroma\npartitions=+parti8x8+parti4x4+partp8x8+partb8x8\n"
     "me_method=hex\nsubq=7\nme_range=16\ng=250\nkeyint_min=25\nsc_threshold=40\ni_qfactor=0.71\n"
     "b_strategy=1\nqcomp=0.6\nqmin=10\nqmax=51\nqdiff=4\nbf=3\nrefs=3\ndirectpred=1\ntrellis=1\n"
     "flags2=+mixed_refs+wpred+dct8x8+fastpskip\n"},
    {"libx264-fastfirstpass",
     "coder=1\nflags=+loop\ncmp=+chroma\n"
     "partitions=-parti8x8-parti4x4-partp8x8-partp4x4-partb8x8\nme_method=dia\nsubq=1\n"
     "me_range=16\ng=250\nkeyint_min=25\nsc_threshold=40\ni_qfactor=0.71\nb_strategy=1\n"
     "qcomp=0.6\nqmin=10\nqmax=51\nqdiff=4\nbf=3\nrefs=1\ndirectpred=3\ntrellis=0\n"
     "flags2=-bpyramid-wpred-mixed_refs-dct8x8+fastpskip\n"},
    {"libx264-hq",
     "coder=1\nflags=+loop\ncmp=+chroma\npartitions=+parti8x8+parti4x4+partp8x8+partb8x8\n"
     "me_method=umh\nsubq=8\nme_range=16\ng=250\nkeyint_min=25\nsc_threshold=40\ni_qfactor=0.71\n"
     "b_strategy=2\nqcomp=0.6\nqmin=10\nqmax=51\nqdiff=4\nbf=3\nrefs=4\ndirectpred=3\ntrellis=1\n"
     "flags2=+wpred+mixed_refs+dct8x8+fastpskip\n"},
    {"libx264-ipod320",
     "coder=0\nbf=0\nflags2=-wpred-dct8x8\nlevel=13\nmaxrate=768000\nbufsize=3000000\n"},
    {"libx264-ipod640",
     "coder=0\nbf=0\nrefs=1\nflags2=-wpred-dct8x8\nlevel=30\nmaxrate=10000000\nbufsize=10000000\n"},
    {"libx264-lossless_fast",
     "coder=0\nflags=+loop\ncmp=+chroma\n"
     "partitions=-parti8x8+parti4x4+partp8x8-partp4x4-partb8x8\nme_method=hex\nsubq=3\n"
     "me_range=16\ng=250\nkeyint_min=25\nsc_threshold=40\ni_qfactor=0.71\nb_strategy=1\n"
     "qcomp=0.6\nqmin=10\nqmax=51\nqdiff=4\ndirectpred=1\nflags2=+fastpskip\ncqp=0\n"},
    {"libx264-lossless_max",
     "coder=1\nflags=+loop\ncmp=+chroma\n"
     "partitions=+parti8x8+parti4x4+partp8x8+partp4x4-partb8x8\nme_method=esa\nsubq=8\n"
     "me_range=16\ng=250\nkeyint_min=25\nsc_threshold=40\ni_qfactor=0.71\nb_strategy=1\n"
     "qcomp=0.6\nqmin=10\nqmax=51\nqdiff=4\nrefs=16\ndirectpred=1\n"
     "flags2=+mixed_refs+dct8x8+fastpskip\ncqp=0\n"},
    {"libx264-lossless_medium",
     "coder=1\nflags=+loop\ncmp=+chroma\n"
     "partitions=-parti8x8+parti4x4+partp8x8+partp4x4-partb8x8\nme_method=hex\nsubq=5\n"
     "me_range=16\ng=250\nkeyint_min=25\nsc_threshold=40\ni_qfactor=0.71\nb_strategy=1\n"
     "qcomp=0.6\nqmin=10\nqmax=51\nqdiff=4\ndirectpred=1\nflags2=+fastpskip\ncqp=0\n"},
    {"libx264-lossless_slow",
     "coder=1\nflags=+loop\ncmp=+chroma\n"
     "partitions=+parti8x8+parti4x4+partp8x8+partp4x4-partb8x8\nme_method=umh\nsubq=6\n"
     "me_range=16\ng=250\nkeyint_min=25\nsc_threshold=40\ni_qfactor=0.71\nb_strategy=1\n"
     "qcomp=0.6\nqmin=10\nqmax=51\nqdiff=4\nrefs=2\ndirectpred=1\nflags2=+dct8x8+fastpskip\n"
     "cqp=0\n"},
    {"libx264-lossless_slower",
     "coder=1\nflags=+loop\ncmp=+chroma\n"
     "partitions=+parti8x8+parti4x4+partp8x8+partp4x4-partb8x8\nme_method=umh\nsubq=8\n"
     "me_range=16\ng=250\nkeyint_min=25\nsc_threshold=40\ni_qfactor=0.71\nb_strategy=1\n"
     "qcomp=0.6\nqmin=10\nqmax=51\nqdiff=4\nrefs=4\ndirectpred=1\n"
     "flags2=+mixed_refs+dct8x8+fastpskip\ncqp=0\n"},
    {"libx264-lossless_ultrafast",
     "coder=0\nflags=+loop\ncmp=+chroma\n"
     "partitions=-parti8x8-parti4x4-partp8x8-partp4x4-partb8x8\nme_method=dia\nsubq=0\n"
     "me_range=16\ng=250\nkeyint_min=25\nsc_threshold=40\ni_qfactor=0.71\nb_strategy=1\n"
     "qcomp=0.6\nqmin=10\nqmax=51\nqdiff=4\ndirectpred=1\nflags2=+fastpskip\ncqp=0\n"},
    {"libx264-main",
     "flags2=-dct8x8\n"},
    {"libx264-max",
     "coder=1\nflags=+loop\ncmp=+chroma\n"
     "partitions=+parti8x8+parti4x4+partp8x8+partp4x4+partb8x8\nme_method=tesa\nsubq=10\n"
     "me_range=24\ng=250\nkeyint_min=25\nsc_threshold=40\ni_qfactor=0.71\nb_strategy=2\n"
     "qcomp=0.6\nqmin=10\nqmax=51\nqdiff=4\nbf=3\nrefs=16\ndirectpred=3\ntrellis=2\n"
     "flags2=+wpred+mixed_refs+dct8x8-fastpskip\n"},
    {"libx264-normal",
     "coder=1\nflags=+loop\ncmp=+chroma\npartitions=+parti8x8+parti4x4+partp8x8+partb8x8\n"
     "me_method=hex\nsubq=6\nme_range=16\ng=250\nkeyint_min=25\nsc_threshold=40\ni_qfactor=0.71\n"
     "b_strategy=1\nqcomp=0.6\nqmin=10\nqmax=51\nqdiff=4\nbf=3\nrefs=2\ndirectpred=3\ntrellis=0\n"
     "flags2=+wpred+dct8x8+fastpskip\n"},
    {"libx264-slowfirstpass",
     "coder=1\nflags=+loop\ncmp=+chroma\npartitions=+parti8x8+parti4x4+partp8x8+partb8x8\n"
     "me_method=hex\nsubq=6\nme_range=16\ng=250\nkeyint_min=25\nsc_threshold=40\ni_qfactor=0.71\n"
     "b_strategy=2\nqcomp=0.6\nqmin=10\nqmax=51\nqdiff=4\nbf=3\nrefs=1\ndirectpred=3\ntrellis=0\n"
     "flags2=+wpred+dct8x8+fastpskip\n"},
};
// clang-format on

static_assert(std::size(PresetTable) == 16);

} // namespace

// The row index of a target is its TTargetType value, since ParseTargetType casts it that way.
std::span<const TDiscTarget> DiscTargets() {
    return TargetTable;
}

std::span<const TOptionsPreset> BuiltInPresets() {
    return PresetTable;
}

// Names compare case-insensitively and the first match wins. An unknown name gives an empty
// string, which ApplyPreset treats as no such preset.
std::string BuiltInPresetContent(const std::string& AName) {
    for (const auto& preset : PresetTable)
        if (::strcasecmp(preset.Name, AName.c_str()) == 0)
            return preset.Content;
    return {};
}

// Names compare exactly, case included. The returned type is the row number, vcd 0 through dv50 4.
bool ParseTargetType(const std::string& AName, TTargetType& AType) {
    for (size_t i = 0; i < std::size(TargetTable); ++i)
        if (AName == TargetTable[i].Name) {
            AType = static_cast<TTargetType>(i);
            return true;
        }
    return false;
}

// Any other text, "auto" or an empty one included, means Auto.
TTargetNorm ParseTargetNorm(const std::string& AName) {
    if (AName == "pal")
        return TTargetNorm::Pal;
    if (AName == "ntsc")
        return TTargetNorm::Ntsc;
    if (AName == "film")
        return TTargetNorm::Film;
    return TTargetNorm::Auto;
}

void TCustomFFmpeg::SetTarget(const std::string& ATarget, const std::string& ANorm,
                              const std::string& ADefaultNorm) {
    // Both norm texts go through the same reader, so an unknown default also becomes Auto, and
    // DecideNorm then falls back to PAL.
    const TTargetNorm norm = ParseTargetNorm(ANorm);
    const TTargetNorm fallback = ParseTargetNorm(ADefaultNorm);
    TTargetType type;
    if (!ParseTargetType(ATarget, type)) {
        // The norm is decided before the type is looked at: its error and its note come first.
        DecideNorm(*this, norm, fallback);
        throw FFmpegException("Unknown target type");
    }
    SetTarget(type, norm, fallback);
}

void TCustomFFmpeg::SetTarget(TTargetType ATarget, TTargetNorm ANorm, TTargetNorm ADefaultNorm) {
    const auto row = static_cast<size_t>(ATarget);
    // The enum overload can receive any value, so the row is bounded here as well.
    if (row >= std::size(TargetTable))
        throw FFmpegException("Unknown target type");
    const TTargetNorm norm = DecideNorm(*this, ANorm, ADefaultNorm);
    // PAL picks column 0 of each two-valued row, and NTSC and film column 1, so film-dvd gets
    // 720x480 with 24000/1001. DecideNorm never returns Auto, so the rate index is one of the
    // three entries.
    ApplyTarget(TargetTable[row], norm == TTargetNorm::Pal ? 0 : 1,
                NormRates[static_cast<size_t>(norm)]);
}

// Codecs and the output format come first. Then size, pixel format and rate go through their own
// handlers, which throw on a bad value, while bit rates and mux values go through the lambda
// below. ANorm is the column, 0 or 1, and ARate is the text for the "r" handler.
void TCustomFFmpeg::ApplyTarget(const TDiscTarget& ATarget, int ANorm, const char* ARate) {
    // Library options; as everywhere in a target, a refusal is not an error.
    auto option = [this](const char* AName, const char* AValue) {
        // An empty table entry leaves that option alone; the result of SetContextOption is not
        // looked at.
        if (*AValue)
            SetContextOption(OptionContexts.get(), AName, AValue);
    };
    if (*ATarget.VideoCodec)
        CodecOption("vcodec", ATarget.VideoCodec);
    if (*ATarget.AudioCodec)
        CodecOption("acodec", ATarget.AudioCodec);
    SetOutputFormat(ATarget.Format);
    FrameSizeOption("s", ATarget.FrameSize[ANorm]);
    if (*ATarget.PixelFormat[ANorm])
        PixelFormatOption("pix_fmt", ATarget.PixelFormat[ANorm]);
    FrameRateOption("r", ARate);
    option("g", ATarget.Gop[ANorm]);
    option("b", ATarget.Bitrate);
    option("maxrate", ATarget.MaxRate);
    option("minrate", ATarget.MinRate);
    option("bufsize", ATarget.BufferSize);
    // Scan offsets are no longer a value of "flags" but a private option of the MPEG video
    // encoders.
    if (ATarget.ScanOffset)
        SetPrivateCodecOption(OptionContexts.get(), AVMEDIA_TYPE_VIDEO, "scan_offset", "1");
    option("ab", ATarget.AudioBitrate);
    // The sample rate is always replaced. The channel count is forced to 2 for chStereo and raised
    // only from 1 for chStereoIfMono, so a 6-channel setting survives svcd and dvd.
    Options.AudioSampleRate = ATarget.SampleRate;
    if (ATarget.Channels == TDiscTarget::chStereo ||
        (ATarget.Channels == TDiscTarget::chStereoIfMono && Options.AudioChannels == 1))
        Options.AudioChannels = 2;
    option("packetsize", ATarget.PacketSize);
    option("muxrate", ATarget.MuxRate); // kept for the output's muxer
    // A zero preload leaves the mux preload as it was; vcd sets 0.44.
    if (ATarget.Preload > 0)
        Options.MuxPreload = ATarget.Preload;
    // The aspect is assumed only while none has been set, so an earlier aspect option wins; dvd
    // then stores 16:9, about 1.778.
    if (*ATarget.Aspect && Options.FrameAspectRatio == 0) {
        Log(this, llInfo, std::string("Assuming ") + ATarget.Aspect + " for aspect ratio");
        AspectOption("aspect", ATarget.Aspect);
    }
}

// A "pal-", "ntsc-" or "film-" prefix fixes the norm and is cut from the target name, so "pal-dvd"
// becomes dvd with PAL. Without a prefix the norm comes from the frame rate and inputs, with NTSC
// as the last resort.
void TCustomFFmpeg::TargetOption(const std::string&, const std::string& AValue) {
    const std::string value = Trim(AValue);
    if (StartsWith(value, "pal-"))
        SetTarget(value.substr(4), "pal", "ntsc");
    else if (StartsWith(value, "ntsc-"))
        SetTarget(value.substr(5), "ntsc", "ntsc");
    else if (StartsWith(value, "film-"))
        SetTarget(value.substr(5), "film", "ntsc");
    else
        SetTarget(value, "auto", "ntsc");
}

// The value is looked up in three places in order: a built-in preset of that name, then a built-in
// preset named after the current codec of the option's media type plus "-" and the value, then a
// regular file at that path. The first non-empty content wins, so with libx264 as video codec an
// option starting with "v" and value "hq" finds libx264-hq.
void TCustomFFmpeg::ApplyPreset(const std::string& AOptionName, const std::string& AValue) {
    if (AOptionName.empty() || AValue.empty())
        return;
    std::string name = AValue;
    std::string content = BuiltInPresetContent(name);
    if (content.empty()) {
        const std::string* codec = nullptr;
        // Only the first letter of the option name picks the codec. When that codec is unset, the
        // subtitle codec is tried, and with no codec at all the prefixed lookup is skipped.
        if (AOptionName[0] == 'v' && !Options.VideoCodecName.empty())
            codec = &Options.VideoCodecName;
        else if (AOptionName[0] == 'a' && !Options.AudioCodecName.empty())
            codec = &Options.AudioCodecName;
        else if (!Options.SubtitleCodecName.empty())
            codec = &Options.SubtitleCodecName;
        if (codec) {
            name = *codec + "-" + AValue;
            content = BuiltInPresetContent(name);
        }
    }
    if (content.empty() && IsRegularFile(AValue)) {
        name = AValue;
        content = ReadWholeFile(AValue);
    }
    // The message names the last name tried: the codec-prefixed one when that was looked up, the
    // path when a file was read.
    if (content.empty())
        throw FFmpegException("Preset \"" + name + "\" not found");

    // Blank and all-blank lines are skipped; every other line must be key=value.
    for (const std::string& piece : SplitText(UnifyLineBreaks(Trim(content)), '\n')) {
        const std::string line = Trim(piece);
        if (line.empty())
            continue;
        // Only the first "=" splits, so a value may itself hold "=". A line without one, or with
        // nothing on either side, stops the preset with an error, and the lines before it stay
        // applied.
        const size_t eq = line.find('=');
        const std::string key = eq == std::string::npos ? std::string() : line.substr(0, eq);
        const std::string value = eq == std::string::npos ? std::string() : line.substr(eq + 1);
        if (key.empty() || value.empty())
            throw FFmpegException(Format("%s: Invalid syntax: \"%s\"", name.c_str(), line.c_str()));
        // The codec handler tells the media type by the first letter of its name.
        if (::strcasecmp(key.c_str(), "vcodec") == 0)
            CodecOption("vcodec", value);
        else if (::strcasecmp(key.c_str(), "acodec") == 0)
            CodecOption("acodec", value);
        else if (::strcasecmp(key.c_str(), "scodec") == 0)
            CodecOption("scodec", value);
        else
            ApplyPresetLine(name, line, key, value);
    }
}

void TCustomFFmpeg::ApplyPresetLine(const std::string& APreset, const std::string& ALine,
                                    const std::string& AKey, const std::string& AValue) {
    // Unlike a target's options, each translated setting must be accepted: the first refusal
    // throws, after the settings before it in the same line were set. A line reduced to nothing,
    // such as flags=+loop, only logs the warning ending in "skipped".
    const TPresetLine translated = TranslatePresetLine(AKey, AValue);
    if (translated.PartDropped)
        Log(this, llWarning,
            Format("%s: \"%s\" means nothing to this version of the media library: %s",
                   APreset.c_str(), ALine.c_str(),
                   translated.Settings.empty() ? "skipped" : "the rest of it applied"));
    for (const auto& [key, value] : translated.Settings)
        if (!SetContextOption(OptionContexts.get(), key, value))
            throw FFmpegException(
                Format("%s: Invalid option or argument: \"%s\", parsed as \"%s\" = \"%s\"",
                       APreset.c_str(), ALine.c_str(), key.c_str(), value.c_str()));
}

} // namespace qm
