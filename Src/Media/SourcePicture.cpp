/*
 * Works out how a source's pictures should be shown and writes the filter text or scaler settings
 * that show them so. The orientation half reads the stream's display matrix as a quarter turn plus
 * a mirror, then maps that to transpose and flip filters and to readable text. The colour half
 * fills in the colours a stream leaves unsaid from its height and frame rate, and picks a target's
 * colours the same way. It then decides whether the scaler's matrix and range conversion is enough
 * or a zscale and tonemap chain is needed. The stream's Dolby Vision record and light levels feed
 * the range text and the tone mapping's peak.
 */
#include "Media/SourcePicture.h"

#include <cmath>
#include <cstring>
#include <numbers>

#include "Entries/MediaEntries.h"
#include "Platform/Numbers.h"

extern "C" {
#include <libavutil/display.h>
#include <libavutil/dovi_meta.h>
#include <libavutil/mastering_display_metadata.h>
}

namespace qm {

namespace {

// Only the JPEG-style planar YUV formats count as full range; every other format gives false, so
// an unstated range falls to limited.
bool FullRangeFormat(int AFormat) {
    switch (AFormat) {
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUVJ444P:
    case AV_PIX_FMT_YUVJ440P:
    case AV_PIX_FMT_YUVJ411P:
        return true;
    default:
        return false;
    }
}

// 25 or 50 within a hundredth of a picture a second; 24, 29.97 and 30 are not PAL. A rate with a
// zero or negative part counts as unknown.
bool PalRate(AVRational ARate) {
    if (ARate.num <= 0 || ARate.den <= 0)
        return false;
    const double fps = av_q2d(ARate);
    return std::fabs(fps - 25) < 0.01 || std::fabs(fps - 50) < 0.01;
}

// The SD colours of a norm: what a DVD player decodes.
TPictureColour Bt601(bool APal) {
    // NTSC uses SMPTE 170M for all three; PAL takes BT.470BG primaries and matrix with the gamma
    // 2.8 transfer.
    TPictureColour c;
    c.Primaries = APal ? AVCOL_PRI_BT470BG : AVCOL_PRI_SMPTE170M;
    c.Transfer = APal ? AVCOL_TRC_GAMMA28 : AVCOL_TRC_SMPTE170M;
    c.Matrix = APal ? AVCOL_SPC_BT470BG : AVCOL_SPC_SMPTE170M;
    c.Range = AVCOL_RANGE_MPEG;
    return c;
}

TPictureColour Bt709() {
    TPictureColour c;
    c.Primaries = AVCOL_PRI_BT709;
    c.Transfer = AVCOL_TRC_BT709;
    c.Matrix = AVCOL_SPC_BT709;
    c.Range = AVCOL_RANGE_MPEG;
    return c;
}

// The scaler's and the filters' word for a matrix: the two BT.601 matrices are one.
int ScalerMatrix(AVColorSpace AMatrix) {
    // Every matrix not listed, unspecified included, falls to BT.601. So BT.470BG and SMPTE 170M
    // give the same value, and ScalerChangesColours sees no change between them.
    switch (AMatrix) {
    case AVCOL_SPC_BT709:
        return SWS_CS_ITU709;
    case AVCOL_SPC_FCC:
        return SWS_CS_FCC;
    case AVCOL_SPC_SMPTE240M:
        return SWS_CS_SMPTE240M;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL:
        return SWS_CS_BT2020;
    default:
        return SWS_CS_ITU601;
    }
}

const char* ScaleFilterMatrix(AVColorSpace AMatrix) {
    // Goes through ScalerMatrix, so the scale filter and the scaler treat the same matrices as
    // one.
    switch (ScalerMatrix(AMatrix)) {
    case SWS_CS_ITU709:
        return "bt709";
    case SWS_CS_FCC:
        return "fcc";
    case SWS_CS_SMPTE240M:
        return "smpte240m";
    case SWS_CS_BT2020:
        return "bt2020";
    default:
        return "bt601";
    }
}

// The transfer a conversion aims at: SD video is made with the BT.709 curve (BT.601's is the
// same), whatever its stream states; a player applies none.
int ConversionTransfer(AVColorTransferCharacteristic ATransfer) {
    // For example a PAL target's GAMMA28 becomes BT.709 here, so zscale encodes with the BT.709
    // curve; PQ and HLG pass unchanged.
    switch (ATransfer) {
    case AVCOL_TRC_GAMMA28:
    case AVCOL_TRC_GAMMA22:
    case AVCOL_TRC_SMPTE170M:
    case AVCOL_TRC_UNSPECIFIED:
        return AVCOL_TRC_BT709;
    default:
        return ATransfer;
    }
}

// zscale takes the H.273 numbers the media library's colour enums also are.
int ConversionPrimaries(AVColorPrimaries APrimaries) {
    return APrimaries == AVCOL_PRI_UNSPECIFIED ? AVCOL_PRI_BT709 : APrimaries;
}

} // namespace

TPictureOrientation OrientationFromMatrix(const int32_t AMatrix[9]) {
    TPictureOrientation o;
    // Row vector times matrix: shown x = a·x + c·y, shown y = b·x + d·y (y downwards).
    double a = AMatrix[0], b = AMatrix[1], c = AMatrix[3], d = AMatrix[4];
    if (a * d - b * c < 0) {
        // A mirror: undo the left-right one of the shown picture, a turn is left.
        o.Mirrored = true;
        // Negating the first column undoes the mirror, leaving a pure rotation to measure.
        a = -a;
        c = -c;
    }
    // With y downwards a positive angle turns clockwise. For example a=0, b=1 gives atan2(1,0) =
    // 90.
    const double degrees = std::atan2(b, a) * 180 / std::numbers::pi; // clockwise on the screen
    // A first column of zeros has no direction, so the picture is read as upright.
    if (!std::isfinite(degrees) || (a == 0 && b == 0))
        return {};
    // Rounds to the nearest quarter: 100° gives quarter 1, i.e. 90. -90° gives quarter -1, which
    // the double modulo turns into 270.
    const int quarter = static_cast<int>(std::lround(degrees / 90.0));
    o.Clockwise = ((quarter % 4) + 4) % 4 * 90;
    return o;
}

TPictureOrientation StreamOrientation(const AVStream& AStream) {
    size_t size = 0;
    const uint8_t* data = ff::av_stream_get_side_data(&AStream, AV_PKT_DATA_DISPLAYMATRIX, &size);
    // Fewer than nine 32-bit words is no usable matrix, so the picture is upright.
    if (!data || size < 9 * sizeof(int32_t))
        return {};
    // memcpy reads the words without assuming the side data's alignment.
    int32_t matrix[9];
    std::memcpy(matrix, data, sizeof matrix);
    return OrientationFromMatrix(matrix);
}

std::string OrientationFilters(TPictureOrientation AOrientation) {
    // Each turn with a mirror after it is one transpose or one flip.
    switch (AOrientation.Clockwise) {
    case 90:
        return AOrientation.Mirrored ? "transpose=cclock_flip" : "transpose=clock";
    // Turned 180° then mirrored left to right cancels the horizontal flip, leaving vflip alone.
    case 180:
        return AOrientation.Mirrored ? "vflip" : "hflip,vflip";
    case 270:
        return AOrientation.Mirrored ? "transpose=clock_flip" : "transpose=cclock";
    default:
        return AOrientation.Mirrored ? "hflip" : "";
    }
}

std::string OrientationText(TPictureOrientation AOrientation) {
    std::string text;
    if (AOrientation.Clockwise != 0)
        text = "turned " + std::to_string(AOrientation.Clockwise) + "\xC2\xB0 clockwise";
    if (AOrientation.Mirrored)
        text += text.empty() ? "mirrored" : ", mirrored";
    return text;
}

namespace {

const AVDOVIDecoderConfigurationRecord* DolbyVision(const AVStream& AStream) {
    size_t size = 0;
    const uint8_t* data = ff::av_stream_get_side_data(&AStream, AV_PKT_DATA_DOVI_CONF, &size);
    // The record has grown over the versions: its first fields are all that is read.
    return data && size >= 8 ? reinterpret_cast<const AVDOVIDecoderConfigurationRecord*>(data)
                             : nullptr;
}

} // namespace

std::string DynamicRangeText(const AVStream& AStream) {
    const AVColorTransferCharacteristic trc = AStream.codecpar->color_trc;
    const char* curve = trc == AVCOL_TRC_SMPTE2084      ? "PQ"
                        : trc == AVCOL_TRC_ARIB_STD_B67 ? "HLG"
                                                        : nullptr;
    // Dolby Vision takes precedence: the text names the profile and the base-layer compatibility
    // id, with PQ or HLG added in brackets when the curve is one of them.
    if (const auto* dovi = DolbyVision(AStream))
        return FormatC("Dolby Vision %d.%d", dovi->dv_profile,
                       dovi->dv_bl_signal_compatibility_id) +
               (curve ? std::string(" (") + curve + ")" : std::string());
    if (!curve)
        return {};
    return trc == AVCOL_TRC_SMPTE2084 ? "HDR10 (PQ)" : "HLG";
}

std::string DolbyVisionProblem(const AVStream& AStream) {
    const auto* dovi = DolbyVision(AStream);
    // Only a record with a base layer and compatibility id 0 is a problem. No record, another id
    // or no base layer gives "".
    if (!dovi || dovi->dv_bl_signal_compatibility_id != 0 || !dovi->bl_present_flag)
        return {};
    return FormatC("its Dolby Vision (profile %d) has no picture that players other than Dolby "
                   "Vision ones can "
                   "show: its colours would come out wrong",
                   dovi->dv_profile);
}

double SignalPeakNits(const AVStream& AStream) {
    size_t size = 0;
    if (const uint8_t* data =
            ff::av_stream_get_side_data(&AStream, AV_PKT_DATA_CONTENT_LIGHT_LEVEL, &size);
        data && size >= sizeof(AVContentLightMetadata)) {
        const auto* light = reinterpret_cast<const AVContentLightMetadata*>(data);
        // Each source must reach 100 cd/m² to count, so a zero or tiny MaxCLL falls through to the
        // mastering peak and then to 1000.
        if (light->MaxCLL >= 100)
            return light->MaxCLL;
    }
    if (const uint8_t* data =
            ff::av_stream_get_side_data(&AStream, AV_PKT_DATA_MASTERING_DISPLAY_METADATA, &size);
        data && size >= sizeof(AVMasteringDisplayMetadata)) {
        const auto* mastering = reinterpret_cast<const AVMasteringDisplayMetadata*>(data);
        if (mastering->has_luminance && mastering->max_luminance.den > 0 &&
            av_q2d(mastering->max_luminance) >= 100)
            return av_q2d(mastering->max_luminance);
    }
    return 1000;
}

TToneMapping ToneMappingFor(const AVStream& AStream) {
    TToneMapping tone;
    // Peak is kept relative to NominalPeak: MaxCLL 1000 over the default 180 gives about 5.56.
    tone.Peak = SignalPeakNits(AStream) / tone.NominalPeak;
    return tone;
}

TPictureColour SourceColour(const AVCodecParameters& AStream, AVRational AFrameRate) {
    TPictureColour c;
    c.Primaries = AStream.color_primaries;
    c.Transfer = AStream.color_trc;
    c.Matrix = AStream.color_space;
    c.Range = AStream.color_range;
    // The guess: BT.709 from 720 lines up; below that, PAL at 576 lines or a 25/50 rate, else
    // NTSC. For example 480 lines at 29.97 gives SMPTE 170M.
    const TPictureColour guess =
        AStream.height >= 720 ? Bt709() : Bt601(AStream.height == 576 || PalRate(AFrameRate));
    // The matrix is settled first: an RGB or unstated matrix follows stated BT.2020 primaries,
    // else the guess. The primaries then follow a BT.2020 matrix the same way, so a stated BT.2020
    // in either one pulls the other along.
    if (c.Matrix == AVCOL_SPC_UNSPECIFIED || c.Matrix == AVCOL_SPC_RESERVED ||
        c.Matrix == AVCOL_SPC_RGB)
        c.Matrix = c.Primaries == AVCOL_PRI_BT2020 ? AVCOL_SPC_BT2020_NCL : guess.Matrix;
    if (c.Primaries == AVCOL_PRI_UNSPECIFIED || c.Primaries == AVCOL_PRI_RESERVED)
        c.Primaries = c.Matrix == AVCOL_SPC_BT2020_NCL || c.Matrix == AVCOL_SPC_BT2020_CL
                          ? AVCOL_PRI_BT2020
                          : guess.Primaries;
    if (c.Transfer == AVCOL_TRC_UNSPECIFIED || c.Transfer == AVCOL_TRC_RESERVED)
        c.Transfer = guess.Transfer;
    // An unstated range comes from the pixel format, e.g. yuvj420p means full.
    if (c.Range == AVCOL_RANGE_UNSPECIFIED)
        c.Range = FullRangeFormat(AStream.format) ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
    return c;
}

TPictureColour TargetColour(int AHeight, AVRational AFrameRate, int APixelFormat) {
    // Unlike SourceColour, 288 lines also count as PAL.
    TPictureColour c =
        AHeight >= 720 ? Bt709() : Bt601(AHeight == 576 || AHeight == 288 || PalRate(AFrameRate));
    if (FullRangeFormat(APixelFormat))
        c.Range = AVCOL_RANGE_JPEG;
    return c;
}

bool ScalerChangesColours(const TPictureColour& ASource, const TPictureColour& ATarget) {
    // Compares only what the scaler converts: the matrix family and whether the range is full.
    // Primaries and transfer are not looked at.
    return ScalerMatrix(ASource.Matrix) != ScalerMatrix(ATarget.Matrix) ||
           (ASource.Range == AVCOL_RANGE_JPEG) != (ATarget.Range == AVCOL_RANGE_JPEG);
}

bool NeedsColourFilters(const TPictureColour& ASource, const TPictureColour& ATarget) {
    // A wide-gamut target with a wide-gamut SDR source needs no filters.
    return ASource.Hdr() || (ASource.WideGamut() && !ATarget.WideGamut());
}

namespace {

// HLG read as SDR, in linear light: its colours drawn towards their grey by HlgSaturation
// (read so, they come out more saturated than the scene), its light times HlgGain, and what
// then passes white rolled off by mobius from HlgKnee rather than clipped.
std::string HlgLift(const TToneMapping& ATone) {
    // Each output channel is g·(s·own + (1−s)·luma). With s 0.9 and g 1.5, rr = 1.5·(0.9 +
    // 0.1·0.2126) ≈ 1.382 and rg = 1.5·0.1·0.7152 ≈ 0.107.
    const double s = ATone.HlgSaturation, g = ATone.HlgGain;
    const double k[3] = {0.2126, 0.7152, 0.0722}; // luminance of the disc's primaries, near enough
    const char* names[3] = {"r", "g", "b"};
    std::string chain = ",colorchannelmixer=";
    // Writes nine coefficients (rr, rg, rb, gr...), with a colon before all but the first.
    for (int out = 0; out < 3; ++out)
        for (int in = 0; in < 3; ++in)
            chain += FormatC("%s%s%s=%.12g", out + in > 0 ? ":" : "", names[out], names[in],
                             g * ((out == in ? s : 0) + (1 - s) * k[in]));
    // Only a gain above 1 can push light past white, so only then is mobius added, with its peak
    // set to the gain.
    if (g > 1)
        chain += FormatC(",tonemap=mobius:param=%.12g:desat=0:peak=%.12g", ATone.HlgKnee, g);
    return chain;
}

} // namespace

std::string ColourFilters(const TPictureColour& ASource, const TPictureColour& ATarget,
                          int AOutputFormat, const TToneMapping& ATone) {
    if (!NeedsColourFilters(ASource, ATarget))
        return {};
    // Null for an unknown format number; the last format filter then uses yuv420p.
    const char* format = ff::av_get_pix_fmt_name(static_cast<AVPixelFormat>(AOutputFormat));
    // Into linear light in floating point, where the tone mapping and the change of
    // primaries work; 1.0 is NominalPeak cd/m².
    const bool toneMapped = ASource.Pq() || (ASource.Hlg() && !ATone.HlgAsSdr);
    // The first zscale linearises with the source's curve, except HLG read as SDR, which uses
    // BT.709's. gbrpf32le keeps linear values in float, and the second zscale moves them to the
    // target's primaries, with unspecified becoming BT.709.
    std::string chain = FormatC(
        "zscale=tin=%d:min=%d:pin=%d:rin=%s:t=linear:npl=%.12g,format=gbrpf32le,zscale=p=%d",
        toneMapped || !ASource.Hlg() ? ASource.Transfer : AVCOL_TRC_BT709, ASource.Matrix,
        ASource.Primaries, ASource.Range == AVCOL_RANGE_JPEG ? "full" : "limited",
        ATone.NominalPeak, ConversionPrimaries(ATarget.Primaries));
    // tonemap gets the operator, its parameter only when finite (NaN keeps the filter's default),
    // then desat and the peak. A Peak of 0 leaves the peak to the filter.
    if (toneMapped) {
        chain += ",tonemap=" + ATone.Operator;
        if (std::isfinite(ATone.Param))
            chain += FormatC(":param=%.12g", ATone.Param);
        chain += FormatC(":desat=%.12g:peak=%.12g", ATone.Desaturate, ATone.Peak);
    } else if (ASource.Hlg() && (ATone.HlgGain != 1 || ATone.HlgSaturation != 1)) {
        // HLG read as SDR gets the lift only when its gain or saturation differs from 1.
        chain += HlgLift(ATone);
    }
    // Back to the target's curve and matrix, 8 bits with error diffusion: no banding.
    chain += FormatC(",zscale=t=%d:m=%d:r=%s:d=error_diffusion,format=%s",
                     ConversionTransfer(ATarget.Transfer), ATarget.Matrix,
                     ATarget.Range == AVCOL_RANGE_JPEG ? "full" : "limited",
                     format ? format : "yuv420p");
    return chain;
}

bool SetScalerColours(SwsContext* AScaler, const TPictureColour& ASource,
                      const TPictureColour& ATarget) {
    int* inverse = nullptr;
    int* table = nullptr;
    int srcRange = 0, dstRange = 0, brightness = 0, contrast = 0, saturation = 0;
    // The current details are read first, so brightness, contrast and saturation are passed back
    // as they were.
    if (ff::sws_getColorspaceDetails(AScaler, &inverse, &srcRange, &table, &dstRange, &brightness,
                                     &contrast, &saturation) < 0)
        return false; // an RGB scaler: nothing to convert
    // Both matrices go through ScalerMatrix into sws coefficient tables; a range flag of 1 means
    // full (JPEG) range.
    return ff::sws_setColorspaceDetails(
               AScaler, ff::sws_getCoefficients(ScalerMatrix(ASource.Matrix)),
               ASource.Range == AVCOL_RANGE_JPEG,
               ff::sws_getCoefficients(ScalerMatrix(ATarget.Matrix)),
               ATarget.Range == AVCOL_RANGE_JPEG, brightness, contrast, saturation) >= 0;
}

// Uses the same matrix and range mapping as SetScalerColours, written as text for libavfilter's
// scale filter.
std::string ScaleFilterColours(const TPictureColour& ASource, const TPictureColour& ATarget) {
    return FormatC(":in_color_matrix=%s:out_color_matrix=%s:in_range=%s:out_range=%s",
                   ScaleFilterMatrix(ASource.Matrix), ScaleFilterMatrix(ATarget.Matrix),
                   ASource.Range == AVCOL_RANGE_JPEG ? "full" : "limited",
                   ATarget.Range == AVCOL_RANGE_JPEG ? "full" : "limited");
}

} // namespace qm
