// A fitted disc: a cheap first pass over parts of every title measures what each needs for a
// quality, then each title is converted once at its share of the disc, the easiest first so
// that what it leaves goes to the others; the real total is checked and corrected at the end.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <numeric>
#include <sstream>
#include <thread>

#include "Core/DvdBatch.h"
#include "Core/FirstPass.h"
#include "Platform/FileUtils.h"
#include "Platform/Numbers.h"

namespace qm {

namespace {

// What a title's first pass costs against its conversion, for the bar and its time left: a
// quarter of its pictures on every processor, without the sound (bench/README.md).
constexpr double FirstPassCost = 0.3;
// Parts of a first pass in one run of the converter: each part opens its file.
constexpr size_t PartsPerRun = 8;
// A title that took less than this share of what its rate allows left the rest unused: it
// is at the most its pictures can use.
constexpr double UnusedRate = 0.9;

std::string ReadText(const std::string& APath) {
    std::ifstream in(APath, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// "25", "29.97", "24000/1001": pictures a second; 0 when unreadable.
double PicturesPerSecond(const std::string& ARate) {
    const size_t slash = ARate.find('/');
    double num = 0, den = 1;
    if (!ParseDecimal(ARate.substr(0, slash), num) ||
        (slash != std::string::npos && !ParseDecimal(ARate.substr(slash + 1), den)) || !(den > 0))
        return 0;
    return num / den;
}

} // namespace

void TDvdBatch::MeasureTitle(int AIndex, double ADiscAspect, const TProgressShare& AShare) {
    const rInputStreamInfo& item = (*FItems)[static_cast<size_t>(AIndex)];
    const std::vector<TPassPart> parts = FirstPassParts(item.ConvertedLengthMs());
    int64_t sampled = 0;
    for (const TPassPart& p : parts)
        sampled += p.LengthMs;
    const int32_t sideBySide = static_cast<int32_t>(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
    std::string log;
    int64_t done = 0;
    FFit.FirstPass = true;
    FFit.SideBySide = sideBySide > 1 && parts.size() > 1;
    for (size_t from = 0; from < parts.size() && !FStopped; from += PartsPerRun) {
        PrepareRun();
        std::vector<std::string> names;
        for (size_t k = from; k < std::min(parts.size(), from + PartsPerRun); ++k) {
            rInputStreamInfo part = item;
            part.TrimStart = item.TrimStart + parts[k].StartMs;
            part.TrimLength = static_cast<int32_t>(parts[k].LengthMs);
            FFit.Log = FWorkFolder + "first-pass-" + std::to_string(AIndex) + "-" + std::to_string(k);
            const double at = static_cast<double>(done) / static_cast<double>(sampled);
            const double weight = static_cast<double>(parts[k].LengthMs) / static_cast<double>(sampled);
            done += parts[k].LengthMs;
            names.push_back(FFit.Log);
            // On the bar's scale of RunFile: 0 to 80 for the conversions.
            const double scale = ConversionSpan() / 80;
            AddConversionTask(part, AIndex, FFit.Log + ".mpg", ADiscAspect,
                              {(AShare.Offset + AShare.Weight * at) * scale, AShare.Weight * weight * scale});
        }
        FCurrentFile = AIndex;
        RunTasks(sideBySide);
        // A part that failed counts with the pictures its log holds.
        for (const std::string& name : names) {
            log += ReadText(name + "-0.log");
            std::remove((name + "-0.log").c_str());
            std::remove((name + ".mpg").c_str());
        }
    }
    FFit.FirstPass = false;
    FFit.SideBySide = false;
    FFit.Log.clear();
    FFit.Complexity[static_cast<size_t>(AIndex)] = ReadPassStatistics(log, PicturesPerSecond(RatePlan(item).FrameRate));
}

int64_t TDvdBatch::NextFittedRate(size_t AIndex) const {
    // What the titles made so far took against what their rates alone would: the
    // multiplex's share measured on this disc's own streams, its navigation packs apart
    // (they weigh most on the titles of least rate). Those made take their bytes off the
    // budget; a title that failed gives its share back to the others.
    int64_t made = 0;
    double nominal = 0, navigation = 0, restNavigation = 0;
    std::vector<TPlanTitle> rest;
    std::vector<TTitleComplexity> complexity;
    size_t at = 0;
    for (size_t j = 0; j < FFit.Titles.size(); ++j) {
        const double navigationBytes = static_cast<double>(NavigationBytesPerSecond * FFit.Titles[j].LengthMs) / 1000;
        if (FFit.Made[j]) {
            if (FFit.Bytes[j] <= 0)
                continue;
            TPlanTitle t = FFit.Titles[j];
            t.VideoRate = FFit.Rates[j];
            made += FFit.Bytes[j];
            nominal += static_cast<double>(TitleBytes(t, 0));
            navigation += navigationBytes;
            continue;
        }
        if (j == AIndex)
            at = rest.size();
        rest.push_back(FFit.Titles[j]);
        complexity.push_back(FFit.Complexity[j]);
        restNavigation += navigationBytes;
    }
    // Before any title is made, the planned share (which counts the navigation packs).
    if (nominal <= 0)
        restNavigation = 0;
    const double overhead = nominal > 0 ? std::clamp((static_cast<double>(made) - navigation) / nominal - 1, 0.0, 0.25)
                                        : MuxOverhead;
    const auto budget = static_cast<int64_t>(FitAim * static_cast<double>(FFit.Budget) - restNavigation) - made;
    const TComplexityFit fit = FitByComplexity(rest, complexity, std::max<int64_t>(0, budget), overhead);
    return std::max<int64_t>(at < fit.VideoRates.size() ? fit.VideoRates[at] : 0, HalfSizeMinRate / 2);
}

bool TDvdBatch::ConvertAtRate(int AIndex, int64_t ARate, double ADiscAspect, const TProgressShare& AShare,
                              std::string& AError) {
    FFit.Rate = ARate;
    std::remove(StreamName(AIndex).c_str());
    const bool ok = RunFile(AIndex, ADiscAspect, AShare, AError);
    FFit.Rate = 0;
    const auto index = static_cast<size_t>(AIndex);
    FFit.Rates[index] = ARate;
    FFit.Bytes[index] = ok ? std::max<int64_t>(0, FileSize(StreamName(AIndex))) : 0;
    return ok;
}

void TDvdBatch::ConvertFitted(double ADiscAspect, std::vector<std::pair<bool, std::string>>& AOutcomes) {
    const auto& items = *FItems;
    std::vector<size_t> titles;
    double length = 0;
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i].HasVideo()) {
            titles.push_back(i);
            length += static_cast<double>(std::max<int64_t>(FFit.Titles[i].LengthMs, 1));
        }
    // The bar (0 to 80): every title's first pass, then the conversions, each by its length.
    const double span = 80;
    const double firstSpan = span * FirstPassCost / (1 + FirstPassCost);
    auto share = [&](size_t AFile, double AOffset, double ASpan) {
        return TProgressShare{AOffset, ASpan * static_cast<double>(std::max<int64_t>(FFit.Titles[AFile].LengthMs, 1)) / length};
    };
    double offset = 0;
    for (const size_t i : titles) {
        if (FStopped)
            return;
        if (OnFileStart)
            OnFileStart(static_cast<int>(i), items[i]);
        const TProgressShare s = share(i, offset, firstSpan);
        MeasureTitle(static_cast<int>(i), ADiscAspect, s);
        offset += s.Weight;
    }
    // The easiest pictures first (fewest bits for their area and length at the first pass's
    // quantiser): they are the likeliest to leave part of their rate unused.
    auto density = [this](size_t AFile) {
        const TPlanTitle& t = FFit.Titles[AFile];
        const TTitleComplexity& c = FFit.Complexity[AFile];
        return c.Known() && t.Pixels > 0 ? ComplexityRate(c, FirstPassQuantiser) / static_cast<double>(t.Pixels) : 1e9;
    };
    std::stable_sort(titles.begin(), titles.end(), [&](size_t a, size_t b) { return density(a) < density(b); });
    for (const size_t i : titles) {
        if (FStopped)
            return;
        const int index = static_cast<int>(i);
        const TProgressShare s = share(i, offset, span - firstSpan);
        offset += s.Weight;
        std::string error;
        const bool ok = ConvertAtRate(index, NextFittedRate(i), ADiscAspect, s, error);
        FFit.Made[i] = true;
        if (FStopped)
            return;
        AOutcomes[i] = {ok, error};
    }
}

std::vector<TMadeTitle> TDvdBatch::MadeTitles() const {
    std::vector<TMadeTitle> made;
    for (size_t i = 0; i < FFit.Titles.size(); ++i) {
        TMadeTitle t;
        t.Plan = FFit.Titles[i];
        t.Plan.VideoRate = FFit.Rates[i];
        t.Bytes = FFit.Bytes[i];
        t.AtMost = t.Plan.VideoRate >= VideoRateCap(t.Plan) ||
                   static_cast<double>(t.Bytes) < UnusedRate * static_cast<double>(TitleBytes(t.Plan));
        made.push_back(t);
    }
    return made;
}

bool TDvdBatch::RemakeTitle(const TRemake& ARemake, double ADiscAspect, TBatchResult& AResult) {
    const auto index = static_cast<size_t>(ARemake.Title);
    const std::string stream = StreamName(ARemake.Title), kept = FWorkFolder + "kept.mpg";
    const std::string& file = (*FItems)[index].FileName;
    const int64_t oldRate = FFit.Rates[index], oldBytes = FFit.Bytes[index];
    const bool over = std::accumulate(FFit.Bytes.begin(), FFit.Bytes.end(), int64_t{0}) > FFit.Budget;
    // The title as made stays until the new one is known to be better.
    if (std::rename(stream.c_str(), kept.c_str()) != 0) {
        AResult.Error = "Cannot keep " + stream + " while " + file + " is converted once more to fit the disc.";
        return false;
    }
    std::string error;
    const bool ok = ConvertAtRate(ARemake.Title, ARemake.Rate, ADiscAspect, {80, 0}, error);
    const bool better = ok && (over || std::accumulate(FFit.Bytes.begin(), FFit.Bytes.end(), int64_t{0}) <= FFit.Budget);
    if (better) {
        std::remove(kept.c_str());
        return true;
    }
    std::rename(kept.c_str(), stream.c_str());
    FFit.Rates[index] = oldRate;
    FFit.Bytes[index] = oldBytes;
    if (over && !FStopped)
        AResult.Error = "Converting " + file + " once more to fit the disc failed: " + error;
    return !over;
}

bool TDvdBatch::KeepWithinDisc(double ADiscAspect, TBatchResult& AResult) {
    auto total = [this] { return std::accumulate(FFit.Bytes.begin(), FFit.Bytes.end(), int64_t{0}); };
    // At most twice: a title made once more can still land on the wrong side.
    for (int round = 0; round < 2 && !FStopped; ++round) {
        const TRemake remake = PlanRemake(MadeTitles(), FFit.Budget);
        if (remake.Title < 0 || !RemakeTitle(remake, ADiscAspect, AResult))
            break;
    }
    if (FStopped || !AResult.Error.empty())
        return false;
    if (total() > FFit.Budget) {
        AResult.Error = "The titles came out at " + DiscSizeText(total()) + ", more than the " +
                        DiscSizeText(FFit.Budget) + " the disc has for them, also after converting a title"
                        " once more at a lower rate.";
        return false;
    }
    const std::vector<TMadeTitle> made = MadeTitles();
    const double fill = static_cast<double>(total()) / static_cast<double>(std::max<int64_t>(FFit.Budget, 1));
    if (fill < FitFloor &&
        std::all_of(made.begin(), made.end(), [](const TMadeTitle& t) { return t.Bytes <= 0 || t.AtMost; }))
        AResult.Notes.push_back(FormatC("The titles fill only %.0f %% of the disc: each is at the highest rate a DVD "
                                        "player takes (%.1f Mbit/s) or at the finest quality its pictures can use.",
                                        fill * 100, static_cast<double>(MaxVideoRate) / 1e6));
    return true;
}

} // namespace qm
