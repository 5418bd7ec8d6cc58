// The menus of the walk: from the disc's start to its first menu, every button of every menu
// reached, each followed through the titles it plays back to a menu.
#include <deque>
#include <map>

#include "Core/Burn/DiscWalk.h"
#include "Platform/Numbers.h"
#include <dvdnav/dvdnav.h>

namespace qm {

namespace {

// Blocks a follow may read before it is taken for a loop: the titles are skipped to their
// ends, so only menus' stills and the last pieces of titles are read.
constexpr int FollowBlockLimit = 200000;
// Menus the walk visits at most (a disc holds far fewer).
constexpr size_t MenuLimit = 200;

// A menu is known by its domain, the part number and the program chain number; the title number
// read here is not used in the key.
std::string MenuKey(dvdnav_t* ANav) {
    int32_t title = 0, pgcn = 0, pgn = 0, part = 0;
    dvdnav_current_title_program(ANav, &title, &pgcn, &pgn);
    dvdnav_current_title_info(ANav, &title, &part);
    return FormatC("%s/%d/%d", dvdnav_is_domain_vmgm(ANav) ? "vmgm" : "vtsm", int(part), int(pgcn));
}

// "title 3", "titles 1 and 2", "titles 1, 2 and 3".
std::string TitlesText(const std::vector<int>& ATitles) {
    std::string text;
    for (size_t i = 0; i < ATitles.size(); ++i)
        text += (i == 0                    ? ""
                 : i + 1 == ATitles.size() ? " and "
                                           : ", ") +
                std::to_string(ATitles[i]);
    return (ATitles.size() == 1 ? "title " : "titles ") + text;
}

} // namespace

// Plays from where ANav stands until a menu with buttons, a stop, an error or the block limit.
// Titles entered along the way are recorded in order, with consecutive cells of one title counted
// once. A stop requested through FStopped returns the outcome as it stands.
TDiscWalk::TOutcome TDiscWalk::Follow(dvdnav_s* ANav) {
    TOutcome o;
    uint8_t block[DVD_VIDEO_LB_LEN];
    int current = 0;
    for (int n = 0; n < FollowBlockLimit; ++n) {
        if (FStopped)
            return o;
        int32_t event = 0, length = 0, title = 0, part = 0;
        if (dvdnav_get_next_block(ANav, block, &event, &length) != DVDNAV_STATUS_OK) {
            o.Error = dvdnav_err_to_string(ANav);
            return o;
        }
        switch (event) {
        case DVDNAV_CELL_CHANGE:
            dvdnav_current_title_info(ANav, &title, &part);
            if (title > 0 && title != current) {
                o.Titles.push_back(title);
                // Straight to the title's end, where its command says where the player goes.
                uint32_t pos = 0, len = 0;
                // The seek goes to the title's last sector, so only its end is read before the
                // next command takes effect.
                if (dvdnav_get_position(ANav, &pos, &len) == DVDNAV_STATUS_OK && len > 1)
                    dvdnav_sector_search(ANav, len - 1, SEEK_SET);
            }
            current = title;
            break;
        case DVDNAV_NAV_PACKET: {
            dvdnav_current_title_info(ANav, &title, &part);
            const pci_t* pci = dvdnav_get_current_nav_pci(ANav);
            // Only a nav packet outside any title (title 0) that offers buttons counts as reaching
            // a menu.
            if (title == 0 && pci && pci->hli.hl_gi.btn_ns > 0) {
                o.Menu = MenuKey(ANav);
                o.Buttons = pci->hli.hl_gi.btn_ns;
                return o;
            }
            break;
        }
        case DVDNAV_STILL_FRAME:
            dvdnav_still_skip(ANav);
            break;
        case DVDNAV_WAIT:
            dvdnav_wait_skip(ANav);
            break;
        case DVDNAV_STOP:
            o.Stopped = true;
            return o;
        default:
            break;
        }
    }
    o.Error = "the disc plays on and on without coming to a menu or its end (a loop)";
    return o;
}

// Each replay starts from a freshly opened navigator, presses the buttons of APath in order and
// follows after each one. AOutcome is what the last press led to. The replay gives up when an
// earlier press led to no menu or the walk was stopped.
bool TDiscWalk::Replay(TNav& ANav, const std::vector<int>& APath, TOutcome& AOutcome,
                       TDiscFault& AFault) {
    ANav.reset();
    if (!Open(ANav, AFault))
        return false;
    AOutcome = Follow(ANav.get());
    for (const int button : APath) {
        if (AOutcome.Menu.empty() || FStopped)
            return false;
        pci_t* pci = dvdnav_get_current_nav_pci(ANav.get());
        if (dvdnav_button_select_and_activate(ANav.get(), pci, button) != DVDNAV_STATUS_OK) {
            AFault.What = FormatC("button %d cannot be pressed: %s", button,
                                  dvdnav_err_to_string(ANav.get()));
            return false;
        }
        AOutcome = Follow(ANav.get());
    }
    return !FStopped;
}

// Passes only when ATitles is exactly 1, 2, ... up to the disc's title count; any missing,
// repeated or out-of-order title fails.
bool TDiscWalk::CheckSequence(const std::vector<int>& ATitles, const std::string& AWhat,
                              TDiscFault& AFault) const {
    const size_t count = FFacts.Titles.size();
    bool all = ATitles.size() == count;
    for (size_t i = 0; all && i < count; ++i)
        all = ATitles[i] == static_cast<int>(i) + 1;
    if (all)
        return true;
    AFault.What = AWhat + " plays " + TitlesText(ATitles) + " of the disc's " +
                  std::to_string(count) + " titles: not every title in order";
    return false;
}

bool TDiscWalk::PressButtons(TDiscFault& AFault, std::vector<std::string>& ANotes) {
    TNav nav;
    TOutcome start;
    if (!Replay(nav, {}, start, AFault))
        return false;
    if (!start.Error.empty()) {
        AFault.What = "from its start: " + start.Error;
        return false;
    }
    if (start.Menu.empty()) {
        // No menu: the disc's start is what plays the titles.
        if (!CheckSequence(start.Titles, "Without a menu, the disc from its start", AFault))
            return false;
        ANotes.push_back("Without a menu; from its start the disc plays every title in a row.");
        return true;
    }
    // Page numbers are given in the order the menus are found; the first menu is page 1.
    std::map<std::string, int> pages{{start.Menu, 1}};
    struct TMenu {
        std::vector<int> Path; // the buttons that lead to it from the disc's start
        int Buttons = 0;
        int Page = 0;
    };
    std::deque<TMenu> queue{{{}, start.Buttons, 1}};
    int playAll = 0;
    // A breadth-first walk: each menu's buttons are pressed through a replay from the disc's
    // start, so no navigator state carries over between presses.
    while (!queue.empty() && pages.size() <= MenuLimit) {
        const auto [path, buttons, page] = queue.front();
        queue.pop_front();
        for (int button = 1; button <= buttons; ++button) {
            std::vector<int> pressed = path;
            pressed.push_back(button);
            TOutcome o;
            if (!Replay(nav, pressed, o, AFault))
                return false;
            const std::string which = FormatC("Button %d of menu %d", button, page);
            if (!o.Error.empty()) {
                AFault.What = which + ": " + o.Error;
                return false;
            }
            if (o.Menu.empty()) {
                AFault.What =
                    which +
                    (o.Titles.empty()
                         ? " leads nowhere: the disc stops"
                         : " plays " + TitlesText(o.Titles) +
                               ", and then the disc stops instead of coming back to a menu");
                return false;
            }
            if (o.Titles.size() > 1) {
                if (!CheckSequence(o.Titles, which, AFault))
                    return false;
                // Only the first button that plays several titles is kept, packed as button + 1000
                // × page: button 3 of page 2 is 2003, unpacked by % 1000 and / 1000 below.
                playAll = playAll ? playAll : button + 1000 * page;
            }
            // Only a button that leads straight to a menu not yet seen queues that menu. size() is
            // read before the insertion, so the new page is numbered one past the current count,
            // and after the insertion pages.size() is that same number.
            if (o.Titles.empty() && pages.emplace(o.Menu, int(pages.size()) + 1).second)
                queue.push_back({pressed, o.Buttons, int(pages.size())});
        }
    }
    ANotes.push_back(
        FormatC("%zu menu page(s); every button leads to its title and back.", pages.size()));
    if (playAll)
        ANotes.push_back(FormatC("Button %d of menu %d plays every title in a row.", playAll % 1000,
                                 playAll / 1000));
    return true;
}

} // namespace qm
