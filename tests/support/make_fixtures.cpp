// make-fixtures OUTDIR [NAME...]          writes the standard fixture set (or the named ones)
// make-fixtures --clip OUT.ext key=value   writes one custom clip
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "Fixtures.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libavutil/parseutils.h>
}

namespace fs = std::filesystem;
using namespace qm::fixtures;

namespace {

// Goes to stdout for --help and to stderr when arguments are missing.
constexpr char kUsage[] =
    "usage: make-fixtures OUTDIR [NAME...]\n"
    "       make-fixtures --clip OUT.ext [key=value...]\n"
    "keys: format=MUXER vcodec=ENC|none size=WxH rate=N[/D] vfr=0|1 sar=N:D vb=BITS pixfmt=FMT\n"
    "      acodec=ENC|none ar=HZ ac=N ab=BITS duration=SECONDS offset=SECONDS\n"
    "      pattern=moving|layout|flash|grain|fields|numbered|pan|dark|cartoon|talking|screen\n"
    "      fields=progressive|tff|bff keyint=FRAMES bframes=N\n"
    "      audio=tone|click|silence subs=ENC\n"
    "codecs default to the muxer's own (guessed from the extension); the clip defaults to\n"
    "320x240 at 25 fps, 44.1 kHz stereo, 10 s of moving pattern and tone\n";

// Writes through a temporary name so an interrupted run never leaves a file that looks done.
bool WriteAtomically(const ClipSettings& settings, const fs::path& out, std::string& error) {
    // The temporary name sits beside the final one, so the rename stays within one directory. If
    // the rename fails, the partial file is removed as well.
    const fs::path part = out.string() + ".part";
    if (!WriteClip(settings, part.string(), error)) {
        return false;
    }
    std::error_code ec;
    // An existing file of the same name is replaced.
    fs::rename(part, out, ec);
    if (ec) {
        error = "cannot rename " + part.string() + ": " + ec.message();
        fs::remove(part, ec);
        return false;
    }
    return true;
}

// label names the clip only in the error message. If the size cannot be read after a successful
// write, it prints as 0.0 KB and the call still succeeds.
bool Write(const std::string& label, const ClipSettings& settings, const fs::path& out) {
    const auto start = std::chrono::steady_clock::now();
    std::string error;
    if (!WriteAtomically(settings, out, error)) {
        std::fprintf(stderr, "make-fixtures: cannot write %s: %s\n", label.c_str(), error.c_str());
        return false;
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::error_code ec;
    const auto bytes = fs::file_size(out, ec);
    std::printf("wrote %s (%.1f KB, %.2f s)\n", out.string().c_str(),
                ec ? 0.0 : static_cast<double>(bytes) / 1024.0, took.count());
    return true;
}

// Returns 0 when every wanted fixture is kept or written, and 1 otherwise. An unknown name returns
// 1 before anything is written, though the directory is already created.
int WriteStandard(const fs::path& dir, const std::vector<std::string>& names) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) {
        std::fprintf(stderr, "make-fixtures: cannot create %s: %s\n", dir.string().c_str(),
                     ec.message().c_str());
        return 1;
    }
    std::vector<const FixtureEntry*> wanted;
    // With no names, every entry of every set is taken. A name given twice is listed twice.
    if (names.empty()) {
        for (const auto* set : AllFixtureSets()) {
            for (const FixtureEntry& e : *set) {
                wanted.push_back(&e);
            }
        }
    }
    for (const std::string& name : names) {
        const FixtureEntry* e = FindFixture(name);
        if (!e) {
            std::fprintf(stderr, "make-fixtures: no standard fixture is called %s\n", name.c_str());
            return 1;
        }
        wanted.push_back(e);
    }

    // A fixture newer than this program was made by this same code; keep it.
    fs::file_time_type builtAt = fs::file_time_type::max();
    // The program's path is read from /proc, which exists on Linux. When it cannot be read,
    // builtAt stays at max and no fixture is ever kept.
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        builtAt = fs::last_write_time(self, ec);
        if (ec) {
            builtAt = fs::file_time_type::max();
        }
    }

    int failed = 0;
    for (const FixtureEntry* e : wanted) {
        const fs::path out = dir / e->name;
        // A missing output sets ec and is written. An existing one is kept only if it is strictly
        // newer than the program.
        const auto madeAt = fs::last_write_time(out, ec);
        if (!ec && madeAt > builtAt) {
            continue;
        }
        if (!Write(e->name, e->settings, out)) {
            ++failed;
        }
    }
    if (failed) {
        std::fprintf(stderr, "make-fixtures: %d fixture(s) could not be written\n", failed);
        return 1;
    }
    return 0;
}

// ---- --clip ---------------------------------------------------------------------------------

struct BadValue : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Returns the muxer's default encoder name. For none and PNG it returns an empty name, and an
// empty codec means the clip gets no such stream, as the stream counts in test_fixtures expect.
std::string EncoderFor(AVCodecID id) {
    if (id == AV_CODEC_ID_NONE || id == AV_CODEC_ID_PNG) { // png: a muxer's cover-art default
        return {};
    }
    const AVCodec* codec = avcodec_find_encoder(id);
    if (!codec) {
        throw BadValue(std::string("no encoder for the muxer's default codec ") +
                       avcodec_get_name(id));
    }
    return codec->name;
}

// A trailing k or M multiplies by 10^3 or 10^6: vb=2.5M gives 2500000 and ab=128k gives 128000.
// Fractions truncate toward zero, so 1.9 gives 1. Any other trailing text is refused.
int64_t ParseInt(const std::string& key, const std::string& v) {
    char* end = nullptr;
    const double x = std::strtod(v.c_str(), &end);
    double scale = 1;
    if (end && *end == 'k' && end[1] == '\0') {
        scale = 1e3;
    } else if (end && *end == 'M' && end[1] == '\0') {
        scale = 1e6;
    } else if (end == v.c_str() || (end && *end)) {
        throw BadValue(key + "=" + v + " is not a number");
    }
    return static_cast<int64_t>(x * scale);
}

// Unlike ParseInt, no suffix is accepted.
double ParseDouble(const std::string& key, const std::string& v) {
    char* end = nullptr;
    const double x = std::strtod(v.c_str(), &end);
    if (end == v.c_str() || *end) {
        throw BadValue(key + "=" + v + " is not a number");
    }
    return x;
}

// av_parse_ratio takes forms such as 25, 30000/1001 or 16:11, with numerator and denominator kept
// within 1000000. A zero or negative part is refused.
AVRational ParseRatio(const std::string& key, const std::string& v) {
    AVRational q{0, 1};
    if (av_parse_ratio(&q, v.c_str(), 1000000, 0, nullptr) < 0 || q.num <= 0 || q.den <= 0) {
        throw BadValue(key + "=" + v + " is not a ratio");
    }
    return q;
}

// Each known key is erased as it is read, so whatever is left is unknown. A repeated key keeps its
// last value. Keys not given keep ClipSettings' defaults, except duration, which becomes 10 s
// here. BadValue carries every error.
ClipSettings ParseClip(const std::string& out, const std::vector<std::string>& args) {
    std::map<std::string, std::string> kv;
    for (const std::string& a : args) {
        const auto eq = a.find('=');
        // An argument starting with '=' is refused. An empty value is accepted but reads as not
        // given.
        if (eq == std::string::npos || eq == 0) {
            throw BadValue("expected key=value, got '" + a + "'");
        }
        kv[a.substr(0, eq)] = a.substr(eq + 1);
    }
    auto take = [&kv](const char* key) {
        auto it = kv.find(key);
        if (it == kv.end()) {
            return std::string();
        }
        std::string v = it->second;
        kv.erase(it);
        return v;
    };

    ClipSettings c;
    c.duration = 10.0;
    // The muxer is resolved first, because its default codecs fill in any codec not named.
    c.format = take("format");
    const AVOutputFormat* ofmt =
        av_guess_format(c.format.empty() ? nullptr : c.format.c_str(), out.c_str(), nullptr);
    if (!ofmt) {
        throw BadValue(c.format.empty() ? "cannot tell the container from " + out
                                        : "no muxer called " + c.format);
    }
    // The muxer's own name is stored, whether it came from format= or was guessed from the
    // extension.
    c.format = ofmt->name;

    const std::string vcodec = take("vcodec");
    // A named codec, including none, skips the default lookup, so vcodec=none works even for a
    // muxer whose default has no encoder.
    c.videoCodec = vcodec.empty() ? EncoderFor(ofmt->video_codec) : vcodec;
    const std::string acodec = take("acodec");
    c.audioCodec = acodec.empty() ? EncoderFor(ofmt->audio_codec) : acodec;
    if (c.videoCodec == "none") {
        c.videoCodec.clear();
    }
    if (c.audioCodec == "none") {
        c.audioCodec.clear();
    }
    // av_parse_video_size also accepts named sizes such as vga.
    if (std::string v = take("size"); !v.empty()) {
        if (av_parse_video_size(&c.width, &c.height, v.c_str()) < 0) {
            throw BadValue("size=" + v + " is not WxH");
        }
    }
    if (std::string v = take("rate"); !v.empty()) {
        c.frameRate = ParseRatio("rate", v);
    }
    if (std::string v = take("vfr"); !v.empty()) {
        // Any nonzero number turns variable rate on.
        c.variableRate = ParseInt("vfr", v) != 0;
    }
    if (std::string v = take("sar"); !v.empty()) {
        c.sampleAspect = ParseRatio("sar", v);
    }
    if (std::string v = take("vb"); !v.empty()) {
        c.videoBitRate = ParseInt("vb", v);
    }
    c.pixelFormat = take("pixfmt");
    if (std::string v = take("ar"); !v.empty()) {
        // ar=44.1k gives 44100 through the k suffix.
        c.sampleRate = static_cast<int>(ParseInt("ar", v));
    }
    if (std::string v = take("ac"); !v.empty()) {
        c.channels = static_cast<int>(ParseInt("ac", v));
    }
    if (std::string v = take("ab"); !v.empty()) {
        c.audioBitRate = ParseInt("ab", v);
    }
    if (std::string v = take("duration"); !v.empty()) {
        c.duration = ParseDouble("duration", v);
    }
    if (std::string v = take("offset"); !v.empty()) {
        c.audioStartOffset = ParseDouble("offset", v);
    }
    if (std::string v = take("keyint"); !v.empty()) {
        c.keyFrameInterval = static_cast<int>(ParseInt("keyint", v));
    }
    if (std::string v = take("bframes"); !v.empty()) {
        c.bFrames = static_cast<int>(ParseInt("bframes", v));
    }
    // An empty value leaves the clip without subtitles.
    c.subtitleCodec = take("subs");
    if (std::string v = take("pattern"); !v.empty()) {
        static const std::map<std::string, VideoPattern> names = {
            {"moving", VideoPattern::Moving},
            {"layout", VideoPattern::KnownLayout},
            {"flash", VideoPattern::FlashEverySecond},
            {"grain", VideoPattern::Grain},
            {"fields", VideoPattern::FieldLines},
            {"numbered", VideoPattern::Numbered},
            {"pan", VideoPattern::Pan},
            {"dark", VideoPattern::Dark},
            {"cartoon", VideoPattern::Cartoon},
            {"talking", VideoPattern::TalkingHead},
            {"screen", VideoPattern::Screen}};
        auto it = names.find(v);
        if (it == names.end()) {
            throw BadValue("pattern=" + v +
                           " is not moving, layout, flash, grain, fields, numbered, pan, dark, "
                           "cartoon, talking or screen");
        }
        c.videoPattern = it->second;
    }
    if (std::string v = take("fields"); !v.empty()) {
        static const std::map<std::string, FieldOrder> names = {
            {"progressive", FieldOrder::Progressive},
            {"tff", FieldOrder::TopFirst},
            {"bff", FieldOrder::BottomFirst}};
        auto it = names.find(v);
        if (it == names.end()) {
            throw BadValue("fields=" + v + " is not progressive, tff or bff");
        }
        c.fieldOrder = it->second;
    }
    if (std::string v = take("audio"); !v.empty()) {
        static const std::map<std::string, AudioPattern> names = {
            {"tone", AudioPattern::Tone},
            {"click", AudioPattern::ClickEverySecond},
            {"silence", AudioPattern::Silence}};
        auto it = names.find(v);
        if (it == names.end()) {
            throw BadValue("audio=" + v + " is not tone, click or silence");
        }
        c.audioPattern = it->second;
    }
    // Only the first leftover key in alphabetical order is named.
    if (!kv.empty()) {
        throw BadValue("unknown key '" + kv.begin()->first + "'");
    }
    return c;
}

} // namespace

// Exit codes are 2 for usage errors and bad --clip values, 1 for write failures, and 0 on success.
int main(int argc, char** argv) {
    av_log_set_level(AV_LOG_ERROR);
    if (argc < 2 || std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h") {
        std::fputs(kUsage, argc < 2 ? stderr : stdout);
        return argc < 2 ? 2 : 0;
    }
    std::vector<std::string> rest(argv + 2, argv + argc);
    // Any first argument other than --clip or the help flags is taken as the output directory.
    if (std::string(argv[1]) != "--clip") {
        return WriteStandard(argv[1], rest);
    }
    if (rest.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const std::string out = rest.front();
    rest.erase(rest.begin());
    ClipSettings settings;
    try {
        settings = ParseClip(out, rest);
    } catch (const BadValue& e) {
        std::fprintf(stderr, "make-fixtures: %s\n", e.what());
        return 2;
    }
    // The output path also serves as the label in the error message.
    return Write(out, settings, out) ? 0 : 1;
}
