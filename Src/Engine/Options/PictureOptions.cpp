// Handlers of the picture and video options that do more than store a value.
#include <cstdlib>

#include "Engine/FFmpeg.h"
#include "Engine/Options/OptionValues.h"
#include "Entries/MediaEntries.h"
#include "Logger/FFmpegLogger.h"

namespace qm {

// An empty value leaves the stored rate untouched; any other text that ParseVideoRate refuses
// throws, "0" for example.
void TCustomFFmpeg::FrameRateOption(const std::string&, const std::string& AValue) {
    if (AValue.empty())
        return;
    AVRational rate{0, 0};
    if (!ParseVideoRate(AValue, rate))
        throw FFmpegException("Incorrect frame rate");
    Options.FrameRate = {rate.num, rate.den};
}

void TCustomFFmpeg::FrameSizeOption(const std::string&, const std::string& AValue) {
    if (AValue.empty())
        return;
    int w = 0, h = 0;
    if (ff::av_parse_video_size(&w, &h, AValue.c_str()) < 0)
        throw FFmpegException("Incorrect frame size");
    Options.FrameWidth = w;
    Options.FrameHeight = h;
    if (w % 2 != 0 || h % 2 != 0)
        throw FFmpegException("Frame size must be a multiple of 2");
}

void TCustomFFmpeg::AspectOption(const std::string&, const std::string& AValue) {
    if (AValue.empty())
        return;
    double ratio = 0;
    const size_t colon = AValue.find(':');
    // Each side of "W:H" is read as a strict integer, and a side that is not one counts as 0.
    // "16:9" gives 1.777..., while "4:0" or "4:x" gives 0 and so the error below.
    auto readInt = [](const std::string& text) -> long long {
        try {
            return ParseInt64(text);
        } catch (const EConvertError&) {
            return 0;
        }
    };
    if (colon != std::string::npos) {
        const long long a = readInt(AValue.substr(0, colon));
        const long long b = readInt(AValue.substr(colon + 1));
        ratio = b > 0 ? static_cast<double>(a) / static_cast<double>(b) : 0;
    } else {
        // Without a colon the whole text is a decimal ratio such as "1.85"; an unreadable text
        // becomes 0 and falls into the same error.
        try {
            ratio = ParseFloat(AValue);
        } catch (const EConvertError&) {
            ratio = 0;
        }
    }
    // A zero ratio, whether read as "0" or left by a failed read, is the error case.
    if (ratio == 0)
        throw FFmpegException("Incorrect aspect ratio specification.");
    Options.FrameAspectRatio = static_cast<float>(ratio);
}

void TCustomFFmpeg::PixelFormatOption(const std::string&, const std::string& AValue) {
    // With AV_PIX_FMT_NONE the library writes the column header, then every descriptor it knows is
    // listed one per line; nothing is stored.
    if (AValue == "list") {
        char line[128];
        ff::av_get_pix_fmt_string(line, sizeof line, AV_PIX_FMT_NONE);
        Log(this, llInfo, Trim(line));
        for (const AVPixFmtDescriptor* d = ff::av_pix_fmt_desc_next(nullptr); d;
             d = ff::av_pix_fmt_desc_next(d)) {
            ff::av_get_pix_fmt_string(line, sizeof line, ff::av_pix_fmt_desc_get_id(d));
            Log(this, llInfo, Trim(line));
        }
        return;
    }
    const AVPixelFormat format = ff::av_get_pix_fmt(AValue.c_str());
    // The field is set to -1 before throwing, so an unknown name also clears any format chosen
    // earlier.
    if (format == AV_PIX_FMT_NONE) {
        Options.FramePixelFormat = -1;
        throw FFmpegException("Unknown pixel format requested: " + AValue);
    }
    Options.FramePixelFormat = format;
}

// Cropping shrinks the stored frame size at once, so each later crop is checked against what is
// left. With a height of 576, croptop=16 stores 16 and leaves 560, and a following cropbottom=560
// is refused. A negative count is ignored, and a name other than croptop, cropbottom or cropleft
// sets CropRight against the width.
void TCustomFFmpeg::CropOption(const std::string& AName, const std::string& AValue) {
    const int32_t n = ParseInt32(AValue);
    if (n < 0)
        return;
    const bool vertical = AName == "croptop" || AName == "cropbottom";
    int32_t& size = vertical ? Options.FrameHeight : Options.FrameWidth;
    if (n >= size)
        throw FFmpegException(std::string(vertical ? "Vertical" : "Horizontal") +
                              " crop dimensions are outside the range of the original image.\n"
                              "Remember to crop first and scale second.");
    int32_t& field = AName == "croptop"      ? Options.CropTop
                     : AName == "cropbottom" ? Options.CropBottom
                     : AName == "cropleft"   ? Options.CropLeft
                                             : Options.CropRight;
    field = n;
    size -= n;
}

// Padding only records the count and is not checked against the frame size. Negative counts are
// ignored, and a name other than padtop, padbottom or padleft sets PadRight.
void TCustomFFmpeg::PadOption(const std::string& AName, const std::string& AValue) {
    const int32_t n = ParseInt32(AValue);
    if (n < 0)
        return;
    int32_t& field = AName == "padtop"      ? Options.PadTop
                     : AName == "padbottom" ? Options.PadBottom
                     : AName == "padleft"   ? Options.PadLeft
                                            : Options.PadRight;
    field = n;
}

// The integer holds red in its lowest byte and blue in bits 16 to 23, so 0x0000ff is red. White
// 0xffffff gives Y = (1026*255+512)>>10 = 255 and U = V = 128; black gives 0, 128, 128.
TYUVColor RgbToPadColor(int32_t ARgb) {
    const int r = ARgb & 0xff;
    const int g = (ARgb >> 8) & 0xff;
    const int b = (ARgb >> 16) & 0xff;
    // Fixed-point BT.601 with coefficients scaled by 1024; >> rounds toward minus infinity.
    TYUVColor c;
    c.Y = (307 * r + 602 * g + 117 * b + 512) >> 10;
    c.U = ((-173 * r - 340 * g + 512 * b + 511) >> 10) + 128;
    c.V = ((512 * r - 429 * g - 84 * b + 511) >> 10) + 128;
    return c;
}

// The colour text takes ParseInt32's syntax, so "$ff0000" is blue and "0xffffff" is white.
void TCustomFFmpeg::PadColorOption(const std::string&, const std::string& AValue) {
    Options.PadColor = RgbToPadColor(ParseInt32(AValue));
}

void TCustomFFmpeg::QscaleOption(const std::string&, const std::string& AValue) {
    SetQuantiser(ParseFloat(AValue));
}

void TCustomFFmpeg::PassOption(const std::string&, const std::string& AValue) {
    SetPass(ParseInt32(AValue));
}

// The matrix is allocated on first use and zeroed on reuse, then filled from 64 comma-separated
// decimal coefficients. Each is cut to its low 16 bits, and a field without digits stores 0.
void TCustomFFmpeg::MatrixOption(const std::string& AName, const std::string& AValue) {
    auto& matrix = AName == "intra_matrix" ? Options.IntraMatrix : Options.InterMatrix;
    if (matrix)
        matrix->fill(0);
    else
        matrix = std::make_unique<TQuantMatrix>();
    size_t pos = 0;
    for (int i = 0; i < 64; ++i) {
        const char* start = AValue.c_str() + pos;
        char* end = nullptr;
        const long value = std::strtol(start, &end, 10);
        (*matrix)[static_cast<size_t>(i)] = static_cast<uint16_t>(value & 0xffff);
        // Text after the 64th coefficient is ignored. Commas are sought only between coefficients,
        // so the error names the index of the last coefficient read before the missing comma.
        if (i == 63)
            break;
        const size_t comma = AValue.find(',', pos);
        if (comma == std::string::npos)
            throw FFmpegException("Syntax error in matrix \"" + AValue + "\" at coeff " +
                                  std::to_string(i));
        pos = comma + 1;
    }
}

// Reads groups "start,end,q" joined by "/". "0,100,-50/101,200,20" gives frames 0 to 100 at
// quality factor 0.5, then frames 101 to 200 at quantiser 20. An empty text, or a start or end
// without digits, throws.
std::vector<TRcOverrideEntry> ParseRcOverride(const std::string& AText) {
    std::vector<TRcOverrideEntry> entries;
    size_t pos = 0;
    // An integer of at least one character, followed by one more character (its separator).
    auto readBounded = [&](int32_t& out) {
        const char* start = AText.c_str() + pos;
        char* end = nullptr;
        const long value = std::strtol(start, &end, 10);
        const size_t used = static_cast<size_t>(end - start);
        // The number may not end the text, because the character after it is stepped over as its
        // separator.
        if (used == 0 || pos + used >= AText.size())
            throw FFmpegException("error parsing rc_override");
        out = static_cast<int32_t>(value);
        pos += used + 1;
    };
    for (;;) {
        TRcOverrideEntry entry;
        readBounded(entry.StartFrame);
        readBounded(entry.EndFrame);
        const size_t qPos = pos;
        const int32_t q = static_cast<int32_t>(std::strtol(AText.c_str() + pos, nullptr, 10));
        // A positive q is a fixed quantiser with factor 1. A zero or negative q is a percentage:
        // -50 means factor 0.5, and 0 means factor 0 with no quantiser.
        if (q > 0) {
            entry.Qscale = q;
            entry.QualityFactor = 1.0f;
        } else {
            entry.Qscale = 0;
            entry.QualityFactor = static_cast<float>(-q) / 100.0f;
        }
        entries.push_back(entry);
        // The next group starts after the first "/" at or after q; without one the list ends, and
        // anything after the last q is ignored.
        const size_t slash = AText.find('/', qPos);
        if (slash == std::string::npos)
            break;
        pos = slash + 1;
    }
    return entries;
}

} // namespace qm
