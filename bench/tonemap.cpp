// The tone mapping candidates on the HDR scene of tests/support (PQ and HLG): how near each
// brings the scene to its SDR grade on a PAL disc - reference white, the colour patches, the
// dark scene, the highlights' roll-off - and what it costs per disc-sized picture. The
// candidate the engine uses is the one these figures chose (bench/README.md).
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "HdrScene.h"
#include "Loader/FFmpegLoader.h"
#include "Media/PictureFilter.h"
#include "Media/SourcePicture.h"
#include "Platform/Numbers.h"

using namespace qm;

namespace {

// One row of the table: the name printed in the first column and the tone-mapping settings that
// Score hands to ColourFilters.
struct TCandidate {
    std::string Name;
    TToneMapping Tone;
};

// All values except MsPerPicture are 8-bit code values of the YUV420P output, because Mean reads
// the output planes as bytes.
struct TScore {
    double White = 0;       // Y of reference white
    double LumaError = 0;   // mean |ΔY| over the diffuse patches
    double ChromaError = 0; // mean |ΔCb| + |ΔCr| over them
    double DarkError = 0;   // mean |ΔY| over the dark scene
    // Output Y of the patches that have Nits set, in scene order; the index wraps at three, so a
    // fourth such patch would overwrite the first.
    double Highlights[3] = {};
    double MsPerPicture = 0;
};

// Averages Y, Cb and Cr over the middle of a patch whose bounds are fractions of the picture; a
// fifth of its width and height is trimmed from each side. For X0=0.1 and X1=0.3 on 720 pixels, mx
// is 0.04, so i runs from 100 up to 187. Chroma is read at half resolution (j/2, i/2), which
// matches 4:2:0.
fixtures::TYCbCr Mean(const AVFrame& AFrame, const fixtures::THdrPatch& APatch) {
    const int w = AFrame.width, h = AFrame.height;
    const double mx = (APatch.X1 - APatch.X0) / 5, my = (APatch.Y1 - APatch.Y0) / 5;
    double y = 0, cb = 0, cr = 0, n = 0;
    for (int j = int((APatch.Y0 + my) * h); j < int((APatch.Y1 - my) * h); ++j)
        for (int i = int((APatch.X0 + mx) * w); i < int((APatch.X1 - mx) * w); ++i, ++n) {
            y += AFrame.data[0][j * AFrame.linesize[0] + i];
            cb += AFrame.data[1][j / 2 * AFrame.linesize[1] + i / 2];
            cr += AFrame.data[2][j / 2 * AFrame.linesize[2] + i / 2];
        }
    return {y / n, cb / n, cr / n};
}

// Converts the scene to a 576-line, 25 fps 4:2:0 target with the candidate's tone mapping, times
// the conversion, and scores the last output against the BT.601 codes of each patch. It returns
// false if the filter cannot be opened or a picture fails; the error goes to stderr.
bool Score(const AVFrame& AScene, const TPictureColour& ASource, const TToneMapping& ATone,
           TScore& AScore) {
    const TPictureColour target = TargetColour(576, {25, 1}, AV_PIX_FMT_YUV420P);
    TPictureFilter filter;
    std::string error;
    if (!filter.Open(AScene, ColourFilters(ASource, target, AV_PIX_FMT_YUV420P, ATone),
                     AV_PIX_FMT_YUV420P, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return false;
    }
    TFramePtr out(ff::av_frame_alloc());
    // The timing is averaged over ten conversions of the same picture, and the tenth result stays
    // in out for scoring.
    constexpr int Rounds = 10;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < Rounds; ++i)
        if (!filter.Filter(AScene, *out, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return false;
        }
    AScore.MsPerPicture =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count() /
        Rounds;
    int diffuse = 0, dark = 0, highlight = 0;
    for (const auto& p : fixtures::HdrScenePatches()) {
        const fixtures::TYCbCr got = Mean(*out, p);
        // Patches with Nits set are highlights with no SDR reference, so only their output Y is
        // kept.
        if (p.Nits > 0) {
            AScore.Highlights[highlight++ % 3] = got.Y;
            continue;
        }
        const fixtures::TYCbCr want = fixtures::Bt601Codes(p.R, p.G, p.B);
        if (std::string(p.Name) == "white")
            AScore.White = got.Y;
        // A reference Y below 60 marks a patch of the dark scene, which is scored on luma alone.
        if (want.Y < 60) {
            AScore.DarkError += std::fabs(got.Y - want.Y);
            ++dark;
        } else {
            AScore.LumaError += std::fabs(got.Y - want.Y);
            AScore.ChromaError += std::fabs(got.Cb - want.Cb) + std::fabs(got.Cr - want.Cr);
            ++diffuse;
        }
    }
    AScore.LumaError /= diffuse;
    AScore.ChromaError /= diffuse;
    AScore.DarkError /= dark;
    return true;
}

// Builds 105 candidates: 5 operators × 3 nominal peaks × 2 desaturations (30), 2 plain HLG-as-SDR
// baselines, 4×4×4 HLG gain/knee/saturation sets (64), and 3×3 mobius parameter/peak pairs (9).
std::vector<TCandidate> Candidates() {
    std::vector<TCandidate> c;
    for (const char* op : {"clip", "linear", "reinhard", "hable", "mobius"})
        for (double npl : {100.0, 150.0, 203.0})
            for (double desat : {0.0, 2.0}) {
                TToneMapping t;
                t.Operator = op;
                t.Param = std::string(op) == "linear" ? 1.0 : NAN;
                t.NominalPeak = npl;
                t.Desaturate = desat;
                c.push_back({FormatC("%s npl=%g desat=%g", op, npl, desat), t});
            }
    // Only the first 30 candidates get HlgAsSdr set to false here; the later mobius candidates
    // leave it at TToneMapping's default.
    for (TCandidate& candidate : c)
        candidate.Tone.HlgAsSdr = false;
    // Baselines with gain and saturation 1: HLG taken unchanged as SDR, with the knee left at its
    // default.
    for (double npl : {100.0, 203.0}) {
        TToneMapping t;
        t.HlgAsSdr = true;
        t.NominalPeak = npl;
        t.HlgGain = 1;
        t.HlgSaturation = 1;
        c.push_back({FormatC("HLG read as SDR npl=%g", npl), t});
    }
    // HLG read as SDR, its light lifted and what passes white rolled off.
    for (double gain : {1.2, 1.35, 1.5, 1.65})
        for (double knee : {0.5, 0.7, 0.8, 0.9})
            for (double saturation : {1.0, 0.9, 0.8, 0.7}) {
                TToneMapping t;
                t.HlgAsSdr = true;
                t.HlgGain = gain;
                t.HlgKnee = knee;
                t.HlgSaturation = saturation;
                c.push_back({FormatC("HLG gain=%g knee=%g sat=%g", gain, knee, saturation), t});
            }
    for (double param : {0.3, 0.5, 0.7})
        for (double npl : {120.0, 150.0, 180.0}) {
            TToneMapping t;
            t.Operator = "mobius";
            t.Param = param;
            t.NominalPeak = npl;
            c.push_back({FormatC("mobius param=%g npl=%g", param, npl), t});
        }
    return c;
}

} // namespace

// Loads the media libraries, then, for PQ first and HLG second, draws the test scene as 10-bit
// 4:2:0 at 720×576 and prints one row per candidate that scores.
int main() {
    if (!GlobalLoader.LoadLibraries(ConverterLibraries)) {
        std::fprintf(stderr, "%s\n", GlobalLoader.LastErrMsg().c_str());
        return 1;
    }
    std::printf("%-32s %-4s %6s %6s %7s %6s %18s %8s\n", "candidate", "", "white", "|dY|",
                "|dCbCr|", "dark", "highlights 400/700/1000", "ms/pic");
    for (const bool hlg : {false, true}) {
        TFramePtr scene(ff::av_frame_alloc());
        scene->format = AV_PIX_FMT_YUV420P10LE;
        scene->width = 720;
        scene->height = 576;
        // Allocates the planes with 64-byte alignment; if this fails, the program exits with 1.
        if (ff::av_frame_get_buffer(scene.get(), 64) < 0)
            return 1;
        fixtures::DrawHdrScene(*scene, hlg);
        // As a decoder gives it: the picture says what it is.
        scene->color_primaries = AVCOL_PRI_BT2020;
        scene->color_trc = hlg ? AVCOL_TRC_ARIB_STD_B67 : AVCOL_TRC_SMPTE2084;
        scene->colorspace = AVCOL_SPC_BT2020_NCL;
        scene->color_range = AVCOL_RANGE_MPEG;
        // The same colour description as the frame's tags, given to ColourFilters as the source
        // side.
        TPictureColour source;
        source.Primaries = AVCOL_PRI_BT2020;
        source.Transfer = hlg ? AVCOL_TRC_ARIB_STD_B67 : AVCOL_TRC_SMPTE2084;
        source.Matrix = AVCOL_SPC_BT2020_NCL;
        source.Range = AVCOL_RANGE_MPEG;
        // Each candidate is a copy, so the Peak set below stays in this pass only; the list is
        // rebuilt for each transfer.
        for (TCandidate c : Candidates()) {
            // Peak is relative to the nominal peak: npl=203 gives about 4.93, npl=100 gives 10.
            c.Tone.Peak = 1000 / c.Tone.NominalPeak; // the scene's brightest highlight
            TScore s;
            // A candidate whose filter fails gets no row.
            if (!Score(*scene, source, c.Tone, s))
                continue;
            std::printf("%-32s %-4s %6.1f %6.1f %7.1f %6.1f %6.1f %5.1f %5.1f %8.2f\n",
                        c.Name.c_str(), hlg ? "HLG" : "PQ", s.White, s.LumaError, s.ChromaError,
                        s.DarkError, s.Highlights[0], s.Highlights[1], s.Highlights[2],
                        s.MsPerPicture);
        }
    }
    return 0;
}
