// What a batch shows of its progress, and how each conversion's share of the bar is found.
#pragma once

#include <cstdint>
#include <string>

namespace qm {

struct TBatchProgress {
    int Position = 0;   // 0..100, as the progress bar shows it
    double Percent = 0; // the same with decimals
    std::string Label;  // "Progress: 12.34%"
    int FileIndex = -1; // the file being converted; -1 while authoring
    int FileCount = 0;
    int32_t FPS = 0;         // frames per second of the running conversion
    int64_t FileDoneMs = 0;  // output time of the running conversion
    double FilePercent = -1; // how far the running conversion is, 0..100; -1 while authoring
    double EtaSeconds = -1;  // time left, paused time not counted; negative while unknown
    // "title menu" while the menu is made, "measuring loudness" while a file's sound is
    // measured before its conversion, "burning: writing" while it burns; "" otherwise.
    std::string Stage;
    std::string Detail; // while it burns: the buffer and the speed
};

// The progress at APercent of the whole batch (position and label filled) for a batch of
// AFileCount files.
TBatchProgress ProgressAt(double APercent, int AFileCount);

// What one conversion moves the bar by in the conversion phase (0..80): from Offset when it
// starts to Offset + Weight at its end.
struct TProgressShare {
    double Offset = 0;
    double Weight = 0;
};
// File AIndex of ACount converted one after another: equal shares in list order.
TProgressShare SequentialShare(int AIndex, int ACount);
// How far one conversion is, 0..1: its output time ADoneMs over ALengthMs. Where that length
// is unknown, or its times cannot be trusted (ATimesUntrusted: jumps closed, a length beyond
// what the file's size holds), the share of its input's bytes read (AReadFraction, negative
// while unknown) where that is further.
double ConversionFraction(double ADoneMs, double ALengthMs, double AReadFraction,
                          bool ATimesUntrusted);
// Where the bar is within AShare with AFraction (0..1) of its conversion done. With a loudness
// measurement before the conversion, that takes AMeasureWeight of the share and has read
// AMeasured (0 to 1) of the sound.
double SharePercent(const TProgressShare& AShare, double AFraction, double AMeasureWeight = 0,
                    double AMeasured = 0);
// The part of a file's time that measuring its loudness takes, as bench/ measured it.
inline constexpr double LoudnessMeasureWeight = 0.08;

} // namespace qm
