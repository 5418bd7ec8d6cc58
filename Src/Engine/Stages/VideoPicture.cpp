// The video stage's picture work: crop, scale and pad a decoded picture into a picture
// the encoder may keep, on the run thread or the encode thread.
#include <algorithm>
#include <cstring>

#include "Engine/Input/InputSide.h"
#include "Engine/Options/OptionContexts.h"
#include "Engine/Stages/EncodePipeline.h"
#include "Engine/Stages/FieldScan.h"
#include "Engine/Stages/PictureGuard.h"
#include "Engine/Stages/StageContext.h"
#include "Engine/Stages/VideoStage.h"
#include "Logger/FFmpegLogger.h"
#include "Media/MediaUtils.h"

namespace qm {

// Allocates a picture in the encoder's pixel format at the full coded size, pad bars included. It
// throws rather than returning null, so when it serves as TakeFreePicture's AMake it never yields
// an empty picture.
TFramePtr TVideoStage::NewTempPicture() const {
    TFramePtr picture(ff::av_frame_alloc());
    if (!picture)
        throw FFmpegException("Cannot allocate temp picture, check pix fmt");
    picture->format = Encoder->pix_fmt;
    picture->width = Encoder->width;
    picture->height = Encoder->height;
    // Rows of a multiple of 64 bytes are what the MPEG-2 encoder's own pictures have at the
    // disc sizes (720 and 352 wide): it then keeps a reference instead of copying each one.
    if (const int ret = ff::av_frame_get_buffer(picture.get(), 64); ret < 0)
        throw FFmpegException(
            WithLibraryReason("Cannot allocate temp picture, check pix fmt", ret));
    return picture;
}

bool TVideoStage::TakeFreePicture(TFramePtr& ACurrent, std::vector<TFramePtr>& ASpares,
                                  const std::function<TFramePtr()>& AMake) {
    // A picture counts as free when av_frame_is_writable holds for it, that is, when no other
    // reference to its buffers remains.
    if (ACurrent && ff::av_frame_is_writable(ACurrent.get()))
        return true;
    auto free = std::find_if(ASpares.begin(), ASpares.end(), [](const TFramePtr& APicture) {
        return ff::av_frame_is_writable(APicture.get());
    });
    if (free == ASpares.end()) {
        TFramePtr made = AMake();
        if (!made)
            return false;
        // insert returns the new element's position, so the swap below moves the fresh picture
        // into ACurrent and parks the busy one among the spares, where it can be reused once its
        // holder lets go.
        free = ASpares.insert(ASpares.end(), std::move(made));
    }
    std::swap(*free, ACurrent);
    return true;
}

int TVideoStage::ScalerFlags() const {
    // "sws_flags" as the scaler options hold it (the user's, else the engine's default).
    if (FRun.LibraryOptions)
        if (const int64_t flags = FRun.LibraryOptions->ScalerOptionInt("sws_flags"))
            return static_cast<int>(flags);
    // A value of 0 from the library options falls through to here too, the same as when the option
    // is unset.
    return FRun.Options.ScalerFlags;
}

// The run thread uses FScaler. The encode thread gets its own second scaler, so the two threads
// never scale with one context at the same time.
void TVideoStage::BuildScaler() {
    FScaler = NewScaler();
    if (FRun.Pipeline)
        FEncodeScaler = NewScaler();
}

// Only when the stage already scales; without FScaler, FillPicture copies and needs no scaler.
void TVideoStage::AddEncodeScaler() {
    if (FScaler)
        FEncodeScaler = NewScaler();
}

TSwsPtr TVideoStage::NewScaler() const {
    // The scaler writes inside the pad bars. For example, 720x576 with 72 rows padded at both top
    // and bottom leaves a 720x432 output.
    const int width = Encoder->width - (StreamPadLeft + StreamPadRight);
    const int height = Encoder->height - (StreamPadTop + StreamPadBottom);
    CheckPicture(FResamplePixFmt, FResampleWidth, FResampleHeight, puScalerInput,
                 "Cannot scale the video");
    CheckPicture(Encoder->pix_fmt, width, height, puScalerOutput, "Cannot scale the video");
    // Field by field: one field's lines in, one field's lines out.
    const int fields = FFieldScaling ? 2 : 1;
    // Heights are divided by the field count so that ScaleFields can run one context per field.
    // For example, 480 source rows scaled by field give a context of 240 rows.
    TSwsPtr scaler(ff::sws_getContext(
        FResampleWidth, FResampleHeight / fields, static_cast<AVPixelFormat>(FResamplePixFmt),
        width, height / fields, Encoder->pix_fmt, ScalerFlags(), nullptr, nullptr, nullptr));
    if (!scaler)
        throw FFmpegException("Cannot get resampling context");
    // Matrix and range are set only when they differ. A refusal throws rather than encoding with
    // the wrong colours.
    if (ScalerConvertsColours() && !SetScalerColours(scaler.get(), FSourceColour, FTargetColour))
        throw FFmpegException(
            "Cannot convert the video's colours: the scaler refused its matrix or range");
    return scaler;
}

// Runs on the run thread before each fill. When the cropped size or the format of the decoded
// picture changes, it rescales the crop bands and rebuilds both scalers.
void TVideoStage::PreparePicture(const TInputStreamState& AInput, const AVFrame& AFrame) {
    // Written whole, so a busy picture is replaced, not copied.
    TakeFreePicture(FTempPicture, FSparePictures, [this] { return NewTempPicture(); });
    AVFrame* temp = FTempPicture.get();
    const AVPixFmtDescriptor* in =
        ff::av_pix_fmt_desc_get(static_cast<AVPixelFormat>(AFrame.format));
    const AVPixFmtDescriptor* out =
        ff::av_pix_fmt_desc_get(static_cast<AVPixelFormat>(temp->format));
    // FillPicture moves pointers within the planes, which needs picture data held in ordinary
    // memory; hardware-accelerated formats do not provide that.
    if (!in || !out || (in->flags & AV_PIX_FMT_FLAG_HWACCEL))
        throw FFmpegException("error cropping picture");
    // Without scaling, no new scaler is needed, so a change of size is not tracked.
    if (!FVideoResample)
        return;
    const int width = AFrame.width - (FLeftBand + FRightBand);
    const int height = AFrame.height - (FTopBand + FBottomBand);
    if (width == FResampleWidth && height == FResampleHeight && AFrame.format == FResamplePixFmt)
        return;
    LogF(FRun.LogSender, llQuiet, "Input Stream #%d.%d frame size changed to %dx%d, %s",
         AInput.FileIndex, AInput.StreamIndex, AFrame.width, AFrame.height, in->name);
    // The encode thread may be scaling with the old bands and scaler.
    if (FRun.Pipeline)
        FRun.Pipeline->Sync();
    // Bands follow the picture's new size and are rounded down to even. For example, a 16-row top
    // band of a 576-row original on a 480-row picture gives 480*16/576 = 13, which becomes 12. An
    // original size of 0 divides by 1.
    auto scaleBand = [](int size, int band, int original) {
        return static_cast<int32_t>((int64_t(size) * band / (original ? original : 1)) & ~1);
    };
    FTopBand = scaleBand(AFrame.height, FOriginalTopBand, FOriginalHeight);
    FBottomBand = scaleBand(AFrame.height, FOriginalBottomBand, FOriginalHeight);
    FLeftBand = scaleBand(AFrame.width, FOriginalLeftBand, FOriginalWidth);
    FRightBand = scaleBand(AFrame.width, FOriginalRightBand, FOriginalWidth);
    FResampleWidth = AFrame.width - (FLeftBand + FRightBand);
    FResampleHeight = AFrame.height - (FTopBand + FBottomBand);
    FResamplePixFmt = AFrame.format;
    FFieldScaling =
        ScalesByField(Interlaced, FResampleHeight, temp->height - (StreamPadTop + StreamPadBottom));
    // This comes after the Sync, so the encode thread is not mid-scale when its scaler is
    // replaced.
    BuildScaler();
}

// Called on the run thread with FScaler, or from RunEncodeJob with FEncodeScaler. It reads the
// bands and sizes that PreparePicture last settled.
void TVideoStage::FillPicture(const AVFrame& AFrame, AVFrame& ATarget, SwsContext* AScaler) const {
    const AVPixFmtDescriptor* in =
        ff::av_pix_fmt_desc_get(static_cast<AVPixelFormat>(AFrame.format));
    const AVPixFmtDescriptor* out =
        ff::av_pix_fmt_desc_get(static_cast<AVPixelFormat>(ATarget.format));
    // Cropping and the padding offset are views: pointers moved within the planes.
    const uint8_t* src[4] = {};
    int srcStride[4] = {};
    uint8_t* dst[4] = {};
    int dstStride[4] = {};
    for (int p = 0; p < 4 && AFrame.data[p]; ++p) {
        const bool chroma = p == 1 || p == 2;
        const int dx = chroma ? FLeftBand >> in->log2_chroma_w : FLeftBand;
        const int dy = chroma ? FTopBand >> in->log2_chroma_h : FTopBand;
        // Packed formats hold every component in plane 0, so a horizontal crop there moves by
        // comp[0].step bytes per pixel; otherwise it moves by one byte per column.
        const int step =
            in->comp[0].step > 0 && in->nb_components && !(in->flags & AV_PIX_FMT_FLAG_PLANAR)
                ? in->comp[0].step
                : 1;
        src[p] = AFrame.data[p] + static_cast<ptrdiff_t>(dy) * AFrame.linesize[p] + dx * step;
        srcStride[p] = AFrame.linesize[p];
    }
    for (int p = 0; p < 4 && ATarget.data[p]; ++p) {
        const bool chroma = p == 1 || p == 2;
        const int dx = chroma ? StreamPadLeft >> out->log2_chroma_w : StreamPadLeft;
        const int dy = chroma ? StreamPadTop >> out->log2_chroma_h : StreamPadTop;
        // Chroma offsets shrink with the subsampling. For example, 16 pad columns become 8 in a
        // 4:2:0 chroma plane.
        dst[p] = ATarget.data[p] + static_cast<ptrdiff_t>(dy) * ATarget.linesize[p] + dx;
        dstStride[p] = ATarget.linesize[p];
    }
    // Field-by-field scaling, whole-picture scaling, or a plain copy when cropping alone already
    // gives the encoder's size and format.
    if (FFieldScaling) {
        ScaleFields(AScaler, src, srcStride, FResampleHeight, dst, dstStride);
    } else if (FVideoResample) {
        ff::sws_scale(AScaler, src, srcStride, 0, FResampleHeight, dst, dstStride);
    } else {
        const int w = AFrame.width - (FLeftBand + FRightBand);
        const int h = AFrame.height - (FTopBand + FBottomBand);
        ff::av_image_copy(dst, dstStride, src, srcStride,
                          static_cast<AVPixelFormat>(ATarget.format), w, h);
    }
    // Painted after the fill. The bars lie outside the written area, so no picture samples are
    // overwritten.
    if (FVideoPad)
        FillPadding(ATarget);
}

void TVideoStage::FillPadding(AVFrame& ATarget) const {
    // The border planes take the padding colour; only planar YUV is padded.
    const AVPixFmtDescriptor* out =
        ff::av_pix_fmt_desc_get(static_cast<AVPixelFormat>(ATarget.format));
    const TYUVColor& pad = FRun.Options.PadColor;
    const uint8_t colour[3] = {static_cast<uint8_t>(pad.Y), static_cast<uint8_t>(pad.U),
                               static_cast<uint8_t>(pad.V)};
    for (int p = 0; p < 3 && ATarget.data[p]; ++p) {
        const int sx = p ? out->log2_chroma_w : 0, sy = p ? out->log2_chroma_h : 0;
        // Plane sizes round up. For example, a 721-wide picture's 4:2:0 chroma rows are 361
        // samples.
        const int w = AV_CEIL_RSHIFT(ATarget.width, sx), h = AV_CEIL_RSHIFT(ATarget.height, sy);
        const int top = StreamPadTop >> sy, bottom = StreamPadBottom >> sy;
        const int left = StreamPadLeft >> sx, right = StreamPadRight >> sx;
        for (int y = 0; y < h; ++y) {
            uint8_t* row = ATarget.data[p] + static_cast<ptrdiff_t>(y) * ATarget.linesize[p];
            // Rows in the top and bottom bars are filled across their whole width; the rows
            // between get only their left and right bars.
            if (y < top || y >= h - bottom) {
                std::memset(row, colour[p], static_cast<size_t>(w));
            } else {
                std::memset(row, colour[p], static_cast<size_t>(left));
                std::memset(row + w - right, colour[p], static_cast<size_t>(right));
            }
        }
    }
}

} // namespace qm
