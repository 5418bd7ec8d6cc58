// The picture as the disc will have it: turned upright as its display matrix says, HDR tone
// mapped to SDR, in the BT.601 colours the display then decodes (the video thread's).
#include <algorithm>
#include <cmath>

#include "Logger/FFmpegLogger.h"
#include "Media/SourcePicture.h"
#include "Player/PlayerEngine.h"

namespace qm {

namespace {

// The preview's largest picture: tone mapping a 4K picture in floating point would be far
// slower than its frame rate, and no preview window shows more.
constexpr int LargestWidth = 1280, LargestHeight = 720;

std::string ShownPictureChain(const AVStream& AStream, const AVFrame& AFrame,
                              const TPictureColour& ATarget) {
    const TPictureColour source = SourceColour(*AStream.codecpar, AStream.avg_frame_rate);
    const std::string colour =
        ColourFilters(source, ATarget, AV_PIX_FMT_YUV420P, ToneMappingFor(AStream));
    std::string chain;
    if (!colour.empty() && (AFrame.width > LargestWidth || AFrame.height > LargestHeight)) {
        const double scale =
            std::min(double(LargestWidth) / AFrame.width, double(LargestHeight) / AFrame.height);
        chain = "scale=" + std::to_string(2 * std::lround(AFrame.width * scale / 2)) + ":" +
                std::to_string(2 * std::lround(AFrame.height * scale / 2)) + ",";
    }
    if (!colour.empty())
        chain += colour + ",";
    const std::string turn = OrientationFilters(StreamOrientation(AStream));
    if (!turn.empty())
        chain += turn + ",";
    if (!chain.empty())
        chain.pop_back();
    return chain;
}

} // namespace

TPictureColour TPlayerEngine::ShownColour() {
    return TargetColour(576, {25, 1}, AV_PIX_FMT_YUV420P);
}

const AVFrame* TPlayerEngine::ShownPicture(TPlayback& APlayback, const AVFrame* AFrame) {
    TPlayback::TShownPicture& shown = APlayback.Shown;
    if (shown.Failed)
        return AFrame;
    if (!shown.Filter.Fits(*AFrame)) {
        const std::string chain = ShownPictureChain(*APlayback.VideoStream, *AFrame, ShownColour());
        shown.Filtered = !chain.empty();
        std::string error;
        if (shown.Filtered && !shown.Filter.Open(*AFrame, chain, AV_PIX_FMT_YUV420P, error)) {
            // Shown as it is stored rather than not at all.
            Log(APlayback.Owner, llError, "The picture is shown as stored: " + error);
            shown.Failed = true;
            return AFrame;
        }
        if (!shown.Frame)
            shown.Frame.reset(ff::av_frame_alloc());
    }
    if (!shown.Filtered || !shown.Frame)
        return AFrame;
    std::string error;
    if (!shown.Filter.Filter(*AFrame, *shown.Frame, error)) {
        Log(APlayback.Owner, llError, "The picture is shown as stored: " + error);
        shown.Failed = true;
        return AFrame;
    }
    return shown.Frame.get();
}

} // namespace qm
