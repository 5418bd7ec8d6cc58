// A filter graph for sound with one filter of libavfilter: a buffer source that takes frames
// of one format, rate and layout, the filter, and a buffer sink.
#pragma once

#include <string>

#include "Entries/MediaPtr.h"

struct AVFilterContext;
struct AVFrame;

namespace qm {

struct TAudioChain {
    TFilterGraphPtr Graph;
    AVFilterContext* Source = nullptr; // both owned by the graph
    AVFilterContext* Sink = nullptr;
};

// The chain for frames like AFormat through AFilter with AArgs. Throws FFmpegException with
// AWhat (what failing means for the user) and the library's reason.
TAudioChain BuildAudioChain(const AVFrame& AFormat, const char* AFilter, const std::string& AArgs,
                            const char* AWhat);

} // namespace qm
