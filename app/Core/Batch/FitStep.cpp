#include "Core/Batch/FitStep.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <numeric>
#include <sstream>
#include <thread>

#include "Core/Plan/FirstPass.h"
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

TFitStep::TFitStep(TBatchContext& AContext, TConvertStep& AConvert)
    : FContext(AContext), FConvert(AConvert) {}

void TFitStep::Begin(const TFitPicture& AChosen, int64_t ABudget) {
    const size_t count = AChosen.Titles.size();
    FActive = true;
    FTitles = AChosen.Titles;
    FBudget = ABudget;
    FComplexity.assign(count, {});
    FRates.assign(count, 0);
    FBytes.assign(count, 0);
    FMade.assign(count, false);
}

void TFitStep::End() {
    FActive = false;
    FBudget = 0;
    FTitles.clear();
    FComplexity.clear();
    FRates.clear();
    FBytes.clear();
    FMade.clear();
}

int64_t TFitStep::TotalBytes() const {
    return std::accumulate(FBytes.begin(), FBytes.end(), int64_t{0});
}

void TFitStep::MeasureTitle(int AIndex, const TProgressShare& AShare) {
    const rInputStreamInfo& item = FContext.Item(AIndex);
    const std::vector<TPassPart> parts = FirstPassParts(item.ConvertedLengthMs());
    int64_t sampled = 0;
    for (const TPassPart& p : parts)
        sampled += p.LengthMs;
    const int32_t sideBySide =
        static_cast<int32_t>(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
    std::string log;
    int64_t done = 0;
    TPassSettings& pass = FConvert.Pass;
    pass.FirstPass = true;
    pass.SideBySide = sideBySide > 1 && parts.size() > 1;
    for (size_t from = 0; from < parts.size() && !FContext.Stopped; from += PartsPerRun) {
        FConvert.Runs().Clear();
        std::vector<std::string> names;
        for (size_t k = from; k < std::min(parts.size(), from + PartsPerRun); ++k) {
            rInputStreamInfo part = item;
            part.TrimStart = item.TrimStart + parts[k].StartMs;
            part.TrimLength = static_cast<int32_t>(parts[k].LengthMs);
            pass.Log = FContext.WorkFolder + "first-pass-" + std::to_string(AIndex) + "-" +
                       std::to_string(k);
            const double at = static_cast<double>(done) / static_cast<double>(sampled);
            const double weight =
                static_cast<double>(parts[k].LengthMs) / static_cast<double>(sampled);
            done += parts[k].LengthMs;
            names.push_back(pass.Log);
            // On the bar's scale of RunFile: 0 to 80 for the conversions.
            const double scale = FContext.ConversionSpan() / 80;
            std::string error; // a part that cannot be added counts with nothing
            FConvert.AddTask(
                part, AIndex, FContext.Plan(part), pass.Log + ".mpg",
                {(AShare.Offset + AShare.Weight * at) * scale, AShare.Weight * weight * scale},
                error);
        }
        FConvert.CurrentFile = AIndex;
        FConvert.Runs().Run(sideBySide);
        // A part that failed counts with the pictures its log holds.
        for (const std::string& name : names) {
            log += ReadText(name + "-0.log");
            std::remove((name + "-0.log").c_str());
            std::remove((name + ".mpg").c_str());
        }
    }
    pass = {};
    FComplexity[static_cast<size_t>(AIndex)] =
        ReadPassStatistics(log, PicturesPerSecond(FContext.Title(AIndex).Rate.FrameRate));
}

int64_t TFitStep::NextFittedRate(size_t AIndex) const {
    // What the titles made so far took against what their rates alone would: the
    // multiplex's share measured on this disc's own streams, its navigation packs apart
    // (they weigh most on the titles of least rate). Those made take their bytes off the
    // budget; a title that failed gives its share back to the others.
    int64_t made = 0;
    double nominal = 0, navigation = 0, restNavigation = 0;
    std::vector<TPlanTitle> rest;
    std::vector<TTitleComplexity> complexity;
    size_t at = 0;
    for (size_t j = 0; j < FTitles.size(); ++j) {
        const double navigationBytes =
            static_cast<double>(NavigationBytesPerSecond * FTitles[j].LengthMs) / 1000;
        if (FMade[j]) {
            if (FBytes[j] <= 0)
                continue;
            TPlanTitle t = FTitles[j];
            t.VideoRate = FRates[j];
            made += FBytes[j];
            nominal += static_cast<double>(TitleBytes(t, 0));
            navigation += navigationBytes;
            continue;
        }
        if (j == AIndex)
            at = rest.size();
        rest.push_back(FTitles[j]);
        complexity.push_back(FComplexity[j]);
        restNavigation += navigationBytes;
    }
    // Before any title is made, the planned share (which counts the navigation packs).
    if (nominal <= 0)
        restNavigation = 0;
    const double overhead =
        nominal > 0 ? std::clamp((static_cast<double>(made) - navigation) / nominal - 1, 0.0, 0.25)
                    : MuxOverhead;
    const auto budget =
        static_cast<int64_t>(FitAim * static_cast<double>(FBudget) - restNavigation) - made;
    const TComplexityFit fit =
        FitByComplexity(rest, complexity, std::max<int64_t>(0, budget), overhead);
    return std::max<int64_t>(at < fit.VideoRates.size() ? fit.VideoRates[at] : 0,
                             HalfSizeMinRate / 2);
}

bool TFitStep::ConvertAtRate(int AIndex, int64_t ARate, const TProgressShare& AShare,
                             std::string& AError) {
    FConvert.Pass.Rate = ARate;
    std::remove(FContext.StreamName(AIndex).c_str());
    const bool ok = FConvert.RunFile(AIndex, AShare, AError);
    FConvert.Pass.Rate = 0;
    const auto index = static_cast<size_t>(AIndex);
    FRates[index] = ARate;
    FBytes[index] = ok ? std::max<int64_t>(0, FileSize(FContext.StreamName(AIndex))) : 0;
    return ok;
}

void TFitStep::ConvertAll(std::vector<std::pair<bool, std::string>>& AOutcomes) {
    const auto& items = *FContext.Items;
    std::vector<size_t> titles;
    double length = 0;
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i].HasVideo()) {
            titles.push_back(i);
            length += static_cast<double>(std::max<int64_t>(FTitles[i].LengthMs, 1));
        }
    // The bar (0 to 80): every title's first pass, then the conversions, each by its length.
    const double span = 80;
    const double firstSpan = span * FirstPassCost / (1 + FirstPassCost);
    auto share = [&](size_t AFile, double AOffset, double ASpan) {
        return TProgressShare{
            AOffset,
            ASpan * static_cast<double>(std::max<int64_t>(FTitles[AFile].LengthMs, 1)) / length};
    };
    double offset = 0;
    for (const size_t i : titles) {
        if (FContext.Stopped)
            return;
        if (FContext.Events.OnFileStart)
            FContext.Events.OnFileStart(static_cast<int>(i), items[i]);
        const TProgressShare s = share(i, offset, firstSpan);
        MeasureTitle(static_cast<int>(i), s);
        offset += s.Weight;
    }
    // The easiest pictures first (fewest bits for their area and length at the first pass's
    // quantiser): they are the likeliest to leave part of their rate unused.
    auto density = [this](size_t AFile) {
        const TPlanTitle& t = FTitles[AFile];
        const TTitleComplexity& c = FComplexity[AFile];
        return c.Known() && t.Pixels > 0
                   ? ComplexityRate(c, FirstPassQuantiser) / static_cast<double>(t.Pixels)
                   : 1e9;
    };
    std::stable_sort(titles.begin(), titles.end(),
                     [&](size_t a, size_t b) { return density(a) < density(b); });
    for (const size_t i : titles) {
        if (FContext.Stopped)
            return;
        const int index = static_cast<int>(i);
        const TProgressShare s = share(i, offset, span - firstSpan);
        offset += s.Weight;
        std::string error;
        const bool ok = ConvertAtRate(index, NextFittedRate(i), s, error);
        FMade[i] = true;
        if (FContext.Stopped)
            return;
        AOutcomes[i] = {ok, error};
    }
}

std::vector<TMadeTitle> TFitStep::MadeTitles() const {
    std::vector<TMadeTitle> made;
    for (size_t i = 0; i < FTitles.size(); ++i) {
        TMadeTitle t;
        t.Plan = FTitles[i];
        t.Plan.VideoRate = FRates[i];
        t.Bytes = FBytes[i];
        t.AtMost =
            t.Plan.VideoRate >= VideoRateCap(t.Plan) ||
            static_cast<double>(t.Bytes) < UnusedRate * static_cast<double>(TitleBytes(t.Plan));
        made.push_back(t);
    }
    return made;
}

bool TFitStep::RemakeTitle(const TRemake& ARemake, TBatchResult& AResult) {
    const auto index = static_cast<size_t>(ARemake.Title);
    const std::string stream = FContext.StreamName(ARemake.Title),
                      kept = FContext.WorkFolder + "kept.mpg";
    const std::string& file = FContext.Item(ARemake.Title).FileName;
    const int64_t oldRate = FRates[index], oldBytes = FBytes[index];
    const bool over = TotalBytes() > FBudget;
    // The title as made stays until the new one is known to be better.
    if (std::rename(stream.c_str(), kept.c_str()) != 0) {
        AResult.Error =
            "Cannot keep " + stream + " while " + file + " is converted once more to fit the disc.";
        return false;
    }
    std::string error;
    const bool ok = ConvertAtRate(ARemake.Title, ARemake.Rate, {80, 0}, error);
    const bool better = ok && (over || TotalBytes() <= FBudget);
    if (better) {
        std::remove(kept.c_str());
        return true;
    }
    std::rename(kept.c_str(), stream.c_str());
    FRates[index] = oldRate;
    FBytes[index] = oldBytes;
    if (over && !FContext.Stopped)
        AResult.Error = "Converting " + file + " once more to fit the disc failed: " + error;
    return !over;
}

bool TFitStep::KeepWithinDisc(TBatchResult& AResult) {
    // At most twice: a title made once more can still land on the wrong side.
    for (int round = 0; round < 2 && !FContext.Stopped; ++round) {
        const TRemake remake = PlanRemake(MadeTitles(), FBudget);
        if (remake.Title < 0 || !RemakeTitle(remake, AResult))
            break;
    }
    if (FContext.Stopped || !AResult.Error.empty())
        return false;
    if (TotalBytes() > FBudget) {
        AResult.Error = "The titles came out at " + DiscSizeText(TotalBytes()) +
                        ", more than the " + DiscSizeText(FBudget) +
                        " the disc has for them, also after converting a title"
                        " once more at a lower rate.";
        return false;
    }
    const std::vector<TMadeTitle> made = MadeTitles();
    const double fill =
        static_cast<double>(TotalBytes()) / static_cast<double>(std::max<int64_t>(FBudget, 1));
    if (fill < FitFloor && std::all_of(made.begin(), made.end(), [](const TMadeTitle& t) {
            return t.Bytes <= 0 || t.AtMost;
        }))
        AResult.Notes.push_back(
            FormatC("The titles fill only %.0f %% of the disc: each is at the highest rate a DVD "
                    "player takes (%.1f Mbit/s) or at the finest quality its pictures can use.",
                    fill * 100, static_cast<double>(MaxVideoRate) / 1e6));
    return true;
}

} // namespace qm
