#include "Core/Disc/DiscPlan.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

#include "Platform/Numbers.h"
#include "Platform/Text.h"

namespace qm {

namespace {

// The file systems of a disc or image (ISO 9660 and UDF descriptors, directories, the
// anchors at the end) and the disc's own IFO and BUP: a fixed allowance.
constexpr int64_t FixedAuthoringBytes = 1024 * 1024;
// A title's program chain, cell tables and its share of the titleset's IFO and BUP. A title
// in a title set of its own (titles whose streams differ) takes that title set's whole IFO
// and BUP, 24 KiB, within the same allowance.
constexpr int64_t TitleAuthoringBytes = 36 * 1024;
// VOBU address map and time map, in IFO and BUP: about two VOBUs a second, 4 bytes each,
// and one time map entry a second.
constexpr int64_t AuthoringBytesPerSecond = 24;
// What the re-encode of a title that overflowed takes off beyond the excess: the encoder
// lands within a percent or two of its rate.
constexpr double ReduceMargin = 0.02;

double Seconds(int64_t AMs) {
    return AMs > 0 ? static_cast<double>(AMs) / 1000.0 : 0.0;
}

} // namespace

bool ParseDiscSize(const std::string& AText, int64_t& ABytes) {
    const std::string text = AsciiLower(AText);
    if (text == "dvd5" || text == "dvd-5") {
        ABytes = Dvd5Bytes;
        return true;
    }
    if (text == "dvd9" || text == "dvd-9") {
        ABytes = Dvd9Bytes;
        return true;
    }
    if (text == "none" || text == "no limit") {
        ABytes = 0;
        return true;
    }
    double value = 0;
    const char* end = text.data() + text.size();
    const auto [rest, error] = std::from_chars(text.data(), end, value, std::chars_format::fixed);
    if (error != std::errc() || rest == text.data() || !(value > 0))
        return false;
    const std::string unit(rest, end);
    double scale = 1;
    if (unit == "k" || unit == "kb")
        scale = 1e3;
    else if (unit == "m" || unit == "mb")
        scale = 1e6;
    else if (unit == "g" || unit == "gb")
        scale = 1e9;
    else if (!unit.empty())
        return false;
    const double bytes = value * scale;
    if (bytes < 1e6 || bytes > 1e13)
        return false;
    ABytes = std::llround(bytes);
    return true;
}

std::string DiscSizeName(int64_t ABytes) {
    if (ABytes <= 0)
        return "none";
    if (ABytes == Dvd5Bytes)
        return "dvd5";
    if (ABytes == Dvd9Bytes)
        return "dvd9";
    if (ABytes % 1000000 == 0)
        return std::to_string(ABytes / 1000000) + "M";
    return std::to_string(ABytes);
}

std::string MegabitsText(int64_t ABitsPerSecond) {
    return FormatC("%.2f", static_cast<double>(ABitsPerSecond) / 1e6) + " Mbit/s";
}

std::string DiscSizeText(int64_t ABytes) {
    const auto bytes = static_cast<double>(ABytes);
    return bytes >= 1e9 ? FormatC("%.2f", bytes / 1e9) + " GB"
                        : FormatC("%.1f", bytes / 1e6) + " MB";
}

int64_t AuthoringBytes(const std::vector<TPlanTitle>& ATitles) {
    double seconds = 0;
    for (const auto& t : ATitles)
        seconds += Seconds(t.LengthMs);
    return FixedAuthoringBytes + TitleAuthoringBytes * static_cast<int64_t>(ATitles.size()) +
           static_cast<int64_t>(std::ceil(seconds * AuthoringBytesPerSecond));
}

int64_t TitleBytes(const TPlanTitle& ATitle, double AOverhead) {
    const double rate =
        static_cast<double>(ATitle.VideoRate + ATitle.AudioRate + ATitle.SubtitleRate);
    return static_cast<int64_t>(std::ceil(rate / 8 * Seconds(ATitle.LengthMs) * (1 + AOverhead)));
}

int64_t TitleBudget(int64_t ADiscBytes, const std::vector<TPlanTitle>& ATitles,
                    int64_t AMenuBytes) {
    return std::max<int64_t>(0, ADiscBytes - AuthoringBytes(ATitles) - AMenuBytes);
}

int64_t EstimateDiscBytes(const std::vector<TPlanTitle>& ATitles, int64_t AMenuBytes) {
    int64_t bytes = AuthoringBytes(ATitles) + AMenuBytes;
    for (const auto& t : ATitles)
        bytes += TitleBytes(t);
    return bytes;
}

int64_t VideoRateCap(const TPlanTitle& ATitle, double AOverhead) {
    const auto mux = static_cast<int64_t>(static_cast<double>(MaxMuxRate) / (1 + AOverhead));
    return std::max<int64_t>(0,
                             std::min(MaxVideoRate, mux - ATitle.AudioRate - ATitle.SubtitleRate));
}

std::vector<int64_t> FitVideoRates(const std::vector<TPlanTitle>& ATitles, int64_t ABudgetBytes,
                                   double AOverhead) {
    const size_t n = ATitles.size();
    std::vector<int64_t> rates(n, 0);
    // Bits the pictures may take once every title's sound and subtitles are in.
    double videoBits = static_cast<double>(ABudgetBytes) * 8 / (1 + AOverhead);
    std::vector<size_t> open;
    for (size_t i = 0; i < n; ++i) {
        const TPlanTitle& t = ATitles[i];
        videoBits -= static_cast<double>(t.AudioRate + t.SubtitleRate) * Seconds(t.LengthMs);
        if (t.LengthMs > 0 && t.Pixels > 0)
            open.push_back(i);
    }
    // Bits per pixel-second; the titles that would pass their cap get the cap, and the
    // others share what is left, until no title passes it.
    while (!open.empty() && videoBits > 0) {
        double weight = 0;
        for (size_t i : open)
            weight += static_cast<double>(ATitles[i].Pixels) * Seconds(ATitles[i].LengthMs);
        const double perPixel = videoBits / weight;
        std::vector<size_t> capped;
        for (size_t i : open)
            if (perPixel * static_cast<double>(ATitles[i].Pixels) >=
                static_cast<double>(VideoRateCap(ATitles[i], AOverhead)))
                capped.push_back(i);
        if (capped.empty()) {
            for (size_t i : open)
                rates[i] = static_cast<int64_t>(perPixel * static_cast<double>(ATitles[i].Pixels));
            break;
        }
        for (size_t i : capped) {
            rates[i] = VideoRateCap(ATitles[i], AOverhead);
            videoBits -= static_cast<double>(rates[i]) * Seconds(ATitles[i].LengthMs);
            open.erase(std::find(open.begin(), open.end(), i));
        }
    }
    return rates;
}

TDiscFit FitToDisc(const std::vector<TFitPicture>& APictures, int64_t ABudgetBytes,
                   double AOverhead) {
    TDiscFit fit;
    for (size_t p = 0; p < APictures.size(); ++p) {
        const TFitPicture& picture = APictures[p];
        fit.Picture = static_cast<int>(p);
        fit.VideoRates = FitVideoRates(picture.Titles, ABudgetBytes, AOverhead);
        // What a whole frame gets at the titles' rate per pixel (capped titles aside).
        double perPixel = 0;
        for (size_t i = 0; i < picture.Titles.size(); ++i)
            if (picture.Titles[i].Pixels > 0)
                perPixel = std::max(perPixel, static_cast<double>(fit.VideoRates[i]) /
                                                  static_cast<double>(picture.Titles[i].Pixels));
        fit.FrameRate = static_cast<int64_t>(perPixel * static_cast<double>(picture.FramePixels));
        if (fit.FrameRate >= picture.MinFrameRate) {
            fit.Fits = true;
            return fit;
        }
    }
    if (APictures.empty()) {
        fit.Fits = true;
        return fit;
    }
    fit.Error = "Too much video for this disc: fitted, a picture would get about " +
                MegabitsText(fit.FrameRate) + " even at the smallest size, and it needs at least " +
                MegabitsText(APictures.back().MinFrameRate) + ".";
    return fit;
}

int64_t ReducedRate(int64_t ARate, int64_t ALengthMs, int64_t AExcessBytes) {
    const double seconds = Seconds(ALengthMs);
    if (seconds <= 0)
        return ARate;
    const double titleBits = static_cast<double>(ARate) * seconds;
    const double cut = static_cast<double>(AExcessBytes) * 8 + titleBits * ReduceMargin;
    return std::max<int64_t>(HalfSizeMinRate / 2,
                             static_cast<int64_t>((titleBits - cut) / seconds));
}

double ComplexityRate(const TTitleComplexity& AComplexity, double AQuantiser) {
    const double q = std::max(AQuantiser, FinestQuantiser);
    return AComplexity.TextureRate * AComplexity.Quantiser / q + AComplexity.OtherRate;
}

namespace {

// Each title's complexity, those not measured taken as the measured ones' average for
// their picture area; empty when none was measured.
std::vector<TTitleComplexity> CompleteComplexity(const std::vector<TPlanTitle>& ATitles,
                                                 const std::vector<TTitleComplexity>& AComplexity) {
    double pixels = 0, texture = 0, other = 0, quantiser = 0;
    for (size_t i = 0; i < ATitles.size(); ++i) {
        if (i >= AComplexity.size() || !AComplexity[i].Known() || ATitles[i].Pixels <= 0)
            continue;
        const double seconds = Seconds(ATitles[i].LengthMs);
        pixels += static_cast<double>(ATitles[i].Pixels) * seconds;
        // At one quantiser for all: the first one's.
        if (quantiser == 0)
            quantiser = AComplexity[i].Quantiser;
        texture += AComplexity[i].TextureRate * AComplexity[i].Quantiser / quantiser * seconds;
        other += AComplexity[i].OtherRate * seconds;
    }
    if (!(pixels > 0))
        return {};
    std::vector<TTitleComplexity> all(ATitles.size());
    for (size_t i = 0; i < ATitles.size(); ++i) {
        if (i < AComplexity.size() && AComplexity[i].Known()) {
            all[i] = AComplexity[i];
            continue;
        }
        const double share = static_cast<double>(ATitles[i].Pixels) / pixels;
        all[i] = {quantiser, texture * share, other * share};
    }
    return all;
}

} // namespace

TComplexityFit FitByComplexity(const std::vector<TPlanTitle>& ATitles,
                               const std::vector<TTitleComplexity>& AComplexity,
                               int64_t ABudgetBytes, double AOverhead) {
    TComplexityFit fit;
    const std::vector<TTitleComplexity> complexity = CompleteComplexity(ATitles, AComplexity);
    if (complexity.empty()) {
        fit.VideoRates = FitVideoRates(ATitles, ABudgetBytes, AOverhead);
        fit.AllAtMost = true;
        for (size_t i = 0; i < ATitles.size(); ++i)
            if (ATitles[i].LengthMs > 0 && ATitles[i].Pixels > 0 &&
                fit.VideoRates[i] < VideoRateCap(ATitles[i], AOverhead))
                fit.AllAtMost = false;
        return fit;
    }
    // Bits the pictures may take once every title's sound and subtitles are in.
    double videoBits = static_cast<double>(ABudgetBytes) * 8 / (1 + AOverhead);
    for (const TPlanTitle& t : ATitles)
        videoBits -= static_cast<double>(t.AudioRate + t.SubtitleRate) * Seconds(t.LengthMs);
    auto rate = [&](size_t AIndex, double AQuantiser) {
        const TPlanTitle& t = ATitles[AIndex];
        if (t.LengthMs <= 0 || t.Pixels <= 0)
            return 0.0;
        return std::min(static_cast<double>(VideoRateCap(t, AOverhead)),
                        ComplexityRate(complexity[AIndex], AQuantiser));
    };
    auto total = [&](double AQuantiser) {
        double bits = 0;
        for (size_t i = 0; i < ATitles.size(); ++i)
            bits += rate(i, AQuantiser) * Seconds(ATitles[i].LengthMs);
        return bits;
    };
    double fine = FinestQuantiser, coarse = 1e6;
    if (total(fine) <= videoBits) {
        fit.AllAtMost = true;
        coarse = fine;
    } else {
        // The total falls as the quantiser grows: halve the interval (on a log scale)
        // keeping the coarse end within the budget.
        for (int step = 0; step < 100 && coarse / fine > 1 + 1e-9; ++step) {
            const double middle = std::sqrt(fine * coarse);
            (total(middle) > videoBits ? fine : coarse) = middle;
        }
    }
    fit.Quantiser = coarse;
    for (size_t i = 0; i < ATitles.size(); ++i)
        fit.VideoRates.push_back(static_cast<int64_t>(rate(i, coarse)));
    return fit;
}

TRemake PlanRemake(const std::vector<TMadeTitle>& ATitles, int64_t ABudgetBytes) {
    int64_t total = 0;
    for (const TMadeTitle& t : ATitles)
        total += t.Bytes;
    const auto budget = static_cast<double>(ABudgetBytes);
    const bool over = total > ABudgetBytes;
    if (!over && static_cast<double>(total) >= FitFloor * budget)
        return {};
    // Over: the largest title takes the excess; under: the largest that can take more.
    TRemake remake;
    int64_t largest = 0;
    for (size_t i = 0; i < ATitles.size(); ++i) {
        const TMadeTitle& t = ATitles[i];
        if (t.Bytes > largest && t.Plan.LengthMs > 0 && (over || !t.AtMost)) {
            largest = t.Bytes;
            remake.Title = static_cast<int>(i);
        }
    }
    if (remake.Title < 0)
        return {};
    const TMadeTitle& t = ATitles[static_cast<size_t>(remake.Title)];
    const auto excess = over ? total - ABudgetBytes : total - static_cast<int64_t>(FitAim * budget);
    remake.Rate =
        std::min(ReducedRate(t.Plan.VideoRate, t.Plan.LengthMs, excess), VideoRateCap(t.Plan));
    if (!over && remake.Rate <= t.Plan.VideoRate)
        return {};
    return remake;
}

} // namespace qm
