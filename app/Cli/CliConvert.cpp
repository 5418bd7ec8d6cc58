// quillmoor-cli convert: the DVD batch without a window.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>

#include "Cli/CliBurn.h"
#include "Cli/CliCommands.h"
#include "Cli/CliStageDisplay.h"
#include "Cli/Interrupt.h"
#include "Cli/OffscreenDrawing.h"
#include "Converter/FFmpegConverter.h"
#include "Core/Batch/BatchSummary.h"
#include "Core/Batch/DvdBatch.h"
#include "Core/Common/BatchEta.h"
#include "Core/Input/FileNames.h"
#include "Core/Input/InputList.h"
#include "Core/Input/TrimCheck.h"
#include "Core/Menu/MenuLayout.h"
#include "Core/Settings/AppSettings.h"
#include "Core/Tracks/SubtitleTracks.h"
#include "Core/Tracks/TrackChoice.h"
#include "Logger/FFmpegLogger.h"
#include "Platform/FileUtils.h"
#include "Platform/Numbers.h"
#include <unistd.h>

namespace qm::cli {

namespace {

void PrintConvertHelp() {
    std::printf(
        "Usage: quillmoor-cli convert [-p PRESET] [-o FOLDER] [--trim FILE=START-END]...\n"
        "                             [--disc SIZE] [--fit] [--iso FILE [--label TEXT]]\n"
        "                             [--overwrite] [--threads N] [--jobs N] [--chapters MINUTES]\n"
        "                             [--menu] [--title FILE=NAME]... [--audio mp2|ac3|pcm]\n"
        "                             [--audio-tracks all|first] [--subtitles all|none]\n"
        "                             [--loudness LUFS|off] [--tracks FILE=a1,a2]...\n"
        "                             [--subs FILE=s1]... [--pal-film speedup|duplicate]\n"
        "                             [--high-rate fields|pictures]\n"
        "                             [--effort fast|balanced|best]\n"
        "                             [--burn [ADDR] [--speed N] [--eject] [--no-verify] "
        "[--blank]]\n"
        "                             [-v] [--] FILE...\n"
        "\n"
        "Converts the files, in order, into one DVD-Video folder (FOLDER/VIDEO_TS), one title\n"
        "per file.\n"
        "  -p PRESET     the preset by index 0-7 or short name (default 4, pal-hq); -p list\n"
        "                shows them\n"
        "  -o FOLDER     the output folder (default: the one the window uses)\n"
        "  --trim FILE=START-END\n"
        "                converts only that part of FILE; START and END in seconds (decimals\n"
        "                allowed) or hh:mm:ss[.mmm]; an empty END means to the end\n"
        "  --disc SIZE   the disc: dvd5 (4.7 GB, the default), dvd9 (8.5 GB), a size such as\n"
        "                700M or 4.2G (decimal units), or none for no limit. A batch whose\n"
        "                estimate passes the disc is refused before it starts\n"
        "  --fit         choose the video rates that fill the disc (a quick first pass)\n"
        "  --iso FILE    write a DVD-Video image (UDF and ISO 9660) instead of the folder\n"
        "  --label TEXT  the image's volume label (default: from the image's name)\n"
        "  --overwrite   replace a DVD that FOLDER already holds, or the image FILE\n"
        "  --threads N   codec threads per conversion (default 0: one per processor)\n"
        "  --jobs N      files converted at the same time (default 1)\n"
        "  --chapters MINUTES\n"
        "                a chapter mark every MINUTES of each title (default 5, decimals\n"
        "                allowed, 0 for none)\n"
        "  --menu        give the disc a title menu: a button per title, \"Play all\", pages of\n"
        "                six titles; after a title the player comes back to the menu\n"
        "  --title FILE=NAME\n"
        "                the name FILE's button shows (default: the file name without\n"
        "                its extension)\n"
        "  --audio mp2|ac3|pcm\n"
        "                the sound format of the disc (default: mp2 for PAL presets, ac3 for\n"
        "                NTSC); ac3 keeps 5.1 sound, mp2 and pcm are stereo\n"
        "  --audio-tracks all|first\n"
        "                every sound track of a file (at most 8; default) or its first only;\n"
        "                a file without sound gets a silent track\n"
        "  --subtitles all|none\n"
        "                every subtitle of a file and the subtitle files beside it (NAME.srt,\n"
        "                NAME.LANG.srt, .ass, .ssa; at most 32; default) or none; a player\n"
        "                shows them once its subtitle button is pressed\n"
        "  --loudness LUFS|off\n"
        "                even loudness (default -23): each title's sound is measured (EBU R128,\n"
        "                all its tracks) and brought to LUFS (-31 to -10) by one gain, lower\n"
        "                where its true peak would pass -1 dBTP; off keeps every file's level\n"
        "  --tracks FILE=a1,a2\n"
        "                FILE's own sound tracks, in that order on its title: a1 is the first\n"
        "                audio stream quillmoor-cli probe FILE lists; none: a silent track\n"
        "  --subs FILE=s1,s2\n"
        "                FILE's own subtitles: its subtitle streams first, then the subtitle\n"
        "                files beside it in name order; none for none\n"
        "  --pal-film speedup|duplicate\n"
        "                film (23.976 or 24 pictures a second) on a PAL disc: sped up to 25\n"
        "                with its sound, pitch kept, every picture once and the title 4 %% "
        "shorter\n"
        "                (default), or at its own speed with a picture repeated each second.\n"
        "                On NTSC discs film is always flagged for the player's 3:2 pulldown\n"
        "  --high-rate fields|pictures\n"
        "                video of 50 or 60 pictures a second: each picture a field of an\n"
        "                interlaced frame, top field first, so the motion stays as smooth\n"
        "                (default), or every other picture at 25 or 29.97 a second. 60 on an\n"
        "                NTSC disc plays 0.1 %% slower with its sound, pitch kept\n"
        "  --burn [ADDR] burn the disc onto the disc in a writer (/dev/sr0, or stdio:PATH,\n"
        "                libburn's pseudo-drive that writes a file; left out: the only\n"
        "                writer) and verify it; the image is made in the batch's working\n"
        "                folder and removed afterwards. --speed, --eject, --no-verify and\n"
        "                --blank as for quillmoor-cli burn\n"
        "  --effort fast|balanced|best\n"
        "                how much encoder time the pictures get: fast (quickest), balanced\n"
        "                (default: better pictures for about the plain conversion's time), best\n"
        "                (the best pictures this encoder makes, in up to two thirds more time)\n"
        "  -v            show the messages of the conversion engine and of dvdauthor\n"
        "  --            the end of the options: every word after it is a file\n"
        "A file that cannot be read or converted is named with the reason and left off the\n"
        "disc; the others are still converted. A file named twice (letter case ignored) is\n"
        "named and skipped. Ctrl-C stops the batch and removes what it wrote.\n"
        "Exit status: 0 every file is on the authored disc, 1 an error, 2 stopped.\n");
}

void PrintPresets() {
    const auto& presets = DvdPresets();
    for (size_t i = 0; i < presets.size(); ++i)
        std::printf("%zu  %-10s %s%s\n", i, presets[i].ShortName, presets[i].ItemText,
                    static_cast<int>(i) == DefaultPresetIndex ? "  [default]" : "");
}

// Seconds ("12", "1.5") or hh:mm:ss[.mmm] ("1:02:03.5", "02:03") as milliseconds; -1 when
// the text is neither.
int64_t ParseTrimMs(const std::string& AText) {
    // Parses colon-separated parts from the left, each one multiplying the running total by 60
    // before its value is added.
    if (AText.empty())
        return -1;
    double total = 0;
    size_t start = 0;
    int parts = 0;
    while (true) {
        const size_t colon = AText.find(':', start);
        const std::string part =
            AText.substr(start, colon == std::string::npos ? colon : colon - start);
        // Only the last part may hold a decimal point: "1.5:30" is refused, "1:30.5" is accepted.
        if (part.empty() || part.find_first_not_of("0123456789.") != std::string::npos ||
            std::count(part.begin(), part.end(), '.') > (colon == std::string::npos ? 1 : 0))
            return -1;
        double value = 0;
        if (!ParseDecimal(part, value))
            return -1;
        // "1:02:03.5" gives 1, then 62, then 3723.5 seconds, which becomes 3723500 ms.
        total = total * 60 + value;
        // More than three parts (d:h:m:s style) is refused.
        if (++parts > 3)
            return -1;
        if (colon == std::string::npos)
            break;
        start = colon + 1;
    }
    // Rounded to the nearest millisecond, so "0.0004" becomes 0.
    return std::llround(total * 1000);
}

struct TTrim {
    int64_t StartMs = 0;
    int64_t LengthMs = 0; // 0: to the end
};

// "FILE=START-END"; false with a message.
bool ParseTrim(const std::string& AText, std::string& AFile, TTrim& ATrim, std::string& AError) {
    // The last '=' separates the file, so a file name may itself hold '='. The dash is looked for
    // only after it.
    const size_t eq = AText.rfind('=');
    const size_t dash = eq == std::string::npos ? eq : AText.find('-', eq);
    if (eq == std::string::npos || eq == 0 || dash == std::string::npos) {
        AError = "--trim wants FILE=START-END, not \"" + AText + "\"";
        return false;
    }
    AFile = AText.substr(0, eq);
    const std::string start = AText.substr(eq + 1, dash - eq - 1), end = AText.substr(dash + 1);
    // An empty START means 0. Since the first dash after '=' is the separator, no time can be
    // negative.
    const int64_t s = start.empty() ? 0 : ParseTrimMs(start);
    const int64_t e = end.empty() ? 0 : ParseTrimMs(end);
    // END must lie after START when given: "a.mkv=10-1:00" gives StartMs 10000 and LengthMs 50000;
    // "a.mkv=5-" runs to the end with LengthMs 0; "a.mkv=60-30" is refused.
    if (s < 0 || e < 0 || (!end.empty() && e <= s)) {
        AError = "--trim " + AText + ": the times are not a valid START-END range";
        return false;
    }
    ATrim.StartMs = s;
    ATrim.LengthMs = end.empty() ? 0 : e - s;
    return true;
}

// What the options say of single files, applied once the list has read them.
struct TPerFile {
    // Pairs keep command-line order, so two options naming one file are both applied, the later
    // one last.
    std::vector<std::pair<std::string, TTrim>> Trims;
    std::vector<std::pair<std::string, std::string>> Titles, Tracks, Subtitles;
};

// "FILE=VALUE" of AOption into AInto, FILE made absolute; false with a message.
bool ParseFileValue(const std::string& AOption, const std::string& AText, const char* AValue,
                    std::vector<std::pair<std::string, std::string>>& AInto) {
    // rfind means the value cannot contain '=', while the file name can.
    const size_t eq = AText.rfind('=');
    if (eq == std::string::npos || eq == 0) {
        std::fprintf(stderr, "%s wants FILE=%s, not \"%s\"\n", AOption.c_str(), AValue,
                     AText.c_str());
        return false;
    }
    // Made absolute so it can match the list, which is also filled with absolute names.
    AInto.emplace_back(AbsoluteFileName(AText.substr(0, eq)), AText.substr(eq + 1));
    return true;
}

// The listed file AFile as AOption named it; null, with a message, when it is not listed.
rInputStreamInfo* NamedFile(TInputList& AList, const std::string& AOption,
                            const std::string& AFile) {
    // Found as the list finds its names, so an option reaches the file it kept.
    rInputStreamInfo* item = AList.Find(AFile);
    // Prints its own message, so callers only return false.
    if (!item)
        std::fprintf(stderr, "%s names %s, which is not among the files\n", AOption.c_str(),
                     AFile.c_str());
    return item;
}

// Trims, titles and track choices onto the listed files; false with a message.
bool ApplyPerFile(TInputList& AList, const TPerFile& APerFile) {
    // Trims are applied first, then titles, then sound tracks, then subtitles; the first failure
    // stops everything.
    for (const auto& [file, trim] : APerFile.Trims) {
        rInputStreamInfo* item = NamedFile(AList, "--trim", file);
        std::string error;
        if (!item || !SetTrim(*item, trim.StartMs, trim.LengthMs, error)) {
            // A missing file was already reported by NamedFile; only SetTrim's own error is
            // printed here.
            if (item)
                std::fprintf(stderr, "%s\n", error.c_str());
            return false;
        }
    }
    for (const auto& [file, name] : APerFile.Titles) {
        rInputStreamInfo* item = NamedFile(AList, "--title", file);
        if (!item)
            return false;
        item->TitleName = name;
    }
    // One loop serves both lists, with sound choosing between ChooseSoundTracks and
    // ChooseSubtitles.
    for (const auto* list : {&APerFile.Tracks, &APerFile.Subtitles}) {
        const bool sound = list == &APerFile.Tracks;
        for (const auto& [file, text] : *list) {
            rInputStreamInfo* item = NamedFile(AList, sound ? "--tracks" : "--subs", file);
            std::string error;
            if (!item)
                return false;
            if (sound ? !ChooseSoundTracks(*item, text, error)
                      : !ChooseSubtitles(*item, SubtitleFilesBeside(item->FileName), text, error)) {
                std::fprintf(stderr, "%s %s: %s\n", sound ? "--tracks" : "--subs", file.c_str(),
                             error.c_str());
                return false;
            }
        }
    }
    return true;
}

std::string BaseName(const std::string& APath) {
    // Everything after the last slash, or the whole text when there is none.
    const size_t slash = APath.rfind('/');
    return slash == std::string::npos ? APath : APath.substr(slash + 1);
}

// The progress display: one line rewritten in place on a terminal, plain lines otherwise.
class TProgressDisplay {
public:
    // ASideBySide: files are converted at the same time (--jobs).
    TProgressDisplay(std::vector<rInputStreamInfo>& AItems, bool ASideBySide)
        : FItems(AItems), FSideBySide(ASideBySide), FFileStarts(AItems.size()) {}

    // Called when a file begins. On a terminal the progress line names the file, so only plain
    // output gets the announcing line.
    void FileStart(int AIndex) {
        // One after another a file is announced as it starts; side by side only with its
        // first report, which is then where its speed is measured from.
        if (!FSideBySide)
            FFileStarts[static_cast<size_t>(AIndex)] = {std::chrono::steady_clock::now(), 0};
        if (!FLine.Terminal())
            Line("converting " + std::to_string(AIndex + 1) + "/" + std::to_string(FItems.size()) +
                 " " + FItems[static_cast<size_t>(AIndex)].FileName);
    }
    void FileEnd(int AIndex, const TBatchFile& AFile) {
        // Only failures are printed; a finished file shows on the progress line.
        if (!AFile.Error.empty())
            Line("failed: " + FItems[static_cast<size_t>(AIndex)].FileName + ": " + AFile.Error);
    }
    void Authoring(bool AMenu) {
        if (!FLine.Terminal())
            Line(AMenu ? "making the title menu and authoring the DVD folder"
                       : "authoring the DVD folder");
    }
    // Builds one progress line with the percent, the file and its rate or stage, and the ETA.
    void Progress(const TBatchProgress& AProgress) {
        std::string text = FormatC("%5.1f%%", AProgress.Percent);
        if (AProgress.FileIndex >= 0) {
            text += "  file " + std::to_string(AProgress.FileIndex + 1) + "/" +
                    std::to_string(AProgress.FileCount) + " " +
                    BaseName(FItems[static_cast<size_t>(AProgress.FileIndex)].FileName);
            TFileStart& start = FFileStarts[static_cast<size_t>(AProgress.FileIndex)];
            // The first report of a file that has not started yet sets its starting point, which
            // is how side-by-side files get theirs.
            if (start.DoneMs < 0)
                start = {std::chrono::steady_clock::now(), AProgress.FileDoneMs};
            const double fileElapsed = Seconds(start.At);
            // A rate only once there is something to measure it by.
            std::string rate;
            if (AProgress.FPS > 0)
                rate = FormatC("%d fps", AProgress.FPS);
            // Speed is output time per wall second: 30000 ms of output in 10 s shows "3.0x". It
            // needs at least one second and some progress.
            if (fileElapsed >= 1 && AProgress.FileDoneMs > start.DoneMs)
                rate += (rate.empty() ? "" : ", ") +
                        FormatC("%.1fx",
                                double(AProgress.FileDoneMs - start.DoneMs) / 1000.0 / fileElapsed);
            // A named stage takes the place of the rate.
            if (!AProgress.Stage.empty())
                text += "  " + AProgress.Stage;
            else if (!rate.empty())
                text += "  " + rate;
        } else {
            // With no file index the batch is past conversion: authoring, or whatever stage it
            // names.
            text += AProgress.Stage.empty() ? "  authoring" : "  " + AProgress.Stage;
            if (!AProgress.Detail.empty())
                text += "  " + AProgress.Detail;
        }
        // A burn's stages each run from 0 to 100.
        if (AProgress.Stage != FStage) {
            FStage = AProgress.Stage;
            // Each stage whose name begins with "burning" restarts the line, since it counts up
            // from 0 again.
            if (FStage.rfind("burning", 0) == 0)
                FLine.Restart();
        }
        if (AProgress.EtaSeconds >= 0)
            text += "  ETA " + EtaText(AProgress.EtaSeconds);
        FLine.Show(text, AProgress.Percent);
    }
    void Line(const std::string& AText) { FLine.Line(AText); }
    void EndLine() { FLine.EndLine(); }

private:
    static double Seconds(std::chrono::steady_clock::time_point AFrom) {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - AFrom).count();
    }
    std::vector<rInputStreamInfo>& FItems;
    TProgressLine FLine{10};
    bool FSideBySide;
    std::string FStage;
    struct TFileStart {
        std::chrono::steady_clock::time_point At;
        int64_t DoneMs = -1; // output time by then; -1 not yet started
    };
    std::vector<TFileStart> FFileStarts; // by file index
};

// What the command line of convert asks for, as given; the checks fill the job's PresetIndex.
struct TConvertRequest {
    // Only -p sets it; "list" asks for the preset table instead of a conversion.
    std::string Preset;
    // Tells an empty -p value, which is refused, from no -p at all, which uses the default.
    bool PresetGiven = false;
    bool Verbose = false;
    TDiscJob Job; // the disc asked for, as the batch takes it
    TPerFile PerFile;
    std::vector<std::string> Files;
};

// What one option did with the command line.
enum TTaken { tkNotMine, tkTaken, tkFailed };

// The values of the option at args[AIndex], read from the words after it.
class TOptionValues {
public:
    // Holds the caller's loop index by reference, so reading a value moves the parse loop past it.
    TOptionValues(const TArgs& AArgs, size_t& AIndex) : FArgs(AArgs), FIndex(AIndex) {}

    // The next word into AInto; false with a message when there is none.
    bool Value(std::string& AInto) {
        // A trailing option with no word after it is reported instead of reading past args.
        if (FIndex + 1 >= FArgs.size()) {
            std::fprintf(stderr, "Option %s needs a value\n", FArgs[FIndex].c_str());
            return false;
        }
        AInto = FArgs[++FIndex];
        return true;
    }
    // The value read by AParse(text, error); false once its error is printed.
    template <typename TParse> bool Choice(const TParse& AParse) {
        std::string text, error;
        if (!Value(text))
            return false;
        if (!AParse(text, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return false;
        }
        return true;
    }

private:
    const TArgs& FArgs;
    size_t& FIndex;
};

// Maps a success flag to taken or failed; the caller has already decided the option is this one's.
TTaken Taken(bool AOk) {
    return AOk ? tkTaken : tkFailed;
}

// -p, -o and --overwrite.
TTaken TakeOutputOption(const std::string& a, TOptionValues& AValues, TConvertRequest& r) {
    if (a == "-p" || a == "--preset") {
        r.PresetGiven = true;
        return Taken(AValues.Value(r.Preset));
    }
    if (a == "-o" || a == "--output") {
        if (!AValues.Value(r.Job.OutPath))
            return tkFailed;
        // An empty -o is refused because an empty OutPath later means "use the saved or default
        // folder".
        if (r.Job.OutPath.empty()) {
            std::fprintf(stderr, "-o wants a folder, not an empty name\n");
            return tkFailed;
        }
        return tkTaken;
    }
    if (a == "--overwrite") {
        r.Job.Overwrite = true;
        return tkTaken;
    }
    return tkNotMine;
}

// The options that name a file: --trim, --title, --tracks and --subs.
TTaken TakeFileOption(const std::string& a, TOptionValues& AValues, TPerFile& APerFile) {
    if (a == "--trim") {
        std::string text, file, error;
        TTrim trim;
        if (!AValues.Value(text))
            return tkFailed;
        if (!ParseTrim(text, file, trim, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return tkFailed;
        }
        // The file is made absolute here so that NamedFile can find it among the listed files.
        APerFile.Trims.emplace_back(AbsoluteFileName(file), trim);
        return tkTaken;
    }
    if (a == "--title" || a == "--tracks" || a == "--subs") {
        std::string text;
        // Each of the three options shares one parser; the option name picks the usage text and
        // the list filled.
        return Taken(AValues.Value(text) && ParseFileValue(a, text,
                                                           a == "--title"    ? "NAME"
                                                           : a == "--tracks" ? "a1,a2"
                                                                             : "s1,s2",
                                                           a == "--title"    ? APerFile.Titles
                                                           : a == "--tracks" ? APerFile.Tracks
                                                                             : APerFile.Subtitles));
    }
    return tkNotMine;
}

// --threads N and --jobs N.
TTaken TakeCountOption(const std::string& a, TOptionValues& AValues, TConvertRequest& r) {
    if (a != "--threads" && a != "--jobs")
        return tkNotMine;
    std::string text;
    if (!AValues.Value(text))
        return tkFailed;
    char* end = nullptr;
    const long n = std::strtol(text.c_str(), &end, 10);
    // --jobs needs at least 1, while --threads allows 0, meaning one thread per processor.
    const long least = a == "--jobs" ? 1 : 0;
    // Anything with trailing text, such as "4k", fails the end check; the upper bound is 64 for
    // both options.
    if (text.empty() || *end != '\0' || n < least || n > 64) {
        std::fprintf(stderr, "%s wants a count from %ld to 64, not \"%s\"\n", a.c_str(), least,
                     text.c_str());
        return tkFailed;
    }
    (a == "--jobs" ? r.Job.Jobs : r.Job.Threads) = static_cast<int>(n);
    return tkTaken;
}

// How each title is made: chapters, menu, sound and subtitle choices, effort and rates.
TTaken TakeTitleOption(const std::string& a, TOptionValues& AValues, TConvertRequest& r) {
    if (a == "--chapters") {
        std::string text;
        if (!AValues.Value(text))
            return tkFailed;
        if (!ParseChapterMinutes(text, r.Job.ChapterMinutes)) {
            std::fprintf(stderr, "--chapters wants minutes, 0 or from %s to %s, not \"%s\"\n",
                         ChapterMinutesText(MinChapterMinutes).c_str(),
                         ChapterMinutesText(MaxChapterMinutes).c_str(), text.c_str());
            return tkFailed;
        }
        return tkTaken;
    }
    // These four are parsed together into the job's track settings, with the option name telling
    // ParseTrackOption which field to set.
    if (a == "--audio" || a == "--audio-tracks" || a == "--subtitles" || a == "--loudness")
        return Taken(AValues.Choice([&](const std::string& AText, std::string& AError) {
            return ParseTrackOption(a, AText, r.Job.Tracks, AError);
        }));
    if (a == "--effort")
        return Taken(AValues.Choice([&](const std::string& AText, std::string& AError) {
            return ParseEffort(AText, r.Job.Effort, AError);
        }));
    if (a == "--pal-film")
        return Taken(AValues.Choice([&](const std::string& AText, std::string& AError) {
            return ParsePalFilm(AText, r.Job.PalFilm, AError);
        }));
    if (a == "--high-rate")
        return Taken(AValues.Choice([&](const std::string& AText, std::string& AError) {
            return ParseHighRateChoice(AText, r.Job.HighRate, AError);
        }));
    if (a == "--menu") {
        r.Job.TitleMenu = true;
        return tkTaken;
    }
    // Anything else is tried as a count option, which returns tkNotMine when it is not one either.
    return TakeCountOption(a, AValues, r);
}

// The disc: --disc, --fit, --iso, --label, --burn and the burn's own options.
TTaken TakeDiscOption(const TArgs& args, size_t& i, TOptionValues& AValues, TDiscSettings& ADisc) {
    const std::string& a = args[i];
    if (a == "--disc") {
        std::string text;
        if (!AValues.Value(text))
            return tkFailed;
        if (!ParseDiscSize(text, ADisc.DiscBytes)) {
            std::fprintf(
                stderr,
                "--disc wants dvd5, dvd9, none or a size such as 700M or 4.2G, not \"%s\"\n",
                text.c_str());
            return tkFailed;
        }
        return tkTaken;
    }
    if (a == "--fit") {
        ADisc.Fit = true;
        return tkTaken;
    }
    // Both take the next word as it is; the image path is made absolute and checked in
    // CheckRequest.
    if (a == "--iso")
        return Taken(AValues.Value(ADisc.ImageFile));
    if (a == "--label")
        return Taken(AValues.Value(ADisc.VolumeLabel));
    if (a == "--burn") {
        ADisc.Burn = true;
        // The address is optional: it is taken only when the next word looks like a writer, so
        // "--burn movie.mkv" leaves movie.mkv as a file.
        if (i + 1 < args.size() && IsWriterAddress(args[i + 1]))
            ADisc.BurnWith.Device = args[++i];
        return tkTaken;
    }
    // The rest are burn options shared with the burn command; their 1, 0 and -1 are mapped onto
    // TTaken.
    const int taken = TakeBurnOption(args, i, ADisc.BurnWith);
    return taken == 0 ? tkNotMine : taken < 0 ? tkFailed : tkTaken;
}

// The command line into ARequest. The exit status when the command ends here (--help, or a
// wrong option, its message printed); none when it goes on.
std::optional<int> ParseConvertArgs(const TArgs& args, TConvertRequest& ARequest) {
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // After "--" every word is a file, even one that starts with '-'.
        if (optionsEnded) {
            ARequest.Files.push_back(a);
            continue;
        }
        if (a == "--") {
            optionsEnded = true;
            continue;
        }
        if (a == "--help" || a == "-h") {
            PrintConvertHelp();
            return 0;
        }
        // Built per word; handlers that take a value advance i through it.
        TOptionValues values(args, i);
        // The handlers are tried in turn, and the first that claims the word wins.
        TTaken taken = TakeOutputOption(a, values, ARequest);
        if (taken == tkNotMine)
            taken = TakeFileOption(a, values, ARequest.PerFile);
        if (taken == tkNotMine)
            taken = TakeTitleOption(a, values, ARequest);
        if (taken == tkNotMine)
            taken = TakeDiscOption(args, i, values, ARequest.Job.Disc);
        if (taken == tkFailed)
            return 1;
        if (taken == tkTaken)
            continue;
        if (a == "-v" || a == "--verbose") {
            ARequest.Verbose = true;
        } else if (a.size() > 1 && a[0] == '-') {
            std::fprintf(stderr, "quillmoor-cli convert: unknown option %s (see --help)\n",
                         a.c_str());
            return 1;
        } else {
            ARequest.Files.push_back(a);
        }
    }
    return std::nullopt;
}

// Whether the options make sense together, and the preset and the output folder they mean.
// The exit status when the command ends here (-p list, or a message printed); none when it
// goes on.
std::optional<int> CheckRequest(TConvertRequest& r) {
    // Checked before anything else, so "-p list" works with no files given.
    if (r.Preset == "list") {
        PrintPresets();
        return 0;
    }
    // No -p gives DefaultPresetIndex; an empty -p gives -1; otherwise FindDvdPreset looks up the
    // name or index, and -1 means not found.
    r.Job.PresetIndex = !r.PresetGiven     ? DefaultPresetIndex
                        : r.Preset.empty() ? -1
                                           : FindDvdPreset(r.Preset);
    if (r.Job.PresetIndex < 0) {
        std::fprintf(stderr, "Unknown preset \"%s\"; quillmoor-cli convert -p list shows them.\n",
                     r.Preset.c_str());
        return 1;
    }
    if (r.Files.empty()) {
        std::fprintf(stderr, "quillmoor-cli convert: no files given (see --help)\n");
        return 1;
    }
    // With --iso the output folder is the image's own: "disc.iso" in /home/u gives OutPath
    // "/home/u/".
    if (!r.Job.Disc.ImageFile.empty()) {
        if (!r.Job.OutPath.empty()) {
            std::fprintf(
                stderr,
                "Give either -o FOLDER or --iso FILE: the image is made beside its file.\n");
            return 1;
        }
        r.Job.Disc.ImageFile = AbsoluteFileName(r.Job.Disc.ImageFile);
        // The name is absolute, so it holds a slash, and the +1 keeps the trailing one.
        r.Job.OutPath = r.Job.Disc.ImageFile.substr(0, r.Job.Disc.ImageFile.rfind('/') + 1);
    }
    if (r.Job.Disc.Burn && !r.Job.Disc.ImageFile.empty()) {
        std::fprintf(stderr,
                     "Give either --iso FILE or --burn: a burned disc's image is not kept.\n");
        return 1;
    }
    // A DiscBytes of zero or below means no disc limit, and there is then nothing to fit.
    if (r.Job.Disc.Fit && r.Job.Disc.DiscBytes <= 0) {
        std::fprintf(stderr, "--fit needs a disc size (--disc), not none.\n");
        return 1;
    }
    // The saved settings' folder comes first, then the default folder.
    if (r.Job.OutPath.empty()) {
        r.Job.OutPath = LoadSettings().Job.OutPath;
        if (r.Job.OutPath.empty())
            r.Job.OutPath = DefaultOutPath();
        if (!HasHomeFolder())
            std::fprintf(stderr, "There is no home folder (HOME), so the disc goes into %s\n",
                         r.Job.OutPath.c_str());
    }
    return std::nullopt;
}

// The engine's messages: errors always, everything with -v.
void RouteLog(bool AVerbose) {
    // A lower level is more severe, so without -v only errors and worse pass.
    GetLogger().SetOnLog(
        [AVerbose](const void*, uint32_t, TLogLevel ALevel, const std::string& ALine) {
            if (AVerbose || ALevel <= llError)
                std::fprintf(stderr, "%s\n", ALine.c_str());
        });
    // Without -v the logger's level is lowered to errors as well, so lines that would be dropped
    // are not produced.
    if (!AVerbose)
        GetLogger().SetLogLevel(llError);
}

// The files as the list read them, and whether every one given is in it.
struct TListedFiles {
    std::string Unreadable;           // each file that cannot be read, on a line of its own
    std::vector<std::string> Skipped; // named twice
    // True only when every given file was read and none was skipped as a duplicate.
    bool Complete() const { return Unreadable.empty() && Skipped.empty(); }
};

// The request's files into AList, probed by the batch's converter; what was left out is said.
TListedFiles ListFiles(TInputList& AList, TDvdBatch& ABatch, const TConvertRequest& ARequest) {
    std::vector<std::string> absolute;
    for (const auto& f : ARequest.Files)
        absolute.push_back(AbsoluteFileName(f));
    TListedFiles listed;
    // Add probes each file with the batch's converter, returns the unreadable ones as text and
    // fills Skipped with repeated names.
    listed.Unreadable = AList.Add(absolute, ABatch.Converter().Probe(), &listed.Skipped);
    for (const auto& name : listed.Skipped)
        std::fprintf(stderr,
                     "%s: already in the list (names are compared without letter case), skipped\n",
                     name.c_str());
    if (!listed.Unreadable.empty())
        std::fprintf(stderr, "%s\n", listed.Unreadable.substr(1).c_str());
    return listed;
}

// The batch's events onto ADisplay.
void ShowProgress(TDvdBatch& ABatch, TProgressDisplay& ADisplay, bool AMenu, bool AVerbose) {
    // The callbacks hold the display by reference, so it must stay alive while the batch runs.
    ABatch.OnFileStart = [&ADisplay](int AIndex, const rInputStreamInfo&) {
        ADisplay.FileStart(AIndex);
    };
    ABatch.OnFileEnd = [&ADisplay](int AIndex, const TBatchFile& AFile) {
        ADisplay.FileEnd(AIndex, AFile);
    };
    ABatch.OnUiState = [&ADisplay, AMenu](TBatchUiState AState) {
        if (AState == bsAuthoring)
            ADisplay.Authoring(AMenu);
    };
    ABatch.OnProgress = [&ADisplay](const TBatchProgress& AProgress) {
        ADisplay.Progress(AProgress);
    };
    // dvdauthor's lines are forwarded only with -v.
    if (AVerbose)
        ABatch.OnAuthoringLine = [&ADisplay](const std::string& ALine) {
            ADisplay.Line("dvdauthor: " + ALine);
        };
}

// The batch's outcome for the user; the exit status: 0 when every file given is on the
// disc, 2 when stopped, else 1.
int ReportResult(const TBatchResult& AResult, const TConvertRequest& ARequest, bool AListComplete) {
    for (const auto& note : AResult.Notes)
        std::fprintf(stderr, "%s\n", note.c_str());
    const TDiscSettings& disc = ARequest.Job.Disc;
    const TBatchSummary summary = SummariseBatch(AResult, disc, ARequest.Job.OutPath);
    // A stop during burning shows the burn's own error; otherwise the message says that nothing
    // was written.
    if (AResult.Stopped) {
        if (disc.Burn && !AResult.Burn.Error.empty())
            std::fprintf(stderr, "%s\n", AResult.Burn.Error.c_str());
        else
            std::fprintf(stderr, "Stopped; nothing was written to %s.\n",
                         disc.ImageFile.empty() ? ARequest.Job.OutPath.c_str()
                                                : disc.ImageFile.c_str());
        return 2;
    }
    // When no disc was authored, the error comes with the per-file and burn lines on stderr.
    if (!AResult.Authored) {
        std::fprintf(stderr, "%s\n", AResult.Error.c_str());
        for (const auto& line : summary.Files)
            std::fprintf(stderr, "  %s\n", line.c_str());
        for (const auto& line : summary.Burn)
            std::fprintf(stderr, "%s\n", line.c_str());
        return 1;
    }
    std::printf("%s\n", summary.Place.c_str());
    for (const auto& line : summary.Files)
        std::printf("  %s\n", line.c_str());
    for (const auto& line : summary.Facts)
        std::printf("%s\n", line.c_str());
    for (const auto& line : summary.Burn)
        std::printf("%s\n", line.c_str());
    // 0 only when the batch put every listed file on the disc and the list itself left none out.
    return AResult.Complete() && AListComplete ? 0 : 1;
}

} // namespace

int RunConvert(const TArgs& args) {
    TConvertRequest request;
    if (const std::optional<int> done = ParseConvertArgs(args, request))
        return *done;
    if (const std::optional<int> done = CheckRequest(request))
        return *done;

    // The menu's pictures are drawn with QtGui, which needs its application object; no
    // window is opened.
    std::unique_ptr<TOffscreenDrawing> drawing;
    // Only a title menu needs the drawing object, and it lives until the command ends.
    if (request.Job.TitleMenu)
        drawing = std::make_unique<TOffscreenDrawing>();

    TDvdBatch batch(ProgramFolder());
    // Libraries are loaded before any file is probed, because ListFiles uses the batch's
    // converter.
    if (!batch.LoadLibraries()) {
        std::fprintf(stderr, "%s\n", batch.LastError().c_str());
        return 1;
    }
    RouteLog(request.Verbose);

    TInputList list;
    const TListedFiles listed = ListFiles(list, batch, request);
    // Applied after listing, because the options name files that must already be in the list.
    if (!ApplyPerFile(list, request.PerFile))
        return 1;
    // Every file may have been unreadable or skipped, leaving nothing to convert.
    if (list.Items().empty()) {
        std::fprintf(stderr, "None of the files can be converted.\n");
        return 1;
    }

    batch.SetJob(request.Job);
    // Files count as side by side only with more than one job and no --fit.
    TProgressDisplay display(list.Items(),
                             request.Job.Jobs > 1 &&
                                 !request.Job.Disc.Fit); // a fitted disc: one after another
    ShowProgress(batch, display, request.Job.TitleMenu, request.Verbose);

    // A menu's size grows with the number of titles and is counted in the disc estimate printed
    // below.
    request.Job.Disc.MenuBytes = request.Job.TitleMenu ? TitleMenuBytes(list.Items().size()) : 0;
    display.Line("Disc: " + EstimateUsage(list.Items(),
                                          DvdPresets()[size_t(request.Job.PresetIndex)],
                                          request.Job.Disc, request.Job.Tracks, request.Job.PalFilm)
                                .Text());
    TBatchResult result;
    {
        // Ctrl-C turns into Stop only while Convert runs.
        TInterruptToMainThread interrupt([&batch] { batch.Stop(); });
        result = batch.Convert(list.Items());
    }
    display.EndLine();
    // The list's completeness is passed in, so a skipped or unreadable file still makes the exit
    // status 1.
    return ReportResult(result, request, listed.Complete());
}

} // namespace qm::cli
