// What every kind of output stage does alike, and what a stage does with what it does not take.
#include "Engine/Stages/OutputStage.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "Engine/Input/MediaFiles.h"
#include "Engine/Output/MuxerWriter.h"
#include "Engine/Stages/StageContext.h"
#include "Logger/FFmpegLogger.h"
#include "Media/MediaUtils.h"

namespace qm {

void TOutputStage::PrepareEncoder(const TInputStreamState&) {}

void TOutputStage::EncoderReady() {}

// Stages that do not override this refuse decoded input with an error instead of silently dropping
// it.
void TOutputStage::TakeFrame(TInputStreamState&, AVFrame&) {
    throw FFmpegException("invalid codec_type");
}

void TOutputStage::TakeSubtitle(TInputStreamState&, AVSubtitle&, int64_t) {
    throw FFmpegException("invalid codec_type");
}

void TOutputStage::TakePacket(const TInputStreamState&, const AVPacket&) {}

void TOutputStage::Drain(TInputStreamState&) {}

double TOutputStage::OutputTime() const {
    // WrittenEnd is in the stream's time base: 180000 at 1/90000 gives 2.0 seconds.
    return WrittenEnd * av_q2d(Stream->time_base);
}

AVRational TOutputStage::FinishPacket(AVPacket&) {
    // By default the packet is left as the encoder made it, its times still in the encoder's time
    // base; overrides may change it and return another.
    return Encoder->time_base;
}

AVPacket* TOutputStage::WorkPacket() {
    if (!FPacket)
        FPacket.reset(ff::av_packet_alloc());
    if (!FPacket)
        throw FFmpegException("av_packet_alloc failed");
    // Unreferencing on every call releases whatever the previous user left in the packet.
    ff::av_packet_unref(FPacket.get());
    return FPacket.get();
}

void TOutputStage::EncodeAndWrite(AVFrame* AFrame) {
    AVCodecContext* enc = Encoder;
    const bool video = enc->codec_type == AVMEDIA_TYPE_VIDEO;
    const char* failure = video ? "Video encoding failed" : "Audio encoding failed";
    int ret = ff::avcodec_send_frame(enc, AFrame);
    // EOF means the encoder was already flushed with a null frame; it is tolerated so draining
    // twice does no harm.
    if (ret < 0 && ret != AVERROR_EOF)
        throw FFmpegException(WithLibraryReason(failure, ret));
    AVPacket* packet = WorkPacket();
    // One frame can give zero, one or several packets: the loop runs until the encoder needs more
    // input (EAGAIN) or is fully drained (EOF).
    for (;;) {
        ret = ff::avcodec_receive_packet(enc, packet);
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)
            return;
        if (ret < 0)
            throw FFmpegException(WithLibraryReason(failure, ret));
        LastCodedPts = packet->pts;
        TakeQualityStats(*packet);
        // Asked before rescaling, because it says which time base the packet's times are in.
        const AVRational timeBase = FinishPacket(*packet);
        if (video)
            FRun.Counters.VideoBytes += packet->size;
        else
            FRun.Counters.AudioBytes += packet->size;
        LastFrameSize = packet->size;
        // During a first pass the encoder's statistics for each packet are appended to the log
        // file.
        if (LogFile && enc->stats_out)
            std::fprintf(LogFile.get(), "%s", enc->stats_out);
        packet->stream_index = Index;
        // Rescaled first so that KeepDtsRising compares in the stream's time base, the one LastDts
        // is kept in.
        ff::av_packet_rescale_ts(packet, timeBase, Stream->time_base);
        KeepDtsRising(*packet); // a joined file's fresh encoder starts anew
        FRun.Writer->Write(*this, *packet);
        ff::av_packet_unref(packet);
    }
}

void TOutputStage::TakeQualityStats(const AVPacket& APacket) {
    // Quality and picture type travel with the packet.
    size_t size = 0;
    // Absent or shorter than 4 bytes: the stage's quality figures stay as they were.
    if (const uint8_t* stats =
            ff::av_packet_get_side_data(&APacket, AV_PKT_DATA_QUALITY_STATS, &size);
        stats && size >= 4) {
        // u32 quality, u8 picture type, u8 error count, u16 reserved, u64 errors[]
        Setup->Quality = static_cast<float>(stats[0] | stats[1] << 8 | stats[2] << 16 |
                                            uint32_t(stats[3]) << 24);
        if (size >= 5)
            LastPictureType = stats[4];
        // The count is limited by byte 5, by three planes and by the 8-byte entries that fit after
        // the 8-byte header: size 24 with a count of 3 gives min(3, 3, 2) = 2.
        const size_t errors = size >= 8 ? std::min<size_t>({stats[5], 3, (size - 8) / 8}) : 0;
        for (size_t p = 0; p < errors; ++p) {
            uint64_t error = 0;
            // memcpy avoids reading a 64-bit value from an unaligned address.
            std::memcpy(&error, stats + 8 + 8 * p, sizeof error);
            LastErrors[p] = static_cast<double>(error);
            SummedErrors[p] += static_cast<double>(error);
        }
    }
}

void TOutputStage::KeepDtsRising(AVPacket& APacket) {
    // Muxers refuse decoding times that do not grow; nudge the rare stray one.
    if (APacket.dts != AV_NOPTS_VALUE && LastDts != AV_NOPTS_VALUE && APacket.dts <= LastDts) {
        // Last dts 1000 and a new dts of 1000 give 1001; a pts of 1000 is then raised to 1001 so
        // it does not come before its dts.
        APacket.dts = LastDts + 1;
        if (APacket.pts != AV_NOPTS_VALUE && APacket.pts < APacket.dts)
            APacket.pts = APacket.dts;
    }
    // Packets without a dts leave LastDts where it was.
    if (APacket.dts != AV_NOPTS_VALUE)
        LastDts = APacket.dts;
}

void TOutputStage::OpenBitstreamFilters() {
    // The muxer may have chosen other time bases: the first filter works in those, each
    // later one in what the one before gives.
    for (const AVBitStreamFilter* filter : Setup->BitstreamFilters) {
        AVBSFContext* bsf = nullptr;
        if (const int ret = ff::av_bsf_alloc(filter, &bsf); ret < 0)
            throw FFmpegException(WithLibraryReason(
                Format("Could not allocate bitstream filter %s", filter->name), ret));
        // Owned straight after allocation, so any throw below frees the context.
        TBsfPtr owned(bsf);
        const AVBSFContext* before =
            BitstreamFilters.empty() ? nullptr : BitstreamFilters.back().get();
        if (const int ret = ff::avcodec_parameters_copy(bsf->par_in, before ? before->par_out
                                                                            : Stream->codecpar);
            ret < 0)
            throw FFmpegException(WithLibraryReason(
                Format("Could not initialise bitstream filter %s", filter->name), ret));
        // The first filter takes the stream's parameters and time base, each later one those the
        // previous filter puts out.
        bsf->time_base_in = before ? before->time_base_out : Stream->time_base;
        if (const int ret = ff::av_bsf_init(bsf); ret < 0)
            throw FFmpegException(WithLibraryReason(
                Format("Could not initialise bitstream filter %s", filter->name), ret));
        // Only initialised filters join the chain, in the order Setup lists them.
        BitstreamFilters.push_back(std::move(owned));
    }
}

int TOutputStage::OpenEncoder(const AVCodec* ACodec) {
    // The second-pass statistics pass to the encoder: any earlier stats_in is freed first and the
    // string released, so only the encoder holds it.
    if (PassStats) {
        ff::av_freep(&Encoder->stats_in);
        Encoder->stats_in = PassStats.release();
    }
    const int ret =
        FRun.OpenTakingOptions(Setup->EncoderOptions.get(), [&](AVDictionary** AOptions) {
            // Encoder opens are serialised across threads by CodecLock.
            std::lock_guard lock(CodecLock());
            return ff::avcodec_open2(Encoder, ACodec, AOptions);
        });
    if (ret < 0) {
        // On failure stats_in is freed and EncoderOpen stays false, so CloseEncoder and the
        // destructor do nothing.
        ff::av_freep(&Encoder->stats_in);
        return ret;
    }
    EncoderOpen = true;
    return 0;
}

void TOutputStage::CloseEncoder() {
    if (!EncoderOpen)
        return;
    std::lock_guard lock(CodecLock());
    // Freed before closing, while the lock is held.
    ff::av_freep(&Encoder->stats_in);
    ff::avcodec_close(Encoder);
    EncoderOpen = false;
}

TOutputStage::~TOutputStage() {
    CloseEncoder();
}

} // namespace qm
