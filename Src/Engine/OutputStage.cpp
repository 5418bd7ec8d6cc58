// What every kind of output stage does alike, and what a stage does with what it does not take.
#include "Engine/OutputStage.h"

#include "Engine/TranscodeState.h"

namespace qm {

void TOutputStage::PrepareEncoder(const TInputStreamState&) {}

void TOutputStage::EncoderReady() {}

void TOutputStage::TakeFrame(TInputStreamState&, AVFrame&) {
    throw FFmpegException("invalid codec_type");
}

void TOutputStage::TakeSubtitle(TInputStreamState&, AVSubtitle&, int64_t) {
    throw FFmpegException("invalid codec_type");
}

void TOutputStage::TakePacket(const TInputStreamState&, const AVPacket&) {}

void TOutputStage::Drain(TInputStreamState&) {}

double TOutputStage::OutputTime() const {
    return WrittenEnd * av_q2d(Stream->time_base);
}

AVRational TOutputStage::FinishPacket(AVPacket&) {
    return Encoder->time_base;
}

AVPacket* TOutputStage::WorkPacket() {
    if (!FPacket)
        FPacket.reset(ff::av_packet_alloc());
    if (!FPacket)
        throw FFmpegException("av_packet_alloc failed");
    ff::av_packet_unref(FPacket.get());
    return FPacket.get();
}

} // namespace qm
