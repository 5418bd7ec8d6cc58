// The video stage: the frame-rate decision per decoded picture, crop / pad / scale (or the
// filter graph), the forced key frames and the encoder calls, here or on the encode thread.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "Engine/Stages/HighRate.h"
#include "Engine/Stages/OutputStage.h"
#include "Media/SourcePicture.h"

namespace qm {

struct TEncodeJob;

class TVideoStage : public TOutputStage {
public:
    using TOutputStage::TOutputStage;

    void Prepare(TInputStreamState& AInput) override;
    void TakeFrame(TInputStreamState& AInput, AVFrame& AFrame) override;
    void Drain(TInputStreamState& AInput) override;
    double OutputTime() const override;
    AVRational FinishPacket(AVPacket& APacket) override;
    // A source that gave one picture, with "still_length": the output time it is held to;
    // 0 otherwise.
    double StillEnd() const;

    // The encode thread's side of one encoder call.
    void RunEncodeJob(TEncodeJob& AJob);
    // A scaler of the encode thread's own, when the stage scales.
    void AddEncodeScaler();

    // Makes ACurrent a picture nobody else holds, to be written whole: kept when writable,
    // else swapped with a free one of ASpares or a new one from AMake (the encoder, or the
    // queue before it, may still hold the last picture). False when AMake gives none.
    static bool TakeFreePicture(TFramePtr& ACurrent, std::vector<TFramePtr>& ASpares,
                                const std::function<TFramePtr()>& AMake);

    // Where the source's picture lies in the coded frame: the bars the stage pads with.
    int32_t StreamPadTop = 0, StreamPadBottom = 0, StreamPadLeft = 0, StreamPadRight = 0;
    // An interlaced source: encoded interlaced (its fields scaled apart), or deinterlaced
    // first by the filters when the frame rate changes too.
    bool Interlaced = false;
    bool DeinterlaceFirst = false;
    bool TopFieldFirst = true;

private:
    // What the source's pictures need beyond scaling: standing upright, and the colours of
    // the coded picture (which the encoder is told, so that the stream states them).
    void ChoosePictureCorrections(const TInputStreamState& AInput);
    // A source of a high frame rate: its pictures picked by time, woven into fields.
    void ChooseHighRate(const TInputStreamState& AInput);
    // The scaler converts the matrix and range.
    bool ScalerConvertsColours() const;
    // The graph's part between the source (or the deinterlacer) and the user's chain: the
    // scaler, the colour filters, the turn.
    int AddPictureCorrections(AVFilterContext*& ALast, const AVCodecParameters& ASource,
                              std::string& AError);
    // Crop, pad and scale, or the filter graph.
    void SetUpPictureWork(TInputStreamState& AInput);
    void SetUpFilteredPictures(TInputStreamState& AInput);
    // Filters: 0 when the output's graph is ready (the encoder takes its size), else the
    // library's error code, and the reason in AError where the engine refused it.
    int ConfigureFilters(TInputStreamState& AInput, std::string& AError);
    // The buffer source and the sink that takes the encoder's pixel format.
    int AddGraphEnds(const AVCodecParameters& ASource, AVFilterContext*& ASourceEnd,
                     AVFilterContext*& ASinkEnd);
    // The filters of AChain ("name=args,name=args") linked after ALast in turn.
    int AddChain(AVFilterContext*& ALast, const std::string& AChain);
    // AFilter with AArgs linked after ALast, which becomes it.
    int AddFilter(AVFilterContext*& ALast, const char* AFilter, const std::string& AArgs);
    // "vfilters" between ALast and ASink, or ALast straight to it.
    int LinkUserChain(AVFilterContext* ALast, AVFilterContext* ASink);
    // A decoded picture into the graph (none: the input has ended), and whatever comes out
    // on to the output.
    void FilterVideo(TInputStreamState& AInput, AVFrame* AFrame);
    // A decoded (and hooked or filtered) picture, output as often as the frame-rate decision
    // says.
    void Output(TInputStreamState& AInput, AVFrame& AFrame);
    // A constant output rate reached by repeating and leaving out pictures by their times
    // (else each picture goes out once at most, and the output's clock follows it).
    bool ConvertsByTime() const;
    // The output's clock is kept against the pictures' times ("vsync" not 0).
    bool SyncsToOutput() const;
    // The output's slot that a picture of the sync input at ATime (microseconds) starts in.
    int64_t SlotOf(int64_t ATime) const;
    // Once or not at all, where pictures are not converted by time.
    int64_t DecideCopies();
    // ACopies within the frame limit, counted as repeated or dropped.
    int64_t CountCopies(int64_t ACopies);
    // The held picture into the output's slots before AUntilSlot.
    void ReleaseHeld(int64_t AUntilSlot);
    void OutputCopies(TInputStreamState& AInput, AVFrame& AFrame, int64_t ACopies,
                      int32_t AHookCounter);
    // The encoder's decisions for one copy of ADecoded: its time, fields, aspect and type.
    void PrepareEncodeFrame(const AVFrame& ADecoded, AVFrame& AFrame) const;
    // One encoder call: run now, or queued for the encode thread (AFrame's reference is
    // taken either way).
    void Encode(const TEncodeJob& AJob, AVFrame* AFrame, const AVFrame* ASource = nullptr);
    // The held picture repeated up to the input's end.
    void FillToInputEnd();
    // Where the last picture ends: as its packet says, but not past the content of its file.
    int64_t LastPictureEnd() const;
    void WriteStats(int AFrameSize);
    // The coded picture of a key frame asked for closes its group; a film picture is flagged
    // for 3:2 pulldown, its times then in fields (their time base is returned).
    void CloseAskedGroup(AVPacket& APacket);
    AVRational FlagPulldown(AVPacket& APacket);

    // Picture work: the scaler for the current source size, the picture the encoder may
    // keep, filled from a decoded one on either thread.
    void BuildScaler();
    TSwsPtr NewScaler() const;
    TFramePtr NewTempPicture() const;
    void PreparePicture(const TInputStreamState& AInput, const AVFrame& AFrame);
    void FillPicture(const AVFrame& AFrame, AVFrame& ATarget, SwsContext* AScaler) const;
    void FillPadding(AVFrame& ATarget) const;
    int ScalerFlags() const;

    int32_t FVideoResample = 0;
    int32_t FVideoPad = 0;
    bool FFieldScaling = false;
    TFramePtr FTempPicture;                // what scaling and padding write into
    std::vector<TFramePtr> FSparePictures; // taken when the encoder still holds FTempPicture
    TSwsPtr FScaler;
    TSwsPtr FEncodeScaler; // the same, for the encode thread
    // The source picture that is scaled (after cropping).
    int32_t FResampleWidth = 0, FResampleHeight = 0, FResamplePixFmt = -1;
    int32_t FOriginalWidth = 0, FOriginalHeight = 0;
    int32_t FTopBand = 0, FBottomBand = 0, FLeftBand = 0, FRightBand = 0;
    int32_t FOriginalTopBand = 0, FOriginalBottomBand = 0, FOriginalLeftBand = 0,
            FOriginalRightBand = 0;
    TFramePtr FEncodeFrame;   // the frame handed to the encoder, reused
    size_t FNextKeyFrame = 0; // into Setup->KeyFrameTimes
    // The times of the key frames asked for whose packets are still to come, in the encoder's
    // time base: their groups of pictures are marked closed (the encode thread's).
    std::deque<int64_t> FGroupsToClose;
    // "vfilters": this output's graph and its two ends (owned by the graph).
    TFilterGraphPtr FFilterGraph;
    AVFilterContext* FFilterSource = nullptr;
    AVFilterContext* FFilterSink = nullptr;
    TFramePtr FFilterFrame;     // reused for what goes in and comes out
    int64_t FPicturesTaken = 0; // decoded pictures of the source
    TPictureOrientation FOrientation;
    TPictureColour FSourceColour, FTargetColour;
    TToneMapping FToneMapping; // how HDR pictures are brought to SDR
    // Converting by time: the last picture, waiting for the next one's time to say how long
    // it shows; its input (null when none waits), its own slot and its hooks' frame count.
    TFramePtr FHeldPicture;
    TInputStreamState* FHeldInput = nullptr;
    int64_t FHeldSlot = 0;
    int32_t FHeldHookCounter = 0;
    THighRatePlan FHighRate;
};

} // namespace qm
