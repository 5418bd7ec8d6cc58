/*
 * Writes synthetic test clips with libav. Write makes a muxer from ClipSettings and adds a
 * VideoOut, one AudioOut per language and one SubtitleOut per track. It then keeps encoding
 * whichever comes earliest, the video or the sound track furthest behind, and before each frame
 * writes the subtitle cues that are due. Every packet passes through Mux, which reads the settings
 * from the muxer's opaque pointer to add the start time and any forward jump. PictureSource draws
 * RGB pictures into Canvas frames, and AudioOut converts float samples from SoundAt. WriteClip is
 * the entry point: it routes backward jumps to WriteJumpingBack, patches an FLV duration and
 * deletes a file it created when anything fails.
 */
#include "FixtureWriter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

#include "FrameNumber.h"
#include "HdrScene.h"
#include "LibavPtr.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avstring.h>
#include <libavutil/channel_layout.h>
#include <libavutil/display.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace qm::fixtures {
namespace {

// Closes the output only when the muxer writes a file of its own (no AVFMT_NOFILE) and pb is still
// open, then frees the context. On success Write closes pb with avio_closep, which leaves it null,
// so this skips it.
struct OutputFormatDeleter {
    void operator()(AVFormatContext* ctx) const {
        if (ctx->pb && !(ctx->oformat->flags & AVFMT_NOFILE)) {
            avio_closep(&ctx->pb);
        }
        avformat_free_context(ctx);
    }
};
// swr_free takes the pointer's address, so the deleter hands it the address of its own copy.
struct SwrDeleter {
    void operator()(SwrContext* ctx) const { swr_free(&ctx); }
};
// avsubtitle_free releases the rects array and the rects' av_malloc buffers filled by FillRect,
// but not the AVSubtitle struct, which Write allocated with new and is deleted here.
struct SubtitleDeleter {
    void operator()(AVSubtitle* sub) const {
        avsubtitle_free(sub);
        delete sub;
    }
};

using OutputFormatPtr = std::unique_ptr<AVFormatContext, OutputFormatDeleter>;
using SwrPtr = std::unique_ptr<SwrContext, SwrDeleter>;
using SubtitlePtr = std::unique_ptr<AVSubtitle, SubtitleDeleter>;

// Every error in this file is thrown as Failure. WriteClip catches it as std::exception and turns
// it into the error string.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Renders a libav error code as text for Failure messages.
std::string AvErr(int code) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, buf, sizeof buf);
    return buf;
}

// Only negative codes are failures. Zero and positive returns, such as the byte count from
// avcodec_encode_subtitle, pass through.
void Check(int ret, const std::string& what) {
    if (ret < 0) {
        throw Failure(what + ": " + AvErr(ret));
    }
}

// Returns the pointer unchanged so an allocation can be checked inline, and throws when the
// allocator gave null.
template <typename T> T* CheckAlloc(T* p, const char* what) {
    if (!p) {
        throw Failure(std::string("out of memory allocating ") + what);
    }
    return p;
}

// Checks the media type as well as the name, so a video codec named as audioCodec fails here with
// a clear message instead of at open.
const AVCodec* FindEncoder(const std::string& name, AVMediaType type) {
    const AVCodec* codec = avcodec_find_encoder_by_name(name.c_str());
    if (!codec) {
        throw Failure("encoder '" + name + "' is not available in this libavcodec");
    }
    if (codec->type != type) {
        throw Failure("encoder '" + name + "' is not a " + av_get_media_type_string(type) +
                      " encoder");
    }
    return codec;
}

// A fresh encoder context, not yet opened: callers set their fields and only then call
// avcodec_open2. The global-header flag must be in place before the open, for containers that keep
// codec headers outside the packets.
CodecPtr NewEncoder(const AVCodec* codec, const AVFormatContext* oc) {
    CodecPtr enc(CheckAlloc(avcodec_alloc_context3(codec), "encoder context"));
    enc->thread_count = 1; // threaded encoders are not bit-exact from run to run
    // Together with the single thread and the muxer's bit-exact flag, this asks for output that
    // does not vary between runs.
    enc->flags |= AV_CODEC_FLAG_BITEXACT;
    if (oc->oformat->flags & AVFMT_GLOBALHEADER) {
        enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    return enc;
}

// The stream starts with the encoder's time base and parameters. The muxer may change time_base
// when the header is written, which is why EncodeAndWrite rescales each packet to st->time_base at
// the moment it writes it.
AVStream* NewStream(AVFormatContext* oc, const AVCodecContext* enc) {
    AVStream* st = CheckAlloc(avformat_new_stream(oc, nullptr), "stream");
    st->time_base = enc->time_base;
    Check(avcodec_parameters_from_context(st->codecpar, enc), "copying encoder parameters");
    return st;
}

// Encoders read past the visible picture (and converters past the data); zeroed padding keeps
// the output the same from run to run.
void ZeroBuffers(AVFrame* frame) {
    // Clears every buffer the frame holds, not just the visible rows, so padding and alignment
    // bytes start at zero.
    for (AVBufferRef* buf : frame->buf) {
        if (buf) {
            std::memset(buf->data, 0, buf->size);
        }
    }
}

// Alignment 0 lets the library choose. The frame's format and size (or sample count and layout)
// must be set before this call.
void AllocBuffers(AVFrame* frame, const char* what) {
    Check(av_frame_get_buffer(frame, 0), std::string("allocating ") + what);
    ZeroBuffers(frame);
}

// The encoder may still hold the previous frame; then it gets a fresh buffer to draw into.
void MakeWritable(AVFrame* frame) {
    // A frame is not writable while the encoder still holds a reference to its buffer.
    // av_frame_make_writable then moves it to new buffers. Zeroing them afterwards does no harm,
    // because every caller writes the frame's data right after.
    if (!av_frame_is_writable(frame)) {
        Check(av_frame_make_writable(frame), "making a frame writable");
        ZeroBuffers(frame);
    }
}

// Hands a packet (its times in its stream's time base) to the muxer, moved in time as the
// clip's settings say (startTime, timeJumpAt, timeJump); the settings ride in oc->opaque.
void Mux(AVFormatContext* oc, AVPacket* pkt, const std::string& what) {
    // A null opaque pointer means no shift at all.
    const auto* settings = static_cast<const ClipSettings*>(oc->opaque);
    const AVRational tb = oc->streams[pkt->stream_index]->time_base;
    // The jump is decided on dts when there is one, the order in which the muxer receives packets;
    // pts is the fallback.
    const int64_t at = pkt->dts != AV_NOPTS_VALUE ? pkt->dts : pkt->pts;
    double seconds = settings ? settings->startTime : 0.0;
    // Only forward jumps are applied here, with timeJumpAt compared in seconds against the
    // unshifted time. Example: with startTime 10, timeJump 3600 and timeJumpAt 2, a packet at 2.5
    // s in a 1/90000 base moves by 3610 × 90000 = 324900000 ticks.
    if (settings && settings->timeJump > 0 && at != AV_NOPTS_VALUE &&
        at * av_q2d(tb) >= settings->timeJumpAt)
        seconds += settings->timeJump;
    // The shift is rounded to whole ticks of the stream's base, so a 1/1000 base moves by whole
    // milliseconds.
    const int64_t shift = std::llround(seconds / av_q2d(tb));
    if (pkt->pts != AV_NOPTS_VALUE)
        pkt->pts += shift;
    if (pkt->dts != AV_NOPTS_VALUE)
        pkt->dts += shift;
    // av_interleaved_write_frame takes over the packet's data and leaves pkt blank for the next
    // use.
    Check(av_interleaved_write_frame(oc, pkt), what);
}

// Sends one frame (or the flush request when frame is null) and writes every packet it yields.
// `shift` (in the encoder's time base) is added to every packet's timestamps.
void EncodeAndWrite(AVFormatContext* oc, AVCodecContext* enc, AVStream* st, AVPacket* pkt,
                    const AVFrame* frame, int64_t shift = 0) {
    const std::string name = enc->codec->name;
    Check(avcodec_send_frame(enc, frame), "encoding with " + name);
    // Drains every packet the encoder has after this frame. EAGAIN means it wants more input and
    // EOF means a flush has finished; both end the call normally.
    for (;;) {
        int ret = avcodec_receive_packet(enc, pkt);
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) {
            return;
        }
        Check(ret, "encoding with " + name);
        // The shift is added in the encoder's time base before rescaling, so AudioOut's AVI shift
        // of initial_padding samples stays exact.
        if (pkt->pts != AV_NOPTS_VALUE) {
            pkt->pts += shift;
        }
        if (pkt->dts != AV_NOPTS_VALUE) {
            pkt->dts += shift;
        }
        // Rescaling uses the stream's time base as it stands now, after the header may have
        // changed it.
        av_packet_rescale_ts(pkt, enc->time_base, st->time_base);
        pkt->stream_index = st->index;
        Mux(oc, pkt, "writing a " + name + " packet");
    }
}

// ---- pictures -------------------------------------------------------------------------------

struct Rgb {
    // Channel bytes in the RGB24 order that Canvas stores.
    uint8_t r, g, b;
};

// An RGB24 picture in a library frame, so that its rows are aligned and padded the way the
// converter's vector code expects.
class Canvas {
public:
    // The buffers are zeroed at allocation, so a canvas starts black with zeroed padding, and
    // later fills change only their clamped rectangle.
    Canvas(int w, int h) : w_(w), h_(h), frame_(CheckAlloc(av_frame_alloc(), "picture")) {
        frame_->format = AV_PIX_FMT_RGB24;
        frame_->width = w;
        frame_->height = h;
        AllocBuffers(frame_.get(), "a picture");
    }

    // Fills the half-open rectangle [x0, x1) × [y0, y1) after clamping each edge, so a rectangle
    // partly outside is cut and one wholly outside draws nothing. Example: Fill(-5, 0, 10, 1, c)
    // on an 8-wide canvas fills x 0..7 of row 0.
    void Fill(int x0, int y0, int x1, int y1, Rgb c) {
        x0 = std::clamp(x0, 0, w_);
        x1 = std::clamp(x1, 0, w_);
        y0 = std::clamp(y0, 0, h_);
        y1 = std::clamp(y1, 0, h_);
        for (int y = y0; y < y1; ++y) {
            // Rows lie linesize bytes apart, which can be more than 3 × width because of the
            // library's padding.
            uint8_t* p = frame_->data[0] + static_cast<ptrdiff_t>(y) * frame_->linesize[0] + x0 * 3;
            for (int x = x0; x < x1; ++x, p += 3) {
                p[0] = c.r;
                p[1] = c.g;
                p[2] = c.b;
            }
        }
    }
    void FillAll(Rgb c) { Fill(0, 0, w_, h_, c); }
    // Start of row y, with no bounds check: callers stay within 0..height-1.
    uint8_t* Row(int y) {
        return frame_->data[0] + static_cast<ptrdiff_t>(y) * frame_->linesize[0];
    }
    const uint8_t* Row(int y) const {
        return frame_->data[0] + static_cast<ptrdiff_t>(y) * frame_->linesize[0];
    }
    // av_frame_copy needs frames of the same format and size. In this file it copies only between
    // PictureSource's two canvases, which share one size.
    void CopyFrom(const Canvas& other) {
        Check(av_frame_copy(frame_.get(), other.frame_.get()), "copying a picture");
    }

    // Read-only view, used as the source for sws_scale and StoreShown.
    const AVFrame* Frame() const { return frame_.get(); }
    // Mutable frame, used as StoreShown's destination. No MakeWritable is needed here, because
    // canvas frames never reach an encoder: sws_scale copies them into VideoOut's own frame.
    AVFrame& Writable() { return *frame_; }

private:
    // The size the canvas was made with; Fill clamps to it.
    int w_, h_;
    // The RGB24 frame that all drawing writes into.
    FramePtr frame_;
};

constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kBlack{0, 0, 0};

// Draws the RGB picture of each frame index for the clip's pattern. Static parts go into
// background_ once, in the constructor. Moving parts are composed into canvas_ on each Draw, from
// the index alone, so any frame can be drawn without the ones before it.
class PictureSource {
public:
    // The settings are kept by reference and must outlive the source. VideoOut passes its shown_
    // copy, whose width and height are swapped for a quarter turn.
    PictureSource(const ClipSettings& settings)
        : settings_(settings), w_(settings.width), h_(settings.height), background_(w_, h_),
          canvas_(w_, h_) {
        switch (settings.videoPattern) {
        case VideoPattern::Moving: {
            // Seven bars across the top two thirds on a dark grey ground. The strip below holds
            // the square and the frame counter that DrawMoving adds.
            static constexpr Rgb bars[] = {{191, 191, 191}, {191, 191, 0}, {0, 191, 191},
                                           {0, 191, 0},     {191, 0, 191}, {191, 0, 0},
                                           {0, 0, 191}};
            background_.FillAll({16, 16, 16});
            for (int k = 0; k < 7; ++k) {
                // With integer division the bars meet exactly and the last one ends at w_. For w_
                // = 720, bar 1 spans 102..205.
                background_.Fill(k * w_ / 7, 0, (k + 1) * w_ / 7, BarsHeight(), bars[k]);
            }
            break;
        }
        // A red border KnownBorderWidth wide around grey, with a white square placed by the
        // KnownSquare helpers. The picture never changes, so Draw returns background_ directly.
        case VideoPattern::KnownLayout: {
            const int b = KnownBorderWidth;
            const int s = KnownSquareSide(w_, h_);
            const int x = KnownSquareOriginX(w_);
            const int y = KnownSquareOriginY(h_);
            background_.FillAll({255, 0, 0});
            background_.Fill(b, b, w_ - b, h_ - b, {128, 128, 128});
            background_.Fill(x, y, x + s, y + s, kWhite);
            break;
        }
        // No background for these. Flashes and numbers are drawn whole by Draw, and VideoOut draws
        // the HDR scene itself.
        case VideoPattern::FlashEverySecond:
        case VideoPattern::Numbered:
        case VideoPattern::HdrScene:
            break;
        case VideoPattern::Grain:
            DrawZonePlate();
            break;
        // White and black rows alternate from white on row 0, so each field of an interlaced frame
        // is uniform.
        case VideoPattern::FieldLines:
            for (int y = 0; y < h_; ++y)
                background_.Fill(0, y, w_, y + 1, y % 2 ? kBlack : kWhite);
            break;
        // Pan and Dark share the texture; Dark uses the low brightness band.
        case VideoPattern::Pan:
        case VideoPattern::Dark:
            DrawTexture(settings.videoPattern == VideoPattern::Dark);
            break;
        // These scenes are drawn whole on every frame.
        case VideoPattern::Cartoon:
        case VideoPattern::TalkingHead:
        case VideoPattern::Screen:
            break;
        }
    }

    // Returns the picture to encode for this index. The reference stays usable until the next
    // Draw, which overwrites canvas_. Patterns that never change return background_ without
    // drawing.
    const Canvas& Draw(int64_t index) {
        switch (settings_.videoPattern) {
        case VideoPattern::Moving:
            DrawMoving(index);
            return canvas_;
        case VideoPattern::KnownLayout:
            return background_;
        case VideoPattern::FlashEverySecond:
            canvas_.FillAll(IsFlash(index) ? kWhite : kBlack);
            return canvas_;
        case VideoPattern::Grain:
            DrawGrain(index);
            return canvas_;
        case VideoPattern::Pan:
            // Pan moves 16 pixels a frame with grain of ±4; Dark moves 3 pixels a frame with grain
            // of ±8.
            DrawPanned(index * 16, 4, index);
            return canvas_;
        case VideoPattern::Dark:
            DrawPanned(index * 3, 8, index);
            return canvas_;
        case VideoPattern::Cartoon:
            DrawCartoon(index);
            return canvas_;
        case VideoPattern::TalkingHead:
            DrawTalkingHead(index);
            return canvas_;
        case VideoPattern::Screen:
            DrawScreen(index);
            return canvas_;
        case VideoPattern::Numbered:
            // NumberBits + 1 cells are drawn, each set white or black on every frame.
            for (int cell = 0; cell <= NumberBits; ++cell) {
                const TCell c = NumberCell(cell, w_, h_);
                canvas_.Fill(c.X0, c.Y0, c.X1, c.Y1, NumberCellOn(index, cell) ? kWhite : kBlack);
            }
            return canvas_;
        case VideoPattern::FieldLines:
        case VideoPattern::HdrScene: // drawn straight into the coded picture
            return background_;
        }
        // Reached only for a value outside the enumeration.
        return canvas_;
    }

private:
    // Two thirds of the height, rounded down; the moving square's strip starts here.
    int BarsHeight() const { return h_ * 2 / 3; }
    // A twelfth of the height rounded down to an even number, and at least 2: 576 lines give 48.
    int CounterHeight() const { return std::max(2, (h_ / 12) & ~1); }

    // Starts from the bars on every frame, then draws the square and a 16-bit counter of the index
    // in the bottom strip.
    void DrawMoving(int64_t index) {
        canvas_.CopyFrom(background_);
        // The square's side is a sixth of the height, even and at least 2: 96 for 576 lines.
        const int side = std::max(2, (h_ / 6) & ~1);
        const int stripTop = BarsHeight();
        const int stripBottom = h_ - CounterHeight();
        // Centred in the strip between the bars and the counter, or at the strip's top if the
        // square is taller than the strip.
        const int y = stripTop + std::max(0, (stripBottom - stripTop - side) / 2);
        // 4 pixels a frame, wrapping so the square never leaves the picture. With w 720 and side
        // 96, frame 200 is at 800 % 624 = 176.
        const int x = static_cast<int>((index * 4) % std::max(1, w_ - side));
        canvas_.Fill(x, y, x + side, y + side, kWhite);
        for (int bit = 0; bit < 16; ++bit) {
            // Cell 0 shows bit 15 of the index, so the leftmost cell is the most significant;
            // indices above 65535 wrap.
            const bool on = (index >> (15 - bit)) & 1;
            canvas_.Fill(bit * w_ / 16, stripBottom, (bit + 1) * w_ / 16, h_, on ? kWhite : kBlack);
        }
    }

    // Rings whose frequency rises with the distance from the centre, plus a fine sine texture.
    // Drawn once into background_ for Grain.
    void DrawZonePlate() {
        // k is divided by the half-diagonal, so the phase at the corners, and so the number of
        // rings, grows with the picture's size.
        const double k = 0.35 * std::numbers::pi / std::hypot(w_ / 2.0, h_ / 2.0);
        for (int y = 0; y < h_; ++y) {
            uint8_t* p = background_.Row(y);
            for (int x = 0; x < w_; ++x, p += 3) {
                const double dx = x - w_ / 2.0, dy = y - h_ / 2.0;
                const double zone = std::sin(k * (dx * dx + dy * dy));
                const double texture = std::sin(0.9 * x) * std::sin(0.7 * y);
                // The channels stay within 38..218, 28..228 and 68..188, so the casts never wrap.
                p[0] = static_cast<uint8_t>(128 + 90 * zone);
                p[1] = static_cast<uint8_t>(128 - 70 * zone + 30 * texture);
                p[2] = static_cast<uint8_t>(128 + 60 * texture);
            }
        }
    }

    // An interlaced clip's second field shows the pan half a frame (1 px) further on.
    void DrawGrain(int64_t index) {
        // A shift-and-xor generator seeded from the index: each frame's grain differs, but it is
        // the same from run to run.
        uint32_t state = 0x9E3779B9u ^ static_cast<uint32_t>(index * 2654435761u);
        const bool interlaced = settings_.fieldOrder != FieldOrder::Progressive;
        const int firstParity = settings_.fieldOrder == FieldOrder::BottomFirst ? 1 : 0;
        for (int y = 0; y < h_; ++y) {
            // Rows of the later field shift one pixel more: odd rows for top-first, even rows for
            // bottom-first, none when progressive.
            const int later = interlaced && (y & 1) != firstParity ? 1 : 0;
            // Two pixels a frame, wrapping at the width: frame 5's first field reads from x + 10.
            const int shift = static_cast<int>((index * 2 + later) % w_);
            const uint8_t* from = background_.Row(y);
            uint8_t* to = canvas_.Row(y);
            for (int x = 0; x < w_; ++x) {
                const uint8_t* p = from + ((x + shift) % w_) * 3;
                for (int c = 0; c < 3; ++c) {
                    state ^= state << 13;
                    state ^= state >> 17;
                    state ^= state << 5;
                    // Grain of −16..+15 on each channel, clamped to 0..255.
                    const int v = p[c] + static_cast<int>(state & 31) - 16;
                    to[x * 3 + c] = static_cast<uint8_t>(std::clamp(v, 0, 255));
                }
            }
        }
    }

    // Detail at many scales, as leaves, gravel or fabric show it; dark: in the lowest quarter.
    void DrawTexture(bool ADark) {
        // Four sines of falling wavelength weighted 0.35, 0.3, 0.2 and 0.15, which add up to 1, so
        // t stays within ±1.
        for (int y = 0; y < h_; ++y) {
            uint8_t* p = background_.Row(y);
            for (int x = 0; x < w_; ++x, p += 3) {
                const double t =
                    std::sin(x / 47.0 + std::sin(y / 61.0) * 3) * 0.35 +
                    std::sin(x / 13.0 + y / 17.0) * std::cos(y / 9.0 - x / 29.0) * 0.3 +
                    std::sin(x / 3.3 + std::cos(y / 4.1) * 2) * 0.2 +
                    std::sin((x - y) / 1.9) * 0.15;
                const double hue = std::sin(x / 173.0 + y / 151.0);
                // Before the tint, light texture spans 28..228 and dark texture spans 20..60.
                const double base = ADark ? 40 + 20 * t : 128 + 100 * t;
                const double tint = ADark ? 8 : 40;
                // The slow hue pushes red and blue apart by up to the tint, and green keeps the
                // base.
                p[0] = static_cast<uint8_t>(std::clamp(base + tint * hue, 0.0, 255.0));
                p[1] = static_cast<uint8_t>(std::clamp(base, 0.0, 255.0));
                p[2] = static_cast<uint8_t>(std::clamp(base - tint * hue, 0.0, 255.0));
            }
        }
    }

    // The background moved AShift pixels to the left, with new grain of +-AGrain.
    void DrawPanned(int64_t AShift, int AGrain, int64_t AIndex) {
        // A seed of its own, so panned grain differs from DrawGrain's for the same index.
        uint32_t state = 0x2545F491u ^ static_cast<uint32_t>(AIndex * 2654435761u);
        // The shift wraps at the width, so the texture repeats. Pan frame 100 with w 720 reads
        // from x + 1600 % 720 = x + 160.
        const int shift = static_cast<int>(AShift % w_);
        for (int y = 0; y < h_; ++y) {
            const uint8_t* from = background_.Row(y);
            uint8_t* to = canvas_.Row(y);
            for (int x = 0; x < w_; ++x) {
                const uint8_t* p = from + ((x + shift) % w_) * 3;
                state ^= state << 13;
                state ^= state >> 17;
                state ^= state << 5;
                // One grain value per pixel in −AGrain..+AGrain, the same on all three channels.
                const int grain =
                    static_cast<int>(state % static_cast<uint32_t>(2 * AGrain + 1)) - AGrain;
                for (int c = 0; c < 3; ++c)
                    to[x * 3 + c] = static_cast<uint8_t>(std::clamp(p[c] + grain, 0, 255));
            }
        }
    }

    // Fills an axis-aligned ellipse one clamped row at a time, over rows cy − ry to cy + ry. A
    // row's half-width follows the ellipse: at dy = 0.6 it is 0.8·rx.
    void Disc(int cx, int cy, int rx, int ry, Rgb c) {
        for (int y = std::max(0, cy - ry); y < std::min(h_, cy + ry); ++y) {
            const double dy = double(y - cy) / ry;
            const int half = static_cast<int>(rx * std::sqrt(std::max(0.0, 1 - dy * dy)));
            canvas_.Fill(std::max(0, cx - half), y, std::min(w_, cx + half), y + 1, c);
        }
    }

    // Sky over the top two thirds, grass below and a sun near the top right corner, then the
    // moving parts that follow, all placed from the index alone.
    void DrawCartoon(int64_t i) {
        const int t = static_cast<int>(i);
        canvas_.Fill(0, 0, w_, h_ * 2 / 3, {90, 170, 240});
        canvas_.Fill(0, h_ * 2 / 3, w_, h_, {70, 160, 60});
        Disc(w_ * 4 / 5, h_ / 6, h_ / 10, h_ / 10, {255, 220, 40});
        // Hills that scroll slowly, a cloud faster, a ball that bounces, a car that crosses.
        for (int k = 0; k < 5; ++k)
            Disc(((k * w_ / 3 - t * 2) % (w_ + w_ / 3) + w_ + w_ / 3) % (w_ + w_ / 3) - w_ / 6,
                 h_ * 2 / 3, w_ / 5, h_ / 5,
                 Rgb{static_cast<uint8_t>(40 + 20 * k), static_cast<uint8_t>(120 + 10 * k), 40});
        // The cloud moves 9 pixels a frame, starting 100 pixels left of the picture and wrapping
        // after w + 200.
        Disc((t * 9) % (w_ + 200) - 100, h_ / 5, w_ / 12, h_ / 16, kWhite);
        // The bounce follows |sin(t/6)|, up to a third of the height, one bounce about every 19
        // frames (6π).
        const int bounce = static_cast<int>(std::abs(std::sin(t / 6.0)) * h_ / 3);
        // This reads as (t·3) % (w/3): the ball drifts right across the middle third and then
        // jumps back.
        Disc(w_ / 3 + t * 3 % (w_ / 3), h_ * 3 / 4 - bounce, h_ / 14, h_ / 14, {230, 40, 40});
        // The car enters at the right edge and moves 14 pixels a frame to the left, wrapping after
        // w + w/4. Its left edge may be negative, which the clamps absorb.
        const int carX = w_ - (t * 14) % (w_ + w_ / 4);
        canvas_.Fill(std::max(0, carX), h_ * 5 / 6, std::clamp(carX + w_ / 6, 0, w_),
                     h_ * 5 / 6 + h_ / 14, {240, 120, 0});
    }

    // A grainy gradient behind a figure that sways slowly and opens and closes its mouth.
    void DrawTalkingHead(int64_t i) {
        const double t = static_cast<double>(i);
        uint32_t state = 0x1234567u ^ static_cast<uint32_t>(i * 2654435761u);
        for (int y = 0; y < h_; ++y) {
            uint8_t* to = canvas_.Row(y);
            for (int x = 0; x < w_; ++x) {
                state ^= state << 13;
                state ^= state >> 17;
                state ^= state << 5;
                const int grain = static_cast<int>(state % 7) - 3;
                // Green runs from 60 at the top to 109 at the bottom, plus ±20 from the slow wave
                // and ±3 grain. Red is raised 10 and blue 30 above it.
                const int v = 60 + 50 * y / h_ + static_cast<int>(20 * std::sin(x / 160.0)) + grain;
                to[x * 3] = static_cast<uint8_t>(std::clamp(v + 10, 0, 255));
                to[x * 3 + 1] = static_cast<uint8_t>(std::clamp(v, 0, 255));
                to[x * 3 + 2] = static_cast<uint8_t>(std::clamp(v + 30, 0, 255));
            }
        }
        // The head sways by up to a fortieth of the width and a sixtieth of the height, with
        // periods of 34π and 22π frames.
        const int cx = w_ / 2 + static_cast<int>(w_ / 40 * std::sin(t / 17)),
                  cy = h_ / 2 + static_cast<int>(h_ / 60 * std::sin(t / 11));
        Disc(cx, cy + h_ / 2, w_ / 5, h_ / 4, {40, 50, 90});  // shoulders
        Disc(cx, cy, h_ / 6, h_ / 4, {225, 180, 150});        // face
        Disc(cx, cy - h_ / 5, h_ / 6, h_ / 10, {60, 40, 30}); // hair
        Disc(cx - h_ / 16, cy - h_ / 24, h_ / 60, h_ / 60, kBlack);
        Disc(cx + h_ / 16, cy - h_ / 24, h_ / 60, h_ / 60, kBlack);
        // The mouth's height swings between 0.2 and 2.2 times h/60 (integer), and is never below 1
        // pixel.
        Disc(cx, cy + h_ / 10, h_ / 20,
             std::max(1, static_cast<int>(h_ / 60 * (1.2 + std::sin(t / 2.3)))), {120, 30, 30});
    }

    // A light page with a title bar and rows of dark letter blocks that move up one line every 12
    // frames, plus a moving pointer.
    void DrawScreen(int64_t i) {
        canvas_.FillAll({236, 236, 236});
        // A line is a thirty-sixth of the height, at least 8 pixels: 16 for 576 lines.
        const int line = std::max(8, h_ / 36), scroll = static_cast<int>(i / 12);
        canvas_.Fill(0, 0, w_, line * 2, {50, 80, 140}); // title bar
        for (int row = 0; row * line + line * 3 < h_; ++row) {
            // A row's letters depend only on row + scroll, so row r now shows what row r + 1
            // showed 12 frames earlier.
            uint32_t word = 0x9E3779B9u * static_cast<uint32_t>(row + scroll + 1);
            int x = line;
            const int y = line * 3 + row * line;
            while (x < w_ * 3 / 4) {
                word ^= word << 13;
                word ^= word >> 17;
                word ^= word << 5;
                // Words of 2 to 9 letters, each a third of a line wide and half a line apart. Bit
                // k of the word lowers letter k's top by one pixel.
                const int letters = 2 + static_cast<int>(word % 8);
                for (int k = 0; k < letters && x < w_ * 3 / 4; ++k, x += line / 2)
                    canvas_.Fill(x, y + line / 5 + static_cast<int>((word >> k) & 1), x + line / 3,
                                 y + line * 4 / 5, {20, 20, 20});
                // Half a line of space between words.
                x += line / 2;
            }
        }
        // The pointer.
        const int px = static_cast<int>((i * 7) % w_),
                  py = static_cast<int>(h_ / 2 + h_ / 4 * std::sin(i / 13.0));
        // The pointer is half a line wide and a line tall. It moves 7 pixels a frame and swings up
        // and down about the middle.
        canvas_.Fill(px, py, std::min(w_, px + line / 2), std::min(h_, py + line), kBlack);
    }

    // Frame i is the first at or after second n when (i-1)/fps < n <= i/fps.
    bool IsFlash(int64_t i) const {
        // At a variable rate a flash lasts a tenth of a second, so that no conversion to a
        // constant rate can leave it out: its first frame is shown at the whole second.
        if (settings_.variableRate)
            return FrameTime(settings_, i) - std::floor(FrameTime(settings_, i)) < 0.1;
        // Example at 30000/1001: i = 30 gives n = 1 and 29·1001 = 29029 < 30000, a flash; i = 31
        // gives n = 1 and 30030 < 30000 fails. Frame 0 always flashes.
        const int64_t num = settings_.frameRate.num;
        const int64_t den = settings_.frameRate.den;
        const int64_t n = i * den / num; // floor(i / fps)
        return i == 0 || (i - 1) * den < n * num;
    }

    // Referenced, not copied; see the constructor.
    const ClipSettings& settings_;
    int w_, h_;
    // The static part of the pattern, drawn once, and returned directly for patterns that never
    // change.
    Canvas background_;
    // The picture of the current frame, overwritten by each Draw.
    Canvas canvas_;
};

// ---- sound ----------------------------------------------------------------------------------

// Sample value at absolute sample index s of the clip's time line.
float SoundAt(const ClipSettings& settings, int64_t s) {
    // Silent before sample 0 and from duration × rate on, so the sound stops at the clip's end
    // even when an audio frame runs past it.
    const int64_t rate = settings.sampleRate;
    if (s < 0 || static_cast<double>(s) >= settings.duration * static_cast<double>(rate)) {
        return 0.0f;
    }
    // Whole seconds hold whole cycles of both tones, so the phase needs only s mod rate.
    const double t = static_cast<double>(s % rate) / static_cast<double>(rate);
    constexpr double twoPi = 2.0 * std::numbers::pi;
    switch (settings.audioPattern) {
    case AudioPattern::Tone:
        // A pure tone at ToneFrequency, with the amplitude the settings give.
        return static_cast<float>(settings.toneAmplitude * std::sin(twoPi * ToneFrequency * t));
    case AudioPattern::ClickEverySecond:
        // A burst of ClickSeconds at the start of each second, the time at which FrameTime places
        // a frame.
        if (t < ClickSeconds) {
            return static_cast<float>(ClickAmplitude * std::sin(twoPi * ClickFrequency * t));
        }
        return 0.0f;
    case AudioPattern::Silence:
        return 0.0f;
    }
    return 0.0f;
}

// ---- streams --------------------------------------------------------------------------------

// The clip's settings with the picture's size as it is shown.
ClipSettings ShownSettings(const ClipSettings& settings) {
    // Any rotation that is not a multiple of 180, such as 90 or −90, swaps the sides.
    // PictureSource draws in the shown size, and StoreShown maps that back to the stored size.
    ClipSettings shown = settings;
    if (settings.displayRotation % 180 != 0)
        std::swap(shown.width, shown.height);
    return shown;
}

// The display matrix of a picture shown turned and mirrored as the settings say, made the way
// writers make it: a rotation, then a mirror. (A phone's portrait clip, shown turned 90°
// clockwise, has a = 0, b = 1, c = -1, d = 0: what av_display_rotation_set gives for 90.)
std::array<int32_t, 9> DisplayMatrix(const ClipSettings& settings) {
    // Mirroring is horizontal only: the vertical flip argument is always 0.
    std::array<int32_t, 9> m{};
    av_display_rotation_set(m.data(), settings.displayRotation);
    av_display_matrix_flip(m.data(), settings.displayMirrored, 0);
    return m;
}

// The stored picture of a shown one: each stored pixel (p, q) is shown at (x, y) with
// x = a·p + c·q and y = b·p + d·q (the matrix applied to the row vector, y downwards),
// counted from the far edge where a coefficient is negative.
void StoreShown(const std::array<int32_t, 9>& m, const AVFrame& shown, AVFrame& stored) {
    // Matrix entries are 16.16 fixed point, so ±65536 means ±1. sign() reduces each entry to −1, 0
    // or 1, which is enough for quarter turns and mirrors.
    const auto sign = [](int32_t v) { return v > (1 << 15) ? 1 : v < -(1 << 15) ? -1 : 0; };
    const int a = sign(m[0]), b = sign(m[1]), c = sign(m[3]), d = sign(m[4]);
    for (int q = 0; q < stored.height; ++q)
        for (int p = 0; p < stored.width; ++p) {
            // Example: a = 0, b = 1, c = −1, d = 0, a stored 1920×1080 picture shown as 1080×1920.
            // Stored (0, 0) reads shown x = 1079, y = 0.
            int x = a * p + c * q, y = b * p + d * q;
            if (a < 0 || c < 0)
                x += shown.width - 1;
            if (b < 0 || d < 0)
                y += shown.height - 1;
            // For a quarter turn the shown frame must be stored.height × stored.width, as
            // ShownSettings arranges, for these reads to stay within it.
            const uint8_t* from =
                shown.data[0] + static_cast<ptrdiff_t>(y) * shown.linesize[0] + 3 * x;
            std::copy_n(from, 3,
                        stored.data[0] + static_cast<ptrdiff_t>(q) * stored.linesize[0] + 3 * p);
        }
}

// Encodes the video stream. Each frame is drawn by PictureSource, stored turned when a display
// matrix applies, converted from RGB24 to the encoder's pixel format and handed to EncodeAndWrite.
// Write calls EncodeNext until Done, then Flush.
class VideoOut {
public:
    // Members start in declaration order: shown_ before pictures_, which keeps a reference to it,
    // and stored_ in the stored size.
    VideoOut(const ClipSettings& settings, AVFormatContext* oc)
        : settings_(settings), shown_(ShownSettings(settings)), pictures_(shown_),
          stored_(settings.width, settings.height) {
        const AVCodec* codec = FindEncoder(settings.videoCodec, AVMEDIA_TYPE_VIDEO);
        const AVPixelFormat pixFmt = ChoosePixelFormat(codec);
        // libx264 refuses odd sizes in subsampled formats, and leaks when it does: say so first.
        const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(pixFmt);
        // A nonzero log2_chroma_w or log2_chroma_h marks subsampling in that direction: 721x576 in
        // yuv420p stops here.
        if (settings.videoCodec == "libx264" && desc &&
            (((settings.width & 1) && desc->log2_chroma_w) ||
             ((settings.height & 1) && desc->log2_chroma_h))) {
            throw Failure("encoder 'libx264' does not take the odd size " +
                          std::to_string(settings.width) + "x" + std::to_string(settings.height) +
                          " in " + av_get_pix_fmt_name(pixFmt));
        }
        // Every encoder field must be set before avcodec_open2 below.
        enc_ = NewEncoder(codec, oc);
        enc_->width = settings.width;
        enc_->height = settings.height;
        // A variable rate needs times finer than the frames.
        enc_->time_base = settings.variableRate         ? AVRational{1, 90000}
                          : settings.oddFrameShift != 0 ? AVRational{1, 1000}
                                                        : av_inv_q(settings.frameRate);
        // The time base above is chosen so FrameTime's times survive rounding. A millisecond base
        // lets oddFrameShift move odd frames off the frame grid. With neither variable rate nor
        // shift it is 1/fps, so PtsOf gives 0, 1, 2, ….
        enc_->framerate = settings.frameRate;
        enc_->sample_aspect_ratio = settings.sampleAspect;
        enc_->pix_fmt = pixFmt;
        // By default about one key frame a second, and at least one: 25 fps gives 25, 30000/1001
        // gives 30.
        enc_->gop_size =
            settings.keyFrameInterval > 0
                ? settings.keyFrameInterval
                : std::max(1, static_cast<int>(std::lround(av_q2d(settings.frameRate))));
        if (settings.videoBitRate > 0) {
            enc_->bit_rate = settings.videoBitRate;
        }
        if (settings.bFrames > 0)
            enc_->max_b_frames = settings.bFrames;
        enc_->color_primaries = static_cast<AVColorPrimaries>(settings.colourPrimaries);
        enc_->color_trc = static_cast<AVColorTransferCharacteristic>(settings.colourTransfer);
        enc_->colorspace = static_cast<AVColorSpace>(settings.colourMatrix);
        // The interlaced coding flags and field order go to the encoder; the frame's own interlace
        // fields are set further down.
        if (settings.fieldOrder != FieldOrder::Progressive) {
            enc_->flags |= AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME;
            enc_->field_order =
                settings.fieldOrder == FieldOrder::TopFirst ? AV_FIELD_TT : AV_FIELD_BB;
        }
        if (settings.videoCodec == "libx264") {
            av_opt_set(enc_->priv_data, "preset", "veryfast", 0);
            // Its macroblock-tree pass reads stale memory on some CPUs: the bytes written would
            // vary from one encoder instance to the next.
            av_opt_set(enc_->priv_data, "mbtree", "0", 0);
            // Key frames only where the interval says, not at every change of picture.
            if (settings.keyFrameInterval > 0)
                av_opt_set(enc_->priv_data, "x264-params", "scenecut=0", 0);
        }
        // Only errors from x265 reach the log.
        if (settings.videoCodec == "libx265") {
            av_opt_set(enc_->priv_data, "preset", "ultrafast", 0);
            av_opt_set(enc_->priv_data, "x265-params", "log-level=error", 0);
        }
        // The web's codecs at their fastest settings: a clip of a few seconds in 4K takes
        // seconds, not the hour their defaults would.
        if (settings.videoCodec == "libsvtav1")
            av_opt_set(enc_->priv_data, "preset", "12", 0);
        if (settings.videoCodec == "libaom-av1") {
            av_opt_set(enc_->priv_data, "cpu-used", "8", 0);
            av_opt_set(enc_->priv_data, "usage", "realtime", 0);
        }
        if (settings.videoCodec == "libvpx-vp9") {
            av_opt_set(enc_->priv_data, "deadline", "realtime", 0);
            av_opt_set(enc_->priv_data, "cpu-used", "8", 0);
        }
        // A failed open names the codec, size and pixel format.
        Check(avcodec_open2(enc_.get(), codec, nullptr),
              "opening video encoder '" + settings.videoCodec + "' for " +
                  std::to_string(settings.width) + "x" + std::to_string(settings.height) + " " +
                  av_get_pix_fmt_name(pixFmt));
        st_ = NewStream(oc, enc_.get());
        // The side data tells players to turn the stored picture. EncodeNext stores the turned
        // pictures through StoreShown.
        if (settings.displayRotation != 0 || settings.displayMirrored) {
            const auto matrix = DisplayMatrix(settings);
            auto* data =
                CheckAlloc(av_stream_new_side_data(st_, AV_PKT_DATA_DISPLAYMATRIX, sizeof matrix),
                           "display matrix");
            std::memcpy(data, matrix.data(), sizeof matrix);
        }
        st_->avg_frame_rate = settings.frameRate;
        st_->sample_aspect_ratio = settings.sampleAspect;

        // One frame is reused for every picture. MakeWritable gives it new buffers when the
        // encoder still holds the old ones.
        frame_.reset(CheckAlloc(av_frame_alloc(), "video frame"));
        frame_->format = pixFmt;
        frame_->width = settings.width;
        frame_->height = settings.height;
        frame_->sample_aspect_ratio = settings.sampleAspect;
        // The frame itself is marked interlaced, with the chosen field order.
        frame_->interlaced_frame = settings.fieldOrder != FieldOrder::Progressive;
        frame_->top_field_first = settings.fieldOrder == FieldOrder::TopFirst;
        AllocBuffers(frame_.get(), "a video frame");
        // One converter for the whole clip, since the size and formats never change. It uses
        // bicubic scaling with accurate rounding.
        sws_.reset(sws_getContext(settings.width, settings.height, AV_PIX_FMT_RGB24, settings.width,
                                  settings.height, pixFmt, SWS_BICUBIC | SWS_ACCURATE_RND, nullptr,
                                  nullptr, nullptr));
        if (!sws_) {
            throw Failure(std::string("no RGB to ") + av_get_pix_fmt_name(pixFmt) + " converter");
        }
        // With no stated matrix, swscale's defaults apply. Otherwise BT.709 coefficients when
        // stated and the default coefficients for any other matrix, from full-range RGB (1) to
        // limited-range output (0), with neutral brightness, contrast and saturation.
        if (settings.colourMatrix != AVCOL_SPC_UNSPECIFIED) {
            // The RGB pattern coded with the matrix the stream states.
            const int* coefficients = sws_getCoefficients(
                settings.colourMatrix == AVCOL_SPC_BT709 ? SWS_CS_ITU709 : SWS_CS_DEFAULT);
            sws_setColorspaceDetails(sws_.get(), coefficients, 1, coefficients, 0, 0, 1 << 16,
                                     1 << 16);
        }
        // The HDR scene is drawn once, straight into a 10-bit frame, and copied into frame_ for
        // each picture, without the RGB path. The flag passed tells DrawHdrScene whether the
        // transfer is ARIB STD-B67.
        if (settings.videoPattern == VideoPattern::HdrScene) {
            if (pixFmt != AV_PIX_FMT_YUV420P10LE)
                throw Failure("the HDR scene needs the pixel format yuv420p10le");
            hdr_.reset(CheckAlloc(av_frame_alloc(), "HDR picture"));
            hdr_->format = pixFmt;
            hdr_->width = settings.width;
            hdr_->height = settings.height;
            AllocBuffers(hdr_.get(), "the HDR picture");
            DrawHdrScene(*hdr_, settings.colourTransfer == AVCOL_TRC_ARIB_STD_B67);
        }
        // videoFrames when set, else duration × rate rounded, and at least 1: 2.5 s at 30000/1001
        // gives 75.
        frameCount_ = settings.videoFrames > 0
                          ? settings.videoFrames
                          : std::max<int64_t>(
                                1, std::llround(settings.duration * av_q2d(settings.frameRate)));
    }

    // Positions are in the encoder's time base, the form Write's interleaving compares with the
    // audio's.
    bool Done() const { return next_ >= frameCount_; }
    int64_t NextPts() const { return PtsOf(next_); }
    AVRational TimeBase() const { return enc_->time_base; }

    // Encodes frame next_ with its pts from FrameTime. Its packets may come out on a later call,
    // because the encoder can hold frames back.
    void EncodeNext(AVFormatContext* oc, AVPacket* pkt) {
        if (hdr_) {
            MakeWritable(frame_.get());
            Check(av_frame_copy(frame_.get(), hdr_.get()), "copying the HDR picture");
            frame_->pts = PtsOf(next_++);
            EncodeAndWrite(oc, enc_.get(), st_, pkt, frame_.get());
            return;
        }
        // The canvas reference is used before the next Draw, so it stays valid.
        const AVFrame* pic = pictures_.Draw(next_).Frame();
        if (settings_.displayRotation != 0 || settings_.displayMirrored) {
            StoreShown(DisplayMatrix(settings_), *pic, stored_.Writable());
            pic = stored_.Frame();
        }
        MakeWritable(frame_.get());
        // All settings_.height rows are converted in one slice. Whether turned or not, the picture
        // here has the stored size.
        sws_scale(sws_.get(), pic->data, pic->linesize, 0, settings_.height, frame_->data,
                  frame_->linesize);
        frame_->pts = PtsOf(next_++);
        EncodeAndWrite(oc, enc_.get(), st_, pkt, frame_.get());
    }

    // A null frame asks the encoder for the packets it held back; no frames may be sent after it.
    void Flush(AVFormatContext* oc, AVPacket* pkt) {
        EncodeAndWrite(oc, enc_.get(), st_, pkt, nullptr);
    }

private:
    // FrameTime in seconds over the time base, rounded: at 1/90000, 0.5 s gives 45000.
    int64_t PtsOf(int64_t index) const {
        return std::llround(FrameTime(settings_, index) / av_q2d(enc_->time_base));
    }

    // Without a requested format, the encoder's first listed format, or yuv420p when it lists
    // none. A requested format must be known, and must be in the encoder's list when it has one.
    AVPixelFormat ChoosePixelFormat(const AVCodec* codec) const {
        if (settings_.pixelFormat.empty()) {
            return codec->pix_fmts ? codec->pix_fmts[0] : AV_PIX_FMT_YUV420P;
        }
        const AVPixelFormat want = av_get_pix_fmt(settings_.pixelFormat.c_str());
        if (want == AV_PIX_FMT_NONE) {
            throw Failure("unknown pixel format '" + settings_.pixelFormat + "'");
        }
        if (codec->pix_fmts) {
            for (const AVPixelFormat* p = codec->pix_fmts; *p != AV_PIX_FMT_NONE; ++p) {
                if (*p == want) {
                    return want;
                }
            }
            throw Failure("encoder '" + settings_.videoCodec + "' does not take pixel format " +
                          settings_.pixelFormat);
        }
        return want;
    }

    // Write's ClipSettings, which outlives this object.
    const ClipSettings& settings_;
    // The settings with the shown size, referenced by pictures_.
    ClipSettings shown_;
    PictureSource pictures_;
    Canvas stored_; // the shown picture as it is stored, when a display matrix turns it
    FramePtr hdr_;  // the HDR scene, drawn once
    CodecPtr enc_;
    AVStream* st_ = nullptr;
    FramePtr frame_;
    SwsPtr sws_;
    // Index of the next frame to encode; Done once it reaches frameCount_.
    int64_t next_ = 0;
    int64_t frameCount_ = 0;
};

// An empty language adds no tag; flagged marks the stream as the default.
void TagStream(AVStream* st, const std::string& language, bool flagged) {
    if (!language.empty())
        av_dict_set(&st->metadata, "language", language.c_str(), 0);
    if (flagged)
        st->disposition |= AV_DISPOSITION_DEFAULT;
}

// Encodes one sound track. Interleaved float samples come from SoundAt, swresample converts them
// to the encoder's sample format, and the frames run from audioStartOffset to the clip's end.
// Write picks the track furthest behind on each turn.
class AudioOut {
public:
    AudioOut(const ClipSettings& settings, AVFormatContext* oc, const std::string& language,
             bool flagged)
        : settings_(settings) {
        const AVCodec* codec = FindEncoder(settings.audioCodec, AVMEDIA_TYPE_AUDIO);
        if (settings.sampleRate <= 0 || settings.channels <= 0) {
            throw Failure("bad sample rate or channel count");
        }
        // The sound starts at audioStartOffset, which must lie in [0, duration): 0.5 s at 48000 Hz
        // starts at sample 24000.
        if (settings.audioStartOffset < 0 || settings.audioStartOffset >= settings.duration) {
            throw Failure("audio start offset must lie within the clip");
        }
        // The list ends with a zero; an encoder with no list takes any rate.
        if (codec->supported_samplerates &&
            !Contains(codec->supported_samplerates, settings.sampleRate)) {
            throw Failure("encoder '" + settings.audioCodec + "' does not take " +
                          std::to_string(settings.sampleRate) + " Hz");
        }
        enc_ = NewEncoder(codec, oc);
        // The encoder's first listed sample format, else signed 16-bit.
        enc_->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
        enc_->sample_rate = settings.sampleRate;
        // A tick is one sample, so a frame's pts is its first sample's index.
        enc_->time_base = {1, settings.sampleRate};
        ChooseLayout(codec, &enc_->ch_layout);
        if (settings.audioBitRate > 0) {
            enc_->bit_rate = settings.audioBitRate;
        }
        Check(avcodec_open2(enc_.get(), codec, nullptr),
              "opening audio encoder '" + settings.audioCodec + "' for " +
                  std::to_string(settings.sampleRate) + " Hz, " +
                  std::to_string(settings.channels) + " channels");
        st_ = NewStream(oc, enc_.get());
        TagStream(st_, language, flagged);
        // AVI counts frames rather than storing times: the muxer's shift of every stream to make
        // room for the encoder's priming samples would leave a hole after the first video frame.
        // Priming starts at time zero instead, as in ordinary AVI files.
        if (std::strcmp(oc->oformat->name, "avi") == 0) {
            shift_ = enc_->initial_padding;
        }

        // Encoders with a variable or unknown frame size get 1024 samples a frame. Others need
        // exactly frame_size, apart from a shorter last frame where the encoder allows it.
        const bool variable = codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE;
        frameSize_ = (variable || enc_->frame_size <= 0) ? 1024 : enc_->frame_size;
        smallLastFrame_ = variable || (codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME);

        frame_.reset(CheckAlloc(av_frame_alloc(), "audio frame"));
        frame_->format = enc_->sample_fmt;
        frame_->sample_rate = enc_->sample_rate;
        frame_->nb_samples = frameSize_;
        Check(av_channel_layout_copy(&frame_->ch_layout, &enc_->ch_layout), "copying layout");
        AllocBuffers(frame_.get(), "an audio frame");

        SwrContext* swr = nullptr;
        // Only the sample format changes: same rate and layout, from interleaved float to the
        // encoder's format, which may be planar.
        Check(swr_alloc_set_opts2(&swr, &enc_->ch_layout, enc_->sample_fmt, enc_->sample_rate,
                                  &enc_->ch_layout, AV_SAMPLE_FMT_FLT, enc_->sample_rate, 0,
                                  nullptr),
              "setting up the resampler");
        swr_.reset(swr);
        Check(swr_init(swr_.get()), "setting up the resampler");

        // Interleaved float buffer of frameSize_ × channels values.
        signal_.resize(static_cast<size_t>(frameSize_) * settings.channels);
        // Sample indices on the clip's time line: 2 s at 44100 Hz ends at 88200.
        next_ = std::llround(settings.audioStartOffset * settings.sampleRate);
        end_ = std::llround(settings.duration * settings.sampleRate);
    }

    bool Done() const { return next_ >= end_; }
    int64_t NextPts() const { return next_; }
    AVRational TimeBase() const { return enc_->time_base; }

    void EncodeNext(AVFormatContext* oc, AVPacket* pkt) {
        // Encoders that take no short last frame always get full frames; samples past end_ are
        // silent, since SoundAt returns 0 there.
        int n = frameSize_;
        if (smallLastFrame_) {
            n = static_cast<int>(std::min<int64_t>(frameSize_, end_ - next_));
        }
        const int channels = settings_.channels;
        for (int i = 0; i < n; ++i) {
            const float v = SoundAt(settings_, next_ + i);
            // Every channel carries the same value.
            std::fill_n(&signal_[static_cast<size_t>(i) * channels], channels, v);
        }
        frame_->nb_samples = frameSize_; // the buffer's size, should it need reallocating
        MakeWritable(frame_.get());
        const uint8_t* in[1] = {reinterpret_cast<const uint8_t*>(signal_.data())};
        // At equal rates every input sample should come out at once. A shorter count throws below.
        const int got = swr_convert(swr_.get(), frame_->data, n, in, n);
        Check(got, "converting samples");
        if (got != n) {
            throw Failure("sample conversion lost samples");
        }
        frame_->nb_samples = n;
        // The pts is the sample index, in the 1/sampleRate time base.
        frame_->pts = next_;
        next_ += n;
        EncodeAndWrite(oc, enc_.get(), st_, pkt, frame_.get(), shift_);
    }

    // The AVI shift applies to the held-back packets too.
    void Flush(AVFormatContext* oc, AVPacket* pkt) {
        EncodeAndWrite(oc, enc_.get(), st_, pkt, nullptr, shift_);
    }

private:
    // Walks a list that ends with a zero value, as supported_samplerates does.
    template <typename T> static bool Contains(const T* list, T value) {
        for (; *list; ++list) {
            if (*list == value) {
                return true;
            }
        }
        return false;
    }

    // The default layout for the channel count, or the encoder's first one with that count.
    void ChooseLayout(const AVCodec* codec, AVChannelLayout* out) const {
        // Starts from the default layout for the count (stereo for 2 channels). If the encoder
        // lists layouts, that one is kept when listed; otherwise the first listed layout with the
        // same count is taken, and failing that the setup fails.
        av_channel_layout_default(out, settings_.channels);
        if (!codec->ch_layouts) {
            return;
        }
        // The list ends with an entry of zero channels.
        for (const AVChannelLayout* l = codec->ch_layouts; l->nb_channels; ++l) {
            if (!av_channel_layout_compare(l, out)) {
                return;
            }
        }
        for (const AVChannelLayout* l = codec->ch_layouts; l->nb_channels; ++l) {
            if (l->nb_channels == settings_.channels) {
                av_channel_layout_uninit(out);
                Check(av_channel_layout_copy(out, l), "copying layout");
                return;
            }
        }
        throw Failure("encoder '" + settings_.audioCodec + "' does not take " +
                      std::to_string(settings_.channels) + " channels");
    }

    const ClipSettings& settings_;
    CodecPtr enc_;
    AVStream* st_ = nullptr;
    FramePtr frame_;
    SwrPtr swr_;
    std::vector<float> signal_;
    int frameSize_ = 0;
    // Priming samples added to every packet's times for AVI; 0 for other muxers.
    int64_t shift_ = 0;
    // Whether the last frame may be shorter than frameSize_.
    bool smallLastFrame_ = false;
    int64_t next_ = 0;
    // Sample index at which the sound stops.
    int64_t end_ = 0;
};

// Style header for text subtitle encoders: a 384×288 script with one Default style, which
// FillRect's event lines name.
constexpr char kAssHeader[] = "[Script Info]\r\n"
                              "ScriptType: v4.00+\r\n"
                              "PlayResX: 384\r\n"
                              "PlayResY: 288\r\n"
                              "\r\n"
                              "[V4+ Styles]\r\n"
                              "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, "
                              "OutlineColour, BackColour, Bold, Italic, Underline, StrikeOut, "
                              "ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, "
                              "Alignment, MarginL, MarginR, MarginV, Encoding\r\n"
                              "Style: Default,Arial,16,&Hffffff,&Hffffff,&H0,&H0,0,0,0,0,100,100,"
                              "0,0,1,1,0,2,10,10,10,0\r\n"
                              "\r\n"
                              "[Events]\r\n"
                              "Format: Layer, Start, End, Style, Name, MarginL, MarginR, "
                              "MarginV, Effect, Text\r\n";

// Palette indices of a bitmap cue: transparent, white box, black edge.
std::vector<uint8_t> BitmapCueIndices(const CueBox& box) {
    // White (1) inside a black (2) border BitmapCueEdge pixels wide. A 10×4 box with an edge of 1
    // has 16 white pixels.
    std::vector<uint8_t> indices(size_t(box.w) * size_t(box.h), 1);
    for (int y = 0; y < box.h; ++y)
        for (int x = 0; x < box.w; ++x)
            if (x < BitmapCueEdge || y < BitmapCueEdge || x >= box.w - BitmapCueEdge ||
                y >= box.h - BitmapCueEdge)
                indices[size_t(y) * size_t(box.w) + size_t(x)] = 2;
    return indices;
}

// Two bytes, high byte first; bits above the sixteenth are lost.
void PutBe16(std::vector<uint8_t>& out, int value) {
    out.push_back(uint8_t(value >> 8));
    out.push_back(uint8_t(value));
}

// A type byte, the body's length in 16 bits big-endian, then the body.
void PutSegment(std::vector<uint8_t>& out, uint8_t type, const std::vector<uint8_t>& body) {
    out.push_back(type);
    PutBe16(out, int(body.size()));
    out.insert(out.end(), body.begin(), body.end());
}

// One PGS display set: the cue's box shown (or, without a box, the screen cleared).
std::vector<uint8_t> PgsDisplaySet(const ClipSettings& settings, const CueBox* box, bool forced,
                                   int number) {
    // The first segment, in pcs: the picture's size, a fixed frame-rate byte, the composition
    // number, its state, the palette fields and, with a box, one object placed at the box's
    // corner.
    std::vector<uint8_t> out, pcs;
    PutBe16(pcs, settings.width);
    PutBe16(pcs, settings.height);
    pcs.push_back(0x10); // frame rate
    // WritePgs numbers the set that shows a cue 2·index and the set that clears it 2·index + 1.
    PutBe16(pcs, number);
    pcs.push_back(box ? 0x80 : 0x00); // epoch start, or a normal case
    pcs.push_back(0);                 // no palette update only
    pcs.push_back(0);                 // palette 0
    pcs.push_back(box ? 1 : 0);       // objects
    if (box) {
        PutBe16(pcs, 0);  // object 0
        pcs.push_back(0); // window 0
        // With forced set, 0x40 marks the object as forced.
        pcs.push_back(forced ? 0x40 : 0);
        PutBe16(pcs, box->x);
        PutBe16(pcs, box->y);
    }
    PutSegment(out, 0x16, pcs);
    // One window, id 0. When clearing it is the same BitmapCueBox as when showing, so the clear
    // covers the area that was shown.
    std::vector<uint8_t> wds = {1, 0};
    const CueBox window = box ? *box : BitmapCueBox(settings.width, settings.height);
    for (int v : {window.x, window.y, window.w, window.h})
        PutBe16(wds, v);
    PutSegment(out, 0x17, wds);
    if (box) {
        // Index, Y, Cr, Cb, alpha.
        PutSegment(out, 0x14,
                   {0, 0, 0, 16, 128, 128, 0, 1, 235, 128, 128, 255, 2, 16, 128, 128, 255});
        // Runs of one colour: 0, then a length (64 and more in two bytes) and the colour.
        std::vector<uint8_t> rle;
        // The picture goes row by row as runs of one index, each introduced by a 0 byte.
        const std::vector<uint8_t> indices = BitmapCueIndices(*box);
        for (int y = 0; y < box->h; ++y) {
            for (int x = 0; x < box->w;) {
                const uint8_t colour = indices[size_t(y) * size_t(box->w) + size_t(x)];
                // A run stops at the row's end or at 16383, the largest length 14 bits hold.
                int run = 1;
                while (x + run < box->w && run < 16383 &&
                       indices[size_t(y) * size_t(box->w) + size_t(x + run)] == colour)
                    ++run;
                rle.push_back(0);
                // Example: 100 white pixels give 0, 0xC0, 100, 1; 3 black pixels give 0, 0x83, 2.
                if (run >= 64) {
                    rle.push_back(uint8_t(0xc0 | (run >> 8)));
                    rle.push_back(uint8_t(run));
                } else {
                    rle.push_back(uint8_t(0x80 | run));
                }
                rle.push_back(colour);
                x += run;
            }
            // Two zero bytes end each row.
            rle.push_back(0);
            rle.push_back(0);
        }
        std::vector<uint8_t> ods;
        PutBe16(ods, 0);     // object 0
        ods.push_back(0);    // version
        ods.push_back(0xc0); // first and last part
        // The data length counts the run bytes plus the 4 bytes of width and height, stored in 3
        // bytes.
        const int length = int(rle.size()) + 4;
        ods.push_back(uint8_t(length >> 16));
        PutBe16(ods, length & 0xffff);
        PutBe16(ods, box->w);
        PutBe16(ods, box->h);
        ods.insert(ods.end(), rle.begin(), rle.end());
        PutSegment(out, 0x15, ods);
    }
    // An empty segment ends the display set.
    PutSegment(out, 0x80, {});
    return out;
}

// Writes one subtitle track of the StandardCues that end within the clip. Most formats go through
// a libav subtitle encoder; "pgs" display sets are built by PgsDisplaySet and muxed as ready-made
// packets.
class SubtitleOut {
public:
    SubtitleOut(const ClipSettings& settings, AVFormatContext* oc, const std::string& encoder,
                const std::string& language, bool forced)
        : settings_(settings), encoder_(encoder), forced_(forced) {
        if (encoder == "pgs") {
            // A "pgs" stream has no encoder, only a type and a codec id; WritePgs supplies
            // finished packets.
            st_ = CheckAlloc(avformat_new_stream(oc, nullptr), "stream");
            st_->time_base = {1, 1000};
            st_->codecpar->codec_type = AVMEDIA_TYPE_SUBTITLE;
            st_->codecpar->codec_id = AV_CODEC_ID_HDMV_PGS_SUBTITLE;
        } else {
            const AVCodec* codec = FindEncoder(encoder, AVMEDIA_TYPE_SUBTITLE);
            enc_ = NewEncoder(codec, oc);
            enc_->time_base = {1, 1000};
            if (encoder == "dvdsub") {
                // The frame the pictures are placed on goes into the stream's header.
                enc_->width = settings.width;
                enc_->height = settings.height;
            } else {
                // Text encoders take the style header; the codec context frees it.
                enc_->subtitle_header = reinterpret_cast<uint8_t*>(
                    CheckAlloc(av_strdup(kAssHeader), "subtitle header"));
                enc_->subtitle_header_size = static_cast<int>(std::strlen(kAssHeader));
            }
            Check(avcodec_open2(enc_.get(), codec, nullptr),
                  "opening subtitle encoder '" + encoder + "'");
            st_ = NewStream(oc, enc_.get());
        }
        TagStream(st_, language, false);
        if (forced)
            st_->disposition |= AV_DISPOSITION_FORCED;
        // cueCount_ bounds the StandardCues indices that WriteUpTo writes, in list order.
        for (const SubtitleCue& cue : StandardCues) {
            if (cue.end <= settings.duration) {
                ++cueCount_;
            }
        }
    }

    // Writes the cues that start no later than `seconds`.
    void WriteUpTo(AVFormatContext* oc, AVPacket* pkt, double seconds) {
        // Called before each frame with that frame's time, so a cue's packet reaches the muxer
        // before the frames from its start on. The last call, with the duration, writes whatever
        // remains.
        while (next_ < cueCount_ && StandardCues[next_].start <= seconds) {
            if (encoder_ == "pgs") {
                WritePgs(oc, pkt, StandardCues[next_], static_cast<int>(next_));
            } else {
                Write(oc, pkt, StandardCues[next_], static_cast<int>(next_));
            }
            ++next_;
        }
    }

private:
    // The cue as the encoder takes it: its text, or its box in a picture of four colours.
    void FillRect(AVSubtitleRect& rect, const SubtitleCue& cue, int readOrder) const {
        // The ASS event line: read order, layer 0, style Default, empty name, zero margins, empty
        // effect, then the text.
        if (encoder_ != "dvdsub") {
            rect.type = SUBTITLE_ASS;
            rect.ass =
                CheckAlloc(av_asprintf("%d,0,Default,,0,0,0,,%s", readOrder, cue.text), "cue text");
            return;
        }
        const CueBox box = BitmapCueBox(settings_.width, settings_.height);
        const std::vector<uint8_t> indices = BitmapCueIndices(box);
        rect.type = SUBTITLE_BITMAP;
        rect.x = box.x;
        rect.y = box.y;
        rect.w = box.w;
        rect.h = box.h;
        rect.nb_colors = 4;
        rect.linesize[0] = box.w;
        // The index bytes and palette go into av_malloc buffers, released with the AVSubtitle by
        // avsubtitle_free.
        rect.data[0] = static_cast<uint8_t*>(CheckAlloc(av_malloc(indices.size()), "cue picture"));
        std::memcpy(rect.data[0], indices.data(), indices.size());
        // ARGB words: 0 transparent, 1 white, 2 black, 3 grey; all opaque but the first.
        const uint32_t palette[4] = {0x00000000, 0xffffffff, 0xff000000, 0xff808080};
        rect.data[1] = static_cast<uint8_t*>(CheckAlloc(av_malloc(sizeof palette), "cue palette"));
        std::memcpy(rect.data[1], palette, sizeof palette);
        if (forced_)
            rect.flags |= AV_SUBTITLE_FLAG_FORCED;
    }

    // Start and duration are in milliseconds. pts is given in AV_TIME_BASE units, and
    // end_display_time counts from the start.
    void Write(AVFormatContext* oc, AVPacket* pkt, const SubtitleCue& cue, int readOrder) {
        const int64_t startMs = std::llround(cue.start * 1000);
        const int64_t durationMs = std::llround((cue.end - cue.start) * 1000);
        SubtitlePtr sub(new AVSubtitle{});
        sub->format = encoder_ == "dvdsub" ? 0 : 1; // a picture, or text
        sub->end_display_time = static_cast<uint32_t>(durationMs);
        sub->pts = av_rescale_q(startMs, enc_->time_base, AV_TIME_BASE_Q);
        sub->rects = static_cast<AVSubtitleRect**>(
            CheckAlloc(av_mallocz(sizeof(AVSubtitleRect*)), "subtitle"));
        sub->rects[0] =
            static_cast<AVSubtitleRect*>(CheckAlloc(av_mallocz(sizeof(AVSubtitleRect)), "cue"));
        sub->num_rects = 1;
        FillRect(*sub->rects[0], cue, readOrder);

        av_packet_unref(pkt);
        // A 64 KiB packet for the encoder to fill, shrunk afterwards to the size it returns.
        Check(av_new_packet(pkt, 65536), "allocating a subtitle packet");
        const int size = avcodec_encode_subtitle(enc_.get(), pkt->data, pkt->size, sub.get());
        Check(size, "encoding with " + encoder_);
        av_shrink_packet(pkt, size);
        WritePacket(oc, pkt, startMs, durationMs);
    }

    // The packet of a cue, its times in milliseconds.
    void WritePacket(AVFormatContext* oc, AVPacket* pkt, int64_t startMs, int64_t durationMs) {
        // Times are given in milliseconds and rescaled to the stream's base; every cue packet is
        // marked as a key packet.
        pkt->pts = pkt->dts = startMs;
        pkt->duration = durationMs;
        pkt->flags |= AV_PKT_FLAG_KEY;
        av_packet_rescale_ts(pkt, {1, 1000}, st_->time_base);
        pkt->stream_index = st_->index;
        Mux(oc, pkt, "writing a subtitle packet");
    }

    // A PGS cue: one display set that shows the box, one at its end that clears the screen.
    void WritePgs(AVFormatContext* oc, AVPacket* pkt, const SubtitleCue& cue, int index) {
        const CueBox box = BitmapCueBox(settings_.width, settings_.height);
        // true writes the box at the cue's start, false the clearing set at its end; both packets
        // have zero duration.
        for (const bool shown : {true, false}) {
            const std::vector<uint8_t> set =
                PgsDisplaySet(settings_, shown ? &box : nullptr, forced_, 2 * index + !shown);
            av_packet_unref(pkt);
            Check(av_new_packet(pkt, int(set.size())), "allocating a subtitle packet");
            std::memcpy(pkt->data, set.data(), set.size());
            WritePacket(oc, pkt, std::llround((shown ? cue.start : cue.end) * 1000), 0);
        }
    }

    const ClipSettings& settings_;
    std::string encoder_;
    bool forced_ = false;
    CodecPtr enc_;
    AVStream* st_ = nullptr;
    size_t cueCount_ = 0;
    // Index of the next StandardCues entry to write.
    size_t next_ = 0;
};

// Builds and writes one clip. created turns true once the output file is opened, so WriteClip
// knows to delete it if a later step throws.
void Write(const ClipSettings& settings, const std::string& path, bool& created) {
    if (settings.videoCodec.empty() && settings.audioCodec.empty()) {
        throw Failure("a clip needs a video or an audio codec");
    }
    if (!(settings.duration > 0)) {
        throw Failure("duration must be positive");
    }
    if (!settings.videoCodec.empty() &&
        (settings.width <= 0 || settings.height <= 0 || settings.frameRate.num <= 0 ||
         settings.frameRate.den <= 0)) {
        throw Failure("bad video size or frame rate");
    }
    AVFormatContext* raw = nullptr;
    // The muxer is chosen by settings.format; the path also names the file that avio_open opens
    // below.
    avformat_alloc_output_context2(&raw, nullptr, settings.format.c_str(), path.c_str());
    if (!raw) {
        throw Failure("muxer '" + settings.format + "' is not available in this libavformat");
    }
    OutputFormatPtr oc(raw);
    oc->flags |= AVFMT_FLAG_BITEXACT; // no dates or random ids: same input, same bytes
    // Mux reads the settings back through opaque. They outlive the context, which is freed when
    // this function returns.
    oc->opaque = const_cast<ClipSettings*>(&settings);

    std::unique_ptr<VideoOut> video;
    std::vector<std::unique_ptr<AudioOut>> audios;
    std::vector<std::unique_ptr<SubtitleOut>> subtitles;
    // The streams in the file's order: the picture's first unless the sound goes first.
    auto addVideo = [&] {
        if (!settings.videoCodec.empty())
            video = std::make_unique<VideoOut>(settings, oc.get());
    };
    if (!settings.soundFirst)
        addVideo();
    if (!settings.audioCodec.empty()) {
        // No languages give one untagged track. With several languages there is one track per
        // language and the first is marked default; a single language is not marked.
        const std::vector<std::string> languages = settings.audioLanguages.empty()
                                                       ? std::vector<std::string>{""}
                                                       : settings.audioLanguages;
        for (size_t i = 0; i < languages.size(); ++i)
            audios.push_back(std::make_unique<AudioOut>(settings, oc.get(), languages[i],
                                                        i == 0 && languages.size() > 1));
    }
    if (settings.soundFirst)
        addVideo();
    // Each entry pairs an encoder with a language. A lone subtitleCodec gives one untagged track.
    // forcedSubtitleTrack picks the forced track by its index.
    auto subtitleTracks = settings.subtitleTracks;
    if (subtitleTracks.empty() && !settings.subtitleCodec.empty())
        subtitleTracks.push_back({settings.subtitleCodec, ""});
    for (size_t i = 0; i < subtitleTracks.size(); ++i)
        subtitles.push_back(std::make_unique<SubtitleOut>(
            settings, oc.get(), subtitleTracks[i].first, subtitleTracks[i].second,
            int(i) == settings.forcedSubtitleTrack));

    // Muxers that write no file of their own get no pb, and created stays false.
    if (!(oc->oformat->flags & AVFMT_NOFILE)) {
        Check(avio_open(&oc->pb, path.c_str(), AVIO_FLAG_WRITE), "creating " + path);
        created = true;
    }
    // Writing the header may change each stream's time base; packets are rescaled when they are
    // written.
    Check(avformat_write_header(oc.get(), nullptr), "writing the " + settings.format + " header");

    PacketPtr pkt(CheckAlloc(av_packet_alloc(), "packet"));
    // Produce frames in presentation order across streams so the muxer interleaves evenly.
    for (;;) {
        const bool videoNext = video && !video->Done();
        AudioOut* audio = nullptr; // the sound track furthest behind
        // Ties keep the earlier track, since only a strictly earlier time replaces it.
        for (const auto& a : audios)
            if (!a->Done() && (!audio || av_compare_ts(a->NextPts(), a->TimeBase(),
                                                       audio->NextPts(), audio->TimeBase()) < 0))
                audio = a.get();
        if (!videoNext && !audio) {
            break;
        }
        bool pickVideo = videoNext;
        // Video wins ties: at equal times the frame goes first.
        if (videoNext && audio) {
            pickVideo = av_compare_ts(video->NextPts(), video->TimeBase(), audio->NextPts(),
                                      audio->TimeBase()) <= 0;
        }
        // The time of what is about to be encoded; cues that start by then are written first.
        const double now = pickVideo ? video->NextPts() * av_q2d(video->TimeBase())
                                     : audio->NextPts() * av_q2d(audio->TimeBase());
        for (const auto& s : subtitles) {
            s->WriteUpTo(oc.get(), pkt.get(), now);
        }
        if (pickVideo) {
            video->EncodeNext(oc.get(), pkt.get());
        } else {
            audio->EncodeNext(oc.get(), pkt.get());
        }
    }
    // After the loop each encoder gives up the packets it held back; the remaining cues follow.
    if (video) {
        video->Flush(oc.get(), pkt.get());
    }
    for (const auto& a : audios) {
        a->Flush(oc.get(), pkt.get());
    }
    for (const auto& s : subtitles) {
        // The rest of the counted cues: each ends within the duration, so each starts within it as
        // well.
        s->WriteUpTo(oc.get(), pkt.get(), settings.duration);
    }
    Check(av_write_trailer(oc.get()), "writing the " + settings.format + " trailer");
    // Closing here reports errors on close; the deleter then finds pb null.
    if (oc->pb) {
        Check(avio_closep(&oc->pb), "closing " + path);
    }
}

} // namespace

namespace {

// The variable rate's time of frame AIndex before the flashes are put on whole seconds.
double SwingingTime(const ClipSettings& settings, int64_t AIndex) {
    // The nominal time, index over rate; frame 0 stays at 0.
    const double regular = static_cast<double>(AIndex) / av_q2d(settings.frameRate);
    if (AIndex <= 0)
        return regular;
    // Frames ahead of and behind the nominal time by up to 0.8 s: the rate swings with the
    // sine's slope, between 2/3 and 2 times the nominal; the jitter is at most 0.15 of a
    // nominal gap either way, so the times keep rising.
    constexpr double period = 10.0, swing = 0.5 / (2 * std::numbers::pi);
    // An integer hash of the index gives each frame a fixed jitter that is the same in every run.
    uint32_t h = static_cast<uint32_t>(AIndex) * 2654435761u;
    h ^= h >> 15;
    h *= 2246822519u;
    h ^= h >> 13;
    // h % 1001 = 750 gives (0.75 − 0.5) × 0.3 = +0.075 of a nominal gap.
    const double jitter = (static_cast<double>(h % 1001) / 1000.0 - 0.5) * 0.3;
    const double phase = 2 * std::numbers::pi * regular / period;
    // Example at 25 fps: frame 50 (2 s) has phase 2π/5 and lands about 0.757 s later, before
    // jitter.
    return regular + swing * period * std::sin(phase) + jitter / av_q2d(settings.frameRate);
}

} // namespace

// The time in seconds at which frame AIndex is shown. VideoOut's pts and IsFlash both rely on it.
double FrameTime(const ClipSettings& settings, int64_t AIndex) {
    if (settings.variableRate) {
        // The first frame at or after each whole second is shown at that second, with its
        // click.
        const double t = SwingingTime(settings, AIndex);
        // Example: if frame 40 swings to 3.02 s and frame 39 to 2.96 s, frame 40 goes to exactly
        // 3.0.
        return AIndex > 0 && std::floor(t) > SwingingTime(settings, AIndex - 1) ? std::floor(t) : t;
    }
    const double regular = static_cast<double>(AIndex) / av_q2d(settings.frameRate);
    // Odd frames come oddFrameShift seconds early: with 0.01 at 25 fps, frame 1 is at 0.03 s.
    return AIndex % 2 ? regular - settings.oddFrameShift : regular;
}

// A clip whose clock goes back at timeJumpAt: its two pieces written one after the other.
void WriteJumpingBack(const ClipSettings& settings, const std::string& path, bool& created) {
    if (settings.format != "mpegts" && settings.format != "mpeg")
        throw Failure("a clock that goes back needs a container whose pieces can be joined "
                      "(mpegts, mpeg), not " +
                      settings.format);
    if (!(settings.timeJumpAt > 0 && settings.timeJumpAt < settings.duration))
        throw Failure("the clock's jump must lie within the clip");
    // Each piece is written as a clip of its own, so its frames are numbered from 0 again. With
    // startTime 0, timeJump −5 and timeJumpAt 2, the first piece runs 5..7 s and the second starts
    // at 2 s.
    ClipSettings first = settings, second = settings;
    first.timeJump = second.timeJump = 0;
    first.duration = settings.timeJumpAt;
    first.startTime = settings.startTime - settings.timeJump; // no time below the clip's own
    second.duration = settings.duration - settings.timeJumpAt;
    second.startTime = settings.startTime + settings.timeJumpAt;
    const std::string tail = path + ".second";
    bool tailCreated = false;
    // Deletes the second piece on every exit, including when a Write or the join throws.
    struct TRemove {
        const std::string& Path;
        ~TRemove() { std::remove(Path.c_str()); }
    } removeTail{tail};
    Write(first, path, created);
    Write(second, tail, tailCreated);
    std::ifstream in(tail, std::ios::binary);
    // Appends the second piece's bytes after the first.
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << in.rdbuf();
    if (!out)
        throw Failure("joining the two pieces of " + path);
}

// Writes ASeconds over the "duration" of an FLV file's onMetaData.
void ClaimDuration(const std::string& path, double seconds) {
    // Only the first 4096 bytes are searched for the key: the length 8, the name, then the
    // number's type byte. The 8-byte double that follows is overwritten in place.
    std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
    std::string head(4096, '\0');
    file.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<size_t>(file.gcount()));
    const std::string key("\x00\x08"
                          "duration\x00",
                          11);
    const size_t at = head.find(key);
    if (at == std::string::npos)
        throw Failure("no duration in the header of " + path + " to claim another one with");
    uint64_t bits = 0;
    std::memcpy(&bits, &seconds, sizeof bits);
    char value[8];
    // Most significant byte first, as the file stores its doubles.
    for (int i = 0; i < 8; ++i)
        value[i] = static_cast<char>(bits >> (56 - 8 * i));
    // clear() drops the end-of-file state left by a short read, so seekp and write can work.
    file.clear();
    file.seekp(static_cast<std::streamoff>(at + key.size()));
    file.write(value, sizeof value);
    if (!file)
        throw Failure("cannot write the claimed duration into " + path);
}

// Returns false with the message in error on any failure. A backward jump goes to
// WriteJumpingBack; the duration claim is applied only after the whole clip has been written.
bool WriteClip(const ClipSettings& settings, const std::string& path, std::string& error) {
    bool created = false;
    try {
        if (settings.timeJump < 0)
            WriteJumpingBack(settings, path, created);
        else
            Write(settings, path, created);
        if (settings.claimedDuration > 0)
            ClaimDuration(path, settings.claimedDuration);
        return true;
    } catch (const std::exception& e) {
        error = e.what();
    }
    // Only a file this call opened is deleted, so a failure before avio_open leaves an existing
    // file at that path alone.
    if (created) {
        std::remove(path.c_str());
    }
    return false;
}

} // namespace qm::fixtures
