// A fitted disc: a cheap first pass over parts of every title measures what each needs for a
// quality, then each title is converted once at its share of the disc, the easiest first so
// that what it leaves goes to the others; the real total is checked and corrected at the end.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Core/Batch/BatchContext.h"
#include "Core/Batch/ConvertStep.h"
#include "Core/Disc/DiscPlan.h"

namespace qm {

class TFitStep {
public:
    TFitStep(TBatchContext& AContext, TConvertStep& AConvert);

    // The disc's fit as planned: at AChosen's picture sizes and rates, the titles' streams
    // within ABudget bytes.
    void Begin(const TFitPicture& AChosen, int64_t ABudget);
    void End();
    bool Active() const { return FActive; }
    // Every file converted to fit; AOutcomes by file: converted, or why not.
    void ConvertAll(std::vector<std::pair<bool, std::string>>& AOutcomes);
    // The streams made, within the disc's budget: a title made once more where they are not;
    // false with the reason in AResult when they cannot be.
    bool KeepWithinDisc(TBatchResult& AResult);

private:
    void MeasureTitle(int AIndex, const TProgressShare& AShare);
    int64_t NextFittedRate(size_t AIndex) const;
    bool ConvertAtRate(int AIndex, int64_t ARate, const TProgressShare& AShare,
                       std::string& AError);
    std::vector<TMadeTitle> MadeTitles() const;
    bool RemakeTitle(const TRemake& ARemake, TBatchResult& AResult);
    int64_t TotalBytes() const;

    TBatchContext& FContext;
    TConvertStep& FConvert;
    bool FActive = false;
    int64_t FBudget = 0; // bytes the titles' streams may take
    // By file.
    std::vector<TPlanTitle> FTitles;
    std::vector<TTitleComplexity> FComplexity; // what the first pass measured
    std::vector<int64_t> FRates;               // the video rate each was made at
    std::vector<int64_t> FBytes;               // its stream's size; 0 until made
    std::vector<bool> FMade;                   // converted (in the order of the conversions)
};

} // namespace qm
