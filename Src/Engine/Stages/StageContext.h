// What the output stages and the muxer writer reach beyond themselves in a running transcode:
// the options they read, the opened inputs, the input side, the muxer writer, the encode
// thread, the counters, and the engine's picture side (frame hooks and previews) behind a
// narrow interface. The run context (Run/RunContext.h) is one, and owns the output stages.
//
// Threads: everything here belongs to the thread that runs the transcode, except
// Counters.VideoBytes (grown by the encode thread too) and StopRequested (set from any thread).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Engine/Options/OptionSet.h"
#include "Entries/MediaPtr.h"
#include "Platform/FileUtils.h"

namespace qm {

struct TInputFile;
struct TInputStreamState;
class TEncodePipeline;
class TInputSide;
class TMuxerWriter;
class TOptionContexts;
class TOutputStage;

// What the run's stages count for the reports and the engine's figures.
struct TRunCounters {
    std::atomic<int64_t> VideoBytes{0}; // grown by the encode thread too
    int64_t AudioBytes = 0;
    int64_t GlobalHeaderBytes = 0;
    int32_t DuplicatedFrames = 0;
    int32_t DroppedFrames = 0;

    void Reset();
};

// The engine's picture side as the run sees it: the frame hooks, which see each decoded
// picture before the stages do, and the previews of the pictures the stages encode.
class TPictureSide {
public:
    // The picture to go on with: AFrame, or the work picture when it was deinterlaced or hooked.
    virtual AVFrame* PreProcessVideo(TInputStreamState& AInput, AVFrame& AFrame) = 0;
    // Shows or delivers APicture, a picture AOutput encodes, where a preview asks for it.
    virtual void PreviewPicture(const AVFrame& APicture, const TOutputStage& AOutput,
                                int32_t AFrameCounter) = 0;
    // Some preview is asked for.
    virtual bool Previewing() const = 0;
    // The owner changes the pictures itself.
    virtual bool HasCustomHook() const = 0;
    // The hooks' count of the pictures they have seen.
    virtual int32_t HookFrameCounter() const = 0;

protected:
    ~TPictureSide() = default;
};

class TStageContext {
public:
    TStageContext(const void* ALogSender, const TOptionSet& AOptions,
                  const std::unique_ptr<TOptionContexts>& ALibraryOptions,
                  std::vector<std::unique_ptr<TInputFile>>& AInputFiles,
                  const std::atomic<bool>& AStopRequested, TPictureSide& APictures);
    TStageContext(const TStageContext&) = delete;
    TStageContext& operator=(const TStageContext&) = delete;

    // The engine's, as its configuration and setup left them.
    const void* const LogSender; // who the log lines come from
    const TOptionSet& Options;
    const std::unique_ptr<TOptionContexts>& LibraryOptions; // the library options given by name
    std::vector<std::unique_ptr<TInputFile>>& InputFiles;
    const std::atomic<bool>& StopRequested;
    TPictureSide& Pictures;
    bool FiltersActive = false; // a picture filter chain was asked for ("vf")

    // The parts of the running transcode besides its stages, made by the setup and gone at
    // its end.
    std::unique_ptr<TInputSide> Input;
    std::unique_ptr<TMuxerWriter> Writer;
    // The encode thread, when video encodes on a thread of its own; gone before the codecs
    // are closed.
    std::unique_ptr<TEncodePipeline> Pipeline;

    // The output stages of the run, one per output stream, in their order.
    virtual const std::vector<std::unique_ptr<TOutputStage>>& OutputStages() const = 0;

    // What the subtitle stages' encoder writes a packet into, one for all of them.
    std::vector<uint8_t> SubtitleBuffer;
    TFilePtr VstatsFile; // "vstats": open until the engine releases its resources

    TRunCounters Counters;
    // The gain every audio stage gives its sound, in dB ("loudness" measures it).
    double AudioGainDb = 0;
    // The output time (seconds) a still picture is held to, its title's sound with it; 0
    // without a still ("still_length").
    double StillEnd = 0;

    // Where a source time (microseconds) falls on the outputs' time line, in seconds: from
    // the input's start, at the speed "speed_factor" asks.
    double OutputSeconds(int64_t ASourceTime) const;

    // Opens with a copy of AGiven (avcodec_open2 and avformat_write_header take what they
    // know out of it), and the names the library took count as used; AOpen's result.
    int OpenTakingOptions(const AVDictionary* AGiven,
                          const std::function<int(AVDictionary**)>& AOpen);
    // The private options some codec or format of the run took.
    std::set<std::string> TakenOptions;

protected:
    ~TStageContext();
};

} // namespace qm
