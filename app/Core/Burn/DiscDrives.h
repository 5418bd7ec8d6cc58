// The DVD writers of the machine and the medium in each, through libburn in this process.
// A writer is a drive ("/dev/sr0") or libburn's pseudo-drive "stdio:PATH", which writes a
// file (or a block device) as if it were a blank disc.
//
// libburn is one state for the whole process: every call into it holds LibburnLock(), so
// that a scan of the window's writer watch never meets a burn. Callers that must not wait
// (the watch) use try_lock and come back later.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// libburn declares its C interface in a namespace of its own when compiled as C++.
namespace burn {
struct burn_drive;
struct burn_drive_info;
} // namespace burn

namespace qm {

using burn::burn_drive;
using burn::burn_drive_info;

enum class TMediumStatus {
    None,       // no disc in the writer
    Blank,      // nothing written yet
    Appendable, // written, not closed
    Closed,     // written and closed
    Unsuitable, // a disc that cannot be written (pressed, or of a kind the writer does not write)
    Busy,       // the writer does not say yet (loading, spinning up)
};

// The medium as libburn reports it.
struct TMedium {
    TMediumStatus Status = TMediumStatus::None;
    int Profile = 0;  // the MMC profile: 0x11 DVD-R, 0x1b DVD+R, 0x1a DVD+RW ...; 0xffff a file
    std::string Type; // "DVD+R", "DVD-RW sequential recording", "stdio file"
    int64_t FreeBytes = 0;   // what can still be written
    int64_t UsedBytes = 0;   // what a pseudo-drive's file holds already; 0 for discs
    bool Erasable = false;   // can be blanked (DVD-RW, CD-RW) or written over (DVD+RW, a file)
    bool Pseudo = false;     // a stdio: pseudo-drive
    bool Sequential = false; // a pseudo-drive that only writes in one go (a pipe, /dev/null)
    double WriteBytesPerSecond = 0; // the writer's most for this medium, as it says; 0 unknown
};

struct TDriveInfo {
    std::string Address; // "/dev/sr0", "stdio:/tmp/disc.iso"
    std::string Vendor;
    std::string Model;
    TMedium Medium;
    // "HL-DT-ST DVDRAM GH24NSD1" (vendor and model), or the address for a pseudo-drive.
    std::string Name() const;
};

// "DVD+R", "DVD-RW": the short name of a medium's profile; the profile's own name otherwise.
std::string MediumTypeName(const TMedium& AMedium);
// A size on a medium as the listing and the refusals say it: as the disc sizes are said
// ("4.70 GB", "12.3 MB"), a small one in bytes ("7 bytes").
std::string MediumSizeText(int64_t ABytes);
// "blank DVD+R, 4.70 GB free", "DVD-RW, closed (erasable)", "no disc", "a file of 1.20 GB".
std::string MediumText(const TMedium& AMedium);
// Whether the profile is one a DVD image may be written to.
bool IsWritableDvdProfile(int AProfile);
// A write-once medium: what a stopped or failed write leaves of it cannot be used again.
bool IsWriteOnceProfile(int AProfile);

// What libburn has queued since the last call, "SORRY" and worse, each with the system's
// reason where it gives one: "Cannot write desired amount of 32768 bytes (No space left on
// device)". "" when it said nothing.
std::string LibburnMessages();
// Empties libburn's message queue.
void ClearLibburnMessages();

// Held around every use of libburn.
std::mutex& LibburnLock();
// Starts libburn once for the process; false with the reason.
bool StartLibburn(std::string& AError);

// One writer, grabbed for this object's life (libburn's exclusive hold), released at its end.
class TGrabbedDrive {
public:
    // The drive at AAddress; null with the reason when there is none or it cannot be had.
    // The caller holds LibburnLock().
    static std::unique_ptr<TGrabbedDrive> Grab(const std::string& AAddress, std::string& AError);
    ~TGrabbedDrive();
    TGrabbedDrive(const TGrabbedDrive&) = delete;
    TGrabbedDrive& operator=(const TGrabbedDrive&) = delete;

    burn_drive* Drive() const;
    const std::string& Address() const { return FAddress; }
    // The drive and its medium as they are now.
    TDriveInfo Info() const;
    // The tray opens when the drive is let go.
    void EjectOnRelease() { FEject = true; }

private:
    TGrabbedDrive() = default;
    struct TInfoFree {
        void operator()(burn_drive_info* AInfo) const;
    };
    std::unique_ptr<burn_drive_info, TInfoFree> FInfo;
    std::string FAddress;
    bool FEject = false;
};

// Every writer libburn finds (pseudo-drives are never found, only named), each with its
// medium. An empty list with AError empty: there is none. The caller holds LibburnLock().
std::vector<TDriveInfo> ScanDrives(std::string& AError);
// The writer to use: AAddress when given, else the only one there is; false with the reason
// ("no DVD writer found", or the writers to choose from). The caller holds LibburnLock().
bool ChooseDrive(const std::string& AAddress, std::string& AChosen, std::string& AError);
// The writer ChooseDrive picks, grabbed; null with the reason. The caller holds LibburnLock().
std::unique_ptr<TGrabbedDrive> GrabChosenDrive(const std::string& AAddress, std::string& AError);

} // namespace qm
