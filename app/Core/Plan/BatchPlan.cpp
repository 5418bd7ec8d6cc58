/*
 * Estimates how much of the disc a batch takes and plans the figures that fitting the video to the
 * disc needs. PlanTitles turns each input into a TPlanTitle (length after any speed change,
 * picture pixels, video and sound rates) and leaves an empty entry for an input without video, so
 * titles and inputs share indices. FitPictures gives the fitter a full-size and a half-width
 * candidate, each planned at its own size with its own least rate. EstimateUsage plans the titles,
 * fits them when asked and sums the bytes; TDiscUsage::Text and DiscPlanError turn the result into
 * text.
 */
#include "Core/Plan/BatchPlan.h"

#include <cmath>

#include "Core/Plan/DurationCheck.h"
#include "Core/Plan/PictureLayout.h"
#include "Platform/Numbers.h"

namespace qm {

namespace {

constexpr int HalfWidth = 352;

} // namespace

int NormHeight(const TDvdPreset& APreset) {
    // NormType 1 has 576 rows; every other value has 480.
    return APreset.NormType == 1 ? 576 : 480;
}

TDvdPreset HalfSizePicture(const TDvdPreset& APreset) {
    // Only the size and its text change; every rate and the norm stay as they were.
    TDvdPreset half = APreset;
    half.Width = HalfWidth;
    half.Height = NormHeight(APreset);
    half.FrameSize = APreset.NormType == 1 ? "352x576" : "352x480";
    return half;
}

int64_t EstimateBatchBytes(const std::vector<rInputStreamInfo>& AItems, const TDvdPreset& APreset,
                           const TTrackChoices& ATracks) {
    const TSoundFormat format = ChosenSoundFormat(ATracks, APreset);
    double total = 0;
    for (const auto& item : AItems) {
        const int64_t ms = PlausibleConvertedLengthMs(item);
        if (ms <= 0)
            continue;
        const TSoundPlan sound = PlanSound(item, APreset, format, ATracks.AllSoundTracks);
        // Milliseconds times bits per second, divided by 8000, gives bytes: 60,000 ms at 5,000,000
        // + 192,000 gives 38,940,000. Inputs whose length is not plausible add nothing, and the
        // sum is then doubled.
        total += static_cast<double>(ms) *
                 static_cast<double>(sound.VideoBitrate + SoundBitrate(sound)) / 8000.0;
    }
    return static_cast<int64_t>(total * 2);
}

std::vector<TPlanTitle> PlanTitles(const std::vector<rInputStreamInfo>& AItems,
                                   const TDvdPreset& APicture, double ADiscAspect,
                                   const TTrackChoices& ATracks, TPalFilm APalFilm) {
    const TSoundFormat format = ChosenSoundFormat(ATracks, APicture);
    std::vector<TPlanTitle> titles;
    for (const auto& item : AItems) {
        if (!item.HasVideo()) {
            // The empty entry keeps index i on input i for the code that pairs titles with inputs
            // and with fitted rates.
            titles.push_back({}); // not on the disc
            continue;
        }
        const TPictureLayout l =
            FitPicture(item.DisplayAspect, APicture.Width, APicture.Height, ADiscAspect);
        TPlanTitle t;
        // Not the header's word for it when the file cannot hold that much; film sped up
        // for PAL is shorter.
        const double speed =
            PlanFrameRate(item.FrameRate, APicture.NormType == 2, APicture.FrameRate, APalFilm)
                .Speed;
        // Scaled by the frame-rate plan's speed.
        t.LengthMs = TitleLengthMs(PlausibleConvertedLengthMs(item), speed);
        // The pixels of the picture as fitted into the frame, not of the whole frame.
        t.Pixels = static_cast<int64_t>(l.Width) * l.Height;
        const TSoundPlan sound = PlanSound(item, APicture, format, ATracks.AllSoundTracks);
        t.VideoRate = sound.VideoBitrate;
        t.AudioRate = SoundBitrate(sound);
        titles.push_back(t);
    }
    return titles;
}

std::vector<TFitPicture> FitPictures(const std::vector<rInputStreamInfo>& AItems,
                                     const TDvdPreset& APreset, const TTrackChoices& ATracks,
                                     TPalFilm APalFilm) {
    auto picture = [&AItems, &ATracks, APalFilm](const TDvdPreset& ASize, int64_t AMinRate) {
        TFitPicture p;
        // Each candidate chooses its disc aspect for its own size.
        p.Titles = PlanTitles(AItems, ASize, ChooseDiscAspect(AItems, ASize), ATracks, APalFilm);
        p.FramePixels = static_cast<int64_t>(ASize.Width) * ASize.Height;
        p.MinFrameRate = AMinRate;
        return p;
    };
    const int64_t halfFrame = static_cast<int64_t>(HalfWidth) * NormHeight(APreset);
    // A preset already at most half wide gets only itself, with the half-width least rate scaled
    // by area: 352 x 288 on PAL is 352 * 288 / (352 * 576) = 0.5 of it.
    if (APreset.Width <= HalfWidth) {
        // Already a small picture: the least rate of the half-width one, by area.
        const double area =
            static_cast<double>(APreset.Width) * APreset.Height / static_cast<double>(halfFrame);
        return {picture(APreset, std::llround(static_cast<double>(HalfSizeMinRate) * area))};
    }
    // Full size comes first, so a fitted Picture above 0 means the half-width one, which is what
    // Text reports as half size.
    return {picture(APreset, FullSizeMinRate), picture(HalfSizePicture(APreset), HalfSizeMinRate)};
}

double TDiscUsage::Percent() const {
    // 0 when the disc has no size.
    return DiscBytes > 0 ? 100.0 * static_cast<double>(Bytes) / static_cast<double>(DiscBytes) : 0;
}

std::string TDiscUsage::Text() const {
    std::string text = DiscSizeText(Bytes);
    if (DiscBytes > 0)
        text += " of " + DiscSizeText(DiscBytes) + " (" + FormatC("%.0f", Percent()) + " %)";
    else
        text += " (no limit)";
    // Fitted rates are shown only for a fit that succeeded; a failed fit adds a note instead.
    if (Fitted && Fit.Fits && !Fit.VideoRates.empty()) {
        text += ", fitted: " + MegabitsText(Fit.FrameRate) + " video";
        if (Fit.Picture > 0)
            text += " at half size";
    } else if (Fitted && !Fit.Fits) {
        text += ", too much video to fit";
    }
    return text;
}

TDiscUsage EstimateUsage(const std::vector<rInputStreamInfo>& AItems, const TDvdPreset& APreset,
                         const TDiscSettings& ASettings, const TTrackChoices& ATracks,
                         TPalFilm APalFilm) {
    TDiscUsage usage;
    usage.DiscBytes = ASettings.DiscBytes;
    for (const auto& item : AItems)
        if (item.HasVideo() && PlausibleConvertedLengthMs(item) <= 0 && usage.UnknownFile.empty())
            usage.UnknownFile = item.FileName;
    std::vector<TPlanTitle> titles =
        PlanTitles(AItems, APreset, ChooseDiscAspect(AItems, APreset), ATracks, APalFilm);
    // Fitting runs only when asked for and when the disc has a size.
    if (ASettings.Fit && ASettings.DiscBytes > 0) {
        usage.Fitted = true;
        const std::vector<TFitPicture> pictures = FitPictures(AItems, APreset, ATracks, APalFilm);
        usage.Fit =
            FitToDisc(pictures, TitleBudget(ASettings.DiscBytes, titles, ASettings.MenuBytes));
        if (usage.Fit.Fits) {
            // The chosen candidate's titles replace the planned ones, and each gets its fitted
            // rate by index, so VideoRates is read once for every title, entries without video
            // included.
            titles = pictures[static_cast<size_t>(usage.Fit.Picture)].Titles;
            for (size_t i = 0; i < titles.size(); ++i)
                titles[i].VideoRate = usage.Fit.VideoRates[i];
        }
    }
    // Bytes come from the fitted titles when a fit succeeded, from the planned ones otherwise.
    usage.Bytes = EstimateDiscBytes(titles, ASettings.MenuBytes);
    usage.Over = usage.DiscBytes > 0 && usage.Bytes > usage.DiscBytes;
    return usage;
}

std::string DiscPlanError(const TDiscUsage& AUsage, const TDvdPreset& APreset) {
    // With fitting, an unknown length comes before the fit's own result; without it, there is an
    // error only when the disc is over. An empty string means none.
    if (AUsage.Fitted) {
        if (!AUsage.UnknownFile.empty())
            return "The length of " + AUsage.UnknownFile +
                   " is not known, so the video cannot be fitted to the disc.";
        return AUsage.Fit.Fits ? std::string() : AUsage.Fit.Error;
    }
    if (!AUsage.Over)
        return {};
    return "The files need about " + DiscSizeText(AUsage.Bytes) + " at \"" + APreset.ItemText +
           "\", and the disc holds " + DiscSizeText(AUsage.DiscBytes) +
           ". Choose a lower preset, or fit the video to the disc (a quick first pass then "
           "measures what each file needs).";
}

} // namespace qm
