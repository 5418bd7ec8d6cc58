// The progress of a long step (burning, verifying) on stderr: one line rewritten in place on
// a terminal, a plain line every tenth otherwise.
#pragma once

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "Core/BatchEta.h"
#include "Platform/Numbers.h"

namespace qm::cli {

class TStageDisplay {
public:
    TStageDisplay() : FTerminal(::isatty(STDERR_FILENO) == 1) {}
    ~TStageDisplay() { EndLine(); }

    // AStage "burning", APercent 0..100, ADetail "buffer 98 %", AEta seconds (negative unknown).
    void Show(const std::string& AStage, double APercent, const std::string& ADetail, double AEta) {
        std::string text = FormatC("%5.1f%%  ", APercent) + AStage;
        if (!ADetail.empty())
            text += "  " + ADetail;
        if (AEta >= 0)
            text += "  ETA " + EtaText(AEta);
        if (AStage != FStage) {
            FStage = AStage;
            FNextPlain = 0;
        }
        if (FTerminal) {
            if (text.size() < FWidth)
                text.append(FWidth - text.size(), ' ');
            FWidth = text.size();
            std::fprintf(stderr, "\r%s", text.c_str());
            std::fflush(stderr);
        } else if (APercent >= FNextPlain) {
            std::fprintf(stderr, "%s\n", text.c_str());
            FNextPlain = std::floor(APercent / 10) * 10 + 10;
        }
    }
    void Line(const std::string& AText) {
        EndLine();
        std::fprintf(stderr, "%s\n", AText.c_str());
    }
    void EndLine() {
        if (FWidth > 0)
            std::fprintf(stderr, "\n");
        FWidth = 0;
    }

private:
    bool FTerminal;
    size_t FWidth = 0;
    double FNextPlain = 0;
    std::string FStage;
};

} // namespace qm::cli
