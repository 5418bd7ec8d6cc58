// A filter graph that takes pictures one at a time through a chain of filters into one pixel
// format: the player's way to show a picture as the disc will have it (turned upright, tone
// mapped), and the benchmarks' way to try filters on a picture.
#pragma once

#include <string>

#include "Entries/MediaPtr.h"

namespace qm {

// AChain parsed into AGraph between AFrom's output and ATo's input ("" links them straight).
int LinkChain(AVFilterGraph& AGraph, const std::string& AChain, AVFilterContext* AFrom,
              AVFilterContext* ATo);

class TPictureFilter {
public:
    // The graph for pictures of AFrame's size, format and pixel shape, through AChain
    // (libavfilter's "name=args,name=args"; "" passes them as they are) into AOutput. False
    // with what failed and the library's reason in AError.
    bool Open(const AVFrame& AFrame, const std::string& AChain, AVPixelFormat AOutput,
              std::string& AError);
    bool IsOpen() const { return FGraph != nullptr; }
    // Whether AFrame is of the size and format the graph was made for.
    bool Fits(const AVFrame& AFrame) const;
    // AFrame through the chain into AResult (a reference to the graph's picture, unreffed
    // first). False with the reason in AError.
    bool Filter(const AVFrame& AFrame, AVFrame& AResult, std::string& AError);
    void Close();

private:
    TFilterGraphPtr FGraph;
    AVFilterContext* FSource = nullptr; // owned by FGraph
    AVFilterContext* FSink = nullptr;
    TFramePtr FInput;
    int FWidth = 0, FHeight = 0, FFormat = -1;
};

} // namespace qm
