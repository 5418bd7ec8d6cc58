/*
 * Drives libdvdnav as a player would and turns the first thing that goes wrong into a TDiscFault.
 * Each check opens its own handle through Open, which owns it as a TNav. PlayTitle reads a title
 * block by block, checks that each block is an MPEG-2 pack, and compares the count of blocks with
 * the title's cells. ReachChapters jumps to each chapter and waits for a nav packet that reports
 * it. FStopped is polled between blocks so that Stop from another thread ends a check, and
 * FSectorsRead feeds OnProgress.
 */
#include "Core/Burn/DiscWalk.h"

#include "Platform/Numbers.h"
#include <dvdnav/dvdnav.h>

namespace qm {

namespace {

// Every sector of a title's video is an MPEG-2 pack: it starts with the pack start code.
bool IsPack(const uint8_t* ABlock) {
    return ABlock[0] == 0 && ABlock[1] == 0 && ABlock[2] == 1 && ABlock[3] == 0xba;
}

int64_t NavTimeMs(dvdnav_t* ANav) {
    // libdvdnav gives the time in 90 kHz ticks, so dividing by 90 yields milliseconds.
    return dvdnav_get_current_time(ANav) / 90;
}

// Blocks a chapter's start may take to show (the nav pack and the cell change).
constexpr int ChapterBlockLimit = 4096;

} // namespace

// Each known part is joined with a comma, and What follows a colon. With no title, sector or time,
// only What is returned.
std::string TDiscFault::Text() const {
    std::string text;
    if (Title > 0)
        text = "title " + std::to_string(Title);
    if (!Sector.empty())
        text += (text.empty() ? "" : ", ") + Sector;
    if (TimeMs >= 0)
        text += (text.empty() ? "" : ", ") + std::string("at ") + PlayTimeText(TimeMs, true);
    return text.empty() ? What : text + ": " + What;
}

void TDiscWalk::TNavClose::operator()(dvdnav_s* ANav) const {
    dvdnav_close(ANav);
}

TDiscWalk::TDiscWalk(std::string ADisc, const TDiscFacts& AFacts)
    : FDisc(std::move(ADisc)), FFacts(AFacts) {}

TDiscWalk::~TDiscWalk() = default;

bool TDiscWalk::Open(TNav& ANav, TDiscFault& AFault) {
    dvdnav_t* nav = nullptr;
    // A failed open may still return a handle, which supplies the error text and is then closed.
    if (dvdnav_open2(&nav, nullptr, static_cast<const dvdnav_logger_cb*>(QuietDvdNavLogger()),
                     DiscPathOf(FDisc).c_str()) != DVDNAV_STATUS_OK) {
        AFault.What = "libdvdnav cannot open the disc" +
                      std::string(nav ? ": " + std::string(dvdnav_err_to_string(nav)) : "");
        if (nav)
            dvdnav_close(nav);
        return false;
    }
    ANav.reset(nav);
    dvdnav_set_readahead_flag(nav, 0);
    // Positions within the whole program chain: a title's end is its chain's end.
    dvdnav_set_PGC_positioning_flag(nav, 1);
    return true;
}

void TDiscWalk::Progress() {
    const int64_t total = FFacts.TitleSectors();
    // Fires only on every 2048th sector. The share is capped at 1 because a title may read up to
    // 64 blocks more than its cells count.
    if (OnProgress && total > 0 && FSectorsRead % 2048 == 0)
        OnProgress(std::min(1.0, double(FSectorsRead) / double(total)));
}

bool TDiscWalk::PlayTitle(dvdnav_s* ANav, const TTitleFacts& ATitle, TDiscFault& AFault) {
    AFault.Title = ATitle.Number;
    if (dvdnav_title_play(ANav, ATitle.Number) != DVDNAV_STATUS_OK) {
        AFault.What = std::string("a player cannot start it: ") + dvdnav_err_to_string(ANav);
        return false;
    }
    uint8_t block[DVD_VIDEO_LB_LEN];
    int64_t navSector = -1, sinceNav = 0, lastMs = 0, read = 0;
    int64_t expected = 0;
    // Cell ranges include both ends, so a cell from sector 100 to 199 adds 100.
    for (const auto& c : ATitle.Cells)
        expected += static_cast<int64_t>(c.LastSector) - c.FirstSector + 1;
    // The sector being read: a fault is named by it and the time it plays at.
    auto at = [&] {
        const int64_t sector = navSector + sinceNav;
        // Before the first nav packet navSector is -1, so no sector is named. The time comes from
        // the sector's place when that place is in this title, and otherwise from the last nav
        // packet.
        AFault.Sector = navSector >= 0 ? SectorText(FFacts, ATitle.TitleSet, sector) : "";
        const TSectorPlace place = PlaceOfSector(FFacts, sector, false, ATitle.TitleSet);
        AFault.TimeMs = place.Title == ATitle.Number ? place.TimeMs : lastMs;
    };
    for (;;) {
        if (FStopped)
            return false;
        int32_t event = 0, length = 0;
        if (dvdnav_get_next_block(ANav, block, &event, &length) != DVDNAV_STATUS_OK) {
            at();
            AFault.What =
                std::string("the sector is damaged: a player cannot read on (libdvdnav: ") +
                dvdnav_err_to_string(ANav) + ")";
            return false;
        }
        int32_t title = 0, part = 0;
        if (event == DVDNAV_BLOCK_OK || event == DVDNAV_NAV_PACKET) {
            if (event == DVDNAV_NAV_PACKET) {
                dvdnav_current_title_info(ANav, &title, &part);
                // A nav packet from another title ends this one, and that packet is not counted.
                if (title != ATitle.Number)
                    break;
                if (const dsi_t* dsi = dvdnav_get_current_nav_dsi(ANav))
                    navSector = dsi->dsi_gi.nv_pck_lbn;
                sinceNav = 0;
                lastMs = NavTimeMs(ANav);
            }
            // Every block is checked, nav packets included, and each must begin with a pack
            // header.
            if (!IsPack(block)) {
                at();
                AFault.What = "the sector is damaged: it is not part of the title's video stream";
                return false;
            }
            ++sinceNav;
            ++read;
            ++FSectorsRead;
            Progress();
            // Up to 64 blocks beyond the cells' total are allowed before the title is judged to
            // loop.
            if (read > expected + 64) {
                AFault.TimeMs = lastMs;
                AFault.What = "the title plays on past its own length (its cells loop)";
                return false;
            }
        } else if (event == DVDNAV_CELL_CHANGE) {
            dvdnav_current_title_info(ANav, &title, &part);
            if (title != ATitle.Number)
                break;
        } else if (event == DVDNAV_STILL_FRAME) {
            dvdnav_still_skip(ANav);
        } else if (event == DVDNAV_WAIT) {
            dvdnav_wait_skip(ANav);
        } else if (event == DVDNAV_STOP) {
            break;
        }
    }
    // A stop event or a change to another title's cell also leads here, so a title cut short is
    // caught.
    if (read < expected) {
        AFault.TimeMs = lastMs;
        AFault.What = FormatC(
            "the title ends early: a player reads %lld of its %lld sectors and stops at %s of %s",
            (long long)read, (long long)expected, PlayTimeText(lastMs).c_str(),
            PlayTimeText(ATitle.LengthMs).c_str());
        return false;
    }
    return true;
}

bool TDiscWalk::PlayTitles(TDiscFault& AFault) {
    TNav nav;
    if (!Open(nav, AFault))
        return false;
    // One handle plays all titles in turn. The count restarts so that progress covers the titles
    // once.
    FSectorsRead = 0;
    for (const auto& title : FFacts.Titles) {
        AFault = {};
        if (!PlayTitle(nav.get(), title, AFault))
            return false;
    }
    AFault = {};
    return true;
}

bool TDiscWalk::ReachChapters(TDiscFault& AFault) {
    TNav nav;
    if (!Open(nav, AFault))
        return false;
    uint8_t block[DVD_VIDEO_LB_LEN];
    for (const auto& t : FFacts.Titles) {
        for (int chapter = 1; chapter <= t.Chapters; ++chapter) {
            // Each chapter starts from a fresh fault that names only the title, with the time
            // unknown.
            AFault = {t.Number, {}, -1, {}};
            if (dvdnav_part_play(nav.get(), t.Number, chapter) != DVDNAV_STATUS_OK) {
                AFault.What = FormatC("chapter %d cannot be started: %s", chapter,
                                      dvdnav_err_to_string(nav.get()));
                return false;
            }
            bool reached = false;
            // Up to ChapterBlockLimit blocks are read after the jump. The chapter counts as
            // reached only when a nav packet reports this exact title and part, and a read error
            // or stop event ends the wait without it.
            for (int n = 0; n < ChapterBlockLimit && !reached && !FStopped; ++n) {
                int32_t event = 0, length = 0, title = 0, part = 0;
                if (dvdnav_get_next_block(nav.get(), block, &event, &length) != DVDNAV_STATUS_OK)
                    break;
                if (event == DVDNAV_STILL_FRAME)
                    dvdnav_still_skip(nav.get());
                else if (event == DVDNAV_WAIT)
                    dvdnav_wait_skip(nav.get());
                else if (event == DVDNAV_STOP)
                    break;
                else if (event == DVDNAV_NAV_PACKET)
                    reached =
                        dvdnav_current_title_info(nav.get(), &title, &part) == DVDNAV_STATUS_OK &&
                        title == t.Number && part == chapter;
            }
            // Checked before the verdict, so a stop is not reported as an unreachable chapter.
            if (FStopped)
                return false;
            if (!reached) {
                AFault.What = FormatC("chapter %d of %d cannot be reached: a player that jumps to "
                                      "it does not get there",
                                      chapter, t.Chapters);
                return false;
            }
        }
    }
    AFault = {};
    return true;
}

} // namespace qm
