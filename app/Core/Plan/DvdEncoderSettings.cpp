#include "Core/Plan/DvdEncoderSettings.h"

#include "Core/Disc/DvdPresets.h"

namespace qm {

// Measured on hard footage at 4.5 and 2.15 Mbit/s (bench/README.md): two B-pictures between
// reference pictures and a wider motion search - a diamond of size 4, which finds the motion
// that the default small diamond misses - give +1.75 dB PSNR-Y at a stream 3 % smaller on the
// 720p clip and +2.74 dB on the 1080p one, for about the CPU time of the dvd target alone (on
// interlaced footage the wider search of both fields costs more: 2.5 times). Trellis
// quantisation on top gave another +1.0 dB but made the conversion cost 60 % more CPU, more
// than two cores give back. Without trellis the interlaced clip keeps about its old quality;
// with B-pictures it needs the wider diamond there (the small one loses 0.5 to 1 dB). SATD
// comparisons, rate-distortion macroblock decision, the non-linear quantiser, intra VLC tables,
// more predictors (whose streams also differed from run to run), a larger diamond, adaptive
// B-pictures, a DC precision of 10 bits and a lower minimum quantiser did not pay for their
// encoder time. Groups of pictures stay open except at a chapter's key frame (the engine closes
// those). The GOP length, rates and buffer are the dvd target's.
std::vector<std::pair<std::string, std::string>> DvdEncoderOptions(const TDvdPreset&,
                                                                   TEffort AEffort) {
    switch (AEffort) {
    case TEffort::Fast:
        // The small diamond: cheapest; fast pans lose most (bench/README.md).
        return {{"bf", "2"}};
    case TEffort::Balanced:
        break;
    case TEffort::Best:
        // Trellis quantisation: +0.2 to +1.3 dB where the rate is what limits the picture, for
        // 1 to 65 % more CPU. Rate-distortion decision with SATD comparisons on top lost 9 dB
        // on a fast pan and was left out.
        return {{"bf", "2"}, {"dia_size", "4"}, {"trellis", "1"}};
    }
    return {{"bf", "2"}, {"dia_size", "4"}};
}

bool ParseEffort(const std::string& AValue, TEffort& AEffort, std::string& AError) {
    for (const TEffort e : {TEffort::Fast, TEffort::Balanced, TEffort::Best})
        if (AValue == EffortWord(e)) {
            AEffort = e;
            return true;
        }
    AError = "The effort \"" + AValue + "\" is none of fast, balanced and best.";
    return false;
}

const char* EffortWord(TEffort AEffort) {
    switch (AEffort) {
    case TEffort::Fast:
        return "fast";
    case TEffort::Best:
        return "best";
    case TEffort::Balanced:
        break;
    }
    return "balanced";
}

} // namespace qm
