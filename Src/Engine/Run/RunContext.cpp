#include "Engine/Run/RunContext.h"

#include "Engine/Input/InputSide.h"
#include "Engine/Output/MuxerWriter.h"
#include "Engine/Run/EncodePipeline.h"
#include "Engine/Run/TranscodeState.h"
#include "Loader/FFmpegLoader.h"

namespace qm {

void TRunCounters::Reset() {
    VideoBytes = AudioBytes = GlobalHeaderBytes = 0;
    DuplicatedFrames = DroppedFrames = 0;
}

TRunContext::TRunContext(const void* ALogSender, const TOptionSet& AOptions,
                         const std::unique_ptr<TOptionContexts>& ALibraryOptions,
                         std::vector<std::unique_ptr<TInputFile>>& AInputFiles,
                         std::array<int64_t, MaxFiles>& AInputTsOffsets,
                         const std::atomic<bool>& AStopRequested, TPictureSide& APictures)
    : LogSender(ALogSender), Options(AOptions), LibraryOptions(ALibraryOptions),
      InputFiles(AInputFiles), InputTsOffsets(AInputTsOffsets), StopRequested(AStopRequested),
      Pictures(APictures) {}

// The encode thread goes first (declared last), the stages last.
TRunContext::~TRunContext() = default;

double TRunContext::OutputSeconds(int64_t ASourceTime) const {
    return static_cast<double>(ASourceTime - Options.InputStartTime) / 1000000.0 /
           Options.SpeedFactor;
}

int TRunContext::OpenTakingOptions(const AVDictionary* AGiven,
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
