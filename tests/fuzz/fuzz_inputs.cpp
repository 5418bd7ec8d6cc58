// fuzz-inputs: damaged copies of the fixture clips through the probe and the whole batch.
//
//   fuzz-inputs [--count N] [--seconds S] [--seed N] [--max-memory MB] [--keep DIR] [--work DIR]
//   FILE... fuzz-inputs --replay DIR|FILE... [--keep DIR] [--work DIR] fuzz-inputs --minimise FILE
//   [--seconds S] [--keep DIR] [--work DIR]
//
// Each input is a copy of one FILE with a few mutations (bytes flipped, runs overwritten with
// noise or with the extreme values a header field can take, cut short, a piece cut out or
// doubled; times that jump forward or back from a point on, in transport streams, Matroska
// clusters and FLV tags; lengths, scales and frame rates that headers claim far from the
// data). It goes through "quillmoor-cli probe", then through "quillmoor-cli convert" together
// with a good clip. What counts as a finding: a program that ends on a signal, a sanitizer
// report, a run past its time, an exit status other than 0 or 1, no disc although the good
// clip can always go onto one, a working folder left in the output folder, a batch whose peak
// memory passes --max-memory (MB, default 300; 0 leaves it unwatched), or one that takes more
// than five times the processor time of the same batch with the unchanged file, and ten
// seconds more (the work a file makes must follow its bytes, not what its times say). The
// findings are copied into --keep (default: the work folder) under a name that says what
// happened. --replay runs files as they are (a committed corpus, say); --minimise cuts a
// finding down to the smallest piece that still shows the same finding.
//
// Exit status 0 no finding, 1 findings, 2 bad arguments, 77 dvdauthor is not installed.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "Fixtures.h"
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;

namespace {

using TBytes = std::string;
using TClock = std::chrono::steady_clock;

constexpr int ProbeSeconds = 60;
constexpr int ConvertSeconds = 300;
constexpr int SanitizerExit = 86;

struct TSettings {
    int Count = 20;
    int MaxMemoryMb = 300;
    double Seconds = 600;
    unsigned Seed = 1;
    std::string Keep, Work;
    std::string Mode = "fuzz"; // fuzz, replay, minimise
    std::vector<std::string> Files;
};

TBytes ReadFile(const std::string& APath) {
    std::ifstream in(APath, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const std::string& APath, const TBytes& AData) {
    std::ofstream(APath, std::ios::binary | std::ios::trunc) << AData;
}

std::string ProgramFolder() {
    std::error_code ec;
    return fs::read_symlink("/proc/self/exe", ec).parent_path().string();
}

struct TRun {
    int Status = -1; // the exit status; 128 + the signal when it ended on one
    std::string Output;
    double PeakMb = 0;     // the largest resident memory of the program or its children
    double CpuSeconds = 0; // user and system time of them all
};

// Runs AArgs (no shell) under "timeout", the output of both streams collected.
TRun Run(const std::vector<std::string>& AArgs, int ASeconds, const std::string& AOutputFile) {
    std::vector<std::string> args = {"timeout", "-s", "KILL", std::to_string(ASeconds)};
    args.insert(args.end(), AArgs.begin(), AArgs.end());
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, AOutputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    TRun run;
    const int spawned = posix_spawnp(&pid, "timeout", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return run;
    int status = 0;
    struct rusage usage {};
    // The usage of "timeout" covers the program it waited for.
    if (::wait4(pid, &status, 0, &usage) == pid) {
        run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        run.PeakMb = static_cast<double>(usage.ru_maxrss) / 1024.0;
        run.CpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    }
    run.Output = ReadFile(AOutputFile);
    return run;
}

// What went wrong with one program's run; "" when nothing did.
std::string Verdict(const std::string& AWhat, const TRun& ARun) {
    if (ARun.Status == 137)
        return AWhat + "-timeout";
    if (ARun.Status == SanitizerExit)
        return AWhat + "-sanitizer";
    if (ARun.Status >= 128)
        return AWhat + "-signal-" + std::to_string(ARun.Status - 128);
    if (ARun.Status != 0 && ARun.Status != 1)
        return AWhat + "-exit-" + std::to_string(ARun.Status);
    return {};
}

// What the runs cost: the figures a fuzzing run reports.
struct TCosts {
    int Runs = 0;
    double PeakMb = 0, CpuSeconds = 0, WorstRatio = 0, WorstSecondsPerMb = 0;
    void Add(const TRun& ARun, double ABaseline, double AInputMb) {
        ++Runs;
        PeakMb = std::max(PeakMb, ARun.PeakMb);
        CpuSeconds += ARun.CpuSeconds;
        if (ABaseline > 0)
            WorstRatio = std::max(WorstRatio, ARun.CpuSeconds / ABaseline);
        if (AInputMb > 0)
            WorstSecondsPerMb = std::max(WorstSecondsPerMb, ARun.CpuSeconds / AInputMb);
    }
    void Print() const {
        std::printf("batches: %d, peak memory %.0f MB, processor time %.1f s (%.2f s a batch), at "
                    "most %.1f times "
                    "that of the unchanged file, at most %.1f s per MB of input\n",
                    Runs, PeakMb, CpuSeconds, Runs ? CpuSeconds / Runs : 0.0, WorstRatio,
                    WorstSecondsPerMb);
    }
};

class TChecker {
public:
    TChecker(std::string AWork, int AMaxMemoryMb)
        : FWork(std::move(AWork)), FCli(ProgramFolder() + "/quillmoor-cli"),
          FGood(qm::fixtures::FixturePath("mp4_no_audio.mp4")), FMaxMemoryMb(AMaxMemoryMb) {
        // A sanitizer's report is a finding of its own, not an ordinary failure.
        ::setenv("ASAN_OPTIONS", ("exitcode=" + std::to_string(SanitizerExit)).c_str(), 1);
        ::setenv("UBSAN_OPTIONS",
                 ("halt_on_error=1:exitcode=" + std::to_string(SanitizerExit)).c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (FWork + "/config").c_str(), 1);
    }

    // The processor time of the batch with AFile as it is: what its mutations are held to.
    void Measure(const std::string& AFile) {
        if (FBaseline.count(AFile))
            return;
        const std::string input = FWork + "/baseline" + fs::path(AFile).extension().string();
        std::error_code ec;
        fs::copy_file(AFile, input, fs::copy_options::overwrite_existing, ec);
        const TRun run = Convert(input);
        FBaseline[AFile] = run.CpuSeconds;
        fs::remove(input, ec);
    }

    // The finding for the input file AInput (named as the batch sees it), made from AFrom
    // ("" when there is nothing to hold its costs to); "" when none.
    std::string Check(const std::string& AInput, std::string& AOutput,
                      const std::string& AFrom = {}) {
        const std::string log = FWork + "/run.log";
        const TRun probe = Run({FCli, "probe", AInput}, ProbeSeconds, log);
        AOutput = probe.Output;
        if (std::string v = Verdict("probe", probe); !v.empty())
            return v;
        const TRun convert = Convert(AInput);
        AOutput += convert.Output;
        const auto baseline = FBaseline.find(AFrom);
        std::error_code ec;
        const double inputMb = static_cast<double>(fs::file_size(AInput, ec)) / 1048576.0;
        Costs.Add(convert, baseline != FBaseline.end() ? baseline->second : 0, ec ? 0 : inputMb);
        if (std::string v = Verdict("convert", convert); !v.empty())
            return v;
        if (FMaxMemoryMb > 0 && convert.PeakMb > FMaxMemoryMb)
            return "convert-memory";
        if (baseline != FBaseline.end() && convert.CpuSeconds > 5 * baseline->second + 10)
            return "convert-slow";
        const std::string out = FWork + "/out";
        for (const auto& e : fs::directory_iterator(out, ec))
            if (e.path().filename().string().rfind(".quillmoor-", 0) == 0)
                return "convert-left-working-folder";
        if (convert.Output.find("DVD folder: ") == std::string::npos)
            return "convert-no-disc";
        return {};
    }

    TCosts Costs;

private:
    TRun Convert(const std::string& AInput) {
        const std::string out = FWork + "/out";
        std::error_code ec;
        fs::remove_all(out, ec);
        return Run({FCli, "convert", "-p", "pal-lp", "-o", out, FGood, AInput}, ConvertSeconds,
                   FWork + "/run.log");
    }

    std::string FWork, FCli, FGood;
    int FMaxMemoryMb;
    std::map<std::string, double> FBaseline; // processor seconds of the batch, by unchanged file
};

// ---- times and claims ------------------------------------------------------------------

uint64_t BigEndian(const TBytes& AData, size_t AAt, int AWidth) {
    uint64_t v = 0;
    for (int i = 0; i < AWidth; ++i)
        v = v << 8 | static_cast<uint8_t>(AData[AAt + i]);
    return v;
}

void PutBigEndian(TBytes& AData, size_t AAt, int AWidth, uint64_t AValue) {
    for (int i = AWidth - 1; i >= 0; --i, AValue >>= 8)
        AData[AAt + i] = static_cast<char>(AValue & 0xff);
}

// A transport stream's PES times (90 kHz, 33 bits, in five bytes with marker bits) moved by
// ADelta seconds from packet AFrom on.
bool ShiftTransportTimes(TBytes& AData, double ADelta, size_t AFrom) {
    if (AData.size() < 2 * 188 || AData[0] != 0x47 || AData[188] != 0x47)
        return false;
    const int64_t delta = std::llround(ADelta * 90000);
    for (size_t p = AFrom * 188; p + 188 <= AData.size(); p += 188) {
        if (AData[p] != 0x47 || !(AData[p + 1] & 0x40))
            continue;
        const int control = (static_cast<uint8_t>(AData[p + 3]) >> 4) & 3;
        const size_t pes = p + 4 + ((control & 2) ? 1 + static_cast<uint8_t>(AData[p + 4]) : 0);
        if (pes + 19 > p + 188 || BigEndian(AData, pes, 3) != 1)
            continue;
        const int flags = static_cast<uint8_t>(AData[pes + 7]) >> 6;
        for (int t = 0; t < (flags == 3 ? 2 : flags == 2 ? 1 : 0); ++t) {
            const size_t at = pes + 9 + 5 * t;
            const uint64_t b = BigEndian(AData, at, 5);
            uint64_t v = ((b >> 33) & 7) << 30 | ((b >> 17) & 0x7fff) << 15 | ((b >> 1) & 0x7fff);
            v = static_cast<uint64_t>(static_cast<int64_t>(v) + delta) & ((uint64_t(1) << 33) - 1);
            const uint64_t coded = (b & (uint64_t(0xf0) << 32)) | ((v >> 30) & 7) << 33 |
                                   1ull << 32 | ((v >> 15) & 0x7fff) << 17 | 1ull << 16 |
                                   (v & 0x7fff) << 1 | 1;
            PutBigEndian(AData, at, 5, coded);
        }
    }
    return true;
}

// Matroska's cluster time codes (milliseconds at the usual scale) moved by ADelta seconds
// from cluster AFrom on.
bool ShiftMatroskaTimes(TBytes& AData, double ADelta, size_t AFrom) {
    const std::string cluster("\x1f\x43\xb6\x75", 4);
    size_t found = 0;
    for (size_t p = AData.find(cluster); p != std::string::npos; p = AData.find(cluster, p + 4)) {
        size_t at = p + 4;
        const int sizeLength =
            at < AData.size() ? __builtin_clz(static_cast<uint8_t>(AData[at]) | 1u) - 23 : 9;
        at += static_cast<size_t>(sizeLength);
        if (sizeLength > 8 || at + 2 > AData.size() || static_cast<uint8_t>(AData[at]) != 0xe7)
            continue;
        const int width = static_cast<uint8_t>(AData[at + 1]) - 0x80;
        if (width < 1 || width > 8 || at + 2 + static_cast<size_t>(width) > AData.size() ||
            found++ < AFrom)
            continue;
        const int64_t time =
            static_cast<int64_t>(BigEndian(AData, at + 2, width)) + std::llround(ADelta * 1000);
        PutBigEndian(AData, at + 2, width, static_cast<uint64_t>(std::max<int64_t>(time, 0)));
    }
    return found > 0;
}

// FLV's tag times (milliseconds, 24 bits and 8 more) moved by ADelta seconds from tag AFrom on.
bool ShiftFlvTimes(TBytes& AData, double ADelta, size_t AFrom) {
    if (AData.compare(0, 3, "FLV") != 0 || AData.size() < 13)
        return false;
    size_t tag = 0;
    for (size_t p = BigEndian(AData, 5, 4) + 4; p + 11 <= AData.size(); ++tag) {
        const int type = AData[p] & 0x1f;
        if (type != 8 && type != 9 && type != 18)
            break;
        if (tag >= AFrom) {
            const uint64_t time = BigEndian(AData, p + 4, 3) | BigEndian(AData, p + 7, 1) << 24;
            const int64_t moved =
                std::max<int64_t>(static_cast<int64_t>(time) + std::llround(ADelta * 1000), 0);
            PutBigEndian(AData, p + 4, 3, static_cast<uint64_t>(moved) & 0xffffff);
            PutBigEndian(AData, p + 7, 1, (static_cast<uint64_t>(moved) >> 24) & 0xff);
        }
        p += 11 + BigEndian(AData, p + 1, 3) + 4;
    }
    return tag > 0;
}

// A length, time scale or frame rate that a header claims, far from what the data holds:
// the field after one of the markers below multiplied or divided by a thousand, or at an
// extreme. False when the file has none of them.
bool ClaimFarFromData(TBytes& AData, std::mt19937& ARandom) {
    struct TClaim {
        std::string Marker;
        size_t Offset;
        int Width;
        bool Big;    // byte order
        bool Double; // an IEEE double (FLV's metadata, Matroska's duration)
    };
    static const TClaim claims[] = {
        {"mvhd", 16, 4, true, false},
        {"mvhd", 20, 4, true, false},
        {"mdhd", 16, 4, true, false},
        {"mdhd", 20, 4, true, false},
        {"stts", 16, 4, true, false}, // MP4: scale, length, a frame's time
        {"avih", 8, 4, false, false},
        {"strh", 28, 4, false, false},
        {"strh", 32, 4, false, false},
        {"strh", 40, 4, false, false}, // AVI: time a frame, scale, rate, length
        {std::string("\x44\x89\x88", 3), 3, 8, true, true},      // Matroska's duration
        {std::string("\x2a\xd7\xb1\x83", 4), 4, 3, true, false}, // its time code scale
        {std::string("duration\0", 9), 1, 8, true, true},        // FLV
        {std::string("framerate\0", 10), 1, 8, true, true},
    };
    std::vector<std::pair<const TClaim*, size_t>> found;
    for (const auto& c : claims)
        for (size_t p = AData.find(c.Marker); p != std::string::npos;
             p = AData.find(c.Marker, p + 1))
            if (p + c.Offset + static_cast<size_t>(c.Width) <= AData.size())
                found.emplace_back(&c, p + c.Offset);
    if (found.empty())
        return false;
    const auto& [claim, at] =
        found[std::uniform_int_distribution<size_t>(0, found.size() - 1)(ARandom)];
    const int how = std::uniform_int_distribution<int>(0, 3)(ARandom);
    if (claim->Double) {
        uint64_t bits = BigEndian(AData, at, 8);
        double value = 0;
        std::memcpy(&value, &bits, sizeof value);
        value = how == 0 ? value * 1000 : how == 1 ? value / 1000 : how == 2 ? 4294967.295 : 1e12;
        std::memcpy(&bits, &value, sizeof value);
        PutBigEndian(AData, at, 8, bits);
        return true;
    }
    uint64_t value = 0;
    for (int i = 0; i < claim->Width; ++i)
        value |= static_cast<uint64_t>(
                     static_cast<uint8_t>(AData[at + (claim->Big ? claim->Width - 1 - i : i)]))
                 << (8 * i);
    const uint64_t top = (uint64_t(1) << (8 * claim->Width)) - 1;
    value = how == 0 ? std::min(value * 1000, top) : how == 1 ? value / 1000 : how == 2 ? top : 1;
    for (int i = 0; i < claim->Width; ++i)
        AData[at + (claim->Big ? claim->Width - 1 - i : i)] =
            static_cast<char>((value >> (8 * i)) & 0xff);
    return true;
}

// Times that jump from a point on: forward or back by seconds to days; false when AData's
// container has no times this finds.
bool JumpTimes(TBytes& AData, std::mt19937& ARandom) {
    static const double jumps[] = {-86400, -3600, -30, 30, 3600, 86400, 49 * 86400.0};
    const double delta =
        jumps[std::uniform_int_distribution<size_t>(0, std::size(jumps) - 1)(ARandom)];
    const size_t from = std::uniform_int_distribution<size_t>(1, 40)(ARandom);
    return ShiftTransportTimes(AData, delta, from) || ShiftMatroskaTimes(AData, delta, from / 8) ||
           ShiftFlvTimes(AData, delta, from);
}

// One to three mutations of AData.
TBytes Mutate(TBytes AData, std::mt19937& ARandom) {
    auto below = [&](size_t AN) {
        return AN ? std::uniform_int_distribution<size_t>(0, AN - 1)(ARandom) : 0;
    };
    const int count = 1 + static_cast<int>(below(3));
    for (int m = 0; m < count && AData.size() > 64; ++m) {
        const size_t at = below(AData.size());
        const size_t run = std::min<size_t>(1 + below(64), AData.size() - at);
        switch (below(9)) {
        case 0: // flip bits
            for (size_t i = 0, n = 1 + below(16); i < n; ++i)
                AData[below(AData.size())] ^= static_cast<char>(1 << below(8));
            break;
        case 1: // noise
            for (size_t i = 0; i < run; ++i)
                AData[at + i] = static_cast<char>(below(256));
            break;
        case 2: { // a header field at its extremes, near the start where the headers are
            static const char* const values[] = {"\x00\x00\x00\x00", "\xff\xff\xff\xff",
                                                 "\x7f\xff\xff\xff", "\x80\x00\x00\x00",
                                                 "\x00\x00\x00\x01"};
            const size_t field = below(std::min<size_t>(AData.size(), 4096) - 4);
            AData.replace(field, 4, values[below(5)], 4);
            break;
        }
        case 3: // cut short
            AData.resize(std::max<size_t>(64, at));
            break;
        case 4: // a piece cut out
            AData.erase(at, run * 16);
            break;
        case 5: // a piece twice
            AData.insert(at, AData.substr(at, run * 16));
            break;
        case 7: // times that jump, or else a claim far from the data
            if (!JumpTimes(AData, ARandom))
                ClaimFarFromData(AData, ARandom);
            break;
        case 8: // a length or a rate claimed far from the data
            if (!ClaimFarFromData(AData, ARandom))
                JumpTimes(AData, ARandom);
            break;
        default: // zeros
            AData.replace(at, run, run, '\0');
            break;
        }
    }
    return AData;
}

std::string Extension(const std::string& APath) {
    return fs::path(APath).extension().string();
}

// Keeps AInput's bytes in the keep folder under a name that says what happened.
void KeepFinding(const TSettings& ASettings, const std::string& AFinding, const TBytes& AData,
                 const std::string& AFrom, int AIndex) {
    const std::string name = ASettings.Keep + "/" + AFinding + "-" +
                             fs::path(AFrom).stem().string() + "-" + std::to_string(AIndex) +
                             Extension(AFrom);
    WriteFile(name, AData);
    std::printf("finding %s: kept as %s\n", AFinding.c_str(), name.c_str());
}

int Fuzz(const TSettings& ASettings, TChecker& AChecker) {
    std::mt19937 random(ASettings.Seed);
    const auto end = TClock::now() + std::chrono::duration<double>(ASettings.Seconds);
    int inputs = 0, findings = 0;
    for (int i = 0; i < ASettings.Count && TClock::now() < end; ++i) {
        const std::string& from = ASettings.Files[i % ASettings.Files.size()];
        const TBytes data = Mutate(ReadFile(from), random);
        const std::string input = ASettings.Work + "/input" + Extension(from);
        WriteFile(input, data);
        AChecker.Measure(from);
        std::string output;
        const std::string finding = AChecker.Check(input, output, from);
        ++inputs;
        std::printf("%d %s: %s\n", i, fs::path(from).filename().c_str(),
                    finding.empty() ? "ok" : finding.c_str());
        std::fflush(stdout);
        if (!finding.empty()) {
            ++findings;
            KeepFinding(ASettings, finding, data, from, i);
        }
    }
    std::printf("%d inputs (seed %u), %d findings\n", inputs, ASettings.Seed, findings);
    AChecker.Costs.Print();
    return findings ? 1 : 0;
}

int Replay(const TSettings& ASettings, TChecker& AChecker) {
    std::vector<std::string> files;
    for (const auto& f : ASettings.Files) {
        if (fs::is_directory(f)) {
            for (const auto& e : fs::directory_iterator(f))
                if (e.is_regular_file() && e.path().extension() != ".md")
                    files.push_back(e.path().string());
        } else {
            files.push_back(f);
        }
    }
    std::sort(files.begin(), files.end());
    int findings = 0;
    for (const auto& file : files) {
        // A copy, so that the batch's messages name a file of the work folder only.
        const std::string input = ASettings.Work + "/input" + Extension(file);
        fs::copy_file(file, input, fs::copy_options::overwrite_existing);
        std::string output;
        const std::string finding = AChecker.Check(input, output);
        std::printf("%s: %s\n", fs::path(file).filename().c_str(),
                    finding.empty() ? "ok" : finding.c_str());
        if (!finding.empty()) {
            ++findings;
            std::printf("%s\n", output.c_str());
        }
    }
    std::printf("%zu inputs, %d findings\n", files.size(), findings);
    AChecker.Costs.Print();
    return findings ? 1 : 0;
}

// Cuts pieces out of the file, halves first, while the same finding shows.
int Minimise(const TSettings& ASettings, TChecker& AChecker) {
    const std::string& from = ASettings.Files.front();
    TBytes data = ReadFile(from);
    const std::string input = ASettings.Work + "/input" + Extension(from);
    std::string output;
    WriteFile(input, data);
    const std::string finding = AChecker.Check(input, output);
    if (finding.empty()) {
        std::printf("%s shows no finding\n", from.c_str());
        return 1;
    }
    const auto end = TClock::now() + std::chrono::duration<double>(ASettings.Seconds);
    for (size_t piece = data.size() / 2; piece >= 16 && TClock::now() < end; piece /= 2) {
        for (size_t at = 0; at + piece <= data.size() && TClock::now() < end;) {
            TBytes smaller = data;
            smaller.erase(at, piece);
            WriteFile(input, smaller);
            if (AChecker.Check(input, output) == finding) {
                data = std::move(smaller);
                std::printf("%s: %zu bytes\n", finding.c_str(), data.size());
                std::fflush(stdout);
            } else {
                at += piece;
            }
        }
    }
    KeepFinding(ASettings, finding + "-minimised", data, from, 0);
    return 0;
}

bool ParseArguments(int argc, char** argv, TSettings& ASettings) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const char* v = nullptr;
        if (a == "--count" && (v = value()))
            ASettings.Count = std::atoi(v);
        else if (a == "--seconds" && (v = value()))
            ASettings.Seconds = std::strtod(v, nullptr);
        else if (a == "--max-memory" && (v = value()))
            ASettings.MaxMemoryMb = std::atoi(v);
        else if (a == "--seed" && (v = value()))
            ASettings.Seed = static_cast<unsigned>(std::strtoul(v, nullptr, 10));
        else if (a == "--keep" && (v = value()))
            ASettings.Keep = v;
        else if (a == "--work" && (v = value()))
            ASettings.Work = v;
        else if (a == "--replay")
            ASettings.Mode = "replay";
        else if (a == "--minimise")
            ASettings.Mode = "minimise";
        else if (a.rfind("--", 0) == 0)
            return false;
        else
            ASettings.Files.push_back(a);
    }
    return !ASettings.Files.empty() && ASettings.Count >= 0 && ASettings.Seconds > 0;
}

} // namespace

int main(int argc, char** argv) {
    TSettings settings;
    if (!ParseArguments(argc, argv, settings)) {
        std::fprintf(
            stderr, "usage: fuzz-inputs [--count N] [--seconds S] [--seed N] [--max-memory MB] "
                    "[--keep DIR] [--work DIR] FILE...\n"
                    "       fuzz-inputs --replay DIR|FILE... [--keep DIR] [--work DIR]\n"
                    "       fuzz-inputs --minimise FILE [--seconds S] [--keep DIR] [--work DIR]\n");
        return 2;
    }
    if (std::system("command -v dvdauthor >/dev/null 2>&1") != 0) {
        std::printf(
            "fuzz-inputs: dvdauthor is not installed (scripts/install-deps.sh installs it)\n");
        return 77;
    }
    std::error_code ec;
    bool ownWork = false;
    if (settings.Work.empty()) {
        std::string tmpl = (fs::temp_directory_path() / "fuzz-inputs-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) {
            std::perror("fuzz-inputs: work folder");
            return 2;
        }
        settings.Work = tmpl;
        ownWork = true;
    }
    fs::create_directories(settings.Work, ec);
    if (settings.Keep.empty())
        settings.Keep = settings.Work + "/findings";
    fs::create_directories(settings.Keep, ec);
    TChecker checker(settings.Work, settings.MaxMemoryMb);
    const int result = settings.Mode == "replay"     ? Replay(settings, checker)
                       : settings.Mode == "minimise" ? Minimise(settings, checker)
                                                     : Fuzz(settings, checker);
    // A work folder of our own goes unless it holds findings.
    if (ownWork && fs::is_empty(settings.Keep, ec))
        fs::remove_all(settings.Work, ec);
    return result;
}
