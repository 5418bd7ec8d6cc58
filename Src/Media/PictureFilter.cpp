/*
 * Builds and runs a libavfilter graph that takes one picture at a time from a buffer source,
 * through an optional chain of filters, into a buffersink held to one pixel format. Open clears
 * any previous graph and makes the source from the first picture's size, format and pixel aspect.
 * It then limits the sink to the output format, links the chain between the two, configures the
 * graph, and records the size and format so Fits can tell when a picture needs a new Open. Filter
 * passes each picture through an owned input frame, so the caller's frame keeps its own reference.
 */
#include "Media/PictureFilter.h"

#include "Media/MediaUtils.h"
#include "Platform/Numbers.h"

namespace qm {

namespace {

// Lets a unique_ptr free an AVFilterInOut through avfilter_inout_free, which takes the pointer's
// address.
struct TInOutDeleter {
    void operator()(AVFilterInOut* p) const { ff::avfilter_inout_free(&p); }
};
using TInOutPtr = std::unique_ptr<AVFilterInOut, TInOutDeleter>;

// One endpoint of a parsed chain: the label AName, tied to pad 0 of AFilter. Null when allocation
// fails.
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

int LinkChain(AVFilterGraph& AGraph, const std::string& AChain, AVFilterContext* AFrom,
              AVFilterContext* ATo) {
    // With no chain, the source's pad 0 feeds the sink's pad 0 directly.
    if (AChain.empty())
        return ff::avfilter_link(AFrom, 0, ATo, 0);
    // "in" is where the chain takes the pictures, "out" where it gives them back.
    TInOutPtr outputs = Endpoint("in", AFrom);
    TInOutPtr inputs = Endpoint("out", ATo);
    if (!outputs || !inputs)
        return AVERROR(ENOMEM);
    // The parser takes both lists by pointer and may consume or replace them. Ownership moves to
    // raw pointers here, and whatever is left is freed on both success and failure.
    AVFilterInOut* in = inputs.release();
    AVFilterInOut* out = outputs.release();
    const int ret = ff::avfilter_graph_parse_ptr(&AGraph, AChain.c_str(), &in, &out, nullptr);
    ff::avfilter_inout_free(&in);
    ff::avfilter_inout_free(&out);
    return ret;
}

// Resetting FGraph frees the filter contexts it owns, so the two raw pointers must be cleared with
// it.
void TPictureFilter::Close() {
    FGraph.reset();
    FSource = FSink = nullptr;
    FInput.reset();
    FFormat = -1;
}

bool TPictureFilter::Fits(const AVFrame& AFrame) const {
    return FGraph && AFrame.width == FWidth && AFrame.height == FHeight && AFrame.format == FFormat;
}

bool TPictureFilter::Open(const AVFrame& AFrame, const std::string& AChain, AVPixelFormat AOutput,
                          std::string& AError) {
    // Close first, so a failed Open leaves nothing of either the old graph or the new one; fail
    // closes again after recording the reason.
    Close();
    auto fail = [&](const char* AWhat, int ARet) {
        AError = WithLibraryReason(AWhat, ARet);
        Close();
        return false;
    };
    FGraph.reset(ff::avfilter_graph_alloc());
    FInput.reset(ff::av_frame_alloc());
    if (!FGraph || !FInput)
        return fail("Cannot make the picture's filters", AVERROR(ENOMEM));
    // A picture with no known pixel aspect (numerator 0 or below) is described as square: 0/1
    // becomes 1/1.
    const AVRational sar =
        AFrame.sample_aspect_ratio.num > 0 ? AFrame.sample_aspect_ratio : AVRational{1, 1};
    const std::string args =
        FormatC("video_size=%dx%d:pix_fmt=%d:time_base=1/1000000:pixel_aspect=%d/%d", AFrame.width,
                AFrame.height, AFrame.format, sar.num, sar.den);
    int ret = ff::avfilter_graph_create_filter(&FSource, ff::avfilter_get_by_name("buffer"), "in",
                                               args.c_str(), nullptr, FGraph.get());
    if (ret >= 0)
        ret = ff::avfilter_graph_create_filter(&FSink, ff::avfilter_get_by_name("buffersink"),
                                               "out", nullptr, nullptr, FGraph.get());
    if (ret < 0)
        return fail("Cannot make the picture's filters", ret);
    // The sink's pix_fmts option is a binary array of format numbers. With one entry, the graph
    // must convert whatever the chain gives into AOutput.
    const int formats[] = {AOutput};
    ret = ff::av_opt_set_bin(FSink, "pix_fmts", reinterpret_cast<const uint8_t*>(formats),
                             sizeof formats, AV_OPT_SEARCH_CHILDREN);
    if (ret >= 0)
        ret = LinkChain(*FGraph, AChain, FSource, FSink);
    if (ret >= 0)
        ret = ff::avfilter_graph_config(FGraph.get(), nullptr);
    if (ret < 0)
        return fail(("Cannot set up the filters \"" + AChain + "\"").c_str(), ret);
    // Recorded only once the graph is configured, so Fits stays false after a failed Open.
    FWidth = AFrame.width;
    FHeight = AFrame.height;
    FFormat = AFrame.format;
    return true;
}

bool TPictureFilter::Filter(const AVFrame& AFrame, AVFrame& AResult, std::string& AError) {
    // AResult is unreffed even when filtering fails, so it never keeps an earlier picture.
    ff::av_frame_unref(&AResult);
    if (!FGraph) {
        AError = "The picture's filters are not set up";
        return false;
    }
    // On success the add call takes FInput's reference. The unref after it releases the reference
    // on both paths, leaving FInput empty for the next picture.
    int ret = ff::av_frame_ref(FInput.get(), &AFrame);
    if (ret >= 0) {
        FInput->pts = 0; // one at a time: the chain keeps no time
        ret = ff::av_buffersrc_add_frame_flags(FSource, FInput.get(), 0);
    }
    ff::av_frame_unref(FInput.get());
    // Exactly one picture is asked back per picture given. A chain that holds pictures back makes
    // the sink return an error here, which is reported as a failure.
    if (ret >= 0)
        ret = ff::av_buffersink_get_frame(FSink, &AResult);
    if (ret < 0) {
        AError = WithLibraryReason("Cannot filter the picture", ret);
        return false;
    }
    return true;
}

} // namespace qm
