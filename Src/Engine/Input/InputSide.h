// The input side of a transcode: the input files as they are read, one record per input
// stream with its decoder, each packet decoded (or passed on) with the stream's clock kept,
// the trimmed part kept, and what comes out handed to the routing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Entries/MediaPtr.h"
#include "Media/StreamCut.h"

namespace qm {

class TOutputStage;
class TRunContext;

struct TInputFileState {
    int32_t EofReached = 0;
    // Where the packets read since the start (or the last loop) end, in the file's own
    // microseconds: a looped input starts again that much later.
    int64_t ReadEnd = AV_NOPTS_VALUE;
    int32_t FirstStreamIndex = 0;
    int32_t StreamCount = 0;
    // Its times as the jumps are closed (microseconds): the earliest, the span its size can
    // hold (0: unknown), and the shift of its first video stream, which its subtitles follow.
    int64_t FirstTime = AV_NOPTS_VALUE;
    int64_t ContentSpan = 0;
    int32_t PictureStream = -1;
    int64_t PictureShift = 0;
    // Its bytes as the packets read say (0 size: unknown): the size, where the first packet
    // read lies and where the furthest one ends.
    int64_t Size = 0;
    int64_t FirstByte = -1;
    int64_t BytesEnd = -1;
};

struct TInputStreamState {
    int32_t FileIndex = 0;
    int32_t StreamIndex = 0;
    AVStream* Stream = nullptr;
    AVCodecContext* Decoder = nullptr; // owned by the input file
    bool DecoderOpen = false;
    int32_t Discard = 1;
    int32_t DecodingNeeded = 0;
    int64_t StartTime = 0; // wall clock when reading began (rate emulation)
    int64_t NextPts = AV_NOPTS_VALUE;
    int64_t Pts = 0;
    int32_t IsStart = 1;
    int32_t Flushed = 0;
    TFramePtr Frame; // decoded picture or samples, reused
    // The trimmed part of this stream, and the picture that may be on screen at its start.
    TStreamCut Cut;
    TFramePtr HeldPicture;
    int64_t HeldTime = 0, HeldDuration = 0;
    // The jumps of its times closed so far (added to every packet), and where its content
    // read so far ends, each packet taken to last at most a second (microseconds).
    int64_t JumpShift = 0;
    int64_t ContentEnd = AV_NOPTS_VALUE;
};

class TInputSide {
public:
    explicit TInputSide(TRunContext& ARun) : FRun(ARun) {}
    // Closes the decoders still open.
    ~TInputSide();
    TInputSide(const TInputSide&) = delete;
    TInputSide& operator=(const TInputSide&) = delete;

    // One record per stream of every opened input.
    void Build();
    TInputStreamState* StreamAt(int AFile, int AStream) const;
    // The decoders of the streams that need decoding; AStages, the outputs, decide whether a
    // video decoder keeps its frame threads while video encodes on a thread of its own
    // (AEncodeThread). Why a decoder could not be opened, else empty.
    std::string OpenDecoders(const std::vector<std::unique_ptr<TOutputStage>>& AStages,
                             bool AEncodeThread);
    void CloseDecoders();

    // A packet read from input AFile to its input stream, when that stream is used.
    void RoutePacket(int AFile, AVPacket& APacket);
    // Decodes APacket of the input stream at AInputIndex (null: the end of the input), or
    // passes it on, and hands what comes out to the stages.
    int DecodePacket(TInputStreamState& AInput, int AInputIndex, AVPacket* APacket);
    // Of the bytes of the inputs whose size is known, the share that the packets read so far
    // have covered, from the first one read (the start of a trimmed part) on; an input at
    // its end counts whole. Negative when no input's size is known.
    double ReadFraction() const;
    // "loop_input": reads AFile again from its start when it ends (false: it does not loop,
    // or cannot).
    bool StartLoopAgain(int AFile);

    // A seek lands on the key frame before the start time: what lies between is decoded but
    // not output.
    bool PassesStartTime(const TInputStreamState& AInput) const;
    // The trimmed part: the cut of an input stream from "ss" and "t".
    TStreamCut CutFor(const TInputStreamState& AInput) const;
    // AStart..AEnd narrowed to the part to convert; false when nothing of it lies there.
    bool ClipToTrim(const TInputStreamState& AInput, int64_t& AStart, int64_t& AEnd) const;
    // Where the content read of input AFile ends, over its sound and picture streams but
    // AExcept (microseconds, jumps closed); AV_NOPTS_VALUE before any.
    int64_t ContentEnd(int AFile, const TInputStreamState* AExcept) const;
    // The frame a bitmap subtitle's rectangles are placed on; 0 x 0 when nothing says.
    void SourceFrameSize(const TInputStreamState& AInput, int& AWidth, int& AHeight) const;

    std::vector<TInputFileState> Files;
    std::vector<std::unique_ptr<TInputStreamState>> Streams;

private:
    // The threads of a video decoder while video encodes on a thread of its own: frame threads
    // as far as their pictures fit the memory given to them, else slice threads.
    void ChooseDecoderThreads(TInputStreamState& AInput, size_t AIndex,
                              const std::vector<std::unique_ptr<TOutputStage>>& AStages) const;
    int DecodeSubtitle(TInputStreamState& AInput, int AInputIndex, AVPacket& APacket);
    // Decodes APacket (null: the end of the input) and routes every frame that comes out.
    int DecodeFrames(TInputStreamState& AInput, int AInputIndex, AVPacket* APacket);
    // A packet of a stream that is not decoded: its clock kept, to the stream-copy stages.
    void PassPacketOn(TInputStreamState& AInput, int AInputIndex, const AVPacket& APacket);
    void EmulateRate(const TInputStreamState& AInput);
    void CorrectTimestamps(TInputStreamState& AInput, AVPacket& APacket, int AFile);
    // A jump of AInput's times far from its content closed: the packet goes on where the
    // stream stopped, and so do those after it (InputTimeJumps.cpp).
    void CloseTimeJumps(TInputStreamState& AInput, AVPacket& APacket, int AFile);
    bool IsTimeJump(const TInputStreamState& AInput, int64_t ATime) const;
    // How far a stream's times may step before it counts as a jump ("dts_delta_threshold"), in
    // microseconds.
    int64_t JumpThreshold() const;
    // Tells of a jump closed: a packet of AInput at ATime goes on at APlaced (microseconds).
    void NoteClosedJump(const TInputStreamState& AInput, int64_t ATime, int64_t APlaced);
    // How long APacket of AInput lasts, at most a second.
    int64_t StepOf(const TInputStreamState& AInput, const AVPacket& APacket) const;
    // Where the bytes of APacket lie in AFile.
    static void NoteBytesRead(const AVPacket& APacket, TInputFileState& AFile);
    // "loop_input": keeps where what AFile has given ends.
    void NoteReadEnd(const TInputStreamState& AInput, const AVPacket& APacket,
                     TInputFileState& AFile) const;
    // The part of AInput's time line to convert (microseconds); false when it is all of it.
    bool TrimWindow(const TInputStreamState& AInput, TCutWindow& AWindow) const;
    // A decoded picture or block of samples delivered as far as it lies in the part; the
    // held picture at the end.
    void DeliverCut(TInputStreamState& AInput, int AInputIndex, AVFrame& AFrame);
    void DeliverCutPicture(TInputStreamState& AInput, int AInputIndex, AVFrame& AFrame,
                           int64_t ATime, int64_t ADuration);
    void DeliverCutSamples(TInputStreamState& AInput, int AInputIndex, AVFrame& AFrame);
    void FlushCut(TInputStreamState& AInput, int AInputIndex);

    TRunContext& FRun;
};

} // namespace qm
