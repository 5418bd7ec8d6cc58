// A disc walked as a DVD player walks it, with libdvdnav: every title played to its end
// (each of its sectors read and found to be a video pack), every chapter reached, every
// menu button pressed and followed to its title and back, and the titles played in a row
// where a button (or, without a menu, the disc's start) plays more than one.
//
// Runs on any one thread; Stop may be called from another.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Core/Burn/DiscFacts.h"

struct dvdnav_s;

namespace qm {

struct TDiscFault {
    int Title = 0;       // 0: not within a title
    std::string Sector;  // "sector 1234 of the disc"; "" when not about one
    int64_t TimeMs = -1; // into the title; -1 when not known
    std::string What;
    // "title 2, sector 1234 of the disc, at 0:00:03: the sector is not part of a video stream"
    std::string Text() const;
};

class TDiscWalk {
public:
    // ADisc: a folder holding VIDEO_TS, an image, a drive or a "stdio:" pseudo-drive.
    TDiscWalk(std::string ADisc, const TDiscFacts& AFacts);
    ~TDiscWalk();
    TDiscWalk(const TDiscWalk&) = delete;
    TDiscWalk& operator=(const TDiscWalk&) = delete;

    // Each check: false with the first fault found (or when stopped).
    bool PlayTitles(TDiscFault& AFault);
    bool ReachChapters(TDiscFault& AFault);
    // The menus from the disc's start, each of their buttons; ANotes says what plays all.
    bool PressButtons(TDiscFault& AFault, std::vector<std::string>& ANotes);

    // Any thread: the walk ends at its next block.
    void Stop() { FStopped = true; }
    bool Stopped() const { return FStopped; }
    // 0..1 of the titles' sectors read, from the walking thread.
    std::function<void(double AShare)> OnProgress;

private:
    struct TNavClose {
        void operator()(dvdnav_s* ANav) const;
    };
    using TNav = std::unique_ptr<dvdnav_s, TNavClose>;
    // Where following the disc from a state ended.
    struct TOutcome {
        std::vector<int> Titles; // in the order they started
        std::string Menu;        // the menu it came to ("" when it stopped)
        int Buttons = 0;         // that menu's buttons
        bool Stopped = false;    // the disc stopped
        std::string Error;       // libdvdnav failed, or the disc went on past the limit
    };

    bool Open(TNav& ANav, TDiscFault& AFault);
    bool PlayTitle(dvdnav_s* ANav, const TTitleFacts& ATitle, TDiscFault& AFault);
    // Plays on from where ANav is, each title skipped to its end, until a menu with buttons
    // shows or the disc stops.
    TOutcome Follow(dvdnav_s* ANav);
    // From the disc's start, pressing APath's buttons in turn.
    bool Replay(TNav& ANav, const std::vector<int>& APath, TOutcome& AOutcome, TDiscFault& AFault);
    // A fault when a sequence of titles is not every title in order.
    bool CheckSequence(const std::vector<int>& ATitles, const std::string& AWhat,
                       TDiscFault& AFault) const;
    void Progress();

    std::string FDisc;
    const TDiscFacts& FFacts;
    std::atomic<bool> FStopped{false};
    int64_t FSectorsRead = 0;
};

} // namespace qm
