// The time a long step (burning, verifying) still takes, from how fast it has gone so far.
#pragma once

#include <chrono>

namespace qm {

class TStageEta {
public:
    using TClock = std::chrono::steady_clock;
    explicit TStageEta(TClock::time_point AStart = TClock::now()) : FStart(AStart) {}
    // Seconds left at AShare (0..1) done; negative while too little is done to say.
    double SecondsLeft(double AShare, TClock::time_point ANow = TClock::now()) const {
        const double elapsed = std::chrono::duration<double>(ANow - FStart).count();
        if (AShare < 0.01 || elapsed < 1)
            return -1;
        return AShare >= 1 ? 0 : elapsed * (1 - AShare) / AShare;
    }
    double Elapsed(TClock::time_point ANow = TClock::now()) const {
        return std::chrono::duration<double>(ANow - FStart).count();
    }

private:
    TClock::time_point FStart;
};

} // namespace qm
