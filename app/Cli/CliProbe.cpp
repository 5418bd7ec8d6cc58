// quillmoor-cli probe: what the media probe reads from each file, one block per file.
#include <cinttypes>
#include <cstdio>
#include <string>

#include "Cli/CliCommands.h"
#include "Platform/Numbers.h"
#include "Probe/AVProbe.h"
#include "Probe/MediaText.h"

namespace qm::cli {

namespace {

// "25", "29.97": up to three decimals, without trailing zeros.
std::string RateText(AVRational ARate) {
    // A rate with a zero or negative part has no value to show, and this check also keeps the
    // division below from dividing by zero.
    if (ARate.num <= 0 || ARate.den <= 0)
        return "?";
    std::string s = FormatC("%.3f", double(ARate.num) / ARate.den);
    // The "%.3f" text always holds a '.', so only fractional zeros go: 30000/1001 gives "29.970",
    // then "29.97", and 25/1 gives "25.000", then "25.".
    s.erase(s.find_last_not_of('0') + 1);
    // A whole rate is left with a bare point, removed here, so "25." becomes "25".
    if (s.back() == '.')
        s.pop_back();
    return s;
}

// One indented line per stream: its index, then facts for its kind, then the language when known.
std::string StreamLine(const TStreamFacts& AFacts) {
    std::string line = "  stream #" + std::to_string(AFacts.Index) + ": ";
    switch (AFacts.MediaType) {
    case AVMEDIA_TYPE_VIDEO:
        line += "video " + AFacts.CodecName + ", " + std::to_string(AFacts.Width) + "x" +
                std::to_string(AFacts.Height) + ", " + RateText(AFacts.FrameRate) + " fps";
        // The shown size and the orientation are added only for a picture that is not upright; an
        // upright one shows just its coded size.
        if (!AFacts.Orientation.Upright())
            line += ", shown " + std::to_string(AFacts.DisplayWidth) + "x" +
                    std::to_string(AFacts.DisplayHeight) + " (" +
                    OrientationText(AFacts.Orientation) + ")";
        if (!AFacts.DynamicRange.empty())
            line += ", " + AFacts.DynamicRange;
        break;
    case AVMEDIA_TYPE_AUDIO:
        line += "audio " + AFacts.CodecName + ", " + std::to_string(AFacts.SampleRate) + " Hz, " +
                std::to_string(AFacts.Channels) + (AFacts.Channels == 1 ? " channel" : " channels");
        break;
    case AVMEDIA_TYPE_SUBTITLE:
        line += "subtitle " + AFacts.CodecName;
        break;
    case AVMEDIA_TYPE_DATA:
        line += "data " + AFacts.CodecName;
        break;
    default:
        line += "other " + AFacts.CodecName;
        break;
    }
    if (!AFacts.Language.empty())
        line += ", language " + AFacts.Language;
    return line;
}

// One file's block: its name, then container, duration, size, bit rate, the non-empty tags and one
// line per readable stream.
void PrintBlock(const std::string& AFileName, TAVProbe& AProbe) {
    TFileStreamInfo info;
    AProbe.GetFileStreamInfo(info);
    std::printf("%s\n", AFileName.c_str());
    std::printf("  container: %s", AProbe.ContainerName().c_str());
    const std::string longName = AProbe.ContainerLongName();
    if (!longName.empty())
        std::printf(" (%s)", longName.c_str());
    std::printf("\n  duration:  %s", DurationTextUs(info.Duration).c_str());
    // A negative duration means none is known, and "(none)" then stands in place of the seconds.
    if (info.Duration >= 0)
        std::fputs(FormatC(" (%.3f s)\n", info.Duration / 1e6).c_str(), stdout);
    else
        std::printf(" (none)\n");
    std::printf("  size:      %s\n", SizeText(AProbe.FileSize()).c_str());
    std::printf("  bit rate:  %" PRId32 " bit/s\n", info.BitRate);
    // The entries refer to info's strings rather than copy them, which holds because info outlives
    // this loop.
    const struct {
        const char* Label;
        const std::string& Value;
    } tags[] = {{"title", info.Title},     {"author", info.Author}, {"copyright", info.Copyright},
                {"comment", info.Comment}, {"album", info.Album},   {"genre", info.Genre}};
    // Each label gets its colon and is padded to ten characters, so the values line up.
    for (const auto& t : tags)
        if (!t.Value.empty())
            std::printf("  %-10s %s\n", (std::string(t.Label) + ":").c_str(), t.Value.c_str());
    for (int32_t i = 0; i < AProbe.StreamCount(); ++i) {
        TStreamFacts facts;
        // A stream whose facts cannot be read gets no line.
        if (AProbe.GetStreamFacts(i, facts))
            std::printf("%s\n", StreamLine(facts).c_str());
    }
}

} // namespace

// Probes every argument; a file that fails prints its error on stderr and sets the status to 1,
// but the files after it are still probed.
int RunProbe(const TArgs& args) {
    for (const auto& a : args) {
        // --help anywhere among the arguments wins, before the libraries are loaded or any file is
        // read.
        if (a == "--help" || a == "-h") {
            std::printf("Usage: quillmoor-cli probe FILE...\n"
                        "Shows each file's container, duration, size, bit rate and streams.\n"
                        "Exit status: 0 when every file was read, 1 otherwise.\n");
            return 0;
        }
    }
    if (args.empty()) {
        std::fprintf(stderr, "Usage: quillmoor-cli probe FILE...\n");
        return 1;
    }
    if (!LoadConverterLibraries())
        return 1;

    // One probe serves every file and is closed after each block, so the next LoadFile starts
    // fresh.
    TAVProbe probe;
    int status = 0;
    for (size_t i = 0; i < args.size(); ++i) {
        // Messages come in the order of the files, also when stdout is a pipe.
        std::fflush(stdout);
        if (!probe.LoadFile(args[i])) {
            std::fprintf(stderr, "%s\n", probe.LastError().c_str());
            status = 1;
            continue;
        }
        // The blank line comes before every file but the first argument, even when that first file
        // failed to load.
        if (i > 0)
            std::printf("\n");
        PrintBlock(args[i], probe);
        probe.Close();
    }
    std::fflush(stdout);
    return status;
}

} // namespace qm::cli
