/*
 * Gives sector-level access to a disc and compares it with the image it was made from.
 * OpenSectorReader uses a plain-file reader for regular files and for names that DiscPathOf
 * rewrites. Anything else is grabbed through libburn, and LibburnLock is held for as long as that
 * reader lives. CompareWithImage opens the image the same way and reads both in chunks of
 * ChunkSectors. It hashes both streams with SHA-256, counts sectors that differ or cannot be read,
 * and reports progress after each chunk.
 */
#include "Core/Burn/DiscReadBack.h"

#include <QCryptographicHash>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include <libburn/libburn.h>

#include "Core/Burn/DiscDrives.h"
#include "Core/Burn/DiscFacts.h"
#include "Core/Disc/DiscPlan.h"
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qm {

using namespace burn;

namespace {

constexpr int ChunkSectors = 256; // 512 KiB a read

// Reads a file or device with pread, so no shared file position is involved. It owns the
// descriptor and closes it when destroyed.
class TFileSectors : public TSectorReader {
public:
    TFileSectors(int AFd, int64_t ABytes) : FFd(AFd), FBytes(ABytes) {}
    ~TFileSectors() override { ::close(FFd); }
    bool Read(int64_t ASector, int ACount, uint8_t* ABuffer, std::string& AError) override {
        const size_t want = static_cast<size_t>(ACount) * DvdSectorBytes;
        size_t got = 0;
        // pread may return fewer bytes than asked, so the loop keeps reading from the advanced
        // offset until the request is full. EINTR is retried, and a zero return means the file
        // ended inside the request.
        while (got < want) {
            const ssize_t n = ::pread(FFd, ABuffer + got, want - got,
                                      ASector * DvdSectorBytes + static_cast<off_t>(got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                AError = n < 0 ? std::strerror(errno) : "the disc ends before it";
                return false;
            }
            got += static_cast<size_t>(n);
        }
        return true;
    }
    // Only whole sectors are counted. A 5000-byte file with 2048-byte sectors gives 2, and its
    // trailing bytes are never compared.
    int64_t Sectors() const override { return FBytes < 0 ? -1 : FBytes / DvdSectorBytes; }

private:
    int FFd;
    int64_t FBytes;
};

// A writer's disc, read through libburn (which knows how to read a freshly written one).
class TDriveSectors : public TSectorReader {
public:
    // FHold is declared before FDrive, and members are destroyed in reverse order. So the drive is
    // released first, and LibburnLock is let go only after that. A failed capacity query leaves
    // Sectors at -1.
    TDriveSectors(std::unique_ptr<std::lock_guard<std::mutex>> AHold,
                  std::unique_ptr<TGrabbedDrive> ADrive)
        : FHold(std::move(AHold)), FDrive(std::move(ADrive)) {
        int capacity = 0;
        FSectors = burn_get_read_capacity(FDrive->Drive(), &capacity, 0) > 0 ? capacity : -1;
    }
    bool Read(int64_t ASector, int ACount, uint8_t* ABuffer, std::string& AError) override {
        off_t count = 0;
        // Cleared first, so the messages gathered after a failure belong to this read alone.
        ClearLibburnMessages();
        if (burn_read_data(FDrive->Drive(), ASector * DvdSectorBytes,
                           reinterpret_cast<char*>(ABuffer),
                           static_cast<off_t>(ACount) * DvdSectorBytes, &count, 2) > 0)
            return true;
        AError = LibburnMessages();
        if (AError.empty())
            AError = "the writer cannot read it";
        return false;
    }
    int64_t Sectors() const override { return FSectors; }

private:
    std::unique_ptr<std::lock_guard<std::mutex>> FHold;
    std::unique_ptr<TGrabbedDrive> FDrive;
    int64_t FSectors = -1;
};

std::string Hex(const QByteArray& ABytes) {
    return ABytes.toHex().toStdString();
}

} // namespace

// A name that DiscPathOf changes is opened as a file even if it is a block device. Other names are
// opened this way only when they are regular files, and everything else goes to libburn.
std::unique_ptr<TSectorReader> OpenSectorReader(const std::string& ADisc, std::string& AError) {
    const std::string path = DiscPathOf(ADisc);
    struct stat st {};
    const bool pseudo = path != ADisc;
    if (pseudo || (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || ::fstat(fd, &st) != 0) {
            AError = "Cannot read " + path + ": " + std::strerror(errno);
            if (fd >= 0)
                ::close(fd);
            return nullptr;
        }
        // Size comes from st_size for a regular file or from BLKGETSIZE64 for a block device.
        // Anything else reports -1 sectors.
        int64_t bytes = S_ISREG(st.st_mode) ? st.st_size : -1;
        uint64_t device = 0;
        if (S_ISBLK(st.st_mode) && ::ioctl(fd, BLKGETSIZE64, &device) == 0)
            bytes = static_cast<int64_t>(device);
        return std::make_unique<TFileSectors>(fd, bytes);
    }
    // The lock is taken before the grab and moves into the reader. On a failed grab it is released
    // when hold leaves scope.
    auto hold = std::make_unique<std::lock_guard<std::mutex>>(LibburnLock());
    std::unique_ptr<TGrabbedDrive> drive = TGrabbedDrive::Grab(ADisc, AError);
    if (!drive)
        return nullptr;
    return std::make_unique<TDriveSectors>(std::move(hold), std::move(drive));
}

bool CompareWithImage(TSectorReader& ADisc, const std::string& AImage, TReadBackResult& AResult,
                      std::string& AError, const std::function<void(double)>& AOnProgress,
                      const std::atomic<bool>& AStop) {
    AResult = {};
    std::string error;
    std::unique_ptr<TSectorReader> image = OpenSectorReader(AImage, error);
    // The loop runs over the image's sectors, so the image must report its size.
    if (!image || image->Sectors() < 0) {
        AError = error.empty() ? AImage + " is not an image file." : error;
        return false;
    }
    const int64_t sectors = image->Sectors();
    QCryptographicHash imageHash(QCryptographicHash::Sha256), discHash(QCryptographicHash::Sha256);
    std::vector<uint8_t> a(ChunkSectors * DvdSectorBytes), b(a.size());
    // With 1000 image sectors the reads cover 0-255, 256-511, 512-767 and 768-999, and the last
    // read holds 232 sectors. AStop is seen only at the start of a chunk.
    for (int64_t s = 0; s < sectors; s += ChunkSectors) {
        if (AStop) {
            AError = "stopped";
            return false;
        }
        const int count = static_cast<int>(std::min<int64_t>(ChunkSectors, sectors - s));
        const size_t bytes = static_cast<size_t>(count) * DvdSectorBytes;
        if (!image->Read(s, count, a.data(), error)) {
            AError = "Cannot read the image " + AImage + " at sector " + std::to_string(s) + ": " +
                     error;
            return false;
        }
        imageHash.addData(QByteArrayView(a.data(), qsizetype(bytes)));
        // After a failed chunk, each sector is retried alone. Unreadable sectors are zero-filled,
        // so the disc hash still covers exactly as many bytes as the image hash.
        if (!ADisc.Read(s, count, b.data(), error)) {
            // Sector by sector, to name the one that cannot be read.
            for (int i = 0; i < count; ++i) {
                if (ADisc.Read(s + i, 1, b.data() + size_t(i) * DvdSectorBytes, error))
                    continue;
                // Only the earliest failure sets Problem, so a read error found first is not
                // replaced by a later difference.
                AResult.FirstDifferent =
                    AResult.FirstDifferent < 0 ? s + i : AResult.FirstDifferent;
                if (AResult.Problem.empty())
                    AResult.Problem = "cannot be read: " + error;
                ++AResult.Different;
                std::memset(b.data() + size_t(i) * DvdSectorBytes, 0, DvdSectorBytes);
            }
        }
        discHash.addData(QByteArrayView(b.data(), qsizetype(bytes)));
        for (int i = 0; i < count; ++i) {
            const size_t at = size_t(i) * DvdSectorBytes;
            if (std::memcmp(a.data() + at, b.data() + at, DvdSectorBytes) == 0)
                continue;
            if (AResult.FirstDifferent < 0) {
                AResult.FirstDifferent = s + i;
                AResult.Problem = "differs from the image";
            }
            ++AResult.Different;
        }
        // Updated after every chunk, so a run that stops early still shows how far it got.
        AResult.Sectors = s + count;
        if (AOnProgress)
            AOnProgress(double(AResult.Sectors) / double(sectors));
    }
    AResult.ImageSha256 = Hex(imageHash.result());
    AResult.DiscSha256 = Hex(discHash.result());
    return true;
}

} // namespace qm
