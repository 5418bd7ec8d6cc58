// The disc's ways between its titles in the authoring description. The title menu: its
// pages become the menus of the disc's manager, a player starts on the first page, every
// button gets its commands, and each title's end leads back to the menu — or, while
// "Play all" runs, on to the next title. Without a menu the titles play in a row. A title
// cannot jump to a title of another title set, so it goes there through a menu of the
// disc's manager that holds only commands.
#pragma once

#include <string>
#include <vector>

class QDomDocument;

namespace qm {

struct TMenuLayout;

// General register 1 is set while "Play all" plays.
inline constexpr const char* PlayAllRegister = "g1";
// General register 2 names the title that a title of another title set goes on to.
inline constexpr const char* NextTitleRegister = "g2";

// The commands of button AButton (from 1) of page APage.
std::string MenuButtonCommands(const TMenuLayout& ALayout, int APage, int AButton);
// What title ATitle (from 1) does when it ends, on a disc whose title sets hold ASetSizes
// titles each in turn; AMenu: the disc has the title menu.
std::string TitleEndCommands(int ATitle, const std::vector<int>& ASetSizes, bool AMenu);

// Adds the menu to ADoc, whose titles (one "pgc" each under a title set's "titles") are
// already there: APageStreams are the page streams with their buttons, ANorm "pal" or "ntsc".
// False with the reason when ADoc lacks the titles or their count differs from the layout's.
bool AddTitleMenu(QDomDocument& ADoc, const TMenuLayout& ALayout,
                  const std::vector<std::string>& APageStreams, const std::string& ANorm,
                  std::string& AError);
// Gives every title of ADoc, with its title menu if it has one (AddTitleMenu first), its end
// commands; with more than one title set the menus of the disc's manager that lead on to
// the first title of each title set after the first follow the title menu's pages.
void LinkTitles(QDomDocument& ADoc);

} // namespace qm
