#include "Engine/Stages/TextSubpictures.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <vector>

#include "Engine/FFmpegException.h"
#include "Platform/Numbers.h"

namespace qm {

namespace {

// libass tells of every font it picks; only its errors and warnings go to the log.
void AssMessage(int ALevel, const char* AFormat, va_list AArgs, void*) {
    if (ALevel > 2)
        return;
    ff::av_log(nullptr, AV_LOG_WARNING, "libass: %s\n", VFormatC(AFormat, AArgs).c_str());
}

// The colour (0xRRGGBB) that covers most of the images of AType.
bool MainColour(const ASS_Image* AImages, int AType, uint32_t& AColour) {
    std::map<uint32_t, long> area;
    for (const ASS_Image* i = AImages; i; i = i->next)
        if (i->type == AType)
            area[i->color >> 8] += long(i->w) * i->h;
    const auto most = std::max_element(
        area.begin(), area.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    if (most == area.end())
        return false;
    AColour = most->first;
    return true;
}

TSubpictureInks InksOf(const ASS_Image* AImages) {
    TSubpictureInks inks;
    MainColour(AImages, ASS_Image::IMAGE_TYPE_CHARACTER, inks.Text);
    // Text without a border keeps a dark edge, or a light one for dark text.
    if (!MainColour(AImages, ASS_Image::IMAGE_TYPE_OUTLINE, inks.Outline) &&
        !MainColour(AImages, ASS_Image::IMAGE_TYPE_SHADOW, inks.Outline)) {
        const uint32_t t = inks.Text;
        const int light = int((t >> 16) & 0xff) + int((t >> 8) & 0xff) + int(t & 0xff);
        inks.Outline = light > 3 * 128 ? 0x000000 : 0xffffff;
    }
    return inks;
}

} // namespace

TSafeArea TitleSafeArea(int AWidth, int AHeight) {
    TSafeArea a;
    a.X = AWidth / 10;
    a.Y = AHeight / 10;
    a.Width = AWidth - 2 * a.X;
    a.Height = AHeight - 2 * a.Y;
    return a;
}

TTextSubpictures::TTextSubpictures(const std::string& AHeader, int AWidth, int AHeight,
                                   double ADisplayAspect)
    : FWidth(AWidth), FHeight(AHeight), FSafe(TitleSafeArea(AWidth, AHeight)) {
    if (!ff::ass_library_init)
        throw FFmpegException("Text subtitles need libass (libass.so.9), which is not loaded");
    FLibrary.reset(ff::ass_library_init());
    if (FLibrary)
        FRenderer.reset(ff::ass_renderer_init(FLibrary.get()));
    if (FRenderer)
        FTrack.reset(ff::ass_new_track(FLibrary.get()));
    if (!FTrack)
        throw FFmpegException("libass could not start its renderer");
    ff::ass_set_message_cb(FLibrary.get(), AssMessage, nullptr);
    // Everything is laid out inside the title-safe area, whatever the script asks.
    ff::ass_set_frame_size(FRenderer.get(), FSafe.Width, FSafe.Height);
    ff::ass_set_storage_size(FRenderer.get(), FSafe.Width, FSafe.Height);
    // A DVD's pixels are not square: text drawn on them is narrowed so that it is shown round.
    if (AWidth > 0 && AHeight > 0 && ADisplayAspect > 0)
        ff::ass_set_pixel_aspect(FRenderer.get(), ADisplayAspect * AHeight / AWidth);
    ff::ass_set_fonts(FRenderer.get(), nullptr, "sans-serif", ASS_FONTPROVIDER_AUTODETECT, nullptr,
                      1);
    std::string header = AHeader;
    ff::ass_process_codec_private(FTrack.get(), header.data(), static_cast<int>(header.size()));
}

TSubpicture TTextSubpictures::Paint(const AVSubtitle& ASubtitle, uint32_t ADurationMs) {
    const long long duration = std::max<long long>(ADurationMs, 2);
    for (unsigned r = 0; r < ASubtitle.num_rects; ++r) {
        const AVSubtitleRect* rect = ASubtitle.rects[r];
        if (!rect || !rect->ass)
            continue;
        // "ReadOrder,Layer,Style,Name,MarginL,MarginR,MarginV,Effect,Text", as a chunk of a
        // Matroska track is.
        std::string event = rect->ass;
        ff::ass_process_chunk(FTrack.get(), event.data(), static_cast<int>(event.size()), 0,
                              duration);
    }
    int changed = 0;
    const ASS_Image* images = ff::ass_render_frame(
        FRenderer.get(), FTrack.get(), std::min<long long>(duration / 2, 500), &changed);
    TSubpictureCanvas canvas(FWidth, FHeight);
    for (const ASS_Image* i = images; i; i = i->next)
        canvas.BlendMask(i->bitmap, i->stride, i->w, i->h, FSafe.X + i->dst_x, FSafe.Y + i->dst_y,
                         i->color >> 8, 255 - int(i->color & 0xff));
    TSubpicture picture = ReduceToFourColours(canvas, InksOf(images));
    ff::ass_flush_events(FTrack.get());
    return picture;
}

} // namespace qm
