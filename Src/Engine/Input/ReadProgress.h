// What a run has read of its inputs, for those who show its progress: the share of their
// bytes read, which follows the data where the file's times cannot be trusted, and the jumps
// of their times that the input side closed. The run's thread writes it; any thread reads it.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <vector>

namespace qm {

// A jump in the times of input File closed: at AtSeconds of its content (from its first
// packet), its times went on BySeconds later (earlier when negative).
struct TClosedJump {
    int File = 0;
    double AtSeconds = 0;
    double BySeconds = 0;
};

class TReadProgress {
public:
    // Forgets the last run.
    void Reset();

    // Of the bytes of the inputs whose size is known, the share read (0..1); negative while
    // nothing says.
    double Fraction() const { return FFraction.load(); }
    void SetFraction(double AFraction) { FFraction.store(AFraction); }

    // A jump was closed: the times of its file no longer tell how far the run is.
    bool TimesClosed() const { return FTimesClosed.load(); }
    // Notes AJump; one at about the same place by about as much (another stream of the same
    // file jumping with it) is the same jump. The first MaxJumps are kept, the rest counted.
    void AddJump(const TClosedJump& AJump, double ATolerance);
    // The jumps kept of input AFile, in the order they were met, and how many there were.
    std::vector<TClosedJump> Jumps(int AFile, size_t* ACount = nullptr) const;

    static constexpr size_t MaxJumps = 16;

private:
    std::atomic<double> FFraction{-1};
    std::atomic<bool> FTimesClosed{false};
    mutable std::mutex FLock;
    std::vector<TClosedJump> FJumps; // guarded by FLock
    std::vector<size_t> FCounts;     // guarded by FLock: jumps by file, kept or not
};

} // namespace qm
