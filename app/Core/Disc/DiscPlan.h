// The disc plan: how many bytes a disc holds, what is left of it for the titles once the
// authoring's own files and the menus are counted, how large a batch comes out at fixed
// rates, and which video rate fills the disc. Plain arithmetic on the titles' lengths and
// rates; the batch, the command line and the window's usage bar all ask it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qm {

inline constexpr int64_t DvdSectorBytes = 2048;
// The smaller of the recordable sizes in each case (DVD+R, and DVD-R DL).
inline constexpr int64_t Dvd5Bytes = 2295104 * DvdSectorBytes;
inline constexpr int64_t Dvd9Bytes = 4171712 * DvdSectorBytes;

// What a DVD player takes: video at most 9.8 Mbit/s, every stream together as multiplexed
// at most 10.08 Mbit/s.
inline constexpr int64_t MaxVideoRate = 9800000;
inline constexpr int64_t MaxMuxRate = 10080000;
// The program stream's packing over its elementary streams (pack and packet headers,
// navigation packs), measured on the batch's own streams: 1.2 % at 9 Mbit/s, 1.6 % at
// 2 Mbit/s. A fitted batch measures it again on every title it has made.
inline constexpr double MuxOverhead = 0.015;
// Of it, what does not grow with the rate: a navigation pack of 2048 bytes at the start of
// every group of pictures, about 0.6 s in every norm.
inline constexpr int64_t NavigationBytesPerSecond = 3500;
// The least video rate at which a full-width (720) picture still looks like one; below it a
// fitted disc uses the half-width picture (352), and below HalfSizeMinRate it refuses.
// Both for a whole frame of the norm's height.
inline constexpr int64_t FullSizeMinRate = 2500000;
inline constexpr int64_t HalfSizeMinRate = 1000000;

// "dvd5", "dvd9", "none" (0: no limit), or a size in decimal units: "700M", "4.2G", "700MB",
// "4700000000"; letter case ignored, '.' the decimal point whatever the locale. False when
// the text is none of these or the size is below one megabyte.
bool ParseDiscSize(const std::string& AText, int64_t& ABytes);
// The name ParseDiscSize reads back: "dvd5", "dvd9", "none", else "NNNM" or the byte count.
std::string DiscSizeName(int64_t ABytes);
// "4.70 GB" (10^9 bytes, two decimals) from a gigabyte on, else "700.0 MB" (10^6 bytes);
// '.' whatever the locale.
std::string DiscSizeText(int64_t ABytes);
// "4.35 Mbit/s" (10^6 bits a second).
std::string MegabitsText(int64_t ABitsPerSecond);

// One title of the disc as the plan sees it.
struct TPlanTitle {
    int64_t LengthMs = 0;     // converted length; <= 0 unknown
    int64_t Pixels = 0;       // picture area at full size (black bars excluded)
    int64_t VideoRate = 0;    // bits per second: the preset's, or the fitted one
    int64_t AudioRate = 0;    // bits per second of all its sound tracks
    int64_t SubtitleRate = 0; // bits per second of its subtitles
};

// Bytes of the authoring's own files: the disc's and the titleset's IFO and BUP with their
// per-title tables and VOBU address maps.
int64_t AuthoringBytes(const std::vector<TPlanTitle>& ATitles);
// Bytes of one title's program stream at its rates (elementary streams and AOverhead).
int64_t TitleBytes(const TPlanTitle& ATitle, double AOverhead = MuxOverhead);
// What the titles' streams may take: ADiscBytes less the authoring's files and AMenuBytes.
int64_t TitleBudget(int64_t ADiscBytes, const std::vector<TPlanTitle>& ATitles,
                    int64_t AMenuBytes = 0);
// The whole disc at the titles' rates: their streams, the authoring's files and the menus.
int64_t EstimateDiscBytes(const std::vector<TPlanTitle>& ATitles, int64_t AMenuBytes = 0);

// The highest video rate a title may get: 9.8 Mbit/s, less what its sound and subtitles
// leave of the multiplex.
int64_t VideoRateCap(const TPlanTitle& ATitle, double AOverhead = MuxOverhead);
// One quality for all titles: each title's video rate is in proportion to its picture area
// (Pixels), capped, and together the titles' streams fill ABudgetBytes. What a capped title
// does not take goes to the others. Titles of unknown length get 0.
std::vector<int64_t> FitVideoRates(const std::vector<TPlanTitle>& ATitles, int64_t ABudgetBytes,
                                   double AOverhead = MuxOverhead);

// One picture size the titles may be made at.
struct TFitPicture {
    std::vector<TPlanTitle> Titles; // Pixels as at this size
    int64_t FramePixels = 0;        // a whole frame
    int64_t MinFrameRate = 0;       // the least video rate a whole frame needs
};
struct TDiscFit {
    bool Fits = false;
    int Picture = -1;                // the picture size chosen
    std::vector<int64_t> VideoRates; // by title
    int64_t FrameRate = 0;           // what a whole frame gets at the chosen size (bits/s)
    std::string Error;               // why it does not fit
};
// The rates that fill ABudgetBytes at the first of APictures (largest first) whose whole
// frame still gets its least rate.
TDiscFit FitToDisc(const std::vector<TFitPicture>& APictures, int64_t ABudgetBytes,
                   double AOverhead = MuxOverhead);

// The rate that takes AExcessBytes off a title of ALengthMs made at ARate, with a margin
// for the encoder's own error; never below HalfSizeMinRate / 2. A negative excess (room
// left) raises the rate by that much, less the same margin.
int64_t ReducedRate(int64_t ARate, int64_t ALengthMs, int64_t AExcessBytes);

// What a first pass measured of a title's picture at one constant quantiser: the encoder's
// bits a second, split into what the quantiser scales (the coefficients: about inversely
// with it) and what it does not (motion vectors, macroblock and picture headers).
struct TTitleComplexity {
    double Quantiser = 0;   // the first pass's
    double TextureRate = 0; // bits a second
    double OtherRate = 0;   // bits a second
    bool Known() const { return Quantiser > 0 && TextureRate + OtherRate > 0; }
};
// The encoder's finest quantiser: a title that gets more than its rate at this one cannot
// use it.
inline constexpr double FinestQuantiser = 2;
// The video rate a title takes at AQuantiser (never finer than FinestQuantiser).
double ComplexityRate(const TTitleComplexity& AComplexity, double AQuantiser);

struct TComplexityFit {
    std::vector<int64_t> VideoRates; // by title
    double Quantiser = 0;            // the one quality the titles below their most share
    bool AllAtMost = false;          // every title at the most it can use or a DVD allows
};
// One quality for all titles: the quantiser at which the titles' streams fill ABudgetBytes,
// each title at the rate its complexity needs there, capped by VideoRateCap and by what it
// can use at all (its rate at FinestQuantiser); what a capped title leaves goes to the
// others. A title of unknown complexity counts as the known ones' average for its picture
// area; with none known, the rates are in proportion to the picture areas (FitVideoRates).
TComplexityFit FitByComplexity(const std::vector<TPlanTitle>& ATitles,
                               const std::vector<TTitleComplexity>& AComplexity,
                               int64_t ABudgetBytes, double AOverhead = MuxOverhead);

// A title as it came out of a fitted batch.
struct TMadeTitle {
    TPlanTitle Plan;     // VideoRate: the rate it was made at
    int64_t Bytes = 0;   // its stream; 0 when it failed
    bool AtMost = false; // it cannot take more: at the cap, or it left its rate unused
};
// Which title to make once more, and at what rate, so that the titles' total ATotal lands
// within ABudgetBytes and fills at least FitFloor of it: over the budget the largest title
// at a rate lowered by the excess; under the floor the largest title that is not at its
// most, at a rate raised towards FitAim (never past its cap). -1 when none is needed or
// none can help.
inline constexpr double FitFloor = 0.95;
inline constexpr double FitAim = 0.995;
struct TRemake {
    int Title = -1;
    int64_t Rate = 0;
};
TRemake PlanRemake(const std::vector<TMadeTitle>& ATitles, int64_t ABudgetBytes);

} // namespace qm
