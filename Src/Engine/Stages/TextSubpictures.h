// Text subtitles (SubRip, ASS/SSA, mov_text, WebVTT, as their decoders give them: ASS events)
// drawn by libass into DVD subpictures of the disc's frame.
#pragma once

#include <memory>
#include <string>

#include "Engine/Stages/SubpictureColours.h"
#include "Entries/MediaEntries.h"

namespace qm {

// Where text may go on a frame of AWidth x AHeight: a tenth of each side is kept clear,
// since a television may hide it.
struct TSafeArea {
    int X = 0, Y = 0, Width = 0, Height = 0;
};
TSafeArea TitleSafeArea(int AWidth, int AHeight);

struct TAssLibraryDeleter {
    void operator()(ASS_Library* l) const { ff::ass_library_done(l); }
};
struct TAssRendererDeleter {
    void operator()(ASS_Renderer* r) const { ff::ass_renderer_done(r); }
};
struct TAssTrackDeleter {
    void operator()(ASS_Track* t) const { ff::ass_free_track(t); }
};

class TTextSubpictures {
public:
    // AHeader: the decoder's style header (an ASS script's head). The frame is the disc's,
    // AWidth x AHeight shown at ADisplayAspect (4:3 or 16:9). Throws FFmpegException when
    // libass is not loaded or cannot start.
    TTextSubpictures(const std::string& AHeader, int AWidth, int AHeight, double ADisplayAspect);

    // The events of ASubtitle as they look ADurationMs long (an effect is taken at its
    // middle, half a second in at most); Empty() when nothing of them is visible.
    TSubpicture Paint(const AVSubtitle& ASubtitle, uint32_t ADurationMs);

private:
    int FWidth, FHeight;
    TSafeArea FSafe;
    std::unique_ptr<ASS_Library, TAssLibraryDeleter> FLibrary;
    std::unique_ptr<ASS_Renderer, TAssRendererDeleter> FRenderer;
    std::unique_ptr<ASS_Track, TAssTrackDeleter> FTrack;
};

} // namespace qm
