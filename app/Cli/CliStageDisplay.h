// Progress on stderr: one line rewritten in place on a terminal, a plain line every tenth
// otherwise. TProgressLine is the line itself; TStageDisplay shows a long step (burning,
// verifying) on it.
#pragma once

#include <cmath>
#include <cstdio>
#include <string>

#include "Core/Common/BatchEta.h"
#include "Platform/Numbers.h"
#include <unistd.h>

namespace qm::cli {

class TProgressLine {
public:
    // AFirstPlain: the percentage from which the first plain line is printed.
    explicit TProgressLine(double AFirstPlain = 0)
        : FTerminal(::isatty(STDERR_FILENO) == 1), FNextPlain(AFirstPlain) {}
    ~TProgressLine() { EndLine(); }
    TProgressLine(const TProgressLine&) = delete;
    TProgressLine& operator=(const TProgressLine&) = delete;

    bool Terminal() const { return FTerminal; }
    // AText at APercent (0..100).
    void Show(std::string AText, double APercent) {
        if (FTerminal) {
            if (AText.size() < FWidth)
                AText.append(FWidth - AText.size(), ' ');
            FWidth = AText.size();
            std::fprintf(stderr, "\r%s", AText.c_str());
            std::fflush(stderr);
        } else if (APercent >= FNextPlain) {
            Line(AText);
            FNextPlain = std::floor(APercent / 10) * 10 + 10;
        }
    }
    // A stage whose percentage starts again from 0 follows.
    void Restart() { FNextPlain = 0; }
    // A line of its own, below the progress.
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
    size_t FWidth = 0; // of the line written in place; 0 when none is open
    double FNextPlain;
};

class TStageDisplay {
public:
    // AStage "burning", APercent 0..100, ADetail "buffer 98 %", AEta seconds (negative unknown).
    void Show(const std::string& AStage, double APercent, const std::string& ADetail, double AEta) {
        std::string text = FormatC("%5.1f%%  ", APercent) + AStage;
        if (!ADetail.empty())
            text += "  " + ADetail;
        if (AEta >= 0)
            text += "  ETA " + EtaText(AEta);
        if (AStage != FStage) {
            FStage = AStage;
            FLine.Restart();
        }
        FLine.Show(text, APercent);
    }
    void Line(const std::string& AText) { FLine.Line(AText); }
    void EndLine() { FLine.EndLine(); }

private:
    TProgressLine FLine;
    std::string FStage;
};

} // namespace qm::cli
