// How a source's pictures are meant to be seen, and the filters that show them so: the turn
// and mirror its display matrix asks for (phones store their sensor's landscape picture), and
// its colours (matrix, range, primaries, transfer, HDR) against those of the picture made of
// it. Shared by the engine, the probe and the player, so that the disc, the list and the
// preview agree.
#pragma once

#include <cstdint>
#include <string>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libavutil/rational.h>
}

struct AVStream;
struct AVCodecParameters;
struct SwsContext;

namespace qm {

// Turned clockwise by a quarter-turn count, then mirrored left to right: the eight ways a
// picture can lie.
struct TPictureOrientation {
    int Clockwise = 0; // 0, 90, 180 or 270
    bool Mirrored = false;
    bool Upright() const { return Clockwise == 0 && !Mirrored; }
    // The shown picture's width is the stored one's height.
    bool SwapsSides() const { return Clockwise == 90 || Clockwise == 270; }
    bool operator==(const TPictureOrientation&) const = default;
};

// A display matrix (the media library's 3x3, 16.16 and 2.30 fixed point, applied to a row
// vector of stored coordinates); a turn that is not a quarter turn goes to the nearest one.
TPictureOrientation OrientationFromMatrix(const int32_t AMatrix[9]);
// The stream's display matrix; upright without one.
TPictureOrientation StreamOrientation(const AVStream& AStream);
// The filters (libavfilter's transpose, hflip, vflip) that stand a stored picture upright;
// "" when it is.
std::string OrientationFilters(TPictureOrientation AOrientation);
// "turned 90° clockwise, mirrored"; "" when upright.
std::string OrientationText(TPictureOrientation AOrientation);

// The colours a stream's pictures are coded in, or a target's.
struct TPictureColour {
    AVColorPrimaries Primaries = AVCOL_PRI_UNSPECIFIED;
    AVColorTransferCharacteristic Transfer = AVCOL_TRC_UNSPECIFIED;
    AVColorSpace Matrix = AVCOL_SPC_UNSPECIFIED;
    AVColorRange Range = AVCOL_RANGE_UNSPECIFIED;
    // High dynamic range: perceptual quantiser (HDR10, HDR10+, most Dolby Vision base
    // layers) or hybrid log-gamma.
    bool Pq() const { return Transfer == AVCOL_TRC_SMPTE2084; }
    bool Hlg() const { return Transfer == AVCOL_TRC_ARIB_STD_B67; }
    bool Hdr() const { return Pq() || Hlg(); }
    bool WideGamut() const { return Primaries == AVCOL_PRI_BT2020; }
};

// What a source's pictures are, with what the stream leaves unsaid filled in as players
// guess it: BT.709 from 720 lines up, else BT.601 of the picture's norm (576 lines and 25 or
// 50 pictures a second PAL, else NTSC); limited range unless the pixel format is a full-range
// one.
TPictureColour SourceColour(const AVCodecParameters& AStream, AVRational AFrameRate);
// The colours of a picture of AHeight lines at AFrameRate made in APixelFormat: BT.709 from
// 720 lines up; below, BT.601 as a DVD player decodes it - PAL (BT.470BG primaries, transfer
// and matrix) at 576 or 288 lines or 25 pictures a second, else NTSC (SMPTE 170M); limited
// range unless the format is a full-range one.
TPictureColour TargetColour(int AHeight, AVRational AFrameRate, int APixelFormat);

// "HDR10 (PQ)", "HLG", "Dolby Vision 8.1 (PQ)"...; "" for SDR.
std::string DynamicRangeText(const AVStream& AStream);
// Why a Dolby Vision stream cannot be shown rightly ("" when it can): without a base layer
// that HDR10, HLG or SDR players read (profile 5) its colours are the enhancement's to make.
std::string DolbyVisionProblem(const AVStream& AStream);

// The tone mapping that brings HDR down to SDR (the figures behind it are in bench/README.md).
struct TToneMapping {
    std::string Operator = "mobius"; // libavfilter's tonemap: hable, mobius, reinhard, clip
    double Param = 0.5;              // the operator's parameter; NaN for its default
    double Desaturate = 0;           // tonemap's desat
    double NominalPeak = 180;        // cd/m² that linear 1.0 means (zscale's npl)
    double Peak = 0; // the signal peak over NominalPeak; 0: the stream's, else the filter's guess
    // HLG read the way an SDR display reads it (its curve is BT.709's below reference white),
    // only its BT.2020 colours converted; else linearised and tone mapped like PQ.
    bool HlgAsSdr = true;
    // HLG read so, in linear light: its colours drawn towards their grey (1: as read, 0: grey),
    // its light times HlgGain, lifting its reference white (75 %) to near the disc's white as
    // PQ's 203 cd/m² lands, the highlights then rolled off by mobius from HlgKnee up.
    double HlgSaturation = 0.9;
    double HlgGain = 1.5;
    double HlgKnee = 0.8;
};

// The brightest light of an HDR stream in cd/m²: its content light level (MaxCLL), else its
// mastering display's peak, else 1000 (what phones and most HDR10 masters reach; HLG's
// reference display).
double SignalPeakNits(const AVStream& AStream);

// The tone mapping of a stream: the chosen one, with its peak.
TToneMapping ToneMappingFor(const AVStream& AStream);

// Whether a picture of ASource needs libavfilter's zscale to reach ATarget: HDR, or the
// BT.2020 primaries; else the scaler's matrix and range conversion is enough.
bool NeedsColourFilters(const TPictureColour& ASource, const TPictureColour& ATarget);
// The chain that takes pictures of ASource, already scaled, to ATarget's colours in
// AOutputFormat (8 bits with dithering): linear light, tone mapping for HDR, the target's
// primaries, transfer and matrix. "" when NeedsColourFilters is false.
std::string ColourFilters(const TPictureColour& ASource, const TPictureColour& ATarget,
                          int AOutputFormat, const TToneMapping& ATone = {});
// Whether the scaler's matrix and range conversion changes anything from ASource to ATarget
// (the two BT.601 matrices are one).
bool ScalerChangesColours(const TPictureColour& ASource, const TPictureColour& ATarget);
// The scaler's colour conversion (sws_setColorspaceDetails) from ASource to ATarget's matrix
// and range; false when the scaler could not take it.
bool SetScalerColours(SwsContext* AScaler, const TPictureColour& ASource,
                      const TPictureColour& ATarget);
// The scale filter's arguments for the same conversion: ":in_color_matrix=bt709:..." .
std::string ScaleFilterColours(const TPictureColour& ASource, const TPictureColour& ATarget);

} // namespace qm
