// The subtitle stage: a decoded subtitle encoded into one packet (two for DVB); text drawn
// into a picture first where the encoder takes pictures only (DVD subpictures).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <optional>
#include <thread>
#include <utility>

#include "Engine/EngineUtils.h"
#include "Engine/FFmpeg.h"
#include "Engine/MediaFiles.h"
#include "Engine/OptionContexts.h"
#include "Engine/TranscodeState.h"
#include "Engine/TranscodeTime.h"
#include "Loader/FFmpegLoader.h"
#include "Logger/FFmpegLogger.h"

namespace qm {

namespace {

constexpr uint32_t UnknownDuration = 4000; // ms shown of a subtitle that does not say

// How long ASubtitle is shown, in milliseconds from its start.
uint32_t ShownFor(const AVSubtitle& ASubtitle) {
    const uint32_t start = ASubtitle.start_display_time, end = ASubtitle.end_display_time;
    return end > start && end != UINT32_MAX ? end - start : UnknownDuration;
}

} // namespace

void TCustomFFmpeg::PrepareSubpictures(TOutputStreamState& AOutput) {
    AVCodecContext* enc = AOutput.Encoder;
    if (enc->codec_type != AVMEDIA_TYPE_SUBTITLE || enc->codec_id != AV_CODEC_ID_DVD_SUBTITLE)
        return;
    // The colours the authoring declares for the disc.
    if (enc->priv_data)
        ff::av_opt_set(enc->priv_data, "palette", SubpicturePaletteOption().c_str(), 0);
    // Subpictures cover the whole frame, bars included; on a DVD that is the full frame of
    // its norm also under a picture of half or quarter size.
    int width = 720, height = 576;
    double aspect = 4.0 / 3;
    for (const auto& ost : FState->OutputStreams) {
        const AVCodecContext* video = ost->Encoder;
        if (ost->File != AOutput.File || video->codec_type != AVMEDIA_TYPE_VIDEO || video->width <= 0)
            continue;
        const AVRational sar = video->sample_aspect_ratio;
        aspect = double(video->width) * (sar.num > 0 ? ::av_q2d(sar) : 1.0) / video->height;
        const bool dvdNorm = video->height == 480 || video->height == 240 || video->height == 576 ||
                             video->height == 288;
        width = dvdNorm ? 720 : video->width;
        height = !dvdNorm ? video->height : video->height % 240 == 0 ? 480 : 576;
        break;
    }
    enc->width = width;
    enc->height = height;
    const AVCodecContext* dec = FState->InputStreams[static_cast<size_t>(AOutput.SourceIndex)]->Decoder;
    const AVCodecDescriptor* source = dec ? ff::avcodec_descriptor_get(dec->codec_id) : nullptr;
    if (source && (source->props & AV_CODEC_PROP_TEXT_SUB)) {
        const std::string header =
            dec->subtitle_header ? std::string(reinterpret_cast<const char*>(dec->subtitle_header),
                                               static_cast<size_t>(dec->subtitle_header_size))
                                 : std::string();
        AOutput.TextPictures = std::make_unique<TTextSubpictures>(header, width, height, aspect);
    }
}

void TCustomFFmpeg::SubtitleOut(TOutputStreamState& AOutput, TInputStreamState& AInput,
                                AVSubtitle& ASubtitle, int64_t APacketPts) {
    if (APacketPts == AV_NOPTS_VALUE) {
        if (Options.ExitOnError)
            throw FFmpegException("Subtitle packets must have a pts");
        Log(this, llError, "Subtitle packets must have a pts");
        return;
    }
    // Text becomes a picture of the frame; a subtitle with nothing to see is left out.
    TSubpicture picture;
    std::optional<TEncodableSubpicture> painted;
    const AVSubtitle* source = &ASubtitle;
    if (AOutput.TextPictures) {
        picture = AOutput.TextPictures->Paint(ASubtitle, ShownFor(ASubtitle));
        if (picture.Empty())
            return;
        picture.Forced = (AInput.Stream->disposition & AV_DISPOSITION_FORCED) != 0;
        painted.emplace(picture, ASubtitle.start_display_time + ShownFor(ASubtitle));
        painted->Get().start_display_time = ASubtitle.start_display_time;
        source = &painted->Get();
    }
    constexpr int BufferSize = 1048576;
    if (FSubtitleBuffer.empty())
        FSubtitleBuffer.resize(BufferSize);
    const bool dvb = AOutput.Encoder->codec_id == AV_CODEC_ID_DVB_SUBTITLE;
    const int count = dvb ? 2 : 1;
    const uint32_t start = source->start_display_time;
    const double speed = Options.SpeedFactor; // the cues keep to the sped-up picture
    for (int i = 0; i < count; ++i) {
        const int64_t pts = std::llrint(
            static_cast<double>(ff::av_rescale_q(APacketPts, AInput.Stream->time_base, MicrosecondBase) +
                                int64_t(start) * 1000) / speed);
        AVSubtitle sub = *source;
        sub.pts = pts;
        sub.end_display_time = static_cast<uint32_t>(
            std::lrint((sub.end_display_time - sub.start_display_time) / speed));
        sub.start_display_time = 0;
        if (dvb && i == 1)
            sub.num_rects = 0; // the second packet clears the picture
        const int size = ff::avcodec_encode_subtitle(AOutput.Encoder, FSubtitleBuffer.data(),
                                                     BufferSize, &sub);
        if (size < 0)
            throw FFmpegException(WithLibraryReason("Subtitle encoding failed", size));
        TPacketPtr packet(ff::av_packet_alloc());
        if (!packet || ff::av_new_packet(packet.get(), size) < 0)
            throw FFmpegException("Subtitle encoding failed");
        std::memcpy(packet->data, FSubtitleBuffer.data(), static_cast<size_t>(size));
        packet->stream_index = AOutput.Index;
        packet->pts = ff::av_rescale_q(pts, MicrosecondBase, AOutput.Stream->time_base);
        if (dvb)
            packet->pts += 90 * (i == 0 ? sub.start_display_time : sub.end_display_time);
        packet->dts = packet->pts;
        packet->duration =
            ff::av_rescale_q(sub.end_display_time, AVRational{1, 1000}, AOutput.Stream->time_base);
        WritePacket(AOutput, *packet);
        ++AOutput.FrameNumber;
    }
}

} // namespace qm
