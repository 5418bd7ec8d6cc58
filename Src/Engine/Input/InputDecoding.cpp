// The input side: each packet decoded, or passed on as it is, with the stream's clock kept;
// what comes out goes to the stages that take it.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <utility>

#include "Engine/Input/InputSide.h"
#include "Engine/Input/MediaFiles.h"
#include "Engine/Options/OptionContexts.h"
#include "Engine/Run/RunContext.h"
#include "Engine/TranscodeTime.h"
#include "Loader/FFmpegLoader.h"
#include "Logger/FFmpegLogger.h"
#include "Media/MediaUtils.h"

namespace qm {

namespace {

// The duration of one picture of a stream whose packets or frames do not say.
int64_t FrameDurationUs(AVStream* st, AVFormatContext* ic) {
    const AVRational rate = ff::av_guess_frame_rate(ic, st, nullptr);
    if (rate.num > 0 && rate.den > 0)
        return ff::av_rescale_q(1, av_inv_q(rate), MicrosecondBase);
    return 0;
}

} // namespace

int TInputSide::DecodePacket(TInputStreamState& AInput, int AInputIndex, AVPacket* APacket) {
    AVStream* st = AInput.Stream;
    const AVMediaType type = st->codecpar->codec_type;
    if (AInput.NextPts == AV_NOPTS_VALUE)
        AInput.NextPts = AInput.Pts;
    if (APacket && APacket->dts != AV_NOPTS_VALUE)
        AInput.Pts = AInput.NextPts =
            ff::av_rescale_q(APacket->dts, st->time_base, MicrosecondBase);

    if (AInput.DecodingNeeded) {
        // A stream may be copied into one output while it is decoded for another.
        if (APacket)
            FRun.CopyToStages(AInput, AInputIndex, *APacket);
        int ret = AVERROR_DECODER_NOT_FOUND;
        if (type == AVMEDIA_TYPE_SUBTITLE)
            ret = APacket ? DecodeSubtitle(AInput, AInputIndex, *APacket) : 0;
        else if (type == AVMEDIA_TYPE_AUDIO || type == AVMEDIA_TYPE_VIDEO)
            ret = DecodeFrames(AInput, AInputIndex, APacket);
        if (ret < 0)
            return ret;
    } else if (APacket) {
        PassPacketOn(AInput, AInputIndex, *APacket);
    }
    if (!APacket) {
        FlushCut(AInput, AInputIndex);
        FRun.DrainEncoders(AInputIndex);
    }
    return 0;
}

int TInputSide::DecodeSubtitle(TInputStreamState& AInput, int AInputIndex, AVPacket& APacket) {
    AVSubtitle subtitle{};
    int got = 0;
    if (const int ret = ff::avcodec_decode_subtitle2(AInput.Decoder, &subtitle, &got, &APacket);
        ret < 0)
        return ret;
    if (got) {
        AInput.Pts = AInput.NextPts;
        // Freed whatever the distribution does.
        struct TFree {
            AVSubtitle* S;
            ~TFree() { ff::avsubtitle_free(S); }
        } freeSubtitle{&subtitle};
        // The subtitle stage keeps what of it lies in the part to convert.
        FRun.DistributeSubtitle(AInput, AInputIndex, subtitle, APacket.pts);
    }
    return 0;
}

int TInputSide::DecodeFrames(TInputStreamState& AInput, int AInputIndex, AVPacket* APacket) {
    AVStream* st = AInput.Stream;
    AVFormatContext* ic = FRun.InputFiles[static_cast<size_t>(AInput.FileIndex)]->Input.Get();
    const AVMediaType type = st->codecpar->codec_type;
    int ret = ff::avcodec_send_packet(AInput.Decoder, APacket);
    if (ret < 0 && ret != AVERROR_EOF)
        return ret;
    if (!AInput.Frame && !(AInput.Frame = TFramePtr(ff::av_frame_alloc())))
        return AVERROR(ENOMEM);
    AVFrame* frame = AInput.Frame.get();
    for (;;) {
        ret = ff::avcodec_receive_frame(AInput.Decoder, frame);
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)
            break;
        if (ret < 0)
            return ret;
        // Under send/receive the frame carries its own time, not the packet just sent. A
        // picture's is when it is shown: the decoding times run a reordered picture or two
        // apart from it, unevenly where the rate varies.
        const bool picture = type == AVMEDIA_TYPE_VIDEO;
        int64_t ts = frame->pkt_dts != AV_NOPTS_VALUE && !picture ? frame->pkt_dts
                                                                  : frame->best_effort_timestamp;
        AInput.Pts = ts != AV_NOPTS_VALUE ? ff::av_rescale_q(ts, st->time_base, MicrosecondBase)
                                          : AInput.NextPts;
        if (type == AVMEDIA_TYPE_AUDIO && frame->sample_rate > 0)
            AInput.NextPts = AInput.Pts + int64_t(1000000) * frame->nb_samples / frame->sample_rate;
        else if (frame->pkt_duration > 0)
            AInput.NextPts =
                AInput.Pts + ff::av_rescale_q(frame->pkt_duration, st->time_base, MicrosecondBase);
        else
            AInput.NextPts = AInput.Pts + FrameDurationUs(st, ic);
        EmulateRate(AInput);
        if (AInput.Cut.Active()) {
            DeliverCut(AInput, AInputIndex, *frame);
        } else {
            AVFrame* picture =
                type == AVMEDIA_TYPE_VIDEO ? FRun.Pictures.PreProcessVideo(AInput, *frame) : frame;
            if (PassesStartTime(AInput))
                FRun.DistributeFrame(AInput, AInputIndex, *picture);
        }
        ff::av_frame_unref(frame);
    }
    return 0;
}

void TInputSide::PassPacketOn(TInputStreamState& AInput, int AInputIndex, const AVPacket& APacket) {
    AVStream* st = AInput.Stream;
    AVFormatContext* ic = FRun.InputFiles[static_cast<size_t>(AInput.FileIndex)]->Input.Get();
    const AVMediaType type = st->codecpar->codec_type;
    AInput.Pts = AInput.NextPts;
    if (type == AVMEDIA_TYPE_AUDIO && st->codecpar->sample_rate > 0 && st->codecpar->frame_size > 0)
        AInput.NextPts += int64_t(1000000) * st->codecpar->frame_size / st->codecpar->sample_rate;
    else if (APacket.duration > 0)
        AInput.NextPts += ff::av_rescale_q(APacket.duration, st->time_base, MicrosecondBase);
    else if (type == AVMEDIA_TYPE_VIDEO)
        AInput.NextPts += FrameDurationUs(st, ic);
    EmulateRate(AInput);
    FRun.CopyToStages(AInput, AInputIndex, APacket);
}

bool TInputSide::PassesStartTime(const TInputStreamState& AInput) const {
    // A seek lands on the key frame before the start time: what lies between is decoded
    // (the pictures after it need it) but not output.
    const size_t file = static_cast<size_t>(AInput.FileIndex);
    const int64_t seekTime = FRun.InputFiles[file]->SeekTime;
    if (seekTime != AV_NOPTS_VALUE && AInput.Pts < seekTime + FRun.InputTsOffsets[file])
        return false;
    return FRun.Options.InputStartTime == 0 || AInput.Pts >= FRun.Options.InputStartTime;
}

void TInputSide::EmulateRate(const TInputStreamState& AInput) {
    if (!FRun.Options.RateEmulation)
        return;
    const int64_t ahead = AInput.Pts - (ff::av_gettime() - AInput.StartTime);
    if (ahead > 1000)
        std::this_thread::sleep_for(std::chrono::milliseconds(ahead / 1000));
}

void TInputSide::SourceFrameSize(const TInputStreamState& AInput, int& AWidth, int& AHeight) const {
    // The decoder learns it from the stream (a PGS composition, a DVD subtitle's index);
    // else the container says it, or the picture of the same file is the frame.
    AWidth = AInput.Decoder ? AInput.Decoder->width : 0;
    AHeight = AInput.Decoder ? AInput.Decoder->height : 0;
    if (AWidth > 0 && AHeight > 0)
        return;
    AWidth = AInput.Stream->codecpar->width;
    AHeight = AInput.Stream->codecpar->height;
    if (AWidth > 0 && AHeight > 0)
        return;
    const AVFormatContext* ic = FRun.InputFiles[static_cast<size_t>(AInput.FileIndex)]->Input.Get();
    for (unsigned i = 0; i < ic->nb_streams; ++i) {
        const AVCodecParameters* par = ic->streams[i]->codecpar;
        if (par->codec_type == AVMEDIA_TYPE_VIDEO && par->width > 0 && par->height > 0) {
            AWidth = par->width;
            AHeight = par->height;
            return;
        }
    }
    AWidth = AHeight = 0;
}

} // namespace qm
