// The video filter graph: a buffer source fed with the decoded pictures, the deinterlacer
// where fields are made whole, the picking of a high rate's pictures, a scaler when the sizes
// or the colours' matrix differ, the colour filters (HDR tone mapping), the turn upright, the
// weaving of a high rate's pictures into fields, the user's chain ("vfilters") and a sink
// that takes the encoder's pixel format. One graph per re-encoded video output.
#include "Engine/Input/DecoderThreads.h"
#include "Engine/Input/InputSide.h"
#include "Engine/Options/OptionContexts.h"
#include "Engine/Stages/PictureGuard.h"
#include "Engine/Stages/StageContext.h"
#include "Engine/Stages/VideoStage.h"
#include "Engine/TranscodeTime.h"
#include "Logger/FFmpegLogger.h"
#include "Media/MediaUtils.h"
#include "Media/PictureFilter.h"
#include "Platform/Text.h"

namespace qm {

int TVideoStage::AddGraphEnds(const AVCodecParameters& ASource, AVFilterContext*& ASourceEnd,
                              AVFilterContext*& ASinkEnd) {
    AVFilterGraph* graph = FFilterGraph.get();
    const AVFilter* buffer = ff::avfilter_get_by_name("buffer");
    const AVFilter* buffersink = ff::avfilter_get_by_name("buffersink");
    if (!buffer || !buffersink)
        return AVERROR_FILTER_NOT_FOUND;
    // The source's time base is the engine's own microseconds, so pictures keep their Pts.
    const AVRational sar =
        ASource.sample_aspect_ratio.num > 0 ? ASource.sample_aspect_ratio : AVRational{0, 1};
    const std::string args =
        Format("video_size=%dx%d:pix_fmt=%d:time_base=1/%d:pixel_aspect=%d/%d", ASource.width,
               ASource.height, ASource.format, AV_TIME_BASE, sar.num, sar.den);
    if (const int ret = ff::avfilter_graph_create_filter(&ASourceEnd, buffer, "src", args.c_str(),
                                                         nullptr, graph);
        ret < 0)
        return ret;
    if (const int ret =
            ff::avfilter_graph_create_filter(&ASinkEnd, buffersink, "out", nullptr, nullptr, graph);
        ret < 0)
        return ret;
    const int formats[] = {Encoder->pix_fmt};
    return ff::av_opt_set_bin(ASinkEnd, "pix_fmts", reinterpret_cast<const uint8_t*>(formats),
                              sizeof formats, AV_OPT_SEARCH_CHILDREN);
}

int TVideoStage::AddFilter(AVFilterContext*& ALast, const char* AFilter, const std::string& AArgs) {
    AVFilterContext* added = nullptr;
    const AVFilter* filter = ff::avfilter_get_by_name(AFilter);
    if (!filter)
        return AVERROR_FILTER_NOT_FOUND;
    int ret = ff::avfilter_graph_create_filter(&added, filter, AFilter, AArgs.c_str(), nullptr,
                                               FFilterGraph.get());
    if (ret >= 0)
        ret = ff::avfilter_link(ALast, 0, added, 0);
    if (ret >= 0)
        ALast = added;
    return ret;
}

int TVideoStage::LinkUserChain(AVFilterContext* ALast, AVFilterContext* ASink) {
    return LinkChain(*FFilterGraph, FRun.Options.VideoFilters, ALast, ASink);
}

int TVideoStage::AddPictureCorrections(AVFilterContext*& ALast, const AVCodecParameters& ASource,
                                       std::string& AError) {
    const TOptionSet& o = FRun.Options;
    // Scaled first, to the size the picture has before it is turned: the turn and the colour
    // work then handle the disc's few pixels, not a 4K picture's.
    int width = Encoder->width - (o.PadLeft + o.PadRight);
    int height = Encoder->height - (o.PadTop + o.PadBottom);
    if (FOrientation.SwapsSides())
        std::swap(width, height);
    const std::string colour =
        ColourFilters(FSourceColour, FTargetColour, Encoder->pix_fmt, FToneMapping);
    // Without the colour filters the scaler converts the matrix and range.
    const bool scalerColours = colour.empty() && ScalerConvertsColours();
    if (ASource.width != width || ASource.height != height || scalerColours) {
        std::string args = Format("%d:%d:sws_flags=%d", width, height, ScalerFlags());
        if (scalerColours)
            args += ScaleFilterColours(FSourceColour, FTargetColour);
        if (const int ret = AddFilter(ALast, "scale", args); ret < 0)
            return ret;
    }
    for (const auto& [chain, what] :
         {std::pair{colour, "Cannot convert the video's colours"},
          std::pair{OrientationFilters(FOrientation), "Cannot turn the video upright"}})
        if (const int ret = AddChain(ALast, chain); ret < 0) {
            AError = WithLibraryReason(what, ret);
            return ret;
        }
    return 0;
}

int TVideoStage::AddChain(AVFilterContext*& ALast, const std::string& AChain) {
    // "name=args,name=args": one filter after another.
    for (const std::string& filter : SplitText(AChain, ',')) {
        const auto [name, args] = SplitAtFirst(filter, '=');
        if (const int ret = AddFilter(ALast, name.c_str(), args); ret < 0)
            return ret;
    }
    return 0;
}

int TVideoStage::ConfigureFilters(TInputStreamState& AInput, std::string& AError) {
    const TOptionSet& o = FRun.Options;
    const AVCodecParameters* dec = AInput.Stream->codecpar;
    if (o.CropTop || o.CropBottom || o.CropLeft || o.CropRight) {
        AError = "Cannot enable crop options and filters at the same time.";
        return AVERROR(EINVAL);
    }
    CheckPicture(dec->format, dec->width, dec->height, puFilterInput, "Cannot filter the video");
    FFilterGraph.reset(ff::avfilter_graph_alloc());
    if (!FFilterGraph)
        return AVERROR(ENOMEM);
    AVFilterContext* src = nullptr;
    AVFilterContext* sink = nullptr;
    if (const int ret = AddGraphEnds(*dec, src, sink); ret < 0)
        return ret;
    const int scalerFlags = ScalerFlags();
    const int padWidth = o.PadLeft + o.PadRight;
    const int padHeight = o.PadTop + o.PadBottom;
    AVFilterContext* last = src;
    // Fields of one instant are made whole before the scaler and the frame-rate conversion.
    if (DeinterlaceFirst) {
        const std::string args =
            std::string("mode=send_frame:deint=all:parity=") + (TopFieldFirst ? "tff" : "bff");
        if (const int ret = AddFilter(last, "bwdif", args); ret < 0) {
            AError = WithLibraryReason("Cannot deinterlace with the bwdif filter", ret);
            return ret;
        }
    }
    // A high rate's pictures are picked before they are scaled, so that none is scaled that is
    // not shown, and woven after. Pictures so large that memory bounds their decoding (4K of 10
    // bits) are scaled first: the picking, which holds a picture until the next one comes, then
    // holds one of the disc's small pictures instead of 25 MB more. Woven, that scales the one
    // picture in six a 60 fps source leaves out on PAL; kept whole, every other picture.
    const bool scaleFirst =
        FHighRate.Active && IsLargePicture(dec->width, dec->height, dec->format);
    if (scaleFirst)
        if (const int ret = AddPictureCorrections(last, *dec, AError); ret < 0)
            return ret;
    if (const int ret = AddChain(last, HighRatePickFilter(FHighRate)); ret < 0) {
        AError = WithLibraryReason("Cannot pick the pictures of the high frame rate", ret);
        return ret;
    }
    if (!scaleFirst)
        if (const int ret = AddPictureCorrections(last, *dec, AError); ret < 0)
            return ret;
    if (const int ret = AddChain(last, HighRateWeaveFilter(FHighRate)); ret < 0) {
        AError =
            WithLibraryReason("Cannot weave the pictures of the high frame rate into fields", ret);
        return ret;
    }
    if (const int ret = LinkUserChain(last, sink); ret < 0)
        return ret;
    FFilterGraph->scale_sws_opts = ff::av_strdup(Format("sws_flags=%d", scalerFlags).c_str());
    if (const int ret = ff::avfilter_graph_config(FFilterGraph.get(), nullptr); ret < 0)
        return ret;

    const int w = ff::av_buffersink_get_w(sink);
    const int h = ff::av_buffersink_get_h(sink);
    if ((padWidth || padHeight) && (w != o.FrameWidth || h != o.FrameHeight)) {
        AError = "Cannot enable pad options and the filters which resize frame at the same "
                 "time. (crop, rotate, scale, transpose, etc.)";
        return AVERROR(EINVAL);
    }
    Encoder->width = w + padWidth;
    Encoder->height = h + padHeight;
    // The scaler keeps the display aspect by changing the sample aspect; so does the encoder.
    const AVRational outSar = ff::av_buffersink_get_sample_aspect_ratio(sink);
    if (outSar.num > 0)
        Encoder->sample_aspect_ratio = Stream->sample_aspect_ratio = outSar;
    FFilterSource = src;
    FFilterSink = sink;
    return 0;
}

void TVideoStage::FilterVideo(TInputStreamState& AInput, AVFrame* AFrame) {
    if (!FFilterFrame)
        FFilterFrame.reset(ff::av_frame_alloc());
    AVFrame* frame = FFilterFrame.get();
    if (!frame)
        throw FFmpegException("av_frame_alloc failed");
    if (AFrame) {
        if (const int ret = ff::av_frame_ref(frame, AFrame); ret < 0)
            throw FFmpegException(WithLibraryReason("av_frame_ref failed", ret));
        frame->pts = AInput.Pts;
        frame->sample_aspect_ratio = AInput.Stream->codecpar->sample_aspect_ratio;
    }
    // Without a frame the source ends, and the chain gives up what it holds back. It ends
    // where the last picture's time does, not where it starts: a filter that picks pictures
    // by time then keeps the last one.
    const int pushed =
        AFrame || AInput.NextPts == AV_NOPTS_VALUE
            ? ff::av_buffersrc_add_frame_flags(FFilterSource, AFrame ? frame : nullptr, 0)
            : ff::av_buffersrc_close(FFilterSource, AInput.NextPts, 0);
    ff::av_frame_unref(frame);
    if (pushed < 0)
        throw FFmpegException(WithLibraryReason("Error while feeding the filters", pushed));
    const int64_t inputPts = AInput.Pts;
    for (;;) {
        const int ret = ff::av_buffersink_get_frame(FFilterSink, frame);
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)
            break;
        if (ret < 0)
            throw FFmpegException(WithLibraryReason("Error while filtering", ret));
        // The filtered picture's own time drives the output's frame-rate sync.
        if (frame->pts != AV_NOPTS_VALUE)
            AInput.Pts = ff::av_rescale_q(frame->pts, ff::av_buffersink_get_time_base(FFilterSink),
                                          MicrosecondBase);
        Output(AInput, *frame);
        ff::av_frame_unref(frame);
        AInput.Pts = inputPts;
    }
}

} // namespace qm
