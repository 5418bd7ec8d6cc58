// The video filter graph of "vfilters": a buffer source fed with the decoded pictures, a
// scaler when the sizes differ, the user's chain and a sink that takes the encoder's pixel
// format. One graph per re-encoded video output.
#include "Engine/VideoStage.h"

#include "Engine/EngineUtils.h"
#include "Engine/FFmpeg.h"
#include "Engine/OptionContexts.h"
#include "Engine/PictureCheck.h"
#include "Engine/TranscodeState.h"
#include "Engine/TranscodeTime.h"
#include "Logger/FFmpegLogger.h"

namespace qm {

namespace {

// Lets an endpoint be dropped on an early return; avfilter_inout_free takes the pointer's address
// and frees the whole linked list it heads.
struct TInOutDeleter {
    void operator()(AVFilterInOut* p) const { ff::avfilter_inout_free(&p); }
};
using TInOutPtr = std::unique_ptr<AVFilterInOut, TInOutDeleter>;

// Builds a one-element endpoint on pad 0 of AFilter, named so the parsed chain's labels can find
// it; it comes back empty when allocation fails.
TInOutPtr Endpoint(const char* AName, AVFilterContext* AFilter) {
    TInOutPtr io(ff::avfilter_inout_alloc());
    if (io) {
        io->name = ff::av_strdup(AName);
        io->filter_ctx = AFilter;
        io->pad_idx = 0;
        io->next = nullptr;
    }
    return io;
}

} // namespace

// Creates the two fixed ends: a buffer source described by the decoder's parameters and a sink
// limited to the encoder's pixel format, so that configuring the graph makes it convert to that
// format. Both are returned through the reference arguments, and any negative library code is
// passed back.
int TVideoStage::AddGraphEnds(const AVCodecParameters& ASource, AVFilterContext*& ASourceEnd,
                              AVFilterContext*& ASinkEnd) {
    AVFilterGraph* graph = FFilterGraph.get();
    const AVFilter* buffer = ff::avfilter_get_by_name("buffer");
    const AVFilter* buffersink = ff::avfilter_get_by_name("buffersink");
    if (!buffer || !buffersink)
        return AVERROR_FILTER_NOT_FOUND;
    // The source's time base is the engine's own microseconds, so pictures keep their Pts.
    const AVRational sar = ASource.sample_aspect_ratio.num > 0 ? ASource.sample_aspect_ratio : AVRational{0, 1};
    const std::string args = Format("video_size=%dx%d:pix_fmt=%d:time_base=1/%d:pixel_aspect=%d/%d",
                                    ASource.width, ASource.height, ASource.format, AV_TIME_BASE, sar.num, sar.den);
    if (const int ret = ff::avfilter_graph_create_filter(&ASourceEnd, buffer, "src", args.c_str(), nullptr, graph);
        ret < 0)
        return ret;
    if (const int ret = ff::avfilter_graph_create_filter(&ASinkEnd, buffersink, "out", nullptr, nullptr, graph);
        ret < 0)
        return ret;
    // The pix_fmts option takes a raw array of ints; this one-entry array lets only the encoder's
    // format through.
    const int formats[] = {Encoder->pix_fmt};
    return ff::av_opt_set_bin(ASinkEnd, "pix_fmts", reinterpret_cast<const uint8_t*>(formats), sizeof formats,
                              AV_OPT_SEARCH_CHILDREN);
}

// Creates a filter named after its type and links output pad 0 of ALast to its input pad 0. ALast
// moves to the new filter only on success, so on failure it still names the chain's end.
int TVideoStage::AddFilter(AVFilterContext*& ALast, const char* AFilter, const std::string& AArgs) {
    AVFilterContext* added = nullptr;
    const AVFilter* filter = ff::avfilter_get_by_name(AFilter);
    if (!filter)
        return AVERROR_FILTER_NOT_FOUND;
    int ret = ff::avfilter_graph_create_filter(&added, filter, AFilter, AArgs.c_str(), nullptr, FFilterGraph.get());
    if (ret >= 0)
        ret = ff::avfilter_link(ALast, 0, added, 0);
    if (ret >= 0)
        ALast = added;
    return ret;
}

// With no user chain, the source side is linked straight to the sink.
int TVideoStage::LinkUserChain(AVFilterContext* ALast, AVFilterContext* ASink) {
    const std::string& chain = FEngine.Options.VideoFilters;
    if (chain.empty())
        return ff::avfilter_link(ALast, 0, ASink, 0);
    // "in" is where the user's chain takes the pictures, "out" where it gives them back.
    TInOutPtr outputs = Endpoint("in", ALast);
    TInOutPtr inputs = Endpoint("out", ASink);
    if (!outputs || !inputs)
        return AVERROR(ENOMEM);
    // avfilter_graph_parse_ptr takes the lists and may rewrite them, so ownership leaves the smart
    // pointers; whatever is left is freed afterwards, whether the parse worked or not.
    AVFilterInOut* in = inputs.release();
    AVFilterInOut* out = outputs.release();
    const int ret = ff::avfilter_graph_parse_ptr(FFilterGraph.get(), chain.c_str(), &in, &out, nullptr);
    ff::avfilter_inout_free(&in);
    ff::avfilter_inout_free(&out);
    return ret;
}

// Steps run in this order: reject crop options, check the picture, allocate the graph, add its
// ends, then the optional bwdif and scale filters, then the user chain, then configure. Only after
// configuring does it read the real output size. AError is filled for some failures only; every
// failure returns a negative code.
int TVideoStage::ConfigureFilters(TInputStreamState& AInput, std::string& AError) {
    const TOptionSet& o = FEngine.Options;
    const AVCodecParameters* dec = AInput.Stream->codecpar;
    if (o.CropTop || o.CropBottom || o.CropLeft || o.CropRight) {
        AError = "Cannot enable crop options and filters at the same time.";
        return AVERROR(EINVAL);
    }
    CheckPicture(dec->format, dec->width, dec->height, puFilterInput, "Cannot filter the video");
    // Replacing the graph frees any graph from an earlier configuration.
    FFilterGraph.reset(ff::avfilter_graph_alloc());
    if (!FFilterGraph)
        return AVERROR(ENOMEM);
    AVFilterContext* src = nullptr;
    AVFilterContext* sink = nullptr;
    if (const int ret = AddGraphEnds(*dec, src, sink); ret < 0)
        return ret;
    const int scalerFlags = ScalerFlags();
    // Padding is added outside the graph, so the scaler aims at the encoder size minus the
    // padding. For example, an encoder width of 1280 with 40 columns of padding scales to 1240,
    // and a 1240-wide input needs no scaler.
    const int padWidth = o.PadLeft + o.PadRight;
    const int padHeight = o.PadTop + o.PadBottom;
    AVFilterContext* last = src;
    // Fields of one instant are made whole before the scaler and the frame-rate conversion.
    if (DeinterlaceFirst) {
        // send_frame gives one output picture per input picture; the field order comes from
        // TopFieldFirst.
        const std::string args = std::string("mode=send_frame:deint=all:parity=") + (TopFieldFirst ? "tff" : "bff");
        if (const int ret = AddFilter(last, "bwdif", args); ret < 0) {
            AError = WithLibraryReason("Cannot deinterlace with the bwdif filter", ret);
            return ret;
        }
    }
    if (dec->width + padWidth != Encoder->width || dec->height + padHeight != Encoder->height) {
        const std::string args =
            Format("%d:%d:sws_flags=%d", Encoder->width - padWidth, Encoder->height - padHeight, scalerFlags);
        if (const int ret = AddFilter(last, "scale", args); ret < 0)
            return ret;
    }
    if (const int ret = LinkUserChain(last, sink); ret < 0)
        return ret;
    // Scalers that the graph inserts by itself while it is configured, such as for pixel format
    // conversion, use the same flags as the explicit scaler.
    FFilterGraph->scale_sws_opts = ff::av_strdup(Format("sws_flags=%d", scalerFlags).c_str());
    if (const int ret = ff::avfilter_graph_config(FFilterGraph.get(), nullptr); ret < 0)
        return ret;

    // The user chain may resize, so the size comes from the configured sink.
    const int w = ff::av_buffersink_get_w(sink);
    const int h = ff::av_buffersink_get_h(sink);
    // With padding, the filtered size must still equal the requested frame size.
    if ((padWidth || padHeight) && (w != o.FrameWidth || h != o.FrameHeight)) {
        AError = "Cannot enable pad options and the filters which resize frame at the same "
                 "time. (crop, rotate, scale, transpose, etc.)";
        return AVERROR(EINVAL);
    }
    Encoder->width = w + padWidth;
    Encoder->height = h + padHeight;
    // The scaler keeps the display aspect by changing the sample aspect; so does the encoder.
    const AVRational outSar = ff::av_buffersink_get_sample_aspect_ratio(sink);
    // A sink aspect with a zero numerator (unknown) leaves the encoder's and stream's aspect
    // unchanged.
    if (outSar.num > 0)
        Encoder->sample_aspect_ratio = Stream->sample_aspect_ratio = outSar;
    // The ends are stored only once configuration succeeded; FilterVideo uses them.
    FFilterSource = src;
    FFilterSink = sink;
    return 0;
}

// Pushes one picture, or null to flush the chain, and then pulls every picture the sink has ready.
// One frame object is reused for both directions.
void TVideoStage::FilterVideo(TInputStreamState& AInput, AVFrame* AFrame) {
    if (!FFilterFrame)
        FFilterFrame.reset(ff::av_frame_alloc());
    AVFrame* frame = FFilterFrame.get();
    if (!frame)
        throw FFmpegException("av_frame_alloc failed");
    if (AFrame) {
        // A new reference leaves AFrame to the caller; its time is replaced by the stream's
        // microsecond Pts, matching the source's time base.
        if (const int ret = ff::av_frame_ref(frame, AFrame); ret < 0)
            throw FFmpegException(WithLibraryReason("av_frame_ref failed", ret));
        frame->pts = AInput.Pts;
        frame->sample_aspect_ratio = AInput.Stream->codecpar->sample_aspect_ratio;
    }
    // Without a frame the source ends, and the chain gives up what it holds back.
    const int pushed = ff::av_buffersrc_add_frame_flags(FFilterSource, AFrame ? frame : nullptr, 0);
    // The reused frame is cleared whether or not the push worked.
    ff::av_frame_unref(frame);
    if (pushed < 0)
        throw FFmpegException(WithLibraryReason("Error while feeding the filters", pushed));
    // Each output picture gets its own time in AInput.Pts, and the saved value is put back so that
    // callers see the input's time unchanged.
    const int64_t inputPts = AInput.Pts;
    for (;;) {
        const int ret = ff::av_buffersink_get_frame(FFilterSink, frame);
        // EAGAIN means the chain wants more input; EOF means it has ended after a flush. Either
        // ends this round.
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
