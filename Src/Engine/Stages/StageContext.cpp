/*
 * Keeps what every stage of a run shares: references to the options, library options, input files,
 * stop flag and picture side, the byte and frame counters, and the set of option keys that a
 * library open consumed. OpenTakingOptions hands each open a copy of its options, so the given
 * dictionary is never changed, and afterwards records every given key the open removed from the
 * copy.
 */
#include "Engine/Stages/StageContext.h"

#include "Engine/Input/InputSide.h"
#include "Engine/Output/MuxerWriter.h"
#include "Engine/Stages/EncodePipeline.h"
#include "Loader/FFmpegLoader.h"

namespace qm {

void TRunCounters::Reset() {
    VideoBytes = AudioBytes = GlobalHeaderBytes = 0;
    DuplicatedFrames = DroppedFrames = 0;
}

TStageContext::TStageContext(const void* ALogSender, const TOptionSet& AOptions,
                             const std::unique_ptr<TOptionContexts>& ALibraryOptions,
                             std::vector<std::unique_ptr<TInputFile>>& AInputFiles,
                             const std::atomic<bool>& AStopRequested, TPictureSide& APictures)
    : LogSender(ALogSender), Options(AOptions), LibraryOptions(ALibraryOptions),
      InputFiles(AInputFiles), StopRequested(AStopRequested), Pictures(APictures) {}

TStageContext::~TStageContext() = default;

double TStageContext::OutputSeconds(int64_t ASourceTime) const {
    // With InputStartTime 2000000, a source time of 12000000 µs and SpeedFactor 2: 10 s of source,
    // output at 5 s.
    return static_cast<double>(ASourceTime - Options.InputStartTime) / 1000000.0 /
           Options.SpeedFactor;
}

int TStageContext::OpenTakingOptions(const AVDictionary* AGiven,
                                     const std::function<int(AVDictionary**)>& AOpen) {
    AVDictionary* options = nullptr;
    const TDictionaryAtOwner owned(&options);
    if (ff::av_dict_copy(&options, AGiven, 0) < 0)
        return AVERROR(ENOMEM);
    const int ret = AOpen(&options);
    const AVDictionaryEntry* entry = nullptr;
    while ((entry = ff::av_dict_get(AGiven, "", entry, AV_DICT_IGNORE_SUFFIX)))
        if (!ff::av_dict_get(options, entry->key, nullptr, AV_DICT_MATCH_CASE))
            TakenOptions.insert(entry->key);
    return ret;
}

} // namespace qm
