// The video stage: its setup, the frame-rate decision per decoded picture, the encoder
// calls (here or on the encode thread), the fill up to the input's end and the statistics file.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <utility>

#include "Engine/EngineUtils.h"
#include "Engine/FFmpeg.h"
#include "Engine/FieldScan.h"
#include "Engine/KeyFrameTimes.h"
#include "Engine/MediaFiles.h"
#include "Engine/OptionContexts.h"
#include "Engine/TranscodeState.h"
#include "Engine/TranscodeTime.h"
#include "Loader/FFmpegLoader.h"
#include "Logger/FFmpegLogger.h"

namespace qm {

// Two paths set up a video stream. When a filter graph runs, or deinterlacing comes first, the
// graph crops and scales and only padding is left to the output path. Otherwise cropping, padding
// and scaling all happen in the output path with its own scaler. Both paths end by marking the
// input for decoding and the output for encoding, so the stream's packets are never copied as they
// are.
void TCustomFFmpeg::SetupVideoEncoding(TOutputStreamState& AOutput, TInputStreamState& AInput) {
    AVCodecContext* enc = AOutput.Encoder;
    const AVCodecParameters* dec = AInput.Stream->codecpar;
    if (enc->pix_fmt == AV_PIX_FMT_NONE)
        throw FFmpegException("Video pixel format is unknown, stream cannot be decoded");
    const auto& o = Options;
    auto& out = AOutput;
    ChooseScan(*this, FFiltersActive, out, AInput);
    if (FFiltersActive || out.DeinterlaceFirst) {
        // The graph crops and scales; the output path only pads.
        FLastError.clear();
        // After the clear above, FLastError holds only what went wrong in this call, so the
        // message names that reason, or falls back to a general text when it is empty.
        if (ConfigureFilters(AInput, out) < 0)
            throw FFmpegException(FLastError.empty() ? "Error opening filters!"
                                                     : "Error opening filters: " + FLastError);
        out.VideoPad = (o.PadTop | o.PadBottom | o.PadLeft | o.PadRight) != 0;
        out.StreamPadTop = o.PadTop;
        out.StreamPadBottom = o.PadBottom;
        out.StreamPadLeft = o.PadLeft;
        out.StreamPadRight = o.PadRight;
        // On this path the crop band fields are left untouched and ResampleHeight takes the source
        // height as it is.
        out.ResampleHeight = dec->height;
        if (out.VideoPad)
            AllocateTempPicture(out);
        out.EncodingNeeded = 1;
        AInput.DecodingNeeded = 1;
        return;
    }
    out.VideoCrop = (o.CropTop | o.CropBottom | o.CropLeft | o.CropRight) != 0;
    out.VideoPad = (o.PadTop | o.PadBottom | o.PadLeft | o.PadRight) != 0;
    out.TopBand = out.OriginalTopBand = o.CropTop;
    out.BottomBand = out.OriginalBottomBand = o.CropBottom;
    out.LeftBand = out.OriginalLeftBand = o.CropLeft;
    out.RightBand = out.OriginalRightBand = o.CropRight;
    out.StreamPadTop = o.PadTop;
    out.StreamPadBottom = o.PadBottom;
    out.StreamPadLeft = o.PadLeft;
    out.StreamPadRight = o.PadRight;
    // Scaling is needed unless the encoder size equals the source minus crops plus pads and the
    // pixel format is the same. A 720x576 source cropped by 8 on the left and right, with no pads,
    // needs no scaler for a 704x576 encoder but does for a 640x576 one.
    out.VideoResample =
        !(enc->width == dec->width - (o.CropLeft + o.CropRight) + (o.PadLeft + o.PadRight) &&
          enc->height == dec->height - (o.CropTop + o.CropBottom) + (o.PadTop + o.PadBottom) &&
          enc->pix_fmt == dec->format);
    // The temporary picture is needed whenever the pixels change, even when pad or crop is used
    // without scaling.
    if (out.VideoResample || out.VideoPad || out.VideoCrop)
        AllocateTempPicture(out);
    out.OriginalWidth = dec->width;
    out.OriginalHeight = dec->height;
    // The scaler reads the cropped area, so 720 wide less 8+8 gives 704.
    out.ResampleWidth = dec->width - (out.LeftBand + out.RightBand);
    out.ResampleHeight = dec->height - (out.TopBand + out.BottomBand);
    out.ResamplePixFmt = dec->format;
    // Field scaling is judged against the height the scaler itself produces, which is the encoder
    // height before the pads are added.
    out.FieldScaling = out.VideoResample && ScalesByField(out, enc->height - (o.PadTop + o.PadBottom));
    if (out.VideoResample) {
        BuildScaler(out);
        enc->bits_per_raw_sample = 0;
    }
    out.EncodingNeeded = 1;
    AInput.DecodingNeeded = 1;
}

// Returns how many times the current decoded picture goes to the encoder: 0 drops it, 1 sends it
// once, and more duplicates it. delta is the picture's own slot in encoder ticks minus the next
// slot to be written. With tb 1/25, a picture at 2.0 s sits at slot 50. If SyncOpts is 47, delta
// is 3 and a constant-rate output sends 3 copies, counting 2 as duplicates. At delta -1.5 the
// picture is dropped.
int64_t TCustomFFmpeg::DecideVideoCopies(TOutputStreamState& AOutput) {
    const AVCodecContext* enc = AOutput.Encoder;
    // av_q2d is defined inline in the libavutil header, so it is called directly and needs no ff
    // entry.
    const double tb = av_q2d(enc->time_base);
    const double syncTime = OutputSeconds(AOutput.SyncInput->Pts);
    const int vsync = Options.VideoSyncMethod;
    int64_t copies = 1;
    // Frame-rate control applies when a method is set, or when it is automatic (negative) and a
    // tick is longer than a millisecond. Otherwise every picture passes once and the counter jumps
    // to the picture's own time.
    if (vsync > 0 || (vsync != 0 && tb > 0.001)) {
        const double delta = syncTime / tb - static_cast<double>(AOutput.SyncOpts);
        const bool variable = AOutput.File->Output->oformat->flags & AVFMT_VARIABLE_FPS;
        if (delta < -1.1)
            copies = 0;
        else if (vsync == 2 || (vsync < 0 && variable)) {
            if (delta <= -0.6)
                copies = 0;
            else if (delta > 0.6)
                AOutput.SyncOpts = std::llrint(syncTime / tb);
        } else if (delta > 1.1)
            copies = std::llrint(delta);
        if (copies == 0) {
            ++FDroppedFrames;
            if (Options.Verbosity > 2)
                Log(this, llVerbose, "*** drop!");
        } else if (copies > 1) {
            FDuplicatedFrames += static_cast<int32_t>(copies - 1);
            if (Options.Verbosity > 2)
                LogF(this, llVerbose, "*** %d dup!", static_cast<int>(copies - 1));
        }
    } else {
        AOutput.SyncOpts = std::llrint(syncTime / tb);
    }
    // The frame limit caps the count. Once the limit is reached the result can be zero or
    // negative, and VideoOut treats that as a drop.
    copies = std::min<int64_t>(copies, int64_t(Options.MaxFrames[fsVideo]) - AOutput.FrameNumber);
    return copies;
}

// ADecoded supplies the field flags even when AFrame references the temporary picture rather than
// the decoded one.
void TCustomFFmpeg::PrepareEncodeFrame(const TOutputStreamState& AOutput, const AVFrame& ADecoded,
                                       AVFrame& AFrame) const {
    // An interlaced stream flags every picture, also those of a source that flags only its
    // stream.
    const bool ownOrder = ADecoded.interlaced_frame || !AOutput.Interlaced;
    AFrame.interlaced_frame = ADecoded.interlaced_frame || AOutput.Interlaced;
    // A forced order (TopFieldFirst other than -1) wins. After that, a picture that flags itself
    // keeps its own order, and so does any picture of a progressive output. A picture of an
    // interlaced output that does not flag itself takes the stream's order.
    AFrame.top_field_first = Options.TopFieldFirst != -1 ? Options.TopFieldFirst
                             : ownOrder                  ? ADecoded.top_field_first
                                                         : AOutput.TopFieldFirst;
    AFrame.pict_type = AV_PICTURE_TYPE_NONE; // the encoder decides
    // The pts counts encoder ticks. SyncOpts is the slot that DecideVideoCopies chose or advanced
    // to.
    AFrame.pts = AOutput.SyncOpts;
    AFrame.sample_aspect_ratio = AOutput.Encoder->sample_aspect_ratio;
}

void TCustomFFmpeg::VideoOut(TOutputStreamState& AOutput, TInputStreamState& AInput,
                             AVFrame& AFrame) {
    const int64_t copies = DecideVideoCopies(AOutput);
    if (copies <= 0)
        return;

    const AVFrame* picture = &AFrame;
    // Scaling is the largest work between decoding and encoding: when the encode thread has
    // nothing queued, it scales the picture itself (with a scaler of its own, so the result
    // is the same), and the two threads share the work whichever of them is behind.
    const AVFrame* fillThere = nullptr;
    // TempPicture exists only when cropping, padding or scaling was set up, so a picture that
    // stays unchanged is referenced directly.
    if (AOutput.TempPicture) {
        PreparePicture(AOutput, AInput, AFrame);
        picture = AOutput.TempPicture.get();
        // When the fill is deferred, the frames below reference TempPicture before it is filled.
        // The encode thread fills it through the first copy's job, and the later copies share that
        // same buffer.
        if (FPipeline && FPipeline->Queued() == 0)
            fillThere = &AFrame;
        else
            FillPicture(AOutput, AFrame, *AOutput.TempPicture, AOutput.Scaler.get());
    }
    if (!AOutput.EncodeFrame)
        AOutput.EncodeFrame.reset(ff::av_frame_alloc());
    AVFrame* frame = AOutput.EncodeFrame.get();
    for (int64_t i = 0; i < copies && !FStopRequested; ++i) {
        ff::av_frame_unref(frame);
        if (ff::av_frame_ref(frame, picture) < 0)
            throw FFmpegException("Video encoding failed");
        PrepareEncodeFrame(AOutput, AFrame, *frame);
        // A forced key frame ("force_key_frames") starts a chapter.
        frame->pict_type = KeyFramePictureType(AOutput.Setup->KeyFrameTimes, AOutput.NextKeyFrame, frame->pts,
                                               AOutput.Encoder->time_base);
        TEncodeJob job;
        job.Output = &AOutput;
        job.SetQuality = job.Preview = true;
        // Only the first copy is kept as the last picture and carries the fill source, so
        // duplicates neither refill the picture nor reference it again as the last one.
        job.KeepAsLast = i == 0;
        job.HookFrameCounter = FHookFrameCounter;
        EncodeVideo(job, frame, i == 0 ? fillThere : nullptr);
        // Each copy takes the next slot, so duplicates get consecutive pts values.
        ++AOutput.SyncOpts;
        ++AOutput.FrameNumber;
        if (!Options.VstatsFileName.empty() && AOutput.LastFrameSize != 0)
            VideoStats(AOutput, AOutput.LastFrameSize);
    }
}

// With a pipeline, the job is handed over as it is. Without one, the job runs at once and the
// frame's reference is dropped afterwards, so callers find the frame empty either way before they
// reference it again.
void TCustomFFmpeg::EncodeVideo(const TEncodeJob& AJob, AVFrame* AFrame, const AVFrame* ASource) {
    if (FPipeline) {
        FPipeline->Encode(AJob, AFrame, ASource);
        return;
    }
    TEncodeJob job = AJob;
    job.Frame = AFrame;
    RunEncodeJob(job);
    if (AFrame)
        ff::av_frame_unref(AFrame);
}

// Every use of the frame is guarded, so a job without a frame still reaches EncodeAndWrite.
// LastFrameSize is reset before encoding so that an earlier frame's size is not reported for this
// one.
void TCustomFFmpeg::RunEncodeJob(TEncodeJob& AJob) {
    TOutputStreamState& out = *AJob.Output;
    AVFrame* frame = AJob.Frame;
    // This fill uses EncodeScaler, the encode side's own scaler, not the Scaler that VideoOut
    // uses.
    if (frame && AJob.Source)
        FillPicture(out, *AJob.Source, *frame, out.EncodeScaler.get());
    if (frame && AJob.SetQuality)
        frame->quality = static_cast<int>(std::lrint(out.Setup->Quality));
    // A key frame asked for starts a group of pictures that is to be closed.
    if (frame && frame->pict_type == AV_PICTURE_TYPE_I && !out.Setup->KeyFrameTimes.empty())
        out.GroupsToClose.push_back(frame->pts);
    if (frame && AJob.KeepAsLast) {
        if (!out.LastPicture)
            out.LastPicture.reset(ff::av_frame_alloc());
        ff::av_frame_unref(out.LastPicture.get());
        ff::av_frame_ref(out.LastPicture.get(), frame);
    }
    out.LastFrameSize = 0;
    EncodeAndWrite(out, frame);
    if (frame && AJob.Preview && FPreviewFlags != 0)
        PreviewPicture(*frame, out, AJob.HookFrameCounter);
}

void TCustomFFmpeg::FillToInputEnd(TOutputStreamState& AOutput) {
    // The last picture lasts until its input ends: without this a converted frame rate
    // would cut the output short by the last picture's extra copies.
    if (FPipeline)
        FPipeline->Sync(); // the last picture is the encode thread's until it is idle
    // The early return below covers every case in which DecideVideoCopies does no duplicating:
    // passthrough, variable rate, or a tick of a millisecond or less. It also returns when no last
    // picture is held.
    AVFrame* last = AOutput.LastPicture.get();
    const int vsync = Options.VideoSyncMethod;
    const double tb = av_q2d(AOutput.Encoder->time_base);
    if (!last || !last->buf[0] || vsync == 0 || vsync == 2 || tb <= 0.001 ||
        (vsync < 0 && (AOutput.File->Output->oformat->flags & AVFMT_VARIABLE_FPS)))
        return;
    // A trimmed part lasts to its end; otherwise the input's end, within the recording time.
    const TStreamCut& cut = AOutput.SyncInput->Cut;
    const int64_t inputEnd = cut.Active() ? cut.PicturesEnd() : AOutput.SyncInput->NextPts;
    const double end = OutputSeconds(inputEnd);
    // Without a trimmed part, an input that ends after the recording time gets no fill. The
    // recording time is in microseconds, so it is turned into seconds and divided by the speed
    // factor to compare with output seconds.
    if (!cut.Active() && end > static_cast<double>(Options.RecordingTime) / 1000000.0 / Options.SpeedFactor)
        return;
    AVFrame* frame = AOutput.EncodeFrame.get();
    // Slots are written up to, but not including, the one at the end. With tb 1/25 and an end at
    // 10.0 s the limit is 250, so starting from SyncOpts 247 the loop writes 247, 248 and 249, and
    // the last of these ends exactly at 10 s.
    while (AOutput.SyncOpts + 1 <= std::llrint(end / tb) &&
           AOutput.FrameNumber < Options.MaxFrames[fsVideo] && !FStopRequested) {
        ff::av_frame_unref(frame);
        if (ff::av_frame_ref(frame, last) < 0)
            throw FFmpegException("Video encoding failed");
        frame->pts = AOutput.SyncOpts;
        frame->pict_type = AV_PICTURE_TYPE_NONE;
        // Only the output is given here, whereas VideoOut sets SetQuality, Preview and KeepAsLast
        // on its jobs explicitly.
        EncodeVideo(TEncodeJob{&AOutput}, frame);
        ++FDuplicatedFrames;
        ++AOutput.SyncOpts;
        ++AOutput.FrameNumber;
    }
}

// The file is opened on first use, even when the stream is not video, and failing to open it
// throws.
void TCustomFFmpeg::VideoStats(TOutputStreamState& AOutput, int AFrameSize) {
    if (!FVstatsFile) {
        FVstatsFile.reset(std::fopen(Options.VstatsFileName.c_str(), "w"));
        if (!FVstatsFile)
            throw FFmpegException("fopen fail: " + Options.VstatsFileName);
    }
    AVCodecContext* enc = AOutput.Encoder;
    if (enc->codec_type != AVMEDIA_TYPE_VIDEO)
        return;
    FILE* f = FVstatsFile.get();
    // Format: the file's numbers have a full stop in every locale.
    std::fputs(Format("frame= %5d q= %2.1f ", AOutput.FrameNumber, AOutput.Setup->Quality / FF_QP2LAMBDA).c_str(), f);
    // PSNR comes from the first error sum, divided by the pixel count times the 255² peak. The q
    // value above divides the lambda by FF_QP2LAMBDA to give a quantiser.
    if ((enc->flags & AV_CODEC_FLAG_PSNR) && AOutput.LastErrors[0] > 0)
        std::fputs(Format("PSNR= %6.2f ",
                          Psnr(AOutput.LastErrors[0], double(enc->width) * enc->height * 255.0 * 255.0)).c_str(), f);
    // fprintf is enough on these lines: %d and %c have no decimal point, so they print alike in
    // every locale.
    std::fprintf(f, "f_size= %6d ", AFrameSize);
    const double tb = av_q2d(enc->time_base);
    // t is held at 0.01 s or more so the average rate never divides by zero at the start. br
    // counts one frame as one tick: 5000 bytes at 1/25 s give 5000·8·25/1000 = 1000 kbit/s.
    const double t = std::max(AOutput.SyncOpts * tb, 0.01);
    std::fputs(Format("s_size= %8.0fkB time= %0.3f br= %7.1fkbits/s avg_br= %7.1fkbits/s ",
                      FVideoBytes / 1024.0, t, AFrameSize * 8 / tb / 1000, FVideoBytes * 8 / t / 1000).c_str(), f);
    std::fprintf(f, "type= %c\n", ff::av_get_picture_type_char(
                                       static_cast<AVPictureType>(AOutput.LastPictureType)));
}

} // namespace qm
