// The subtitle stage: a decoded subtitle encoded into one packet (two for DVB), as far as it
// lies in the part to convert; text drawn, or a bitmap scaled, into a picture of the disc's
// frame first where the encoder takes pictures only (DVD subpictures).
#include "Engine/Stages/SubtitleStage.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "Engine/Input/InputSide.h"
#include "Engine/Input/MediaFiles.h"
#include "Engine/Options/OptionContexts.h"
#include "Engine/Output/MuxerWriter.h"
#include "Engine/Stages/StageContext.h"
#include "Engine/Stages/VideoStage.h"
#include "Engine/TranscodeTime.h"
#include "Loader/FFmpegLoader.h"
#include "Logger/FFmpegLogger.h"
#include "Media/MediaUtils.h"

namespace qm {

namespace {

constexpr uint32_t UnknownDuration = 4000; // ms shown of a subtitle that does not say

// Where the source's picture lies in a subpicture frame of AWidth x AHeight: inside the bars
// the video stage pads it with, scaled as the subpicture frame is to the coded picture.
TFrameArea PictureArea(const TVideoStage& AVideo, int AWidth, int AHeight) {
    const AVCodecContext* enc = AVideo.Encoder;
    const double sx = double(AWidth) / enc->width, sy = double(AHeight) / enc->height;
    TFrameArea a;
    a.X = int(std::lround(AVideo.StreamPadLeft * sx));
    a.Y = int(std::lround(AVideo.StreamPadTop * sy));
    a.Width = int(std::lround((enc->width - AVideo.StreamPadLeft - AVideo.StreamPadRight) * sx));
    a.Height = int(std::lround((enc->height - AVideo.StreamPadTop - AVideo.StreamPadBottom) * sy));
    return a;
}

} // namespace

void TSubtitleStage::PrepareSubpictures(const AVCodecContext* ADecoder) {
    AVCodecContext* enc = Encoder;
    if (enc->codec_type != AVMEDIA_TYPE_SUBTITLE || enc->codec_id != AV_CODEC_ID_DVD_SUBTITLE)
        return;
    // The colours the authoring declares for the disc.
    if (enc->priv_data)
        ff::av_opt_set(enc->priv_data, "palette", SubpicturePaletteOption().c_str(), 0);
    // Subpictures cover the whole frame, bars included; on a DVD that is the full frame of
    // its norm also under a picture of half or quarter size.
    int width = 720, height = 576;
    double aspect = 4.0 / 3;
    const TVideoStage* picture = nullptr;
    for (const auto& ost : FRun.OutputStages()) {
        const AVCodecContext* video = ost->Encoder;
        if (ost->File != File || video->codec_type != AVMEDIA_TYPE_VIDEO || video->width <= 0)
            continue;
        const AVRational sar = video->sample_aspect_ratio;
        aspect = double(video->width) * (sar.num > 0 ? ::av_q2d(sar) : 1.0) / video->height;
        const bool dvdNorm = video->height == 480 || video->height == 240 || video->height == 576 ||
                             video->height == 288;
        width = dvdNorm ? 720 : video->width;
        height = !dvdNorm ? video->height : video->height % 240 == 0 ? 480 : 576;
        picture = dynamic_cast<const TVideoStage*>(ost.get());
        break;
    }
    enc->width = width;
    enc->height = height;
    const AVCodecContext* dec = ADecoder;
    const AVCodecDescriptor* source = dec ? ff::avcodec_descriptor_get(dec->codec_id) : nullptr;
    if (source && (source->props & AV_CODEC_PROP_TEXT_SUB)) {
        const std::string header =
            dec->subtitle_header ? std::string(reinterpret_cast<const char*>(dec->subtitle_header),
                                               static_cast<size_t>(dec->subtitle_header_size))
                                 : std::string();
        FTextPictures = std::make_unique<TTextSubpictures>(header, width, height, aspect);
    } else if (source && (source->props & AV_CODEC_PROP_BITMAP_SUB)) {
        FBitmapPictures = std::make_unique<TBitmapSubpictures>(
            width, height,
            picture ? PictureArea(*picture, width, height) : TFrameArea{0, 0, width, height});
    }
}

void TSubtitleStage::TakeSubtitle(TInputStreamState& AInput, AVSubtitle& ASubtitle,
                                  int64_t APacketPts) {
    if (APacketPts == AV_NOPTS_VALUE) {
        if (FRun.Options.ExitOnError)
            throw FFmpegException("Subtitle packets must have a pts");
        Log(FRun.LogSender, llError, "Subtitle packets must have a pts");
        return;
    }
    // The subtitle on the input's time line, in microseconds.
    const int64_t at = ff::av_rescale_q(APacketPts, AInput.Stream->time_base, MicrosecondBase);
    const uint32_t shownFrom = ASubtitle.start_display_time, shownTo = ASubtitle.end_display_time;
    const bool ends = shownTo > shownFrom && shownTo != UINT32_MAX;
    int64_t start = at + int64_t(shownFrom) * 1000;
    int64_t end = ends ? at + int64_t(shownTo) * 1000 : std::numeric_limits<int64_t>::max();
    if (FTextPictures || FBitmapPictures) {
        SubpictureOut(AInput, ASubtitle, start, end);
        return;
    }
    if (!FRun.Input->ClipToTrim(AInput, start, end))
        return;
    AVSubtitle sub = ASubtitle;
    sub.start_display_time = 0;
    sub.end_display_time = ends ? uint32_t((end - start) / 1000) : shownTo - shownFrom;
    Encode(sub, start);
}

void TSubtitleStage::SubpictureOut(TInputStreamState& AInput, const AVSubtitle& ASubtitle,
                                   int64_t AStart, int64_t AEnd) {
    TSubpicture picture;
    if (FTextPictures) {
        const bool ends = AEnd != std::numeric_limits<int64_t>::max();
        picture = FTextPictures->Paint(ASubtitle,
                                       ends ? uint32_t((AEnd - AStart) / 1000) : UnknownDuration);
    } else {
        int width = 0, height = 0;
        FRun.Input->SourceFrameSize(AInput, width, height);
        picture = FBitmapPictures->Paint(ASubtitle, width, height);
    }
    picture.Forced = picture.Forced || (AInput.Stream->disposition & AV_DISPOSITION_FORCED) != 0;
    // A picture without an end of its own (PGS, a DVD subtitle without a stop time) shows
    // until the next subtitle, often one with nothing to see, takes its place: it waits for
    // that. A player wants each subpicture gone before the next one starts.
    EndPendingSubpicture(AInput, AStart);
    if (picture.Empty())
        return;
    if (AEnd == std::numeric_limits<int64_t>::max()) {
        FPendingPicture = std::move(picture);
        FPendingStart = AStart;
        return;
    }
    EmitSubpicture(AInput, picture, AStart, AEnd);
}

void TSubtitleStage::EndPendingSubpicture(const TInputStreamState& AInput, int64_t AEnd) {
    if (!FPendingPicture)
        return;
    const TSubpicture picture = std::move(*FPendingPicture);
    FPendingPicture.reset();
    const int64_t end = AEnd == std::numeric_limits<int64_t>::max()
                            ? FPendingStart + int64_t(UnknownDuration) * 1000
                            : AEnd;
    EmitSubpicture(AInput, picture, FPendingStart, end);
}

void TSubtitleStage::EmitSubpicture(const TInputStreamState& AInput, const TSubpicture& APicture,
                                    int64_t AStart, int64_t AEnd) {
    if (AEnd <= AStart || !FRun.Input->ClipToTrim(AInput, AStart, AEnd))
        return;
    TEncodableSubpicture painted(APicture, uint32_t((AEnd - AStart) / 1000));
    Encode(painted.Get(), AStart);
}

void TSubtitleStage::Encode(const AVSubtitle& ASubtitle, int64_t AStart) {
    constexpr int BufferSize = 1048576;
    std::vector<uint8_t>& buffer = FRun.SubtitleBuffer; // one for every subtitle stage
    if (buffer.empty())
        buffer.resize(BufferSize);
    const bool dvb = Encoder->codec_id == AV_CODEC_ID_DVB_SUBTITLE;
    const int count = dvb ? 2 : 1;
    // On the output's time line, which starts at its "ss"; the cues keep to a sped-up picture.
    const double speed = FRun.Options.SpeedFactor;
    const int64_t pts =
        std::llrint(static_cast<double>(AStart - FRun.Options.InputStartTime) / speed);
    for (int i = 0; i < count; ++i) {
        AVSubtitle sub = ASubtitle;
        sub.pts = pts;
        sub.end_display_time = static_cast<uint32_t>(
            std::lrint((sub.end_display_time - sub.start_display_time) / speed));
        sub.start_display_time = 0;
        if (dvb && i == 1)
            sub.num_rects = 0; // the second packet clears the picture
        const int size = ff::avcodec_encode_subtitle(Encoder, buffer.data(), BufferSize, &sub);
        if (size < 0)
            throw FFmpegException(WithLibraryReason("Subtitle encoding failed", size));
        TPacketPtr packet(ff::av_packet_alloc());
        if (!packet || ff::av_new_packet(packet.get(), size) < 0)
            throw FFmpegException("Subtitle encoding failed");
        std::memcpy(packet->data, buffer.data(), static_cast<size_t>(size));
        packet->stream_index = Index;
        packet->pts = ff::av_rescale_q(pts, MicrosecondBase, Stream->time_base);
        if (dvb)
            packet->pts += 90 * (i == 0 ? sub.start_display_time : sub.end_display_time);
        packet->dts = packet->pts;
        packet->duration =
            ff::av_rescale_q(sub.end_display_time, AVRational{1, 1000}, Stream->time_base);
        FRun.Writer->Write(*this, *packet);
        ++FrameNumber;
    }
}

void TSubtitleStage::Prepare(TInputStreamState& AInput) {
    EncodingNeeded = 1;
    AInput.DecodingNeeded = 1;
}

void TSubtitleStage::PrepareEncoder(const TInputStreamState& AInput) {
    if (AInput.Decoder)
        TakeStyleHeader(*AInput.Decoder);
    PrepareSubpictures(AInput.Decoder);
}

void TSubtitleStage::TakeStyleHeader(const AVCodecContext& ADecoder) {
    // A text subtitle encoder takes the style header of the decoder of its source.
    if (Encoder->subtitle_header || !ADecoder.subtitle_header || ADecoder.subtitle_header_size <= 0)
        return;
    const size_t size = static_cast<size_t>(ADecoder.subtitle_header_size);
    auto* header = static_cast<uint8_t*>(ff::av_mallocz(size + 1));
    if (!header)
        throw FFmpegException("Could not copy the subtitle header");
    std::memcpy(header, ADecoder.subtitle_header, size);
    Encoder->subtitle_header = header; // the context frees it
    Encoder->subtitle_header_size = static_cast<int>(size);
}

void TSubtitleStage::Drain(TInputStreamState& AInput) {
    EndPendingSubpicture(AInput, std::numeric_limits<int64_t>::max());
}

} // namespace qm
