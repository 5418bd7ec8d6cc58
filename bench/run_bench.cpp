// run-bench [--runs N] [--only TEXT] [--work DIR] [--candidates [--clip NAME]]
//
// Times the DVD conversion: the engine through quillmoor-cli, the same work as a plain loop
// (bench-floor), the whole batch through quillmoor-cli convert, and dvdauthor alone. Every case
// runs as a child process; wait4 gives its CPU seconds and peak resident memory. Prints a
// Markdown table of the medians, with the picture quality of the conversions of hard footage
// against their source (bench-quality). --candidates instead measures encoder settings one by
// one on a hard clip (the 720p one unless --clip names another, or all) at two rates.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Core/Batch/DvdBatch.h"
#include "Core/Disc/DvdPresets.h"
#include "Core/Input/InputList.h"
#include "Core/Plan/DvdEncoderSettings.h"
#include "Core/Plan/FirstPass.h"
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using qm::TDvdPreset;

namespace {

// Seconds of each easy clip. FramesOf and the media seconds of the easy and batch cases default to
// it, so it has to agree with the duration=60 key given to the clip writer.
constexpr double ClipSeconds = 60; // of the easy clips
// Indices into qm::DvdPresets(). Every row takes its preset's ShortName from the entry at that
// index, so the names printed follow whatever the list holds at these positions.
constexpr int PalHighQuality = 4;
constexpr int PalStandardQuality = 6;
constexpr int PalLongPlay = 7;
constexpr int NtscLongPlay = 3;

// One test clip. File is its name under the clips folder. WriterKeys are the key=value words added
// to make-fixtures' command line when the file is missing. Info is handed to FitPicture and
// ChooseDiscAspect instead of reading the file. Seconds is the length written, and it sets the
// expected frame counts and real-time ratios.
struct TClip {
    const char* Name;
    const char* File;
    std::vector<std::string> WriterKeys;
    qm::rInputStreamInfo Info; // what the input list would read of it
    double Seconds;
};

// Pixels are taken as square, so the display aspect is width over height: 640x480 gives 1.333 and
// 1280x720 gives 1.778. Audio is always marked present.
qm::rInputStreamInfo Picture(int AWidth, int AHeight) {
    qm::rInputStreamInfo info;
    info.Width = AWidth;
    info.Height = AHeight;
    info.DisplayAspect = double(AWidth) / AHeight;
    info.HasAudio = true;
    return info;
}

// The easy test pattern, timed with every preset kind and thread count.
const std::vector<TClip>& Clips() {
    // The list is a function-local static, built on the first call, so the pointers into it that
    // CandidateClips hands out stay valid for the whole run.
    static const std::vector<TClip> clips = {
        {"720p",
         "clip_720p.mp4",
         {"size=1280x720", "ar=48000", "duration=60"},
         Picture(1280, 720),
         60},
        {"480p",
         "clip_480p.avi",
         {"size=640x480", "ar=44100", "duration=60"},
         Picture(640, 480),
         60},
    };
    return clips;
}

// Forces 16:9 whatever the pixel size. The 720x576 clip needs this: with its sar=64:45 it shows
// 720·64/45 = 1024 by 576, which is 16:9, while its pixels alone give 1.25.
qm::rInputStreamInfo Wide(int AWidth, int AHeight) {
    qm::rInputStreamInfo info = Picture(AWidth, AHeight);
    info.DisplayAspect = 16.0 / 9.0;
    return info;
}

// Hard footage: fine detail panned under new grain in every frame, at rates that make the
// decoder work as it does on camera footage; all 16:9 at 25 fps, so the DVD frame is filled
// without bars and the quality is measured picture against picture.
const std::vector<TClip>& HardClips() {
    // Each Seconds must agree with the clip's duration key (8, 5, 5), since FramesOf and the
    // real-time ratio use it rather than the file.
    static const std::vector<TClip> clips = {
        {"grain720p",
         "clip_grain_720p.mp4",
         {"size=1280x720", "ar=48000", "duration=8", "pattern=grain", "vb=40M"},
         Wide(1280, 720),
         8},
        {"grain1080p",
         "clip_grain_1080p.mp4",
         {"size=1920x1080", "ar=48000", "duration=5", "pattern=grain", "vb=60M"},
         Wide(1920, 1080),
         5},
        {"grain576i",
         "clip_grain_576i.ts",
         {"size=720x576", "sar=64:45", "fields=tff", "vcodec=mpeg2video", "acodec=mp2", "ar=48000",
          "duration=5", "pattern=grain", "vb=15M"},
         Wide(720, 576),
         5},
    };
    return clips;
}

// The varied set: one clip of each kind of footage a disc is made from, a few seconds each,
// 720p and 1080p, 16:9 at 25 fps (the grain clips above belong to it too).
const std::vector<TClip>& VariedClips() {
    // Every Seconds equals its duration=3 key. These files are only written when --candidates or
    // --first-pass is given.
    static const std::vector<TClip> clips = {
        {"pan1080p",
         "set_pan_1080p.mp4",
         {"size=1920x1080", "ar=48000", "duration=3", "pattern=pan", "vb=30M"},
         Wide(1920, 1080),
         3},
        {"dark1080p",
         "set_dark_1080p.mp4",
         {"size=1920x1080", "ar=48000", "duration=3", "pattern=dark", "vb=15M"},
         Wide(1920, 1080),
         3},
        {"cartoon720p",
         "set_cartoon_720p.mp4",
         {"size=1280x720", "ar=48000", "duration=3", "pattern=cartoon", "vb=4M"},
         Wide(1280, 720),
         3},
        {"talking720p",
         "set_talking_720p.mp4",
         {"size=1280x720", "ar=48000", "duration=3", "pattern=talking", "vb=6M"},
         Wide(1280, 720),
         3},
        {"screen720p",
         "set_screen_720p.mp4",
         {"size=1280x720", "ar=48000", "duration=3", "pattern=screen", "vb=3M"},
         Wide(1280, 720),
         3},
        // Web video: a busy picture squeezed into under a megabit, its blocks and all.
        {"web720p",
         "set_web_720p.mp4",
         {"size=1280x720", "ar=48000", "duration=3", "pattern=pan", "vb=900k"},
         Wide(1280, 720),
         3},
        // A camcorder's interlaced 1080 (MPEG-2, top field first) as it comes off the card.
        {"camcorder1080i",
         "set_camcorder_1080i.ts",
         {"size=1920x1080", "fields=tff", "vcodec=mpeg2video", "acodec=mp2", "ar=48000",
          "duration=3", "pattern=grain", "vb=25M"},
         Wide(1920, 1080),
         3},
    };
    return clips;
}

using TOptionList = std::vector<std::pair<std::string, std::string>>;

// One timed execution. Ok is true only on exit status 0, and Frames keeps the last count the
// program's log reported.
struct TRun {
    bool Ok = false;
    double Wall = 0, Cpu = 0, PeakMb = 0;
    long long Frames = -1; // from the program's own report, -1 when it gives none
};

// A benchmarked command, plus what is gathered for it across the rounds.
struct TCase {
    std::string Name;
    std::vector<std::string> Argv;
    // Each entry goes to putenv in the forked child only, so the bench's own environment is
    // untouched.
    std::vector<std::string> Env; // NAME=value added for the child
    // Before every run; a text says why the case cannot run.
    std::function<std::string()> Prepare;
    long long Frames = 0;    // expected output frames, when the program does not say
    double MediaSeconds = 0; // of output, for "× real time"
    // An index into main's cases vector, so the floor case must sit at that position once all
    // cases are pushed. -1 leaves the comparison columns empty.
    int Floor = -1;          // index of the floor case this one is compared with
    fs::path Output;         // the stream it writes, for the comparison with the floor's
    fs::path QualitySource;  // when set, the stream's quality is measured against it
    // Set either while the cases are built (a convert without --jobs) or by Prepare. A skipped
    // case prints "skipped:" followed by this text.
    std::string Skip;        // why it does not run
    // One entry per round in which the case actually ran; Figures takes the medians over them.
    std::vector<TRun> Runs;
};

TCase MakeCase(std::string AName, std::vector<std::string> AArgv, long long AFrames = 0,
               double AMediaSeconds = 0) {
    // Only the four usual fields are filled here. Floor, Output, QualitySource, Env, Prepare and
    // Skip are set afterwards by the caller.
    TCase c;
    c.Name = std::move(AName);
    c.Argv = std::move(AArgv);
    c.Frames = AFrames;
    c.MediaSeconds = AMediaSeconds;
    return c;
}

std::string ProgramFolder() {
    // The running executable's symlink under /proc names this program's folder. The sibling tools
    // quillmoor-cli, bench-floor, make-fixtures and bench-quality are looked for there.
    return fs::read_symlink("/proc/self/exe").parent_path().string();
}

std::string ReadFile(const fs::path& APath) {
    // Reads the whole file as bytes. A missing or unreadable file gives an empty string, so
    // callers searching the text simply find nothing.
    std::ifstream in(APath, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs the case's program with stdout and stderr into ALog; CPU and memory are the child's and
// those of the children it waited for (dvdauthor under convert).
TRun RunOnce(const TCase& ACase, const fs::path& ALog) {
    // The wall clock starts before the fork, so it covers creating the process and exec as well as
    // the program's own work.
    TRun run;
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    // A failed fork returns Ok false with zero figures, which Figures treats like any failed run.
    if (pid < 0)
        return run;
    // In the child, stdin comes from /dev/null so no program waits on the terminal, and stdout and
    // stderr both go into the log. O_CLOEXEC closes the original descriptors at exec, while the
    // dup2 copies on 0, 1 and 2 stay open. Exit status 127 marks any failure to set up or exec,
    // and the parent sees it as a failed run.
    if (pid == 0) {
        const int log = ::open(ALog.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const int nothing = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (log < 0 || nothing < 0 || dup2(nothing, 0) < 0 || dup2(log, 1) < 0 || dup2(log, 2) < 0)
            _exit(127);
        // putenv keeps pointers into ACase.Env's strings. The child's copy of that memory lasts
        // until exec, which copies the environment into the new program.
        for (const std::string& e : ACase.Env)
            putenv(const_cast<char*>(e.c_str()));
        // execvp needs a null-terminated char* array. An argv[0] without a slash is searched on
        // PATH, which lets the authoring case fall back to a system dvdauthor.
        std::vector<char*> argv;
        for (const std::string& a : ACase.Argv)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    // Retries on EINTR so a signal to the bench does not lose the child's figures. The loop ends
    // once wait4 returns the pid or fails with another error.
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    run.Wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    run.Cpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    // Linux gives ru_maxrss in kilobytes, so dividing by 1024 gives MiB: 262144 prints as 256.
    run.PeakMb = usage.ru_maxrss / 1024.0;
    // A child killed by a signal counts as failed, just like one that exits non-zero.
    run.Ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    // The engine's progress line says "frame=  123", the floor "frames=123": the last one.
    static const std::regex frames(R"(\bframes?= *(\d+))");
    const std::string text = ReadFile(ALog);
    // Each match overwrites Frames, so the count of the last progress line wins. The \b keeps
    // "frame=" inside a longer word from matching.
    for (auto it = std::sregex_iterator(text.begin(), text.end(), frames);
         it != std::sregex_iterator(); ++it)
        run.Frames = std::stoll((*it)[1]);
    return run;
}

// Works on a copy, so the caller's order is untouched. An odd count takes the middle value
// ({3,1,2} gives 2), an even count averages the two middle ones ({4,1,3,2} gives 2.5), and an
// empty list gives 0.
double Median(std::vector<double> AValues) {
    std::sort(AValues.begin(), AValues.end());
    const size_t n = AValues.size();
    return n == 0 ? 0 : n % 2 ? AValues[n / 2] : (AValues[n / 2 - 1] + AValues[n / 2]) / 2;
}

// The medians of one case across its runs, plus the frame count used for the fps column.
struct TFigures {
    bool Ok = false;
    double Wall = 0, Cpu = 0, PeakMb = 0;
    long long Frames = 0;
};

// One failed run makes the whole case "failed" (Ok false), rather than taking the median of the
// runs that passed. A case with no runs is not Ok either.
TFigures Figures(const TCase& ACase) {
    TFigures f;
    std::vector<double> wall, cpu, peak;
    for (const TRun& r : ACase.Runs) {
        if (!r.Ok)
            return f;
        wall.push_back(r.Wall);
        cpu.push_back(r.Cpu);
        peak.push_back(r.PeakMb);
    }
    f.Ok = !ACase.Runs.empty();
    f.Wall = Median(wall);
    f.Cpu = Median(cpu);
    f.PeakMb = Median(peak);
    // Frames come from the last run's own report when it printed one. Otherwise the expected count
    // given to MakeCase is used, for instance for a case whose log holds no frame= line.
    f.Frames = ACase.Runs.empty() || ACase.Runs.back().Frames < 0 ? ACase.Frames
                                                                  : ACase.Runs.back().Frames;
    return f;
}

// Fixed-point text with ADigits decimals, e.g. Fixed(2.345, 1) gives "2.3".
std::string Fixed(double AValue, int ADigits) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", ADigits, AValue);
    return text;
}

// The expected frame count: frames per file rounded to a whole number, times the number of files.
// FrameRate is a string and goes through stod; with "25" and 60 s that is 1500 per file, and 6000
// for the four-file batch.
long long FramesOf(const TDvdPreset& APreset, int AFiles, double ASeconds = ClipSeconds) {
    return AFiles * std::llround(ASeconds * std::stod(APreset.FrameRate));
}

// The engine options the batch gives one file (TDvdBatch::ConvertFile and FillOptions); the
// encoder's settings are the batch's unless others are given.
std::vector<std::string> EngineArgs(const std::string& ACli, const fs::path& AIn,
                                    const TDvdPreset& APreset, const qm::TPictureLayout& ALayout,
                                    double ADiscAspect, int AThreads, const fs::path& AOut,
                                    const TOptionList* AEncoder = nullptr) {
    // Other code relies on this order. The input follows "-i" at index 5, and MeasureFirstPass
    // inserts "-ss" at index 4 so the seek comes before the input. The output is always last,
    // which main (Output = Argv.back()) and MeasureFirstPass's run (inserting before the last
    // element) depend on. NormType 1 selects the PAL target and any other value NTSC. An aspect
    // above 1.5 separates 16:9 (1.78) from 4:3 (1.33).
    std::vector<std::string> a = {
        ACli,       "engine",
        "-threads", std::to_string(AThreads),
        "-i",       AIn.string(),
        "-target",  APreset.NormType == 1 ? "pal-dvd" : "ntsc-dvd",
        "-acodec",  "mp2",
        "-ac",      "2",
        "-ar",      std::to_string(APreset.AudioSampleRate),
        "-ab",      std::to_string(APreset.AudioBitrate),
        "-async",   "1",
        "-vcodec",  "mpeg2video",
        "-r",       APreset.FrameRate,
        "-s",       std::to_string(ALayout.Width) + "x" + std::to_string(ALayout.Height),
        "-aspect",  ADiscAspect > 1.5 ? "16:9" : "4:3"};
    // Each padding option is passed only when it is non-zero, so a picture that fills the frame
    // gets none.
    const std::pair<const char*, int> pads[] = {{"-padtop", ALayout.PadTop},
                                                {"-padbottom", ALayout.PadBottom},
                                                {"-padleft", ALayout.PadLeft},
                                                {"-padright", ALayout.PadRight}};
    for (const auto& [name, value] : pads)
        if (value > 0)
            a.insert(a.end(), {name, std::to_string(value)});
    a.insert(a.end(), {"-vb", std::to_string(APreset.VideoBitrate), "-sn", "1"});
    // A given list replaces the batch's settings entirely, even when it is empty. The candidate
    // "the dvd target alone" passes {} and so gets nothing beyond the target. Each pair becomes
    // "-name value".
    for (const auto& [name, value] : AEncoder ? *AEncoder : qm::DvdEncoderOptions(APreset))
        a.insert(a.end(), {"-" + name, value});
    a.push_back(AOut.string());
    return a;
}

// VideoMb is decimal megabytes (bytes / 1e6) of the video as bench-quality counts it.
struct TQuality {
    bool Ok = false;
    double PsnrY = 0, SsimY = 0, VideoMb = 0;
};

// bench-quality's figures of AStream against ASource.
TQuality MeasureQuality(const std::string& AProgram, const fs::path& AStream,
                        const fs::path& ASource, const fs::path& ALog) {
    // Uses RunOnce with a bare case, so the quality program's output lands in ALog and is parsed
    // from there.
    TCase measure;
    measure.Argv = {AProgram, AStream.string(), ASource.string()};
    TQuality q;
    if (!RunOnce(measure, ALog).Ok)
        return q;
    long long bytes = 0, frames = 0;
    const std::string text = ReadFile(ALog);
    // Parsing starts at the first "psnr_y=" in the log. All four fields must follow in this order
    // for Ok. frames is read only to get past it to video_bytes.
    const size_t at = text.find("psnr_y=");
    q.Ok = at != std::string::npos &&
           std::sscanf(text.c_str() + at, "psnr_y=%lf ssim_y=%lf frames=%lld video_bytes=%lld",
                       &q.PsnrY, &q.SsimY, &frames, &bytes) == 4;
    q.VideoMb = bytes / 1e6;
    return q;
}

// The floor program's command line. The input and output are positional, and Output is taken from
// index 2; key=value words follow. Unlike EngineArgs, pad is always given, zeros included.
// decoder-threads is added only for ADecoderThreads ≥ 0, which only the conventional loop uses,
// setting it to the core count.
std::vector<std::string> FloorArgs(const std::string& AFloor, const fs::path& AIn,
                                   const TDvdPreset& APreset, const qm::TPictureLayout& ALayout,
                                   double ADiscAspect, int AThreads, const fs::path& AOut,
                                   int ADecoderThreads = -1) {
    std::vector<std::string> a = {
        AFloor,
        AIn.string(),
        AOut.string(),
        "size=" + std::to_string(ALayout.Width) + "x" + std::to_string(ALayout.Height),
        "pad=" + std::to_string(ALayout.PadTop) + ":" + std::to_string(ALayout.PadBottom) + ":" +
            std::to_string(ALayout.PadLeft) + ":" + std::to_string(ALayout.PadRight),
        std::string("rate=") + APreset.FrameRate,
        "vb=" + std::to_string(APreset.VideoBitrate),
        "ab=" + std::to_string(APreset.AudioBitrate),
        ADiscAspect > 1.5 ? "aspect=16:9" : "aspect=4:3",
        APreset.NormType == 1 ? "norm=pal" : "norm=ntsc",
        "threads=" + std::to_string(AThreads)};
    if (ADecoderThreads >= 0)
        a.push_back("decoder-threads=" + std::to_string(ADecoderThreads));
    return a;
}

// The conventional loop: the video decoder with as many threads as the encoders.
std::string ConventionalName(const std::string& AClip, const char* APreset, int ACores) {
    // The name always says "threads 0" because the conventional case is always built with 0
    // encoder threads. The speed-up lines at the end rebuild this exact name to find the case, so
    // the two must change together.
    return "floor " + AClip + " " + APreset + " threads 0 (decoder threads " +
           std::to_string(ACores) + ")";
}

// Returns what follows the colon of the first line that starts with AStart, without leading
// blanks: "model name\t: X" gives "X". The result is empty when no line matches.
std::string FirstLine(const fs::path& AFile, const char* AStart) {
    std::ifstream in(AFile);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(AStart, 0) == 0)
            return line.substr(line.find_first_not_of(" \t", line.find(':') + 1));
    return {};
}

// The first three fields of /proc/loadavg, the 1-, 5- and 15-minute load averages. They are
// printed before and after the rounds so a busy machine shows in the report.
std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// Prints the help to stderr; main returns the 2 as the exit status for a bad command line.
int Usage() {
    std::fputs(
        "usage: run-bench [--runs N] [--only TEXT] [--work DIR] [--candidates|--first-pass [--clip "
        "NAME]]\n"
        "  --runs N       runs of every case, the median is reported (default 3)\n"
        "  --only TEXT    only the cases whose name holds TEXT\n"
        "  --work DIR     clips, outputs and logs (default: bench/ in the build folder)\n"
        "  --candidates   the encoder settings one by one on a hard clip at two rates, once\n"
        "                 each, against the floor program (with --only, those whose name\n"
        "                 holds TEXT)\n"
        "  --clip NAME    the hard clip of --candidates: grain720p (default), grain1080p,\n"
        "                 grain576i, or all (each in turn); set: the varied set (the grain\n"
        "                 clips, pan, dark, cartoon, talking head, screen, web video and\n"
        "                 camcorder), each with the set's candidates; or names with commas\n"
        "  --first-pass   the fitted disc's first pass on the --clip clips: its CPU against\n"
        "                 the conversion's, and the bits it predicts against the real ones\n",
        stderr);
    return 2;
}

// Encoder settings to weigh against each other: the old settings (the dvd target alone), then
// two B-pictures and trellis as the base, and every line starting with "+" adds one setting (or a
// group that only works together) to the base, so that each setting's own gain shows; the
// "combined" lines join what paid. The lines "without trellis" are whole sets of their own (the
// dvd target plus what they name, no trellis quantisation), weighed against the set with trellis
// that the batch gave before them; `--only trellis` picks these and the base.
std::vector<std::pair<std::string, TOptionList>> Candidates() {
    // plus takes its first list by value, so each call returns a fresh list and batch itself never
    // changes. with() is plus applied to the base.
    auto plus = [](TOptionList AList, const TOptionList& AMore) {
        AList.insert(AList.end(), AMore.begin(), AMore.end());
        return AList;
    };
    // The base that every "+" line extends: two B-pictures and trellis.
    const TOptionList batch = {{"bf", "2"}, {"trellis", "1"}};
    auto with = [&](const TOptionList& AMore) { return plus(batch, AMore); };
    // Groups shared by the composite and combined lines. A change to wide carries into widePred,
    // widePredRd and widePredVlc, while widest is spelled out on its own.
    const TOptionList nonLinear = {{"non_linear_quant", "1"}, {"intra_vlc", "1"}, {"qmax", "28"}};
    const TOptionList nonLinearRd = plus(nonLinear, {{"mbd", "rd"}, {"mpv_flags", "+qp_rd"}});
    const TOptionList wide = {{"dia_size", "4"}, {"cmp", "satd"}, {"subcmp", "satd"}};
    const TOptionList widePred = plus(wide, {{"last_pred", "2"}});
    const TOptionList widest = {
        {"dia_size", "8"}, {"cmp", "satd"}, {"subcmp", "satd"}, {"last_pred", "2"}};
    const TOptionList widePredRd = plus(widePred, {{"mbd", "rd"}});
    const TOptionList widePredVlc = plus(widePred, {{"intra_vlc", "1"}});
    // No trellis here. This is the shared start of the later "without trellis" lines.
    const TOptionList wideB = {{"bf", "2"}, {"dia_size", "4"}};
    // Position in this list is the table's order and also names each output file
    // (candidate_..._N.mpg), so inserting a line renames the files of every line after it.
    return {
        {"the dvd target alone (old)", {}},
        {"bf=2 trellis (the base)", batch},
        {"+ mbd=rd", with({{"mbd", "rd"}})},
        {"+ mbd=bits", with({{"mbd", "bits"}})},
        {"+ mbd=rd mpv_flags=+cbp_rd", with({{"mbd", "rd"}, {"mpv_flags", "+cbp_rd"}})},
        {"+ intra_vlc", with({{"intra_vlc", "1"}})},
        {"+ non-linear quantiser, intra VLC, qmax=28", with(nonLinear)},
        {"+ non-linear, intra VLC, qmax=28, mbd=rd, mpv_flags=+qp_rd", with(nonLinearRd)},
        {"+ cmp=satd subcmp=satd", with({{"cmp", "satd"}, {"subcmp", "satd"}})},
        {"+ subcmp=satd", with({{"subcmp", "satd"}})},
        {"+ preme=2 precmp=satd", with({{"preme", "2"}, {"precmp", "satd"}})},
        {"+ dia_size=2", with({{"dia_size", "2"}})},
        {"+ dia_size=4", with({{"dia_size", "4"}})},
        {"+ last_pred=2", with({{"last_pred", "2"}})},
        {"+ mpv_flags=+mv0", with({{"mpv_flags", "+mv0"}})},
        {"+ bidir_refine=4", with({{"bidir_refine", "4"}})},
        {"+ b_strategy=1", with({{"b_strategy", "1"}})},
        {"+ b_strategy=2 brd_scale=1", with({{"b_strategy", "2"}, {"brd_scale", "1"}})},
        {"+ sc_threshold=1000000000 (no scene-change pictures)",
         with({{"sc_threshold", "1000000000"}})},
        {"+ every group closed", with({{"flags", "+cgop"}, {"sc_threshold", "1000000000"}})},
        {"+ closed at chapters 2 s apart", with({{"force_key_frames", "1.4,2,3.4,4,5.4,6"}})},
        // What paid above, together.
        {"combined: dia_size=4 cmp/subcmp=satd", with(wide)},
        {"combined: dia_size=4 cmp/subcmp=satd last_pred=2", with(widePred)},
        {"combined: dia_size=8 cmp/subcmp=satd last_pred=2", with(widest)},
        {"combined: dia_size=4 cmp/subcmp=satd last_pred=2, mbd=rd", with(widePredRd)},
        {"combined: dia_size=4 cmp/subcmp=satd last_pred=2, intra_vlc", with(widePredVlc)},
        // Trellis quantisation is most of the encoder's time: the sets without it.
        {"with trellis: bf=2 trellis dia_size=4 (the batch's until 2026-12-13)",
         with({{"dia_size", "4"}})},
        {"without trellis: dia_size=4", {{"dia_size", "4"}}},
        {"without trellis: dia_size=4 last_pred=2", {{"dia_size", "4"}, {"last_pred", "2"}}},
        {"without trellis: bf=2", {{"bf", "2"}}},
        {"without trellis: bf=2 dia_size=2", {{"bf", "2"}, {"dia_size", "2"}}},
        {"without trellis: bf=2 dia_size=4", wideB},
        {"without trellis: bf=2 dia_size=4 intra_vlc", plus(wideB, {{"intra_vlc", "1"}})},
        {"without trellis: bf=2 dia_size=4 last_pred=2", plus(wideB, {{"last_pred", "2"}})},
        // B-pictures without the joint refinement of their two vectors: cheaper on easy footage.
        {"without trellis: bf=2 dia_size=4 bidir_refine=0", plus(wideB, {{"bidir_refine", "0"}})},
    };
}

// The candidates weighed on the varied set: the batch's settings, then each with one more
// setting (or a group that only works together), and the slow set that experienced users
// publish for this encoder.
std::vector<std::pair<std::string, TOptionList>> SetCandidates() {
    // Starts from the batch's own options for the standard PAL preset, so this table follows
    // whatever DvdEncoderOptions returns.
    TOptionList batch = qm::DvdEncoderOptions(qm::DvdPresets()[PalStandardQuality]);
    auto with = [&](const TOptionList& AMore) {
        TOptionList list = batch;
        list.insert(list.end(), AMore.begin(), AMore.end());
        return list;
    };
    // Coarser at the high frequencies than the flat default for the predicted pictures, as
    // the intra matrix is: less of the bits go to detail that the rate cannot keep anyway.
    std::string inter;
    // Builds 64 comma-separated values that grow with row plus column of an 8x8 layout. Entry i
    // has row i/8 and column i%8, and its value is 16 + (row+col)·5/4 in integer arithmetic. So
    // entry 0 is 16, entry 9 (1,1) is 16 + 10/4 = 18, and entry 63 (7,7) is 16 + 70/4 = 33. The
    // first value gets no leading comma.
    for (int i = 0; i < 64; ++i)
        inter += (i ? "," : "") + std::to_string(16 + (i / 8 + i % 8) * 5 / 4);
    // The first line passes no options at all, as in Candidates.
    return {
        {"the dvd target alone (plain settings, the engine's colours)", {}},
        {"the batch's", batch},
        {"+ trellis", with({{"trellis", "1"}})},
        {"+ sloped inter matrix", with({{"inter_matrix", inter}})},
        {"+ dc=9", with({{"dc", "9"}})},
        {"+ adaptive quantisation (scplx_mask=0.3)", with({{"scplx_mask", "0.3"}})},
        {"+ no scene-change pictures", with({{"sc_threshold", "1000000000"}})},
        {"+ b_strategy=2", with({{"b_strategy", "2"}, {"brd_scale", "1"}})},
        {"+ qmin=1", with({{"qmin", "1"}})},
        {"+ trellis mbd=rd cmp/subcmp=satd (slow)",
         with({{"trellis", "1"}, {"mbd", "rd"}, {"cmp", "satd"}, {"subcmp", "satd"}})},
    };
}

// Every candidate once on AClip at two rates, "DVD PAL Standard Quality" and "DVD PAL Long
// Play" (PSNR does not depend on the machine's load; the CPU seconds do, a little).
void RunCandidatesOn(const TClip& AClip, const std::string& ACli, const std::string& AFloor,
                     const std::string& AQuality, const fs::path& AClips, const fs::path& AOut,
                     const fs::path& ALogs, const std::string& AOnly,
                     const std::vector<std::pair<std::string, TOptionList>>& ACandidates) {
    // Each candidate runs once, so the figures are single samples, not medians.
    std::printf("Encoder settings on %s (%s, %.0f s), engine threads 0, one run each\n\n",
                AClip.Name, AClip.File, AClip.Seconds);
    std::printf("| preset | settings | CPU s | ÷ floor CPU | wall s | PSNR-Y dB | SSIM-Y | video "
                "MB | ΔPSNR-Y | "
                "ΔSSIM-Y | size |\n");
    std::printf("|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    const fs::path source = AClips / AClip.File;
    // Two presets in turn, each with its own rows. The disc is always 16:9 here, matching the
    // clips this mode uses.
    for (int presetIndex : {PalStandardQuality, PalLongPlay}) {
        const TDvdPreset& preset = qm::DvdPresets()[presetIndex];
        const double disc = 16.0 / 9.0;
        // One layout for the preset, shared by the floor and every candidate, so all of them
        // encode the same picture size and padding.
        const qm::TPictureLayout layout =
            qm::FitPicture(AClip.Info.DisplayAspect, preset.Width, preset.Height, disc);
        const std::string prefix =
            "candidate_" + std::string(AClip.Name) + "_" + preset.ShortName + "_";
        // The floor program (the plain recipe) first: the reference of the others.
        std::vector<TCase> cases = {MakeCase(
            "the floor program (old settings)",
            FloorArgs(AFloor, source, preset, layout, disc, 0, AOut / (prefix + "floor.mpg")))};
        // The floor's output is its third argument.
        cases.back().Output = cases.back().Argv[2];
        // n counts every candidate, filtered or not, so a candidate keeps the same file name
        // whatever --only picks.
        int n = 0;
        for (const auto& [name, options] : ACandidates) {
            const fs::path out = AOut / (prefix + std::to_string(n++) + ".mpg");
            if (!AOnly.empty() && name.find(AOnly) == std::string::npos)
                continue;
            cases.push_back(
                MakeCase(name, EngineArgs(ACli, source, preset, layout, disc, 0, out, &options)));
            cases.back().Output = out;
        }
        // The first case whose quality was measured becomes the reference for the ratio and Δ
        // columns. That is normally the floor; if the floor fails, it is the first candidate that
        // succeeds.
        TQuality base;
        double baseCpu = 0;
        for (const TCase& c : cases) {
            std::fprintf(stderr, "%s %s: %s ... ", AClip.Name, preset.ShortName, c.Name.c_str());
            // All cases share one log, overwritten each time, so only the last case's log remains
            // afterwards.
            const TRun r = RunOnce(c, ALogs / "candidate.log");
            // Quality is measured only after a successful encode. A failed encode or measurement
            // prints a "failed" row and never becomes the base.
            const TQuality q =
                r.Ok ? MeasureQuality(AQuality, c.Output, source, ALogs / "candidate-quality.log")
                     : TQuality{};
            std::fprintf(stderr, "%s\n", q.Ok ? Fixed(q.PsnrY, 2).c_str() : "FAILED");
            if (!q.Ok) {
                std::printf("| %s | %s | failed | | | | | | | | |\n", preset.ShortName,
                            c.Name.c_str());
                continue;
            }
            if (!base.Ok) {
                base = q;
                baseCpu = r.Cpu;
            }
            // Columns relative to the base: with a base of 40.00 dB at 10.0 CPU s, a candidate at
            // 40.35 dB and 12.5 s shows +0.35 and 1.25. Size is video MB over the base's, so 18.0
            // against 20.0 prints 0.900.
            std::printf("| %s | %s | %s | %s | %s | %s | %s | %s | %+.2f | %+.4f | %s |\n",
                        preset.ShortName, c.Name.c_str(), Fixed(r.Cpu, 1).c_str(),
                        Fixed(r.Cpu / baseCpu, 2).c_str(), Fixed(r.Wall, 1).c_str(),
                        Fixed(q.PsnrY, 2).c_str(), Fixed(q.SsimY, 4).c_str(),
                        Fixed(q.VideoMb, 2).c_str(), q.PsnrY - base.PsnrY, q.SsimY - base.SsimY,
                        Fixed(q.VideoMb / base.VideoMb, 3).c_str());
            // Flushes each row so the table grows in the output while the slow encodes go on.
            std::fflush(stdout);
        }
    }
}

// The batch's first pass over AClip as a fitted disc runs it (its parts side by side, one
// codec thread each), the encoder's statistics of it, and the conversion at "DVD PAL Standard
// Quality"; then the whole clip at two constant quantisers with the batch's settings, which
// says how well the first pass predicted the bits.
struct TFirstPassFigures {
    // Set true only at the very end, after every run succeeded. Any failure returns early and
    // leaves it false.
    bool Ok = false;
    // FirstCpu sums the CPU seconds of every first-pass part. OneCpu is the CPU of one ordinary
    // conversion of the whole clip.
    double FirstCpu = 0, OneCpu = 0;
    // Index k matches CheckQuantisers[k]. Predicted is the rate foreseen from the parts'
    // statistics and Real the rate of the clip encoded whole at that quantiser, both divided by
    // 1e6.
    double Predicted[2] = {}, Real[2] = {};
};
// The two constant quantisers at which the prediction is checked.
constexpr double CheckQuantisers[2] = {3, 6};

// Extra engine options for a statistics pass at a fixed quantiser: no audio, a very high mux rate,
// zero rate limits and buffer, and pass 1 logging under ALog. The code later reads that log as
// ALog plus "-0.log".
std::vector<std::string> ConstantQuantiser(double AQuantiser, const fs::path& ALog) {
    return {"-an",      "1", "-muxrate",     "200000000",  "-qscale",  Fixed(AQuantiser, 2),
            "-maxrate", "0", "-minrate",     "0",          "-bufsize", "0",
            "-pass",    "1", "-passlogfile", ALog.string()};
}

TFirstPassFigures MeasureFirstPass(const TClip& AClip, const std::string& ACli,
                                   const fs::path& AClips, const fs::path& AOut,
                                   const fs::path& ALogs) {
    TFirstPassFigures f;
    const TDvdPreset& preset = qm::DvdPresets()[PalStandardQuality];
    const double disc = 16.0 / 9.0;
    const qm::TPictureLayout layout =
        qm::FitPicture(AClip.Info.DisplayAspect, preset.Width, preset.Height, disc);
    const fs::path source = AClips / AClip.File, stream = AOut / "first-pass.mpg";
    // Inserts the extra options just before the output, which EngineArgs always puts last. It adds
    // the child's CPU to ACpu and returns whether the run succeeded.
    auto run = [&](std::vector<std::string> AArgv, const std::vector<std::string>& AMore,
                   double& ACpu) {
        AArgv.insert(AArgv.end() - 1, AMore.begin(), AMore.end());
        const TRun r = RunOnce(MakeCase("first pass", AArgv), ALogs / "first-pass.log");
        ACpu += r.Cpu;
        return r.Ok;
    };
    // Reads the pass-1 statistics from the log name with "-0.log" added.
    auto statistics = [](const fs::path& ALog) {
        return qm::ReadPassStatistics(ReadFile(ALog.string() + "-0.log"), 25);
    };
    std::string log;
    int part = 0;
    // Each part is encoded alone, from its start and for its length, with one encoder thread at
    // the first-pass quantiser. The parts run one after another here, but their CPU seconds are
    // summed, and that sum is what the table compares. Each part's statistics are appended to one
    // text that is read as a whole afterwards.
    for (const qm::TPassPart& p : qm::FirstPassParts(std::llround(AClip.Seconds * 1000))) {
        std::vector<std::string> argv = EngineArgs(ACli, source, preset, layout, disc, 1, stream);
        // "-ss" goes in at index 4, before "-i", so it seeks the input. The start is in seconds
        // with three decimals: 12500 ms gives "12.500".
        argv.insert(argv.begin() + 4, {"-ss", Fixed(p.StartMs / 1000.0, 3)});
        // Each part logs under its own name, so one part's statistics cannot overwrite another's.
        const fs::path partLog = ALogs / ("first-pass-" + std::to_string(part++));
        std::vector<std::string> more = ConstantQuantiser(qm::FirstPassQuantiser, partLog);
        more.insert(more.end(), {"-t", Fixed(p.LengthMs / 1000.0, 3)});
        if (!run(argv, more, f.FirstCpu))
            return f;
        log += ReadFile(partLog.string() + "-0.log");
    }
    const qm::TTitleComplexity c = qm::ReadPassStatistics(log, 25);
    // One ordinary conversion with the batch's settings and threads 0, for the CPU the first pass
    // is compared with.
    if (!run(EngineArgs(ACli, source, preset, layout, disc, 0, stream), {}, f.OneCpu))
        return f;
    // The whole clip is encoded once per check quantiser. The CPU of these runs goes into a local
    // and is not reported.
    for (int k = 0; k < 2; ++k) {
        double cpu = 0;
        const fs::path wholeLog = ALogs / "first-pass-whole";
        if (!run(EngineArgs(ACli, source, preset, layout, disc, 0, stream),
                 ConstantQuantiser(CheckQuantisers[k], wholeLog), cpu))
            return f;
        const qm::TTitleComplexity whole = statistics(wholeLog);
        // Both figures come from the same ComplexityRate at the same quantiser, so only the
        // statistics differ: the parts' combined statistics against the whole clip's own.
        f.Predicted[k] = qm::ComplexityRate(c, CheckQuantisers[k]) / 1e6;
        f.Real[k] = qm::ComplexityRate(whole, CheckQuantisers[k]) / 1e6;
    }
    // Ok depends on whether the parts' statistics were understood, and is checked only once every
    // run has succeeded.
    f.Ok = c.Known();
    return f;
}

// Prints one row per clip. The ÷ column is first-pass CPU over conversion CPU. Each error is
// predicted over real minus one, in percent: 4.4 predicted against 4.0 real gives +10.0 %.
void RunFirstPass(const std::vector<const TClip*>& AClips, const std::string& ACli,
                  const fs::path& AFolder, const fs::path& AOut, const fs::path& ALogs) {
    std::printf("The first pass of a fitted disc against the conversion (DVD PAL Standard "
                "Quality), and its "
                "prediction of the video's rate at two quantisers (Mbit/s)\n\n");
    std::printf("| clip | first pass CPU s | conversion CPU s | ÷ | q 3 predicted | q 3 real | "
                "error | q 6 predicted | "
                "q 6 real | error |\n|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    for (const TClip* clip : AClips) {
        std::fprintf(stderr, "first pass on %s ...\n", clip->Name);
        const TFirstPassFigures f = MeasureFirstPass(*clip, ACli, AFolder, AOut, ALogs);
        // A clip whose measurement failed gets a "failed" row, and the next clip still runs.
        if (!f.Ok) {
            std::printf("| %s | failed | | | | | | | | |\n", clip->Name);
            continue;
        }
        std::printf("| %s | %s | %s | %s", clip->Name, Fixed(f.FirstCpu, 1).c_str(),
                    Fixed(f.OneCpu, 1).c_str(), Fixed(f.FirstCpu / f.OneCpu, 2).c_str());
        for (int k = 0; k < 2; ++k)
            std::printf(" | %s | %s | %+.1f %%", Fixed(f.Predicted[k], 2).c_str(),
                        Fixed(f.Real[k], 2).c_str(), 100 * (f.Predicted[k] / f.Real[k] - 1));
        std::printf(" |\n");
        std::fflush(stdout);
    }
}

// The hard clips --clip names: one by its name, or "all"; none when the name is unknown.
std::vector<const TClip*> CandidateClips(const std::string& ANames) {
    // A comma splits the text. The part before the first comma and the rest (split the same way in
    // turn) are looked up and joined in order, so "grain720p,pan1080p,dark1080p" gives three
    // clips. An unknown name among known ones adds nothing, and a name given twice is picked
    // twice.
    if (const size_t comma = ANames.find(','); comma != std::string::npos) {
        std::vector<const TClip*> picked = CandidateClips(ANames.substr(0, comma));
        for (const TClip* clip : CandidateClips(ANames.substr(comma + 1)))
            picked.push_back(clip);
        return picked;
    }
    const std::string& AName = ANames;
    std::vector<const TClip*> picked;
    // "all" takes the three hard clips. "set" takes the hard clips except grain576i, then every
    // varied clip. Any other text picks the clip of exactly that name from either list.
    for (const TClip& clip : HardClips())
        if (AName == "all" || AName == clip.Name ||
            (AName == "set" && std::string(clip.Name) != "grain576i"))
            picked.push_back(&clip);
    for (const TClip& clip : VariedClips())
        if (AName == "set" || AName == clip.Name)
            picked.push_back(&clip);
    return picked;
}

} // namespace

// Parses the options and writes any missing clips. It then runs --first-pass, --candidates or the
// full timed table built from the cases below; --first-pass wins when both flags are given.
int main(int argc, char** argv) {
    const std::string bin = ProgramFolder();
    int runs = 3;
    std::string only;
    bool candidates = false, firstPass = false;
    // The default --clip is the first hard clip's name.
    std::string candidateClip = HardClips().front().Name;
    // The default work folder is "bench" beside the folder that holds this program.
    fs::path work = fs::path(bin).parent_path() / "bench";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--candidates") {
            candidates = true;
        } else if (a == "--first-pass") {
            firstPass = true;
        } else if ((a == "--runs" || a == "--only" || a == "--work" || a == "--clip") &&
                   i + 1 < argc) {
            const std::string v = argv[++i];
            if (a == "--runs")
                runs = std::max(1, std::atoi(v.c_str()));
            else if (a == "--only")
                only = v;
            else if (a == "--clip")
                candidateClip = v;
            else
                work = v;
        } else {
            return Usage();
        }
    }
    // This check runs in every mode, so an unknown --clip is refused even when neither
    // --candidates nor --first-pass is given.
    const std::vector<const TClip*> candidateClips = CandidateClips(candidateClip);
    if (candidateClips.empty())
        return Usage();
    const std::string cli = bin + "/quillmoor-cli", floor = bin + "/bench-floor",
                      writer = bin + "/make-fixtures", quality = bin + "/bench-quality";
    const fs::path clips = work / "clips", out = work / "out", logs = work / "logs";
    // create_directories succeeds when the folders already exist, so later invocations reuse them.
    for (const fs::path& p : {clips, out, logs})
        fs::create_directories(p);

    // The clips, once: the build folder keeps them.
    std::vector<TClip> allClips = Clips();
    allClips.insert(allClips.end(), HardClips().begin(), HardClips().end());
    if (candidates || firstPass)
        allClips.insert(allClips.end(), VariedClips().begin(), VariedClips().end());
    for (const TClip& clip : allClips) {
        const fs::path file = clips / clip.File;
        // An existing file is kept as it is, so a change to a clip's WriterKeys takes effect only
        // once the file is deleted.
        if (fs::exists(file))
            continue;
        std::fprintf(stderr, "writing %s ...\n", file.c_str());
        // make-fixtures gets "--clip", the path, then the clip's keys. A failure stops the bench
        // with exit status 1.
        TCase write = MakeCase("clip", {writer, "--clip", file.string()});
        write.Argv.insert(write.Argv.end(), clip.WriterKeys.begin(), clip.WriterKeys.end());
        if (!RunOnce(write, logs / "clip.log").Ok) {
            std::fprintf(stderr, "run-bench: cannot write %s, see %s\n", file.c_str(),
                         (logs / "clip.log").c_str());
            return 1;
        }
    }
    if (firstPass) {
        RunFirstPass(candidateClips, cli, clips, out, logs);
        return 0;
    }
    if (candidates) {
        for (const TClip* clip : candidateClips) {
            // The candidate list depends on the --clip text, not on the clip. "set" or any comma
            // picks SetCandidates for every clip, so "grain720p,grain1080p" is weighed with the
            // set's candidates too.
            const bool varied = candidateClip.find("set") != std::string::npos ||
                                candidateClip.find(',') != std::string::npos;
            RunCandidatesOn(*clip, cli, floor, quality, clips, out, logs, only,
                            varied ? SetCandidates() : Candidates());
            std::printf("\n");
        }
        return 0;
    }

    // The batch's four files: two of each clip, under names of their own.
    std::vector<qm::rInputStreamInfo> batchItems;
    std::vector<fs::path> batchFiles;
    // The batch order is copy 1 of 720p and 480p, then copy 2. The authoring section rebuilds the
    // same order.
    for (int copy = 0; copy < 2; ++copy)
        for (const TClip& clip : Clips()) {
            // Hard links give each copy a name of its own without copying the data. An existing
            // link is reused.
            const fs::path link = clips / (std::to_string(copy + 1) + "_" + clip.File);
            if (!fs::exists(link))
                fs::create_hard_link(clips / clip.File, link);
            batchFiles.push_back(link);
            // batchItems lines up with batchFiles and is all that ChooseDiscAspect sees of the
            // batch.
            batchItems.push_back(clip.Info);
        }

    // What the programs cost before any conversion: loading, the option table, the libraries.
    std::vector<TCase> cases = {MakeCase("start-up: quillmoor-cli libraries", {cli, "libraries"}),
                                MakeCase("start-up: bench-floor --help", {floor, "--help"})};
    // hardware_concurrency may return 0; the max keeps the count at 1 or more.
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    for (int presetIndex : {PalHighQuality, NtscLongPlay}) {
        const TDvdPreset& preset = qm::DvdPresets()[presetIndex];
        // The disc aspect is chosen once per preset from all four batch files, and every easy case
        // of that preset uses it.
        const double disc = qm::ChooseDiscAspect(batchItems, preset);
        for (const TClip& clip : Clips()) {
            const qm::TPictureLayout layout =
                qm::FitPicture(clip.Info.DisplayAspect, preset.Width, preset.Height, disc);
            // Threads 1 and 0 for each clip. The speed-up lines later look up exactly these two
            // names.
            for (int threads : {1, 0}) {
                const std::string tail = std::string(clip.Name) + " " + preset.ShortName +
                                         " threads " + std::to_string(threads);
                // These names must match the authoring section's "engine_<clip>_<preset>_t0.mpg"
                // for the pal-hq streams made with threads 0.
                const std::string file = std::string(clip.Name) + "_" + preset.ShortName + "_t" +
                                         std::to_string(threads);
                TCase engine = MakeCase("engine " + tail,
                                        EngineArgs(cli, clips / clip.File, preset, layout, disc,
                                                   threads, out / ("engine_" + file + ".mpg")),
                                        FramesOf(preset, 1, ClipSeconds), ClipSeconds);
                TCase plain = MakeCase("floor " + tail,
                                       FloorArgs(floor, clips / clip.File, preset, layout, disc,
                                                 threads, out / ("floor_" + file + ".mpg")),
                                       FramesOf(preset, 1, ClipSeconds), ClipSeconds);
                // Once pushed, engine sits at index cases.size() and plain right after it, so +1
                // points at this clip's floor case. The pushes below must keep that order.
                engine.Floor = static_cast<int>(cases.size()) + 1;
                engine.Output = engine.Argv.back();
                plain.Output = plain.Argv[2];
                cases.push_back(std::move(engine));
                cases.push_back(std::move(plain));
                // The conventional loop differs from the plain floor only when there is more than
                // one core to give its decoder.
                if (threads == 0 && cores > 1) {
                    TCase conventional =
                        MakeCase(ConventionalName(clip.Name, preset.ShortName, cores),
                                 FloorArgs(floor, clips / clip.File, preset, layout, disc, 0,
                                           out / ("loop_" + file + ".mpg"), cores),
                                 FramesOf(preset, 1, ClipSeconds), ClipSeconds);
                    conventional.Output = conventional.Argv[2];
                    cases.push_back(std::move(conventional));
                }
            }
        }
    }

    // Hard footage at "DVD PAL Standard Quality": the engine with the batch's settings, the
    // floor with the old ones, and the conventional loop with every codec threaded.
    {
        // Hard footage always uses the standard PAL preset on a 16:9 disc.
        const TDvdPreset& standard = qm::DvdPresets()[PalStandardQuality];
        for (const TClip& clip : HardClips()) {
            const double disc = 16.0 / 9.0;
            const qm::TPictureLayout layout =
                qm::FitPicture(clip.Info.DisplayAspect, standard.Width, standard.Height, disc);
            const std::string tail =
                std::string(clip.Name) + " " + standard.ShortName + " threads 0";
            const std::string file = std::string(clip.Name) + "_" + standard.ShortName + "_t0.mpg";
            const long long frames = FramesOf(standard, 1, clip.Seconds);
            TCase engine = MakeCase("engine " + tail,
                                    EngineArgs(cli, clips / clip.File, standard, layout, disc, 0,
                                               out / ("engine_" + file)),
                                    frames, clip.Seconds);
            TCase plain = MakeCase("floor " + tail,
                                   FloorArgs(floor, clips / clip.File, standard, layout, disc, 0,
                                             out / ("floor_" + file)),
                                   frames, clip.Seconds);
            // The push order here is engine, conventional (if any), then plain, so the floor lies
            // two places on. Without the conventional case it is one place on, hence the decrement
            // below.
            engine.Floor = static_cast<int>(cases.size()) + 2;
            engine.Output = engine.Argv.back();
            plain.Output = plain.Argv[2];
            // Only the engine and floor outputs are measured against the source; the conventional
            // loop has no QualitySource.
            engine.QualitySource = plain.QualitySource = clips / clip.File;
            cases.push_back(std::move(engine));
            if (cores > 1) {
                TCase conventional =
                    MakeCase(ConventionalName(clip.Name, standard.ShortName, cores),
                             FloorArgs(floor, clips / clip.File, standard, layout, disc, 0,
                                       out / ("loop_" + file), cores),
                             frames, clip.Seconds);
                conventional.Output = conventional.Argv[2];
                cases.push_back(std::move(conventional));
            } else {
                --cases.back().Floor;
            }
            cases.push_back(std::move(plain));
        }
    }

    // The whole batch; --jobs only where this build's convert has it.
    const TDvdPreset& hq = qm::DvdPresets()[PalHighQuality];
    // convert's help is captured once, before the rounds, to see whether it offers --jobs. The
    // figures of this run are not kept.
    const TCase help = MakeCase("help", {cli, "convert", "--help"});
    RunOnce(help, logs / "convert-help.log");
    const bool hasJobs = ReadFile(logs / "convert-help.log").find("--jobs") != std::string::npos;
    const std::pair<const char*, std::vector<std::string>> batches[] = {
        {"batch pal-hq (threads 0)", {}},
        {"batch pal-hq threads 1", {"--threads", "1"}},
        {"batch pal-hq threads 1 jobs 2", {"--threads", "1", "--jobs", "2"}},
    };
    // All three batch cases write into the same folder. Prepare empties it before each run, so
    // every run converts from nothing.
    for (const auto& [name, flags] : batches) {
        const fs::path folder = work / "batch";
        TCase batch = MakeCase(
            name, {cli, "convert", "-p", hq.ShortName, "-o", folder.string(), "--overwrite"},
            FramesOf(hq, 4, ClipSeconds), 4 * ClipSeconds);
        batch.Prepare = [folder] {
            fs::remove_all(folder);
            return std::string();
        };
        batch.Argv.insert(batch.Argv.end(), flags.begin(), flags.end());
        for (const fs::path& f : batchFiles)
            batch.Argv.push_back(f.string());
        // On a build without --jobs, the jobs case is marked skipped here and never runs.
        if (std::find(flags.begin(), flags.end(), "--jobs") != flags.end() && !hasJobs)
            batch.Skip = "quillmoor-cli convert has no --jobs yet";
        cases.push_back(std::move(batch));
    }

    // dvdauthor alone, over the engine's pal-hq streams in the batch's order. Each title is a
    // file of its own: dvdauthor writes a file that two titles name only once.
    {
        const fs::path disc = work / "disc", xml = work / "dvd.xml";
        std::vector<fs::path> sources, streams;
        // sources names each engine stream twice, in the batch's order. streams gives each of the
        // four titles a distinct titleN.mpg.
        for (int copy = 0; copy < 2; ++copy)
            for (const TClip& clip : Clips()) {
                sources.push_back(
                    out / ("engine_" + std::string(clip.Name) + "_" + hq.ShortName + "_t0.mpg"));
                streams.push_back(out / ("title" + std::to_string(streams.size() + 1) + ".mpg"));
            }
        // One title per stream. Each title's post command jumps to the next title and the last one
        // exits, so the titles play in order. The vmgm is left empty.
        std::ofstream x(xml);
        x << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<dvdauthor dest=\"" << disc.string()
          << "\">\n  <vmgm/>\n  <titleset>\n    <titles>\n";
        for (size_t i = 0; i < streams.size(); ++i)
            x << "      <pgc>\n        <vob file=\"" << streams[i].string()
              << "\"/>\n        <post>"
              << (i + 1 < streams.size() ? "jump title " + std::to_string(i + 2) + ";" : "exit;")
              << "</post>\n      </pgc>\n";
        x << "    </titles>\n  </titleset>\n</dvdauthor>\n";
        // A dvdauthor under Data/Quillmoor beside this program is used when it is executable.
        // Otherwise the bare name is looked up on PATH by execvp.
        const std::string own = bin + "/Data/Quillmoor/dvdauthor";
        TCase author =
            MakeCase("authoring (dvdauthor, 4 pal-hq streams)",
                     {::access(own.c_str(), X_OK) == 0 ? own : "dvdauthor", "-x", xml.string()},
                     FramesOf(hq, 4, ClipSeconds), 4 * ClipSeconds);
        // VIDEO_FORMAT=PAL is set in the child's environment only.
        author.Env = {"VIDEO_FORMAT=PAL"};
        // Runs each round: it clears the disc folder and relinks every title to its engine stream.
        // The engine cases come earlier in cases, so they have just rewritten those streams. If a
        // stream is missing, for instance when --only left out the engine cases and none remain
        // from before, the returned reason turns this case into a skip.
        author.Prepare = [disc, sources, streams] {
            fs::remove_all(disc);
            for (size_t i = 0; i < sources.size(); ++i) {
                if (!fs::exists(sources[i]))
                    return "needs " + sources[i].filename().string() + " (its engine case)";
                fs::remove(streams[i]);
                fs::create_hard_link(sources[i], streams[i]);
            }
            return std::string();
        };
        cases.push_back(std::move(author));
    }

    // Fitting a disc: two minutes of hard footage (grain and fine detail in every frame), a
    // wide and a 4:3 picture, fitted (a first pass, then one conversion each) to a disc they
    // fill at about 4 Mbit/s,
    // and the same files in one pass at the preset with the nearest rate, for the time.
    const fs::path fitImage = work / "fit.iso";
    // The disc size given as --disc 66M, in bytes; the fill percentage at the end divides by it.
    constexpr double FitDiscBytes = 66e6;
    {
        // Two grain clips, written with these keys added to the shared pattern, codec and duration
        // keys below.
        const std::pair<const char*, std::vector<std::string>> grain[] = {
            {"grain_wide.mkv", {"size=1024x576", "vb=20M"}},
            {"grain_4x3.mkv", {"size=720x576", "vb=20M"}}};
        const std::string fittedName = "fit: grain 2 x 60 s, pal-hq --fit --disc 66M --iso";
        const std::string onePassName = "fit: grain 2 x 60 s, pal-std one pass";
        // The clips are written when a case that converts them runs, as --only picks cases.
        const bool wanted = only.empty() || fittedName.find(only) != std::string::npos ||
                            onePassName.find(only) != std::string::npos;
        std::vector<std::string> files;
        for (const auto& [name, keys] : grain) {
            const fs::path file = clips / name;
            files.push_back(file.string());
            if (fs::exists(file) || !wanted)
                continue;
            std::fprintf(stderr, "writing %s ...\n", file.c_str());
            TCase write = MakeCase("clip", {writer, "--clip", file.string(), "pattern=grain",
                                            "vcodec=mpeg4", "duration=60"});
            write.Argv.insert(write.Argv.end(), keys.begin(), keys.end());
            if (!RunOnce(write, logs / "clip.log").Ok) {
                std::fprintf(stderr, "run-bench: cannot write %s, see %s\n", file.c_str(),
                             (logs / "clip.log").c_str());
                return 1;
            }
        }
        // The fitted conversion writes an ISO image. FramesOf(hq, 2) uses the 60 s default for its
        // two files.
        TCase fitted = MakeCase(fittedName,
                                {cli, "convert", "-p", "pal-hq", "--fit", "--disc", "66M", "--iso",
                                 fitImage.string(), "--overwrite"},
                                FramesOf(hq, 2), 2 * ClipSeconds);
        fitted.Argv.insert(fitted.Argv.end(), files.begin(), files.end());
        // Removing the image before each run makes every run build it anew, and the report at the
        // end reads the size of the last one.
        fitted.Prepare = [fitImage] {
            fs::remove(fitImage);
            return std::string();
        };
        const fs::path folder = work / "fit-one-pass";
        // The same two files converted once with the pal-std preset into their own folder, emptied
        // before each run.
        TCase onePass = MakeCase(
            onePassName, {cli, "convert", "-p", "pal-std", "-o", folder.string(), "--overwrite"},
            FramesOf(hq, 2), 2 * ClipSeconds);
        onePass.Argv.insert(onePass.Argv.end(), files.begin(), files.end());
        onePass.Prepare = [folder] {
            fs::remove_all(folder);
            return std::string();
        };
        cases.push_back(std::move(fitted));
        cases.push_back(std::move(onePass));
    }

    // Load averages are read before the first round and again after the last.
    const std::string loadBefore = LoadAverage();
    // Every case once per round: a change of the machine's load meets all cases alike.
    for (int round = 0; round < runs; ++round) {
        for (size_t i = 0; i < cases.size(); ++i) {
            TCase& c = cases[i];
            // A case skipped in an earlier round, or filtered out by --only, is passed over.
            // Prepare runs before every run and its answer replaces Skip.
            if (!c.Skip.empty() || (!only.empty() && c.Name.find(only) == std::string::npos))
                continue;
            if (c.Prepare)
                c.Skip = c.Prepare();
            if (!c.Skip.empty())
                continue;
            // Logs are named by case index and overwritten each round, so the log left behind is
            // from the last run.
            const fs::path log = logs / (std::to_string(i) + ".log");
            std::fprintf(stderr, "[%d/%d] %s ... ", round + 1, runs, c.Name.c_str());
            c.Runs.push_back(RunOnce(c, log));
            const TRun& r = c.Runs.back();
            if (r.Ok)
                std::fprintf(stderr, "%.1f s\n", r.Wall);
            else
                std::fprintf(stderr, "FAILED, see %s\n", log.c_str());
        }
    }

    char date[64];
    const std::time_t now = std::time(nullptr);
    // Local time to the minute. localtime returns a shared static buffer, which is used at once.
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M", std::localtime(&now));
    // The CPU model comes from the first "model name" line of /proc/cpuinfo.
    std::printf(
        "%s, %d cores (%s), %d run%s per case, median; load average before %s, after %s\n\n", date,
        cores, FirstLine("/proc/cpuinfo", "model name").c_str(), runs, runs == 1 ? "" : "s",
        loadBefore.c_str(), LoadAverage().c_str());
    std::printf("| case | wall s | CPU s | CPU %% | fps | × real time | peak MB | ÷ floor CPU | ÷ "
                "floor wall | stream vs floor's | PSNR-Y dB | SSIM-Y | video MB |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|---|---:|---:|---:|\n");
    // Cases that never ran, all filtered by --only, print no row at all; skipped cases print their
    // reason.
    for (size_t i = 0; i < cases.size(); ++i) {
        const TCase& c = cases[i];
        if (!c.Skip.empty()) {
            std::printf("| %s | skipped: %s | | | | | | | | | | | |\n", c.Name.c_str(),
                        c.Skip.c_str());
            continue;
        }
        if (c.Runs.empty())
            continue;
        const TFigures f = Figures(c);
        if (!f.Ok) {
            std::printf("| %s | failed | | | | | | | | | | | |\n", c.Name.c_str());
            continue;
        }
        std::string psnr, ssim, videoMb;
        // Quality is measured now, after all rounds, on the output the last run left.
        if (!c.QualitySource.empty()) {
            const TQuality q = MeasureQuality(quality, c.Output, c.QualitySource,
                                              logs / (std::to_string(i) + "-quality.log"));
            if (q.Ok) {
                psnr = Fixed(q.PsnrY, 2);
                ssim = Fixed(q.SsimY, 4);
                videoMb = Fixed(q.VideoMb, 2);
            } else {
                psnr = "failed";
            }
        }
        std::string cpuRatio, wallRatio, same;
        // The floor columns need the floor case to have succeeded with non-zero CPU and wall time.
        // "same" compares the two output files byte for byte.
        if (c.Floor >= 0) {
            const TCase& floorCase = cases[static_cast<size_t>(c.Floor)];
            const TFigures g = Figures(floorCase);
            if (g.Ok && g.Cpu > 0 && g.Wall > 0) {
                cpuRatio = Fixed(f.Cpu / g.Cpu, 2);
                wallRatio = Fixed(f.Wall / g.Wall, 2);
                same = ReadFile(c.Output) == ReadFile(floorCase.Output) ? "same" : "differs";
            }
        }
        // Times under a second get two decimals, so short start-up cases do not print as 0.0.
        const int digits = f.Wall < 1 ? 2 : 1;
        // A CPU % above 100 means several cores were busy: 12 CPU s over 4 wall s prints 300. fps
        // and × real time print only for cases given media seconds; 60 s of output made in 20 s
        // shows 3.0.
        const bool media = c.MediaSeconds > 0;
        std::printf("| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n",
                    c.Name.c_str(), Fixed(f.Wall, digits).c_str(), Fixed(f.Cpu, digits).c_str(),
                    Fixed(100 * f.Cpu / f.Wall, 0).c_str(),
                    media ? Fixed(f.Frames / f.Wall, 0).c_str() : "",
                    media ? Fixed(c.MediaSeconds / f.Wall, 1).c_str() : "",
                    Fixed(f.PeakMb, 0).c_str(), cpuRatio.c_str(), wallRatio.c_str(), same.c_str(),
                    psnr.c_str(), ssim.c_str(), videoMb.c_str());
    }

    // The speed-ups that threads and jobs give, where both sides ran.
    auto find = [&cases](const std::string& AName) -> const TCase* {
        // Takes the first case of exactly that name that is not skipped, so the names built below
        // must match those above character for character.
        for (const TCase& c : cases)
            if (c.Name == AName && c.Skip.empty())
                return &c;
        return nullptr;
    };
    // Prints slow wall time over fast wall time when both cases exist and succeeded: 30 s against
    // 12 s prints 2.50×. If either side is missing, nothing is printed.
    auto speedUp = [&](const std::string& ASlow, const std::string& AFast) {
        const TCase* slow = find(ASlow);
        const TCase* fast = find(AFast);
        if (!slow || !fast)
            return;
        const TFigures s = Figures(*slow), f = Figures(*fast);
        if (s.Ok && f.Ok && f.Wall > 0)
            std::printf("- %s vs %s: %s× as fast\n", AFast.c_str(), ASlow.c_str(),
                        Fixed(s.Wall / f.Wall, 2).c_str());
    };
    std::printf("\n");
    // Threads 1 against threads 0 for every easy engine and floor case.
    for (const char* kind : {"engine", "floor"})
        for (const TClip& clip : Clips())
            for (int presetIndex : {PalHighQuality, NtscLongPlay}) {
                const std::string base = std::string(kind) + " " + clip.Name + " " +
                                         qm::DvdPresets()[presetIndex].ShortName + " threads ";
                speedUp(base + "1", base + "0");
            }
    // The conventional loop is the slow side and the engine with threads 0 the fast one. On one
    // core no conventional case exists, so find returns null and nothing is printed.
    for (const TClip& clip : Clips())
        for (int presetIndex : {PalHighQuality, NtscLongPlay}) {
            const char* preset = qm::DvdPresets()[presetIndex].ShortName;
            speedUp(ConventionalName(clip.Name, preset, cores),
                    std::string("engine ") + clip.Name + " " + preset + " threads 0");
        }
    for (const TClip& clip : HardClips()) {
        const char* preset = qm::DvdPresets()[PalStandardQuality].ShortName;
        speedUp(ConventionalName(clip.Name, preset, cores),
                std::string("engine ") + clip.Name + " " + preset + " threads 0");
    }
    // Only prints when this build's convert has --jobs, since the skipped case is not found.
    speedUp("batch pal-hq threads 1", "batch pal-hq threads 1 jobs 2");
    // The image may be left from an earlier invocation when the fitted case did not run this time,
    // because only its Prepare removes the image. The share is of 66e6 bytes: a 64,350,000-byte
    // image prints 97.50 %.
    if (fs::exists(fitImage)) {
        const TCase* fitted = find("fit: grain 2 x 60 s, pal-hq --fit --disc 66M --iso");
        const TCase* onePass = find("fit: grain 2 x 60 s, pal-std one pass");
        std::printf("- fit: the image takes %s of the 66 MB disc (%lld bytes)",
                    (Fixed(100 * double(fs::file_size(fitImage)) / FitDiscBytes, 2) + " %").c_str(),
                    static_cast<long long>(fs::file_size(fitImage)));
        // The time and CPU ratios need both fit cases found and successful.
        if (fitted && onePass && Figures(*fitted).Ok && Figures(*onePass).Ok)
            std::printf("; the fitted batch takes %s× the one-pass batch's time and %s× its CPU",
                        Fixed(Figures(*fitted).Wall / Figures(*onePass).Wall, 2).c_str(),
                        Fixed(Figures(*fitted).Cpu / Figures(*onePass).Cpu, 2).c_str());
        std::printf("\n");
    }
    return 0;
}
