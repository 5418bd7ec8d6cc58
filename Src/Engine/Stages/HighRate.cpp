#include "Engine/Stages/HighRate.h"

#include <cmath>

#include "Platform/Numbers.h"

namespace qm {

bool IsHighRate(double ARate, double AOutputRate) {
    return AOutputRate > 0 && ARate >= 1.5 * AOutputRate;
}

THighRatePlan PlanHighRate(THighRate AChoice, AVRational ASourceRate, AVFieldOrder AFieldOrder,
                           AVRational AOutputRate, int AOutputHeight, double ASpeed) {
    THighRatePlan plan;
    const bool interlaced = AFieldOrder != AV_FIELD_PROGRESSIVE && AFieldOrder != AV_FIELD_UNKNOWN;
    if (AChoice == THighRate::Converted || interlaced || ASourceRate.num <= 0 ||
        ASourceRate.den <= 0 || AOutputRate.num <= 0 || AOutputRate.den <= 0 || !(ASpeed > 0) ||
        !IsHighRate(av_q2d(ASourceRate), av_q2d(AOutputRate)))
        return plan;
    plan.Active = true;
    plan.Woven = AChoice == THighRate::Fields && AOutputHeight > 288;
    // On the source's time line: 60 pictures a second slowed to 59.94 fields are 60.
    const double rate = av_q2d(AOutputRate) * (plan.Woven ? 2 : 1) / ASpeed;
    for (const int den : {1, 1001, 1000000})
        if (const double num = rate * den;
            std::fabs(num - std::round(num)) < 1e-6 * den || den == 1000000) {
            plan.PickRate = AVRational{static_cast<int>(std::lround(num)), den};
            break;
        }
    return plan;
}

std::string HighRatePickFilter(const THighRatePlan& APlan) {
    if (!APlan.Active)
        return {};
    // Each slot shows the picture nearest its time: at exactly twice the rate every other
    // picture, always the same ones, and the first picture is always shown; so is the last,
    // whose slot the end of the input would otherwise round away.
    return FormatC("fps=fps=%d/%d:round=near:eof_action=pass", APlan.PickRate.num,
                   APlan.PickRate.den);
}

std::string HighRateWeaveFilter(const THighRatePlan& APlan) {
    if (!APlan.Woven)
        return {};
    // The earlier picture's even lines are the top field, shown first; the vertical low-pass
    // keeps fine horizontal edges from flickering between the fields on an interlaced screen.
    return "interlace=scan=tff:lowpass=complex";
}

} // namespace qm
