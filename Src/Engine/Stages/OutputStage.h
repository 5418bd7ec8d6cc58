// One output stream of a transcode: the stage that makes its packets (video, audio and
// subtitle encoding, or stream copy) and what every kind of stage keeps.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "Engine/FFmpegException.h"
#include "Entries/MediaPtr.h"
#include "Loader/FFmpegLoader.h"
#include "Platform/FileUtils.h"

namespace qm {

class TStageContext;
struct TInputStreamState;
struct TOutputFile;
struct TOutputStreamSetup;

class TOutputStage {
public:
    explicit TOutputStage(TStageContext& ARun) : FRun(ARun) {}
    // Closes the encoder if the stage still holds it open.
    virtual ~TOutputStage();
    TOutputStage(const TOutputStage&) = delete;
    TOutputStage& operator=(const TOutputStage&) = delete;

    // Prepares the stage for AInput, its source, once the output's parameters are known.
    virtual void Prepare(TInputStreamState& AInput) = 0;
    // Before the encoder opens: what it takes from AInput's decoder.
    virtual void PrepareEncoder(const TInputStreamState& AInput);
    // The encoder is open (a joined file's entry: the one it shares is): what depends on
    // its settings.
    virtual void EncoderReady();
    // A decoded picture or block of samples of its source.
    virtual void TakeFrame(TInputStreamState& AInput, AVFrame& AFrame);
    // A decoded subtitle of its source, and the time of the packet it came in.
    virtual void TakeSubtitle(TInputStreamState& AInput, AVSubtitle& ASubtitle, int64_t APacketPts);
    // A packet of its source as it was read (stream copy).
    virtual void TakePacket(const TInputStreamState& AInput, const AVPacket& APacket);
    // The source has ended: what the stage holds goes out.
    virtual void Drain(TInputStreamState& AInput);
    // Where the output stands, in seconds.
    virtual double OutputTime() const;
    // A coded packet of the encoder before it is written: the time base its times are in.
    virtual AVRational FinishPacket(AVPacket& APacket);

    // The encoder opened with its private options (0), or the library's error code; closed
    // by the stage that opened it (joined files' entries share one encoder).
    int OpenEncoder(const AVCodec* ACodec);
    void CloseEncoder();
    // The chain of "absf", "vbsf", "sbsf", in the time bases the muxer chose.
    void OpenBitstreamFilters();
    // AFrame to the encoder (null: drain it) and every packet that comes out to the writer.
    void EncodeAndWrite(AVFrame* AFrame);
    // Muxers refuse decoding times that do not grow: a stray one is nudged.
    void KeepDtsRising(AVPacket& APacket);
    // The reusable packet, empty.
    AVPacket* WorkPacket();

    int32_t FileIndex = 0;
    int32_t Index = 0;
    int32_t SourceIndex = 0;
    AVStream* Stream = nullptr;
    TOutputFile* File = nullptr;
    TOutputStreamSetup* Setup = nullptr;
    AVCodecContext* Encoder = nullptr; // owned by the output file's stream setup
    bool EncoderOpen = false;
    int32_t EncodingNeeded = 0;
    int32_t FrameNumber = 0;
    TInputStreamState* SyncInput = nullptr;
    int64_t SyncOpts = 0;
    // End of the last packet written, in the stream's time base: the output time of
    // streams whose position is not counted in frames.
    int64_t WrittenEnd = 0;
    int64_t LastDts = AV_NOPTS_VALUE; // of the packets written, in the stream's time base
    std::vector<TBsfPtr> BitstreamFilters;
    int32_t LastFrameSize = 0;
    int64_t LastCodedPts = AV_NOPTS_VALUE; // of the last packet, in the encoder's time base
    int32_t LastPictureType = 0;           // of the last packet, from its quality side data
    // Squared errors of Y, U, V when the encoder measures PSNR: of the last packet, and
    // summed over every packet of the stream.
    double LastErrors[3] = {};
    double SummedErrors[3] = {};
    std::unique_ptr<FILE, TFileCloser> LogFile;      // first-pass statistics
    std::unique_ptr<char, TAvFreeDeleter> PassStats; // second pass: this entry's, until it opens

protected:
    TStageContext& FRun;

private:
    // The quality, picture type and squared errors the encoder put on APacket.
    void TakeQualityStats(const AVPacket& APacket);

    TPacketPtr FPacket; // reused for every packet this stream writes
};

} // namespace qm
