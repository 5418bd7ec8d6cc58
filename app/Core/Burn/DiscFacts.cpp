/*
 * Reads a DVD-Video disc's management and title-set information through libdvdread into plain
 * records, then answers where a sector falls. ReadDiscFacts opens the disc, records where each
 * title set's first video file starts, and reads every title's first program chain into cells with
 * start times. PlaceOfSector and SectorText then use those records alone, without the disc.
 */
#include "Core/Burn/DiscFacts.h"

#include <memory>

#include "Platform/Numbers.h"
#include <dvdnav/dvdnav.h>
#include <dvdread/dvd_reader.h>
#include <dvdread/dvd_udf.h>
#include <dvdread/ifo_read.h>

namespace qm {

namespace {

// A title set's video is split into files of at most 1 GiB.
constexpr int64_t VobFileSectors = 524288;

using TDvdPtr = std::unique_ptr<dvd_reader_t, void (*)(dvd_reader_t*)>;
using TIfoPtr = std::unique_ptr<ifo_handle_t, void (*)(ifo_handle_t*)>;

// Two decimal digits packed one per nibble, e.g. 0x42 gives 42.
int Bcd(uint8_t AValue) {
    return (AValue >> 4) * 10 + (AValue & 0x0f);
}

// The top two bits of frame_u choose 30000/1001 frames a second when both are set, else 25; the
// low six bits are the frame count. For example 01:02:03 with frame_u 0xd5 gives 3723000 +
// 15*1000/29.97 = 3723500 ms.
int64_t TimeMs(const dvd_time_t& ATime) {
    const double rate = (ATime.frame_u & 0xc0) == 0xc0 ? 30000.0 / 1001 : 25;
    return (Bcd(ATime.hour) * 3600 + Bcd(ATime.minute) * 60 + Bcd(ATime.second)) * 1000LL +
           static_cast<int64_t>(Bcd(ATime.frame_u & 0x3f) * 1000 / rate);
}

// The two bytes are the two letters, high byte first (0x656e gives "en"); 0 and 0xffff give "und".
std::string Language(uint16_t ACode) {
    if (ACode == 0 || ACode == 0xffff)
        return "und";
    return {static_cast<char>(ACode >> 8), static_cast<char>(ACode & 0xff)};
}

// channels holds one less than the count, so 5 gives "6 channels". The format index is masked to
// 0..7, so it always falls inside the table.
std::string SoundText(const audio_attr_t& AAudio) {
    static const char* const Formats[] = {"AC-3", "?", "MPEG-1", "MPEG-2", "PCM", "?", "DTS", "?"};
    const int channels = AAudio.channels + 1;
    return Language(AAudio.lang_code) + " " + Formats[AAudio.audio_format & 7] + " " +
           std::to_string(channels) + (channels == 1 ? " channel" : " channels");
}

// The streams a title set declares, as every title of it carries them.
void ReadStreams(const vtsi_mat_t& AMat, TTitleFacts& ATitle) {
    // Capped at 8 audio and 32 subtitle entries whatever the declared count says.
    for (int i = 0; i < AMat.nr_of_vts_audio_streams && i < 8; ++i)
        ATitle.Sound.push_back(SoundText(AMat.vts_audio_attr[i]));
    for (int i = 0; i < AMat.nr_of_vts_subp_streams && i < 32; ++i)
        ATitle.Subtitles.push_back(Language(AMat.vts_subp_attr[i].lang_code));
}

// Fails on missing tables, or on a title number or program chain number out of range. Only the
// chain of the title's first part is read, and its cells give the title's sectors and times.
bool ReadTitle(ifo_handle_t& ASet, int AVtsTitle, TTitleFacts& ATitle) {
    if (!ASet.vts_ptt_srpt || !ASet.vts_pgcit || AVtsTitle < 1 ||
        AVtsTitle > ASet.vts_ptt_srpt->nr_of_srpts)
        return false;
    const ttu_t& ptts = ASet.vts_ptt_srpt->title[AVtsTitle - 1];
    if (ptts.nr_of_ptts == 0)
        return false;
    const int pgcn = ptts.ptt[0].pgcn;
    if (pgcn < 1 || pgcn > ASet.vts_pgcit->nr_of_pgci_srp)
        return false;
    const pgc_t* pgc = ASet.vts_pgcit->pgci_srp[pgcn - 1].pgc;
    if (!pgc)
        return false;
    ATitle.LengthMs = TimeMs(pgc->playback_time);
    int64_t start = 0;
    // Start times add up cell by cell: cells of 10 s and 20 s start at 0 and 10000 ms.
    for (int c = 0; c < pgc->nr_of_cells && pgc->cell_playback; ++c) {
        const cell_playback_t& cell = pgc->cell_playback[c];
        const int64_t length = TimeMs(cell.playback_time);
        ATitle.Cells.push_back({cell.first_sector, cell.last_sector, start, length});
        start += length;
    }
    if (ASet.vtsi_mat)
        ReadStreams(*ASet.vtsi_mat, ATitle);
    return true;
}

// The disc sector of each title set's video; -1 for a folder, whose files have none.
void ReadVideoStarts(dvd_reader_t* ADvd, int ASets, TDiscFacts& AFacts) {
    // Sized to the set count plus 1 so that each set's number indexes it directly; index 0 stays
    // -1.
    AFacts.VideoStart.assign(static_cast<size_t>(ASets) + 1, -1);
    for (int s = 1; s <= ASets; ++s) {
        uint32_t size = 0;
        const std::string name = FormatC("/VIDEO_TS/VTS_%02d_1.VOB", s);
        const uint32_t sector = UDFFindFile(ADvd, name.c_str(), &size);
        // A sector of 0 is taken to mean the file was not found through the disc's UDF file
        // system, so that set's entry stays -1.
        if (sector > 0)
            AFacts.VideoStart[static_cast<size_t>(s)] = sector;
    }
}

// These callbacks discard every line, whatever its level.
void DropDvdReadLine(void*, dvd_logger_level_t, const char*, va_list) {}
void DropDvdNavLine(void*, dvdnav_logger_level_t, const char*, va_list) {}

} // namespace

// The logger is static so the returned pointer stays valid for as long as libdvdread keeps it; it
// is returned as const void* and cast back to dvd_logger_cb by the caller.
const void* QuietDvdReadLogger() {
    static const dvd_logger_cb logger{DropDvdReadLine};
    return &logger;
}

const void* QuietDvdNavLogger() {
    static const dvdnav_logger_cb logger{DropDvdNavLine};
    return &logger;
}

// Cells are inclusive, so sectors 100..199 count 100. A cell that several titles share is counted
// once for each of them.
int64_t TDiscFacts::TitleSectors() const {
    int64_t sectors = 0;
    for (const auto& t : Titles)
        for (const auto& c : t.Cells)
            sectors += static_cast<int64_t>(c.LastSector) - c.FirstSector + 1;
    return sectors;
}

// 6 is the length of "stdio:".
std::string DiscPathOf(const std::string& ADisc) {
    return ADisc.rfind("stdio:", 0) == 0 ? ADisc.substr(6) : ADisc;
}

// AFacts is emptied first; after a failure it keeps whatever was read up to that point. Title-set
// IFOs that fail to open stay null and fail the read only when a title uses them.
bool ReadDiscFacts(const std::string& ADisc, TDiscFacts& AFacts, std::string& AError) {
    AFacts = {};
    TDvdPtr dvd(DVDOpen2(nullptr, static_cast<const dvd_logger_cb*>(QuietDvdReadLogger()),
                         DiscPathOf(ADisc).c_str()),
                DVDClose);
    if (!dvd) {
        AError =
            ADisc + " cannot be read as a DVD-Video disc (libdvdread finds no VIDEO_TS on it).";
        return false;
    }
    TIfoPtr vmg(ifoOpen(dvd.get(), 0), ifoClose);
    if (!vmg || !vmg->tt_srpt || !vmg->vmgi_mat) {
        AError = ADisc + " is not a readable DVD-Video disc: its VIDEO_TS.IFO (and the backup) is "
                         "damaged or missing.";
        return false;
    }
    const int sets = vmg->vmgi_mat->vmg_nr_of_title_sets;
    ReadVideoStarts(dvd.get(), sets, AFacts);
    std::vector<TIfoPtr> setIfos;
    for (int s = 1; s <= sets; ++s)
        setIfos.emplace_back(ifoOpen(dvd.get(), s), ifoClose);
    // info.vts_ttn is the title's number within its set, which is what ReadTitle looks up in that
    // set's tables.
    for (int t = 0; t < vmg->tt_srpt->nr_of_srpts; ++t) {
        const title_info_t& info = vmg->tt_srpt->title[t];
        TTitleFacts title;
        title.Number = t + 1;
        title.TitleSet = info.title_set_nr;
        title.Chapters = info.nr_of_ptts;
        // A title set number of 0 or above the count gives no set, which fails the read just like
        // a damaged IFO.
        ifo_handle_t* set = info.title_set_nr >= 1 && info.title_set_nr <= sets
                                ? setIfos[size_t(info.title_set_nr - 1)].get()
                                : nullptr;
        if (!set || !ReadTitle(*set, info.vts_ttn, title)) {
            AError = FormatC(
                "Title %d of %s cannot be read: the information of its title set (VTS_%02d_0.IFO) "
                "is damaged or missing.",
                t + 1, ADisc.c_str(), int(info.title_set_nr));
            return false;
        }
        AFacts.Titles.push_back(std::move(title));
    }
    return true;
}

// Negative times show as 0:00:00. The fraction is tenths, truncated: 3723456 ms gives "1:02:03.4".
std::string PlayTimeText(int64_t AMs, bool AFraction) {
    if (AMs < 0)
        AMs = 0;
    const int64_t s = AMs / 1000;
    std::string text = FormatC("%lld:%02lld:%02lld", (long long)(s / 3600),
                               (long long)(s / 60 % 60), (long long)(s % 60));
    if (AFraction)
        text += FormatC(".%lld", (long long)(AMs % 1000 / 100));
    return text;
}

// For a disc sector, the title set's video start is subtracted first, and titles of sets without a
// known start are skipped. Otherwise only titles of ATitleSet are searched. The first title and
// cell holding the sector win.
TSectorPlace PlaceOfSector(const TDiscFacts& AFacts, int64_t ASector, bool ADiscSector,
                           int ATitleSet) {
    for (const auto& t : AFacts.Titles) {
        int64_t sector = ASector;
        if (ADiscSector) {
            const size_t set = static_cast<size_t>(t.TitleSet);
            if (set >= AFacts.VideoStart.size() || AFacts.VideoStart[set] < 0)
                continue;
            sector -= AFacts.VideoStart[set];
        } else if (t.TitleSet != ATitleSet) {
            continue;
        }
        for (const auto& c : t.Cells) {
            if (sector < c.FirstSector || sector > c.LastSector)
                continue;
            // The time is taken as proportional to the sector's place in the cell: sector 150 of
            // cell 100..199 lasting 10000 ms from 5000 gives 10000 ms.
            const double share =
                double(sector - c.FirstSector) / double(c.LastSector - c.FirstSector + 1);
            return {t.Number, c.StartMs + static_cast<int64_t>(share * double(c.LengthMs))};
        }
    }
    // No cell holds the sector: title 0, time -1.
    return {};
}

// Without a disc start, the sector is split into 1 GiB VOB files: set sector 600000 gives "sector
// 75712 of VTS_nn_2.VOB".
std::string SectorText(const TDiscFacts& AFacts, int ATitleSet, int64_t ASetSector) {
    const size_t set = static_cast<size_t>(ATitleSet);
    if (set < AFacts.VideoStart.size() && AFacts.VideoStart[set] >= 0)
        return "sector " + std::to_string(AFacts.VideoStart[set] + ASetSector) + " of the disc";
    return FormatC("sector %lld of VTS_%02d_%lld.VOB", (long long)(ASetSector % VobFileSectors),
                   ATitleSet, (long long)(ASetSector / VobFileSectors + 1));
}

} // namespace qm
