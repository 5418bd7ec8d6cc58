#include "Core/Menu/MenuAuthoring.h"

#include <QDomDocument>

#include "Core/Menu/MenuLayout.h"

namespace qm {

namespace {

QDomElement Child(QDomDocument& ADoc, QDomElement AParent, const char* AName) {
    QDomElement e = ADoc.createElement(AName);
    AParent.appendChild(e);
    return e;
}

void SetText(QDomDocument& ADoc, QDomElement AElement, const std::string& AText) {
    while (!AElement.firstChild().isNull())
        AElement.removeChild(AElement.firstChild());
    AElement.appendChild(ADoc.createTextNode(QString::fromStdString(AText)));
}

std::string Menu(int APage) {
    return "menu " + std::to_string(APage + 1);
}

// How many titles of other title sets one menu of commands leads on to: each takes two of
// the 128 commands a program chain may hold.
constexpr int JumpsPerMenu = 60;

// Where title ATitle (from 1) lies: its title set (from 0) and its number in it (from 1).
struct TTitlePlace {
    int Set = 0;
    int Number = 0;
};

TTitlePlace PlaceOf(int ATitle, const std::vector<int>& ASetSizes) {
    TTitlePlace place{0, ATitle};
    while (place.Set + 1 < static_cast<int>(ASetSizes.size()) &&
           place.Number > ASetSizes[size_t(place.Set)])
        place.Number -= ASetSizes[size_t(place.Set++)];
    return place;
}

int TitleCount(const std::vector<int>& ASetSizes) {
    int count = 0;
    for (const int size : ASetSizes)
        count += size;
    return count;
}

// The menu of the disc's manager (from 0) that leads on to the first title of title set
// ASet (from 0, not the first): after the title menu's pages, one for every JumpsPerMenu
// title sets.
int JumpMenu(int ASet, int ATitleCount, bool AMenu) {
    const int pages = AMenu ? MenuPageOfTitle(ATitleCount) + 1 : 0;
    return pages + (ASet - 1) / JumpsPerMenu;
}

// The title sets of ADoc: the title pgcs of each, in order.
std::vector<std::vector<QDomElement>> TitleSets(const QDomDocument& ADoc) {
    std::vector<std::vector<QDomElement>> sets;
    for (QDomElement set = ADoc.documentElement().firstChildElement("titleset"); !set.isNull();
         set = set.nextSiblingElement("titleset")) {
        sets.emplace_back();
        const QDomElement titles = set.firstChildElement("titles");
        for (QDomElement p = titles.firstChildElement("pgc"); !p.isNull();
             p = p.nextSiblingElement("pgc"))
            sets.back().push_back(p);
    }
    return sets;
}

// The menus of the disc's manager, made when there are none.
QDomElement ManagerMenus(QDomDocument& ADoc) {
    QDomElement root = ADoc.documentElement();
    QDomElement vmgm = root.firstChildElement("vmgm");
    if (vmgm.isNull()) {
        vmgm = ADoc.createElement("vmgm");
        root.insertBefore(vmgm, root.firstChildElement("titleset"));
    }
    QDomElement menus = vmgm.firstChildElement("menus");
    return menus.isNull() ? Child(ADoc, vmgm, "menus") : menus;
}

// What a player does first when the disc is put in.
void SetFirstPlay(QDomDocument& ADoc, const std::string& ACommands) {
    const QDomElement menus = ManagerMenus(ADoc);
    QDomElement fpc = ADoc.createElement("fpc");
    menus.parentNode().insertBefore(fpc, menus);
    SetText(ADoc, fpc, ACommands);
}

} // namespace

std::string MenuButtonCommands(const TMenuLayout& ALayout, int APage, int AButton) {
    const TMenuButton& b = ALayout.Pages.at(size_t(APage)).Buttons.at(size_t(AButton - 1));
    const std::string g = PlayAllRegister;
    switch (b.Kind) {
    case mbTitle:
        return g + " = 0; jump title " + std::to_string(b.Title) + ";";
    case mbPlayAll:
        return g + " = 1; jump title 1;";
    case mbPrevious:
        return "jump " + Menu(APage - 1) + ";";
    case mbNext:
        return "jump " + Menu(APage + 1) + ";";
    }
    return "";
}

std::string TitleEndCommands(int ATitle, const std::vector<int>& ASetSizes, bool AMenu) {
    const int count = TitleCount(ASetSizes);
    const std::string g = PlayAllRegister;
    std::string next;    // on to the next title
    bool simple = false; // next is a single command
    if (ATitle < count) {
        const TTitlePlace here = PlaceOf(ATitle, ASetSizes), there = PlaceOf(ATitle + 1, ASetSizes);
        simple = here.Set == there.Set;
        next = simple ? "jump title " + std::to_string(there.Number) + ";"
                      : std::string(NextTitleRegister) + " = " + std::to_string(ATitle + 1) +
                            "; call vmgm " + Menu(JumpMenu(there.Set, count, AMenu)) + ";";
    } else if (AMenu) {
        next = g + " = 0; call vmgm " + Menu(0) + ";"; // "Play all" ends on the first page
    }
    if (!AMenu)
        return next.empty() ? "exit;" : next;
    const std::string back = "call vmgm " + Menu(MenuPageOfTitle(ATitle)) + ";";
    return "if (" + g + " == 1) " + (simple ? next + " " : "{ " + next + " } ") + back;
}

bool AddTitleMenu(QDomDocument& ADoc, const TMenuLayout& ALayout,
                  const std::vector<std::string>& APageStreams, const std::string& ANorm,
                  std::string& AError) {
    size_t titles = 0;
    for (const auto& set : TitleSets(ADoc))
        titles += set.size();
    int count = 0;
    for (const TMenuPage& page : ALayout.Pages)
        for (const TMenuButton& b : page.Buttons)
            count += b.Kind == mbTitle;
    if (titles == 0 || static_cast<int>(titles) != count ||
        APageStreams.size() != ALayout.Pages.size()) {
        AError = "The title menu does not match the disc's titles";
        return false;
    }
    SetFirstPlay(ADoc, std::string(PlayAllRegister) + " = 0; jump vmgm menu 1;");
    QDomElement menus = ManagerMenus(ADoc);
    QDomElement video = Child(ADoc, menus, "video");
    video.setAttribute("format", QString::fromStdString(ANorm));
    video.setAttribute("aspect", ALayout.Wide ? "16:9" : "4:3");
    if (ALayout.Wide) {
        // A wide menu is never cut to 4:3; a 4:3 set shows it letterboxed, with the
        // buttons' second stream placed for that.
        video.setAttribute("widescreen", "nopanscan");
        QDomElement sub = Child(ADoc, menus, "subpicture");
        QDomElement wide = Child(ADoc, sub, "stream");
        wide.setAttribute("id", "0");
        wide.setAttribute("mode", "widescreen");
        QDomElement letterbox = Child(ADoc, sub, "stream");
        letterbox.setAttribute("id", "1");
        letterbox.setAttribute("mode", "letterbox");
    }
    for (size_t p = 0; p < ALayout.Pages.size(); ++p) {
        QDomElement pgc = Child(ADoc, menus, "pgc");
        if (p == 0)
            pgc.setAttribute("entry", "title");
        QDomElement vob = Child(ADoc, pgc, "vob");
        vob.setAttribute("file", QString::fromStdString(APageStreams[p]));
        vob.setAttribute("pause", "inf");
        const auto& buttons = ALayout.Pages[p].Buttons;
        for (size_t b = 0; b < buttons.size(); ++b) {
            QDomElement button = Child(ADoc, pgc, "button");
            button.setAttribute("name", QString("b%1").arg(b + 1));
            SetText(ADoc, button,
                    MenuButtonCommands(ALayout, static_cast<int>(p), static_cast<int>(b) + 1));
        }
    }
    return true;
}

void LinkTitles(QDomDocument& ADoc) {
    const std::vector<std::vector<QDomElement>> sets = TitleSets(ADoc);
    std::vector<int> sizes;
    for (const auto& set : sets)
        sizes.push_back(static_cast<int>(set.size()));
    const QDomElement vmgm = ADoc.documentElement().firstChildElement("vmgm");
    const bool menu = !vmgm.firstChildElement("menus").firstChildElement("pgc").isNull();
    int title = 0;
    for (const auto& set : sets)
        for (QDomElement pgc : set) {
            QDomElement post = pgc.firstChildElement("post");
            SetText(ADoc, post.isNull() ? Child(ADoc, pgc, "post") : post,
                    TitleEndCommands(++title, sizes, menu));
        }
    if (sets.size() < 2)
        return;
    // The menus that lead on to the first title of each later title set: the title's
    // number is in NextTitleRegister. They hold no picture, and no player button leads to them.
    if (!menu)
        SetFirstPlay(ADoc, "jump title 1;");
    QDomElement menus = ManagerMenus(ADoc);
    std::string jumps;
    int first = 1;
    for (size_t s = 1; s < sets.size(); ++s) {
        first += sizes[s - 1];
        jumps += "if (" + std::string(NextTitleRegister) + " == " + std::to_string(first) +
                 ") jump title " + std::to_string(first) + "; ";
        if (s % JumpsPerMenu == 0 || s + 1 == sets.size()) {
            // Reached only from a title's end, which names a title it leads to.
            SetText(ADoc, Child(ADoc, Child(ADoc, menus, "pgc"), "pre"),
                    jumps + (menu ? "jump menu 1;" : "exit;"));
            jumps.clear();
        }
    }
}

} // namespace qm
