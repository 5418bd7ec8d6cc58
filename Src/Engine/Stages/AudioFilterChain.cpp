/*
 * Builds a small libavfilter graph for sound and returns it with its two ends. The graph is an
 * abuffer source described from a sample frame's rate, format and layout, then the named filter
 * with its argument string, then an abuffersink, linked in that order and configured. Check turns
 * every negative return into an FFmpegException that carries the caller's message and the
 * library's reason.
 */
#include "Engine/Stages/AudioFilterChain.h"

#include "Engine/FFmpegException.h"
#include "Loader/FFmpegLoader.h"
#include "Logger/FFmpegLogger.h"
#include "Media/MediaUtils.h"

namespace qm {

namespace {

void Check(int ARet, const char* AWhat) {
    if (ARet < 0)
        throw FFmpegException(WithLibraryReason(AWhat, ARet));
}

} // namespace

TAudioChain BuildAudioChain(const AVFrame& AFormat, const char* AFilter, const std::string& AArgs,
                            const char* AWhat) {
    TAudioChain chain;
    chain.Graph.reset(ff::avfilter_graph_alloc());
    if (!chain.Graph)
        Check(AVERROR(ENOMEM), AWhat);
    // The layout's text is limited to this buffer, and the library cuts a longer description
    // short.
    char layout[128] = {};
    ff::av_channel_layout_describe(&AFormat.ch_layout, layout, sizeof layout);
    // The time base is 1/AV_TIME_BASE, so timestamps given to the source are in microseconds.
    const std::string source =
        Format("time_base=1/%d:sample_rate=%d:sample_fmt=%s:channel_layout=%s", AV_TIME_BASE,
               AFormat.sample_rate,
               ff::av_get_sample_fmt_name(static_cast<AVSampleFormat>(AFormat.format)), layout);
    AVFilterContext* filter = nullptr;
    AVFilterGraph* graph = chain.Graph.get();
    Check(ff::avfilter_graph_create_filter(&chain.Source, ff::avfilter_get_by_name("abuffer"),
                                           "src", source.c_str(), nullptr, graph),
          AWhat);
    Check(ff::avfilter_graph_create_filter(&filter, ff::avfilter_get_by_name(AFilter), AFilter,
                                           AArgs.c_str(), nullptr, graph),
          AWhat);
    Check(ff::avfilter_graph_create_filter(&chain.Sink, ff::avfilter_get_by_name("abuffersink"),
                                           "out", nullptr, nullptr, graph),
          AWhat);
    Check(ff::avfilter_link(chain.Source, 0, filter, 0), AWhat);
    Check(ff::avfilter_link(filter, 0, chain.Sink, 0), AWhat);
    Check(ff::avfilter_graph_config(graph, nullptr), AWhat);
    return chain;
}

} // namespace qm
