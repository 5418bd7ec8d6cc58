// What a DVD-Video disc declares, read with libdvdread from a folder, an image or a drive:
// its titles with their length, chapters, sound and subtitle streams, and where each title's
// video lies on the disc, so that a sector can be named by the title (and the time) it
// belongs to.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qm {

struct TTitleFacts {
    int Number = 0;   // from 1
    int TitleSet = 0; // VTS_nn
    int64_t LengthMs = 0;
    int Chapters = 0;
    std::vector<std::string> Sound;     // "en AC-3 6 channels"
    std::vector<std::string> Subtitles; // "de", "und"
    // The title's cells: sectors within its title set's video (VTS_nn_1.VOB on), and when
    // each starts in the title.
    struct TCell {
        uint32_t FirstSector = 0;
        uint32_t LastSector = 0;
        int64_t StartMs = 0;
        int64_t LengthMs = 0;
    };
    std::vector<TCell> Cells;
};

struct TDiscFacts {
    std::vector<TTitleFacts> Titles;
    // By title set (index 0 unused): the disc sector where its video starts; -1 where the
    // disc has no sectors of its own (a folder).
    std::vector<int64_t> VideoStart;
    int64_t TitleSectors() const; // every title's cells together
};

// Loggers for libdvdread's and libdvdnav's open calls that keep their chatter off the
// terminal: what goes wrong is said in the program's own words.
const void* QuietDvdReadLogger();
const void* QuietDvdNavLogger();
// The path libdvdread and libdvdnav open for ADisc: a "stdio:" pseudo-drive's file, else ADisc.
std::string DiscPathOf(const std::string& ADisc);
// False with the reason when ADisc cannot be read as a DVD-Video disc.
bool ReadDiscFacts(const std::string& ADisc, TDiscFacts& AFacts, std::string& AError);
// "0:01:05", "1:02:03.5" with AFraction.
std::string PlayTimeText(int64_t AMs, bool AFraction = false);

// Where a sector lies: the title (0 none) and the time into it.
struct TSectorPlace {
    int Title = 0;
    int64_t TimeMs = -1;
};
// ASector a disc sector (ADiscSector) or one within title set ATitleSet's video.
TSectorPlace PlaceOfSector(const TDiscFacts& AFacts, int64_t ASector, bool ADiscSector,
                           int ATitleSet = 0);
// "sector 1234 of the disc" or, where the disc has no sectors of its own, "sector 12 of
// VTS_01_1.VOB".
std::string SectorText(const TDiscFacts& AFacts, int ATitleSet, int64_t ASetSector);

} // namespace qm
