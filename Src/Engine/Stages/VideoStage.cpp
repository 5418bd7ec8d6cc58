// The video stage: its setup, the frame-rate decision per decoded picture, the encoder
// calls (here or on the encode thread), the fill up to the input's end and the statistics file.
#include "Engine/Stages/VideoStage.h"

#include <algorithm>
#include <cmath>

#include "Engine/Input/InputSide.h"
#include "Engine/Input/MediaFiles.h"
#include "Engine/Output/KeyFrameTimes.h"
#include "Engine/Output/Mpeg2HeaderEdits.h"
#include "Engine/Stages/EncodePipeline.h"
#include "Engine/Stages/FieldScan.h"
#include "Engine/Stages/StageContext.h"
#include "Engine/TranscodeTime.h"
#include "Logger/FFmpegLogger.h"
#include "Media/MediaUtils.h"

namespace qm {

void TVideoStage::Prepare(TInputStreamState& AInput) {
    if (Encoder->pix_fmt == AV_PIX_FMT_NONE)
        throw FFmpegException("Video pixel format is unknown, stream cannot be decoded");
    ChoosePictureCorrections(AInput);
    const bool corrections =
        !FOrientation.Upright() || NeedsColourFilters(FSourceColour, FTargetColour);
    ChooseScan(FRun, FRun.FiltersActive, corrections, *this, AInput);
    ChooseHighRate(AInput);
    // Padding is this stage's on either path.
    const TOptionSet& o = FRun.Options;
    FVideoPad = (o.PadTop | o.PadBottom | o.PadLeft | o.PadRight) != 0;
    StreamPadTop = o.PadTop;
    StreamPadBottom = o.PadBottom;
    StreamPadLeft = o.PadLeft;
    StreamPadRight = o.PadRight;
    if (FRun.FiltersActive || DeinterlaceFirst || corrections || FHighRate.Active)
        SetUpFilteredPictures(AInput);
    else
        SetUpPictureWork(AInput);
    EncodingNeeded = 1;
    AInput.DecodingNeeded = 1;
}

void TVideoStage::ChoosePictureCorrections(const TInputStreamState& AInput) {
    const AVStream& stream = *AInput.Stream;
    FOrientation = StreamOrientation(stream);
    FSourceColour = SourceColour(*stream.codecpar, stream.avg_frame_rate.num ? stream.avg_frame_rate
                                                                             : stream.r_frame_rate);
    FTargetColour = TargetColour(Encoder->height, Encoder->framerate, Encoder->pix_fmt);
    FToneMapping = ToneMappingFor(stream);
    if (const std::string problem = DolbyVisionProblem(stream); !problem.empty())
        throw FFmpegException("The video cannot be converted: " + problem + ".");
    Encoder->color_primaries = FTargetColour.Primaries;
    Encoder->color_trc = FTargetColour.Transfer;
    Encoder->colorspace = FTargetColour.Matrix;
    Encoder->color_range = FTargetColour.Range;
}

void TVideoStage::ChooseHighRate(const TInputStreamState& AInput) {
    const AVStream& stream = *AInput.Stream;
    const AVRational rate =
        stream.avg_frame_rate.num > 0 ? stream.avg_frame_rate : stream.r_frame_rate;
    const TOptionSet& o = FRun.Options;
    FHighRate = PlanHighRate(o.HighRate, rate, stream.codecpar->field_order, Encoder->framerate,
                             Encoder->height - (o.PadTop + o.PadBottom), o.SpeedFactor);
    if (FHighRate.Woven)
        CodeInterlaced(*this, true);
}

bool TVideoStage::ScalerConvertsColours() const {
    return ScalerChangesColours(FSourceColour, FTargetColour);
}

void TVideoStage::SetUpFilteredPictures(TInputStreamState& AInput) {
    // The graph crops and scales; the output path only pads.
    std::string error;
    if (const int ret = ConfigureFilters(AInput, error); ret < 0)
        throw FFmpegException(error.empty() ? WithLibraryReason("Error opening filters!", ret)
                                            : "Error opening filters: " + error);
    if (FVideoPad)
        FTempPicture = NewTempPicture();
}

void TVideoStage::SetUpPictureWork(TInputStreamState& AInput) {
    const TOptionSet& o = FRun.Options;
    const AVCodecParameters* dec = AInput.Stream->codecpar;
    const bool crop = (o.CropTop | o.CropBottom | o.CropLeft | o.CropRight) != 0;
    FTopBand = FOriginalTopBand = o.CropTop;
    FBottomBand = FOriginalBottomBand = o.CropBottom;
    FLeftBand = FOriginalLeftBand = o.CropLeft;
    FRightBand = FOriginalRightBand = o.CropRight;
    FVideoResample =
        !(Encoder->width == dec->width - (o.CropLeft + o.CropRight) + (o.PadLeft + o.PadRight) &&
          Encoder->height == dec->height - (o.CropTop + o.CropBottom) + (o.PadTop + o.PadBottom) &&
          Encoder->pix_fmt == dec->format && !ScalerConvertsColours());
    if (FVideoResample || FVideoPad || crop)
        FTempPicture = NewTempPicture();
    FOriginalWidth = dec->width;
    FOriginalHeight = dec->height;
    FResampleWidth = dec->width - (FLeftBand + FRightBand);
    FResampleHeight = dec->height - (FTopBand + FBottomBand);
    FResamplePixFmt = dec->format;
    FFieldScaling = FVideoResample && ScalesByField(Interlaced, FResampleHeight,
                                                    Encoder->height - (o.PadTop + o.PadBottom));
    if (FVideoResample) {
        BuildScaler();
        Encoder->bits_per_raw_sample = 0;
    }
}

void TVideoStage::TakeFrame(TInputStreamState& AInput, AVFrame& AFrame) {
    ++FPicturesTaken;
    if (FFilterSource)
        FilterVideo(AInput, &AFrame);
    else
        Output(AInput, AFrame);
}

void TVideoStage::Drain(TInputStreamState& AInput) {
    if (FFilterSource)
        FilterVideo(AInput, nullptr);
    // A still picture is held, and the sound of its title that drains after it goes on with
    // it (a decoder with delay gives the picture only now).
    FRun.StillEnd = std::max(FRun.StillEnd, StillEnd());
    FillToInputEnd();
    Encode(TEncodeJob{this}, nullptr);
}

double TVideoStage::OutputTime() const {
    return SyncOpts * av_q2d(Encoder->time_base);
}

bool TVideoStage::ConvertsByTime() const {
    const int vsync = FRun.Options.VideoSyncMethod;
    const bool variable = File->Output->oformat->flags & AVFMT_VARIABLE_FPS;
    return SyncsToOutput() && vsync != 2 && !(vsync < 0 && variable);
}

bool TVideoStage::SyncsToOutput() const {
    const int vsync = FRun.Options.VideoSyncMethod;
    return vsync > 0 || (vsync != 0 && av_q2d(Encoder->time_base) > 0.001);
}

int64_t TVideoStage::SlotOf(int64_t ATime) const {
    // The slots of a trimmed part count from its first picture, on screen at the part's start
    // (the picture the trim was marked on) but come up to a slot before it: counted from the
    // start, the next picture could take the first slot too and leave out the marked one.
    // The nearest slot, halfway taking the later one: rounding halves to even left out and
    // repeated pictures in turn where the pictures fell halfway between two slots.
    const double lead =
        static_cast<double>(SyncInput->Cut.Lead()) / 1000000.0 / FRun.Options.SpeedFactor;
    const double at = (FRun.OutputSeconds(ATime) + lead) / av_q2d(Encoder->time_base);
    return static_cast<int64_t>(std::floor(at + 0.5 + 1e-3));
}

int64_t TVideoStage::DecideCopies() {
    // The picture goes out once, or not at all, and the output's clock follows it.
    const double tb = av_q2d(Encoder->time_base);
    const double syncTime = FRun.OutputSeconds(SyncInput->Pts);
    int64_t copies = 1;
    if (SyncsToOutput()) {
        const double delta = syncTime / tb - static_cast<double>(SyncOpts);
        if (delta <= -0.6)
            copies = 0;
        else if (delta > 0.6)
            SyncOpts = std::llrint(syncTime / tb);
    } else {
        SyncOpts = std::llrint(syncTime / tb);
    }
    return CountCopies(copies);
}

int64_t TVideoStage::CountCopies(int64_t ACopies) {
    const int verbosity = FRun.Options.Verbosity;
    const int64_t copies = std::min<int64_t>(
        std::max<int64_t>(ACopies, 0), int64_t(FRun.Options.MaxFrames[fsVideo]) - FrameNumber);
    if (ACopies <= 0) {
        ++FRun.Counters.DroppedFrames;
        if (verbosity > 2)
            Log(FRun.LogSender, llVerbose, "*** drop!");
    } else if (ACopies > 1) {
        FRun.Counters.DuplicatedFrames += static_cast<int32_t>(ACopies - 1);
        if (verbosity > 2)
            LogF(FRun.LogSender, llVerbose, "*** %d dup!", static_cast<int>(ACopies - 1));
    }
    return copies;
}

void TVideoStage::PrepareEncodeFrame(const AVFrame& ADecoded, AVFrame& AFrame) const {
    // An interlaced stream flags every picture, also those of a source that flags only its
    // stream.
    const bool ownOrder = ADecoded.interlaced_frame || !Interlaced;
    const int forcedOrder = FRun.Options.TopFieldFirst;
    AFrame.interlaced_frame = ADecoded.interlaced_frame || Interlaced;
    AFrame.top_field_first = forcedOrder != -1 ? forcedOrder
                             : ownOrder        ? ADecoded.top_field_first
                                               : TopFieldFirst;
    AFrame.pict_type = AV_PICTURE_TYPE_NONE; // the encoder decides
    AFrame.pts = SyncOpts;
    AFrame.sample_aspect_ratio = Encoder->sample_aspect_ratio;
}

void TVideoStage::Output(TInputStreamState& AInput, AVFrame& AFrame) {
    if (!ConvertsByTime()) {
        OutputCopies(AInput, AFrame, DecideCopies(), FRun.Pictures.HookFrameCounter());
        return;
    }
    // A constant rate shows in each of its slots the picture on screen at that time: a
    // picture fills the slots from its own time to the next picture's, so it waits for that
    // one. The sound is never moved for it.
    const int64_t slot = SlotOf(SyncInput->Pts);
    if (FHeldInput)
        ReleaseHeld(slot);
    if (!FHeldPicture && !(FHeldPicture = TFramePtr(ff::av_frame_alloc())))
        throw FFmpegException(WithLibraryReason("Video encoding failed", AVERROR(ENOMEM)));
    if (const int ret = ff::av_frame_ref(FHeldPicture.get(), &AFrame); ret < 0)
        throw FFmpegException(WithLibraryReason("Video encoding failed", ret));
    FHeldInput = &AInput;
    FHeldSlot = slot;
    FHeldHookCounter = FRun.Pictures.HookFrameCounter();
}

void TVideoStage::ReleaseHeld(int64_t AUntilSlot) {
    // The slots up to the next picture's show the held one: none when the next picture
    // falls into a slot it never reached (the output's rate is lower there).
    TInputStreamState& input = *FHeldInput;
    FHeldInput = nullptr;
    OutputCopies(input, *FHeldPicture, CountCopies(AUntilSlot - SyncOpts), FHeldHookCounter);
    ff::av_frame_unref(FHeldPicture.get());
}

void TVideoStage::OutputCopies(TInputStreamState& AInput, AVFrame& AFrame, int64_t ACopies,
                               int32_t AHookCounter) {
    if (ACopies <= 0)
        return;
    const AVFrame* picture = &AFrame;
    // Scaling is the largest work between decoding and encoding: when the encode thread has
    // nothing queued, it scales the picture itself (with a scaler of its own, so the result
    // is the same), and the two threads share the work whichever of them is behind.
    const AVFrame* fillThere = nullptr;
    if (FTempPicture) {
        PreparePicture(AInput, AFrame);
        picture = FTempPicture.get();
        if (FRun.Pipeline && FRun.Pipeline->Queued() == 0)
            fillThere = &AFrame;
        else
            FillPicture(AFrame, *FTempPicture, FScaler.get());
    }
    if (!FEncodeFrame)
        FEncodeFrame.reset(ff::av_frame_alloc());
    AVFrame* frame = FEncodeFrame.get();
    for (int64_t i = 0; i < ACopies && !FRun.StopRequested; ++i) {
        ff::av_frame_unref(frame);
        if (const int ret = ff::av_frame_ref(frame, picture); ret < 0)
            throw FFmpegException(WithLibraryReason("Video encoding failed", ret));
        PrepareEncodeFrame(AFrame, *frame);
        // A forced key frame ("force_key_frames") starts a chapter.
        frame->pict_type = KeyFramePictureType(Setup->KeyFrameTimes, FNextKeyFrame, frame->pts,
                                               Encoder->time_base);
        TEncodeJob job;
        job.Output = this;
        job.SetQuality = job.Preview = true;
        job.HookFrameCounter = AHookCounter;
        Encode(job, frame, i == 0 ? fillThere : nullptr);
        ++SyncOpts;
        ++FrameNumber;
        if (!FRun.Options.VstatsFileName.empty() && LastFrameSize != 0)
            WriteStats(LastFrameSize);
    }
}

void TVideoStage::Encode(const TEncodeJob& AJob, AVFrame* AFrame, const AVFrame* ASource) {
    if (FRun.Pipeline) {
        FRun.Pipeline->Encode(AJob, AFrame, ASource);
        return;
    }
    TEncodeJob job = AJob;
    job.Frame = AFrame;
    RunEncodeJob(job);
    if (AFrame)
        ff::av_frame_unref(AFrame);
}

void TVideoStage::RunEncodeJob(TEncodeJob& AJob) {
    AVFrame* frame = AJob.Frame;
    if (frame && AJob.Source)
        FillPicture(*AJob.Source, *frame, FEncodeScaler.get());
    if (frame && AJob.SetQuality)
        frame->quality = static_cast<int>(std::lrint(Setup->Quality));
    // A key frame asked for starts a group of pictures that is to be closed.
    if (frame && frame->pict_type == AV_PICTURE_TYPE_I && !Setup->KeyFrameTimes.empty())
        FGroupsToClose.push_back(frame->pts);
    LastFrameSize = 0;
    EncodeAndWrite(frame);
    if (frame && AJob.Preview && FRun.Pictures.Previewing())
        FRun.Pictures.PreviewPicture(*frame, *this, AJob.HookFrameCounter);
}

void TVideoStage::FillToInputEnd() {
    // The last picture lasts until its input ends: without this a converted frame rate
    // would cut the output short by the last picture's extra copies.
    if (!FHeldInput)
        return;
    const TOptionSet& o = FRun.Options;
    int64_t until = FHeldSlot + 1;
    // A trimmed part lasts to its end; otherwise the input's end, within the recording time.
    const TStreamCut& cut = SyncInput->Cut;
    const int64_t inputEnd = cut.Active() ? cut.PicturesEnd() : LastPictureEnd();
    double end = FRun.OutputSeconds(inputEnd);
    if (FPicturesTaken == 1)
        end = std::max(end, FRun.StillEnd);
    if (cut.Active() || end <= static_cast<double>(o.RecordingTime) / 1000000.0 / o.SpeedFactor)
        until = std::max<int64_t>(until, std::llrint(end / av_q2d(Encoder->time_base)));
    ReleaseHeld(until);
}

int64_t TVideoStage::LastPictureEnd() const {
    // A damaged duration (a day for the last picture) is not filled: a picture said to last
    // more than a second past its file's content lasts to where that ends.
    const int64_t own = SyncInput->NextPts;
    const int64_t content = FRun.Input->ContentEnd(SyncInput->FileIndex, nullptr);
    const bool pastContent =
        own != AV_NOPTS_VALUE && content != AV_NOPTS_VALUE && own > content + AV_TIME_BASE;
    return pastContent ? content : own;
}

double TVideoStage::StillEnd() const {
    const double length = FRun.Options.StillLength;
    if (FPicturesTaken != 1 || length <= 0 || !SyncInput || SyncInput->Cut.Active())
        return 0;
    // Its own length, or as long as the sound of its file.
    const int64_t content = FRun.Input->ContentEnd(SyncInput->FileIndex, nullptr);
    const int64_t held = SyncInput->Pts + std::llround(length * 1000000.0);
    return FRun.OutputSeconds(content == AV_NOPTS_VALUE ? held : std::max(held, content));
}

void TVideoStage::WriteStats(int AFrameSize) {
    auto& file = FRun.VstatsFile;
    const std::string& name = FRun.Options.VstatsFileName;
    if (!file) {
        file.reset(std::fopen(name.c_str(), "w"));
        if (!file)
            throw FFmpegException("fopen fail: " + name);
    }
    FILE* f = file.get();
    const int64_t videoBytes = FRun.Counters.VideoBytes;
    // Format: the file's numbers have a full stop in every locale.
    std::fputs(Format("frame= %5d q= %2.1f ", FrameNumber, Setup->Quality / FF_QP2LAMBDA).c_str(),
               f);
    if ((Encoder->flags & AV_CODEC_FLAG_PSNR) && LastErrors[0] > 0)
        std::fputs(Format("PSNR= %6.2f ", Psnr(LastErrors[0], double(Encoder->width) *
                                                                  Encoder->height * 255.0 * 255.0))
                       .c_str(),
                   f);
    std::fprintf(f, "f_size= %6d ", AFrameSize);
    const double tb = av_q2d(Encoder->time_base);
    const double t = std::max(SyncOpts * tb, 0.01);
    std::fputs(Format("s_size= %8.0fkB time= %0.3f br= %7.1fkbits/s avg_br= %7.1fkbits/s ",
                      videoBytes / 1024.0, t, AFrameSize * 8 / tb / 1000, videoBytes * 8 / t / 1000)
                   .c_str(),
               f);
    std::fprintf(f, "type= %c\n",
                 ff::av_get_picture_type_char(static_cast<AVPictureType>(LastPictureType)));
}

AVRational TVideoStage::FinishPacket(AVPacket& APacket) {
    CloseAskedGroup(APacket);
    return Setup->SoftPulldown ? FlagPulldown(APacket) : Encoder->time_base;
}

void TVideoStage::CloseAskedGroup(AVPacket& APacket) {
    auto& due = FGroupsToClose;
    if (!(APacket.flags & AV_PKT_FLAG_KEY) || APacket.pts == AV_NOPTS_VALUE)
        return;
    while (!due.empty() && due.front() < APacket.pts)
        due.pop_front();
    if (due.empty() || due.front() != APacket.pts)
        return;
    due.pop_front();
    const AVCodecID codec = Encoder->codec_id;
    if (codec != AV_CODEC_ID_MPEG2VIDEO && codec != AV_CODEC_ID_MPEG1VIDEO)
        return;
    const int ret = ff::av_packet_make_writable(&APacket);
    if (ret < 0)
        throw FFmpegException(WithLibraryReason("Video encoding failed", ret));
    CloseGroupOfPictures(APacket.data, static_cast<size_t>(APacket.size));
}

AVRational TVideoStage::FlagPulldown(AVPacket& APacket) {
    // The encoder counts film pictures; the display counts fields of 1001/60000 s.
    const int ret = ff::av_packet_make_writable(&APacket);
    if (ret < 0)
        throw FFmpegException(WithLibraryReason("Video encoding failed", ret));
    if (APacket.pts == AV_NOPTS_VALUE ||
        !FlagSoftPulldown(APacket.data, static_cast<size_t>(APacket.size), APacket.pts))
        throw FFmpegException(
            "Video encoding failed: a coded picture without its time or picture header");
    const int64_t picture = APacket.pts;
    APacket.pts = PulldownFieldsBefore(picture);
    APacket.duration = PulldownFieldsBefore(picture + 1) - APacket.pts;
    if (APacket.dts != AV_NOPTS_VALUE)
        APacket.dts = PulldownFieldsBefore(APacket.dts);
    return AVRational{1001, 60000};
}

} // namespace qm
