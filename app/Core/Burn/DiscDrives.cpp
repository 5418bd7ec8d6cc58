/*
 * Turns libburn's scan and grab calls into the program's drive and medium records, and its
 * failures into readable reasons. Grab, ScanDrives and ChooseDrive (through ScanDrives) start
 * libburn before anything else; StartLibburn runs its setup only once for the process. A medium is
 * read by ReadMedium only while its drive is grabbed: for the life of a TGrabbedDrive, or for a
 * moment during a scan. Grab empties libburn's message queue before grabbing, so a failure's
 * reason comes only from that attempt; ScanDrives empties it once the scan is done.
 */
#include "Core/Burn/DiscDrives.h"

#include <algorithm>
#include <cstring>

#include <libburn/libburn.h>

#include "Core/Disc/DiscPlan.h"
#include "Platform/Numbers.h"
#include <sys/stat.h>

namespace qm {

using namespace burn;

namespace {

// The address prefix that names a pseudo-drive; ReadPseudoFile strips it to get the file's path.
constexpr const char* PseudoPrefix = "stdio:";

// Strips spaces only, not tabs or newlines, from both ends. Text of nothing but spaces gives "",
// which makes Name fall back to the address.
std::string Trimmed(const char* AText) {
    std::string s(AText);
    const size_t first = s.find_first_not_of(' ');
    const size_t last = s.find_last_not_of(' ');
    return first == std::string::npos ? std::string() : s.substr(first, last - first + 1);
}

// rfind from position 0 tests only for the prefix at the very start, e.g. "stdio:/tmp/a.iso" but
// not "/x/stdio:".
bool IsPseudoAddress(const std::string& AAddress) {
    return AAddress.rfind(PseudoPrefix, 0) == 0;
}

// Media written over in place: no blanking, what is there is simply replaced.
bool IsOverwritableProfile(int AProfile) {
    return AProfile == 0x12 || AProfile == 0x13 || AProfile == 0x1a || AProfile == 0x2a ||
           AProfile == 0x43;
}

// Any status not listed, including a drive still changing or loading its disc, is reported as Busy
// rather than as an error.
TMediumStatus StatusOf(burn_disc_status AStatus) {
    switch (AStatus) {
    case BURN_DISC_EMPTY:
        return TMediumStatus::None;
    case BURN_DISC_BLANK:
        return TMediumStatus::Blank;
    case BURN_DISC_APPENDABLE:
        return TMediumStatus::Appendable;
    case BURN_DISC_FULL:
        return TMediumStatus::Closed;
    case BURN_DISC_UNSUITABLE:
        return TMediumStatus::Unsuitable;
    default:
        return TMediumStatus::Busy;
    }
}

// A pseudo-drive's file that holds something is not blank: it is the user's until they
// agree to write over it.
void ReadPseudoFile(const std::string& AAddress, TMedium& AMedium) {
    // Leaves the medium as libburn reported it when the path does not exist, is not a regular
    // file, or is empty. Only a regular file holding at least one byte is marked Closed with its
    // size, so it is never offered as blank.
    struct stat st {};
    // The path is everything after "stdio:", e.g. "/tmp/disc.iso" from "stdio:/tmp/disc.iso".
    const std::string path = AAddress.substr(std::strlen(PseudoPrefix));
    if (AMedium.Sequential || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        st.st_size == 0)
        return;
    AMedium.UsedBytes = st.st_size;
    AMedium.Status = TMediumStatus::Closed;
}

// Requires ADrive to be grabbed. When no disc is present it returns right after the status and
// profile, leaving the sizes, erasability and speed at their zero defaults.
TMedium ReadMedium(burn_drive* ADrive, const std::string& AAddress) {
    TMedium m;
    const int role = burn_drive_get_drive_role(ADrive);
    // Any role other than 1 counts as a pseudo-drive, and roles 3 and 5 as sequential ones, as the
    // TMedium fields say.
    m.Pseudo = role != 1;
    m.Sequential = role == 3 || role == 5;
    m.Status = StatusOf(burn_disc_get_status(ADrive));
    // libburn writes the profile's name into this buffer; Type stays empty when it reports no
    // profile.
    char name[80] = {};
    if (burn_disc_get_profile(ADrive, &m.Profile, name) > 0)
        m.Type = name;
    if (m.Status == TMediumStatus::None)
        return m;
    // A negative or zero space from libburn becomes 0 free bytes.
    const off_t space = burn_disc_available_space(ADrive, nullptr);
    m.FreeBytes = space > 0 ? static_cast<int64_t>(space) : 0;
    // A pseudo-drive always counts as erasable, since its file can be written over.
    m.Erasable = m.Pseudo || burn_disc_erasable(ADrive) || IsOverwritableProfile(m.Profile);
    // A pseudo-drive keeps a speed of 0; the expected rate for it comes from elsewhere. Negative
    // speeds from libburn are clamped to 0.
    if (!m.Pseudo)
        m.WriteBytesPerSecond =
            1000.0 * std::max(0, burn_drive_get_write_speed(ADrive)); // libburn's K is 1000
    // Runs after the status is set, so a non-empty file overrides libburn's status with Closed.
    if (m.Pseudo)
        ReadPseudoFile(AAddress, m);
    return m;
}

} // namespace

std::string TDriveInfo::Name() const {
    if (Medium.Pseudo)
        return Address;
    // Vendor and model are joined with a space and trimmed, so an empty vendor leaves no leading
    // space.
    const std::string name = Trimmed((Vendor + " " + Model).c_str());
    return name.empty() ? Address : name;
}

std::string MediumTypeName(const TMedium& AMedium) {
    switch (AMedium.Profile) {
    case 0x08:
        return "CD-ROM";
    case 0x09:
        return "CD-R";
    case 0x0a:
        return "CD-RW";
    case 0x10:
        return "DVD-ROM";
    case 0x11:
        return "DVD-R";
    case 0x12:
        return "DVD-RAM";
    case 0x13:
    case 0x14:
        return "DVD-RW";
    case 0x15:
    case 0x16:
        return "DVD-R DL";
    case 0x1a:
        return "DVD+RW";
    case 0x1b:
        return "DVD+R";
    case 0x2a:
        return "DVD+RW DL";
    case 0x2b:
        return "DVD+R DL";
    case 0x40:
        return "BD-ROM";
    case 0x41:
    case 0x42:
        return "BD-R";
    case 0x43:
        return "BD-RE";
    case 0xffff:
        return "file";
    default:
        // An unlisted profile falls back to libburn's own name for it, or "disc" when it gave
        // none.
        return AMedium.Type.empty() ? "disc" : AMedium.Type;
    }
}

// Below 1,000,000 the exact byte count is shown, singular only for exactly 1; from there on, the
// disc size text is used.
std::string MediumSizeText(int64_t ABytes) {
    return ABytes < 1000000 ? std::to_string(ABytes) + (ABytes == 1 ? " byte" : " bytes")
                            : DiscSizeText(ABytes);
}

// Statuses that leave nothing more to say return first; Blank, Appendable and Closed go on to the
// details below.
std::string MediumText(const TMedium& AMedium) {
    const std::string type = MediumTypeName(AMedium);
    switch (AMedium.Status) {
    case TMediumStatus::None:
        return "no disc";
    case TMediumStatus::Busy:
        return "the disc is being read";
    case TMediumStatus::Unsuitable:
        return type + ", cannot be written";
    default:
        break;
    }
    // A pseudo-drive is described by its file rather than by type and status. A file is described
    // as holding data only when ReadPseudoFile found bytes in it.
    if (AMedium.Pseudo) {
        if (AMedium.Sequential)
            return "a pipe or device written in one go";
        if (AMedium.UsedBytes > 0)
            return "a file holding " + MediumSizeText(AMedium.UsedBytes) +
                   " (written over only when allowed)";
        return "a new or empty file, " + MediumSizeText(AMedium.FreeBytes) + " free";
    }
    if (AMedium.Status == TMediumStatus::Blank)
        return "blank " + type + ", " + MediumSizeText(AMedium.FreeBytes) + " free";
    // Any status that reaches this line is Appendable or Closed, because None, Busy, Unsuitable
    // and Blank returned above.
    const std::string state = AMedium.Status == TMediumStatus::Appendable ? "appendable" : "closed";
    return type + ", " + state + (AMedium.Erasable ? " (can be erased)" : "");
}

bool IsWritableDvdProfile(int AProfile) {
    switch (AProfile) {
    case 0x11:
    case 0x12:
    case 0x13:
    case 0x14:
    case 0x15:
    case 0x16:
    case 0x1a:
    case 0x1b:
    case 0x2a:
    case 0x2b:
    case 0xffff:
        return true;
    default:
        return false;
    }
}

bool IsWriteOnceProfile(int AProfile) {
    return AProfile == 0x09 || AProfile == 0x11 || AProfile == 0x15 || AProfile == 0x16 ||
           AProfile == 0x1b || AProfile == 0x2b || AProfile == 0x41;
}

// Drains every queued message of severity SORRY or worse. Each line is trimmed and given the
// system's error text when there is one; a line already present in the result is skipped. Lines
// are joined with "; ".
std::string LibburnMessages() {
    std::string all;
    int code = 0, osError = 0;
    char text[BURN_MSGS_MESSAGE_LEN] = {};
    char severity[80] = {};
    while (burn_msgs_obtain(const_cast<char*>("SORRY"), &code, text, &osError, severity) > 0) {
        std::string line = Trimmed(text);
        if (osError != 0)
            line += std::string(" (") + std::strerror(osError) + ")";
        // Compares by substring, so a line contained within an earlier one is dropped as well.
        if (all.find(line) == std::string::npos)
            all += (all.empty() ? "" : "; ") + line;
    }
    return all;
}

void ClearLibburnMessages() {
    int code = 0, osError = 0;
    char text[BURN_MSGS_MESSAGE_LEN] = {};
    char severity[80] = {};
    // A severity threshold of NEVER matches no message, so this single call only empties the
    // queue.
    burn_msgs_obtain(const_cast<char*>("NEVER"), &code, text, &osError, severity);
}

// A function-local static, so the one mutex exists before its first use from any thread.
std::mutex& LibburnLock() {
    static std::mutex lock;
    return lock;
}

bool StartLibburn(std::string& AError) {
    // The lambda runs only on the first call, and its result is kept for every later one; a failed
    // start is never retried.
    static const bool started = [] {
        if (!burn_initialize())
            return false;
        // Nothing on the terminal: the program says what went wrong in its own words, with
        // libburn's reason taken from the queue.
        burn_msgs_set_severities(const_cast<char*>("SORRY"), const_cast<char*>("NEVER"),
                                 const_cast<char*>("libburn: "));
        // The program's own handlers (or none) decide what a signal does.
        burn_set_signal_handling(nullptr, nullptr, 1);
        return true;
    }();
    // The error is set again on each call, but only when the one start failed.
    if (!started)
        AError = "The burning library (libburn) could not be started.";
    return started;
}

void TGrabbedDrive::TInfoFree::operator()(burn_drive_info* AInfo) const {
    burn_drive_info_free(AInfo);
}

// The reported error and FAddress keep the address as the caller gave it; only libburn sees the
// resolved one.
std::unique_ptr<TGrabbedDrive> TGrabbedDrive::Grab(const std::string& AAddress,
                                                   std::string& AError) {
    if (!StartLibburn(AError))
        return nullptr;
    std::string address = AAddress;
    // Pseudo addresses are passed on unchanged; for any other address, a failed conversion also
    // leaves it as given.
    if (!IsPseudoAddress(address)) {
        // /dev/cdrom and other links name the drive libburn knows by its own address.
        char resolved[BURN_DRIVE_ADR_LEN] = {};
        if (burn_drive_convert_fs_adr(const_cast<char*>(address.c_str()), resolved) > 0)
            address = resolved;
    }
    ClearLibburnMessages();
    burn_drive_info* info = nullptr;
    const int grabbed = burn_drive_scan_and_grab(&info, const_cast<char*>(address.c_str()), 0);
    // 0 from libburn means no such drive, and a negative value means it could not be had. The
    // queued messages are added in brackets.
    if (grabbed <= 0) {
        const std::string reason = LibburnMessages();
        AError = "Cannot use the writer " + AAddress + ": " +
                 (grabbed == 0 ? "there is no such drive" : "it is in use or cannot be opened") +
                 (reason.empty() ? "." : " (" + reason + ").");
        // libburn may have filled info even though the grab failed; it is freed here so nothing
        // leaks.
        if (info)
            burn_drive_info_free(info);
        return nullptr;
    }
    // The private constructor forces creation through Grab. FInfo takes ownership of libburn's
    // info array, and the destructor frees it after the release.
    std::unique_ptr<TGrabbedDrive> drive(new TGrabbedDrive);
    drive->FInfo.reset(info);
    drive->FAddress = AAddress;
    return drive;
}

// Releases the drive before FInfo is destroyed, ejecting only if EjectOnRelease was called.
TGrabbedDrive::~TGrabbedDrive() {
    if (FInfo)
        burn_drive_release(FInfo->drive, FEject ? 1 : 0);
}

burn_drive* TGrabbedDrive::Drive() const {
    return FInfo->drive;
}

TDriveInfo TGrabbedDrive::Info() const {
    TDriveInfo d;
    d.Address = FAddress;
    d.Vendor = Trimmed(FInfo->vendor);
    d.Model = Trimmed(FInfo->product);
    d.Medium = ReadMedium(FInfo->drive, FAddress);
    return d;
}

std::vector<TDriveInfo> ScanDrives(std::string& AError) {
    std::vector<TDriveInfo> drives;
    if (!StartLibburn(AError))
        return drives;
    burn_drive_info* infos = nullptr;
    unsigned int count = 0;
    int scanned;
    // Repeats the scan for as long as libburn returns 0; a negative value is a failure, a positive
    // one a finished scan.
    while ((scanned = burn_drive_scan(&infos, &count)) == 0) {
    }
    if (scanned < 0) {
        AError = "Looking for DVD writers failed: " + LibburnMessages();
        return drives;
    }
    // From here on the info array is freed on every return path.
    std::unique_ptr<burn_drive_info, void (*)(burn_drive_info*)> owner(infos, burn_drive_info_free);
    for (unsigned int i = 0; i < count; ++i) {
        TDriveInfo d;
        char address[BURN_DRIVE_ADR_LEN] = {};
        burn_drive_d_get_adr(infos[i].drive, address);
        d.Address = address;
        d.Vendor = Trimmed(infos[i].vendor);
        d.Model = Trimmed(infos[i].product);
        // Each drive is grabbed only for the moment its medium is read. A drive that cannot be
        // grabbed, for example one in use by another program, is listed with the Busy status.
        if (burn_drive_grab(infos[i].drive, 0) > 0) {
            d.Medium = ReadMedium(infos[i].drive, d.Address);
            burn_drive_release(infos[i].drive, 0);
        } else {
            d.Medium.Status = TMediumStatus::Busy;
        }
        drives.push_back(std::move(d));
    }
    ClearLibburnMessages();
    return drives;
}

// An address given by the caller is accepted unchecked, so a pseudo-drive can be used without
// being scanned. Otherwise exactly one scanned writer must exist.
bool ChooseDrive(const std::string& AAddress, std::string& AChosen, std::string& AError) {
    if (!AAddress.empty()) {
        AChosen = AAddress;
        return true;
    }
    const std::vector<TDriveInfo> drives = ScanDrives(AError);
    // A scan failure is recognised by AError holding text, so AError must be empty when this is
    // called.
    if (!AError.empty())
        return false;
    if (drives.empty()) {
        AError = "No DVD writer found.";
        return false;
    }
    // With several writers, AError lists each one's address and name on its own line.
    if (drives.size() > 1) {
        AError = "There are several DVD writers; say which one to use:";
        for (const auto& d : drives)
            AError += "\n  " + d.Address + "  " + d.Name();
        return false;
    }
    AChosen = drives.front().Address;
    return true;
}

// Requires LibburnLock() to be held across both the choice and the grab.
std::unique_ptr<TGrabbedDrive> GrabChosenDrive(const std::string& AAddress, std::string& AError) {
    std::string address;
    if (!ChooseDrive(AAddress, address, AError))
        return nullptr;
    return TGrabbedDrive::Grab(address, AError);
}

} // namespace qm
