// The audio stage: resample, keep the sound in sync with its clock, wait in the FIFO for
// whole encoder frames, encode.
#pragma once

#include <memory>

#include "Engine/Stages/AudioTempo.h"
#include "Engine/Stages/OutputStage.h"

namespace qm {

// What the audio stage does with a frame's samples to keep them on their clock.
struct TAudioSync {
    int64_t Silence = 0; // samples of silence before them
    int64_t Drop = 0;    // samples dropped from their start
};

// What converts a source's samples (AFrame's format, rate and layout) into AEncoder's, with
// a gain of AGainDb: the audio stage's, and the loudness measurement's, so that it measures
// what is encoded. Throws FFmpegException with the library's reason.
TSwrPtr NewStageResampler(const AVCodecContext& AEncoder, const AVFrame& AFrame, double AGainDb);

class TAudioStage : public TOutputStage {
public:
    using TOutputStage::TOutputStage;
    ~TAudioStage() override;

    void Prepare(TInputStreamState& AInput) override;
    // The FIFO in the opened encoder's format.
    void EncoderReady() override;
    void TakeFrame(TInputStreamState& AInput, AVFrame& AFrame) override;
    void Drain(TInputStreamState& AInput) override;

private:
    // At the speed "speed_factor" asks, pitch kept (null: the sound has ended).
    void SpedUpSamplesOut(TInputStreamState& AInput, AVFrame* AFrame);
    void SamplesOut(TInputStreamState& AInput, AVFrame& AFrame);
    void EnsureResampler(AVFrame& AFrame);
    // Where the stage accepts a frame's samples: how many to drop from its start, or how much
    // silence goes before it, to keep the sound on its clock (or drift compensation).
    TAudioSync DecideSync(TInputStreamState& AInput, const AVFrame& AFrame);
    // AFrame in the encoder's format, rate and layout (the stage's reused frame); null when
    // nothing came out.
    AVFrame* ConvertSamples(const AVFrame& AFrame);
    void WriteSilence(int64_t ASamples);
    // Silence up to where the title's still picture is held ("still_length").
    void PadToStill();
    void WriteSamples(TInputStreamState& AInput, const AVFrame& ASamples, int64_t ADrop);
    // Whole encoder frames from the FIFO to the encoder; also the rest when AFinal.
    void EncodeFifo(bool AFinal);

    TSwrPtr FResampler;
    int32_t FResamplerInRate = 0, FResamplerInFormat = -1;
    AVChannelLayout FResamplerInLayout{};
    TAudioFifoPtr FFifo;
    TFramePtr FAudioFrame;               // resampled samples on their way into the FIFO
    int32_t FAudioFrameRoom = 0;         // the samples its buffer holds
    TFramePtr FFifoFrame;                // reused for every frame taken from the FIFO
    std::unique_ptr<TAudioTempo> FTempo; // "speed_factor": the sound sped up before all that
};

} // namespace qm
