// Reading a disc back sector by sector and comparing it with the image it was made from:
// every sector of the image against the same sector of the disc, and the SHA-256 of both.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace qm {

// The sectors of a disc: an image file, a "stdio:" pseudo-drive's file, a block device, or
// a writer read through libburn.
class TSectorReader {
public:
    virtual ~TSectorReader() = default;
    // ACount sectors from ASector into ABuffer; false with the reason (the system's or the
    // writer's).
    virtual bool Read(int64_t ASector, int ACount, uint8_t* ABuffer, std::string& AError) = 0;
    // The sectors there are to read; -1 when the medium does not say.
    virtual int64_t Sectors() const = 0;
};

// A reader for ADisc; null with the reason.
std::unique_ptr<TSectorReader> OpenSectorReader(const std::string& ADisc, std::string& AError);

struct TReadBackResult {
    int64_t Sectors = 0;         // compared
    int64_t FirstDifferent = -1; // the first sector that differs or cannot be read
    int64_t Different = 0;       // how many differ
    std::string Problem; // what is wrong with the first ("differs from the image", a read error)
    std::string ImageSha256; // of the image's bytes
    std::string DiscSha256;  // of as many bytes of the disc
    bool Same() const {
        return FirstDifferent < 0 && !ImageSha256.empty() && ImageSha256 == DiscSha256;
    }
};

// Compares every sector of AImage with ADisc's. False only when the comparison could not be
// made (the image cannot be read, or it was stopped), with the reason; what differs is in
// AResult. AOnProgress (0..1) on the calling thread; AStop ends it early.
bool CompareWithImage(TSectorReader& ADisc, const std::string& AImage, TReadBackResult& AResult,
                      std::string& AError, const std::function<void(double)>& AOnProgress,
                      const std::atomic<bool>& AStop);

} // namespace qm
