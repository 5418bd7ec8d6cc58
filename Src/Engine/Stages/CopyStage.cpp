// The stream-copy stage: an input packet written unchanged with its times moved into the
// output stream.
#include "Engine/Stages/CopyStage.h"

#include "Engine/Input/InputSide.h"
#include "Engine/Input/MediaFiles.h"
#include "Engine/Output/MuxerWriter.h"
#include "Engine/Stages/StageContext.h"
#include "Engine/TranscodeTime.h"
#include "Media/MediaUtils.h"

namespace qm {

void TCopyStage::Prepare(TInputStreamState& AInput) {
    AVCodecParameters* par = Stream->codecpar;
    const AVCodecParameters* in = AInput.Stream->codecpar;
    const uint32_t forcedTag = Encoder->codec_tag;
    const AVRational sar = Stream->sample_aspect_ratio;
    if (const int ret = ff::avcodec_parameters_copy(par, in); ret < 0)
        throw FFmpegException(WithLibraryReason("Could not copy the codec parameters of stream #" +
                                                    std::to_string(AInput.FileIndex) + "." +
                                                    std::to_string(AInput.StreamIndex),
                                                ret));
    par->codec_tag = 0;
    if (forcedTag) {
        par->codec_tag = forcedTag;
    } else {
        const AVCodecTag* const* tags = File->Output->oformat->codec_tag;
        // The source's tag is kept only where it means the same codec in the target.
        if (!tags || ff::av_codec_get_id(tags, in->codec_tag) == in->codec_id ||
            ff::av_codec_get_tag(tags, in->codec_id) == 0)
            par->codec_tag = in->codec_tag;
    }
    Stream->time_base = AInput.Stream->time_base;
    // Muxers want a presentation time on every copied packet; where the container
    // stores none (program streams between their time stamps, AVI with B-pictures) the
    // demuxer makes it up from the decoding time of the next reference picture.
    FRun.InputFiles[static_cast<size_t>(AInput.FileIndex)]->Input->flags |= AVFMT_FLAG_GENPTS;
    switch (in->codec_type) {
    case AVMEDIA_TYPE_AUDIO:
        if (FRun.Options.VolumeScale != 256)
            throw FFmpegException(
                "-acodec copy and -vol are incompatible (frames are not decoded)");
        if ((in->codec_id == AV_CODEC_ID_MP3 && in->block_align == 1) ||
            in->codec_id == AV_CODEC_ID_AC3)
            par->block_align = 0;
        break;
    case AVMEDIA_TYPE_VIDEO:
        if (FRun.Pictures.HasCustomHook())
            throw FFmpegException(
                "-vcodec copy and CustomHook are incompatible (frames are not decoded)");
        if (FRun.Options.UsingFrameHooks)
            throw FFmpegException(
                "-vcodec copy and -vhook are incompatible (frames are not decoded)");
        if (FRun.Pictures.Previewing())
            throw FFmpegException(
                "-vcodec copy and PostHooks are incompatible (frames are not decoded)");
        if (sar.num)
            Stream->sample_aspect_ratio = par->sample_aspect_ratio = sar;
        break;
    case AVMEDIA_TYPE_SUBTITLE:
        break;
    default:
        throw FFmpegException("invalid codec_type of output stream");
    }
}

void TCopyStage::TakePacket(const TInputStreamState& AInput, const AVPacket& APacket) {
    const TOptionSet& o = FRun.Options;
    if (FrameNumber == 0 && !(APacket.flags & AV_PKT_FLAG_KEY) && !o.CopyInitialNonKeyframes)
        return;
    const AVRational inBase = AInput.Stream->time_base;
    const AVRational outBase = Stream->time_base;
    // "t" holds for every stream: none runs past the recording time because another lags.
    if (APacket.pts != AV_NOPTS_VALUE &&
        ff::av_rescale_q(APacket.pts, inBase, MicrosecondBase) - o.InputStartTime >=
            o.RecordingTime)
        return;
    const int64_t start = ff::av_rescale_q(o.InputStartTime, MicrosecondBase, outBase);
    const AVMediaType type = Stream->codecpar->codec_type;
    if (type == AVMEDIA_TYPE_AUDIO)
        FRun.Counters.AudioBytes += APacket.size;
    else if (type == AVMEDIA_TYPE_VIDEO) {
        FRun.Counters.VideoBytes += APacket.size;
        ++SyncOpts;
    }
    AVPacket* out = WorkPacket();
    if (const int ret = ff::av_packet_ref(out, &APacket); ret < 0)
        throw FFmpegException(WithLibraryReason("Could not copy a packet", ret));
    out->stream_index = Index;
    out->pts = APacket.pts != AV_NOPTS_VALUE
                   ? ff::av_rescale_q(APacket.pts, inBase, outBase) - start
                   : AV_NOPTS_VALUE;
    if (APacket.dts != AV_NOPTS_VALUE)
        out->dts = ff::av_rescale_q(APacket.dts, inBase, outBase) - start;
    else if (APacket.pts != AV_NOPTS_VALUE)
        out->dts = AV_NOPTS_VALUE; // the muxer derives it from the stream's reorder delay
    else
        out->dts = ff::av_rescale_q(AInput.Pts, MicrosecondBase, outBase) - start;
    KeepDtsRising(*out);
    out->duration = ff::av_rescale_q(APacket.duration, inBase, outBase);
    out->time_base = outBase;
    FRun.Writer->Write(*this, *out);
    ++FrameNumber;
}

} // namespace qm
