// Titles whose sound and subtitle streams differ go into title sets of their own, so that
// each declares its own languages: the grouping, the titles' end commands across title sets
// and the menus of commands that carry them, and discs read back with libdvdread and lsdvd
// and played through libdvdnav, with and without the title menu.
#include <QDomDocument>
#include <filesystem>
#include <memory>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "Core/Authoring/TrackAuthoring.h"
#include "Core/Disc/DiscPlan.h"
#include "Core/Menu/MenuAuthoring.h"
#include "Core/Menu/MenuLayout.h"
#include "Core/Tracks/SoundTracks.h"
#include "Core/Tracks/SubtitleTracks.h"
#include "DiscNavigator.h"
#include "DiscTestSupport.h"
#include <dvdread/dvd_reader.h>
#include <dvdread/ifo_read.h>

using namespace qm;
namespace fs = std::filesystem;

namespace {

TTitleStreams Layout(std::vector<std::string> AAudio, std::vector<int32_t> AChannels,
                     std::vector<std::string> ASubpictures = {}, std::vector<bool> AForced = {}) {
    TTitleStreams t;
    t.AudioFormat = "ac3";
    t.AudioLanguages = std::move(AAudio);
    t.AudioChannels = std::move(AChannels);
    t.SubpictureLanguages = std::move(ASubpictures);
    t.SubpicturesForced =
        AForced.empty() ? std::vector<bool>(t.SubpictureLanguages.size(), false) : AForced;
    return t;
}

// A description with title sets of ASetSizes titles, each title's end still open.
QDomDocument Description(const std::vector<int>& ASetSizes) {
    QString text = "<dvdauthor><vmgm/>";
    for (const int size : ASetSizes)
        text += "<titleset><titles>" +
                QString("<pgc><vob file=\"a\"/><post/></pgc>").repeated(size) +
                "</titles></titleset>";
    QDomDocument doc;
    doc.setContent(text + "</dvdauthor>");
    return doc;
}

std::vector<std::string> Posts(const QDomDocument& ADoc) {
    std::vector<std::string> posts;
    const QDomNodeList list = ADoc.elementsByTagName("post");
    for (int i = 0; i < list.count(); ++i)
        posts.push_back(list.at(i).toElement().text().toStdString());
    return posts;
}

// The menus of the disc's manager: their pre commands, "" for a page of the title menu.
std::vector<std::string> ManagerPres(const QDomDocument& ADoc) {
    std::vector<std::string> pres;
    const QDomElement menus =
        ADoc.documentElement().firstChildElement("vmgm").firstChildElement("menus");
    for (QDomElement p = menus.firstChildElement("pgc"); !p.isNull();
         p = p.nextSiblingElement("pgc"))
        pres.push_back(p.firstChildElement("pre").text().toStdString());
    return pres;
}

} // namespace

TEST(TitleSets, RunsOfTitlesWithAlikeStreams) {
    const TTitleStreams en2 = Layout({"en"}, {2}), en6 = Layout({"en"}, {6}),
                        enFr = Layout({"en", "fr"}, {2, 2}), unknown = Layout({""}, {2}),
                        deSub = Layout({"de"}, {2}, {"de"}),
                        deForced = Layout({"de"}, {2}, {"de"}, {true}),
                        deSubs = Layout({"de"}, {2}, {"de", "en"});
    struct TCase {
        const char* What;
        std::vector<TTitleStreams> Titles;
        size_t Count;
        std::vector<int> Sizes;
    } cases[] = {
        {"all alike: one title set as ever", {en2, en2, en2}, 3, {3}},
        {"another language", {en2, en2, enFr, enFr, en2}, 5, {2, 2, 1}},
        {"another count of sound tracks", {enFr, en2}, 2, {1, 1}},
        {"another count of channels", {en2, en6, en6}, 3, {1, 2}},
        {"a language against none", {en2, unknown}, 2, {1, 1}},
        {"subtitles, forced or not, and their count",
         {en2, deSub, deForced, deSubs, deSubs},
         5,
         {1, 1, 1, 2}},
        // Titles the description has no streams for declare none, alike.
        {"no streams given", {}, 3, {3}},
        {"streams for the first titles only", {en2}, 3, {1, 2}},
        {"no titles", {}, 0, {}},
    };
    for (const auto& c : cases) {
        TDiscStreams d;
        d.Titles = c.Titles;
        EXPECT_EQ(TitleSetSizes(d, c.Count), c.Sizes) << c.What;
    }
}

TEST(TitleSets, EachTitleKeepsItsOwnStreams) {
    auto sound = [](std::vector<std::pair<std::string, int32_t>> ATracks) {
        TSoundPlan p;
        for (const auto& [language, channels] : ATracks)
            p.Tracks.push_back({1, channels, 192000, language});
        return p;
    };
    auto subtitles = [](std::vector<std::pair<std::string, bool>> ATracks) {
        TSubtitlePlan p;
        for (const auto& [language, forced] : ATracks)
            p.Tracks.push_back({"", 2, language, forced});
        return p;
    };
    const TDiscStreams d =
        DiscStreams({sound({{"en", 2}, {"fr", 2}}), sound({{"de", 6}})},
                    {subtitles({}), subtitles({{"de", true}, {"", false}})}, "ac3");
    ASSERT_EQ(d.Titles.size(), 2u);
    EXPECT_EQ(d.Titles[0], Layout({"en", "fr"}, {2, 2}));
    EXPECT_EQ(d.Titles[1], Layout({"de"}, {6}, {"de", ""}, {true, false}));

    // Declared in each title set as its own, with the palette on its titles when it has
    // subpictures.
    QDomDocument doc = Description({1, 1});
    QDomElement set = doc.documentElement().firstChildElement("titleset");
    for (const auto& title : d.Titles) {
        DeclareTitleStreams(doc, set.firstChildElement("titles"), title, "sub.rgb");
        set = set.nextSiblingElement("titleset");
    }
    const QDomNodeList titles = doc.elementsByTagName("titles");
    auto declared = [&](int ASet, const char* AKind) {
        std::vector<std::string> languages;
        const QDomNodeList list = titles.at(ASet).toElement().elementsByTagName(AKind);
        for (int i = 0; i < list.count(); ++i) {
            const QDomElement e = list.at(i).toElement();
            languages.push_back(e.attribute("lang").toStdString() +
                                (e.attribute("content") == "forced" ? "!" : ""));
        }
        return languages;
    };
    EXPECT_EQ(declared(0, "audio"), (std::vector<std::string>{"en", "fr"}));
    EXPECT_TRUE(declared(0, "subpicture").empty());
    EXPECT_FALSE(titles.at(0).firstChildElement("pgc").hasAttribute("palette"));
    EXPECT_EQ(declared(1, "audio"), (std::vector<std::string>{"de"}));
    EXPECT_EQ(declared(1, "subpicture"), (std::vector<std::string>{"de!", ""}));
    EXPECT_EQ(titles.at(1).firstChildElement("pgc").attribute("palette"), "sub.rgb");
}

TEST(TitleSets, TitleEndsReachTheNextTitleSetThroughTheManagersMenus) {
    struct TCase {
        int Title;
        std::vector<int> Sizes;
        bool Menu;
        const char* Commands;
    } cases[] = {
        // One title set: the titles jump within it, as they always have.
        {1, {3}, false, "jump title 2;"},
        {3, {3}, false, "exit;"},
        {1, {8}, true, "if (g1 == 1) jump title 2; call vmgm menu 1;"},
        // Title sets of 2, 1 and 3 titles: a title jumps by its number in its own title set,
        // and to another title set through the first menu after the title menu's page.
        {1, {2, 1, 3}, false, "jump title 2;"},
        {2, {2, 1, 3}, false, "g2 = 3; call vmgm menu 1;"},
        {3, {2, 1, 3}, false, "g2 = 4; call vmgm menu 1;"},
        {4, {2, 1, 3}, false, "jump title 2;"},
        {6, {2, 1, 3}, false, "exit;"},
        {2, {2, 1, 3}, true, "if (g1 == 1) { g2 = 3; call vmgm menu 2; } call vmgm menu 1;"},
        {5, {2, 1, 3}, true, "if (g1 == 1) jump title 3; call vmgm menu 1;"},
        {6, {2, 1, 3}, true, "if (g1 == 1) { g1 = 0; call vmgm menu 1; } call vmgm menu 1;"},
        // Two pages of the title menu; title 7 comes back to the second.
        {6, {6, 2}, true, "if (g1 == 1) { g2 = 7; call vmgm menu 3; } call vmgm menu 1;"},
        {7, {6, 2}, true, "if (g1 == 1) jump title 2; call vmgm menu 2;"},
        // One menu leads on to the first title of at most 60 title sets, the next to more.
        {60, std::vector<int>(62, 1), false, "g2 = 61; call vmgm menu 1;"},
        {61, std::vector<int>(62, 1), false, "g2 = 62; call vmgm menu 2;"},
        {61, std::vector<int>(62, 1), true,
         "if (g1 == 1) { g2 = 62; call vmgm menu 13; } call vmgm menu 11;"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TitleEndCommands(c.Title, c.Sizes, c.Menu), c.Commands)
            << "title " << c.Title << " of " << c.Sizes.size() << " title sets"
            << (c.Menu ? " with menu" : "");
}

TEST(TitleSets, MenusOfCommandsInTheDescription) {
    // One title set: the manager stays as it was, empty without a menu.
    QDomDocument one = Description({3});
    LinkTitles(one);
    EXPECT_FALSE(one.documentElement().firstChildElement("vmgm").hasChildNodes());
    EXPECT_EQ(Posts(one), (std::vector<std::string>{"jump title 2;", "jump title 3;", "exit;"}));

    // Without a menu the disc starts at title 1, and one menu of commands leads on.
    QDomDocument plain = Description({2, 1, 1});
    LinkTitles(plain);
    const QDomElement vmgm = plain.documentElement().firstChildElement("vmgm");
    EXPECT_EQ(vmgm.firstChildElement().tagName(), "fpc");
    EXPECT_EQ(vmgm.firstChildElement("fpc").text(), "jump title 1;");
    EXPECT_EQ(
        ManagerPres(plain),
        (std::vector<std::string>{"if (g2 == 3) jump title 3; if (g2 == 4) jump title 4; exit;"}));
    EXPECT_EQ(Posts(plain), (std::vector<std::string>{"jump title 2;", "g2 = 3; call vmgm menu 1;",
                                                      "g2 = 4; call vmgm menu 1;", "exit;"}));
    EXPECT_FALSE(vmgm.firstChildElement("menus").firstChildElement("pgc").hasAttribute("entry"));

    // With the title menu its pages come first, and the first page is the way back.
    QDomDocument menu = Description({1, 3});
    std::string error;
    ASSERT_TRUE(AddTitleMenu(menu, LayoutMenu(4, 576, false), {"p.mpg"}, "pal", error)) << error;
    LinkTitles(menu);
    EXPECT_EQ(menu.documentElement().firstChildElement("vmgm").elementsByTagName("fpc").count(), 1);
    EXPECT_EQ(ManagerPres(menu),
              (std::vector<std::string>{"", "if (g2 == 2) jump title 2; jump menu 1;"}));
    EXPECT_EQ(Posts(menu)[0], TitleEndCommands(1, {1, 3}, true));

    // More title sets than one menu's commands hold go on in a second menu.
    QDomDocument many = Description(std::vector<int>(62, 1));
    LinkTitles(many);
    const std::vector<std::string> pres = ManagerPres(many);
    ASSERT_EQ(pres.size(), 2u);
    EXPECT_EQ(pres[0].rfind("if (g2 == 2) jump title 2; ", 0), 0u) << pres[0];
    EXPECT_NE(pres[0].find("if (g2 == 61) jump title 61; exit;"), std::string::npos) << pres[0];
    EXPECT_EQ(pres[1], "if (g2 == 62) jump title 62; exit;");
}

namespace {

// A title as libdvdread reads it from the disc's information files.
struct TTitleInfo {
    int TitleSet = 0;
    std::vector<std::string> Audio;       // "en/2": language and channels
    std::vector<std::string> Subpictures; // "de", "de!" when forced
    int64_t SetInfoBytes = 0;             // its title set's IFO and BUP
    int SetTitles = 0;
};

std::string Language(uint16_t ACode) {
    return ACode ? std::string{char(ACode >> 8), char(ACode & 0xff)} : std::string();
}

std::vector<TTitleInfo> ReadTitles(const std::string& AFolder) {
    std::vector<TTitleInfo> titles;
    std::unique_ptr<dvd_reader_t, void (*)(dvd_reader_t*)> dvd(DVDOpen(AFolder.c_str()), DVDClose);
    if (!dvd)
        return titles;
    std::unique_ptr<ifo_handle_t, void (*)(ifo_handle_t*)> vmg(ifoOpen(dvd.get(), 0), ifoClose);
    if (!vmg || !vmg->tt_srpt)
        return titles;
    for (int t = 0; t < vmg->tt_srpt->nr_of_srpts; ++t) {
        TTitleInfo info;
        info.TitleSet = vmg->tt_srpt->title[t].title_set_nr;
        std::unique_ptr<ifo_handle_t, void (*)(ifo_handle_t*)> vts(
            ifoOpen(dvd.get(), info.TitleSet), ifoClose);
        if (vts && vts->vtsi_mat) {
            const vtsi_mat_t* m = vts->vtsi_mat;
            for (int k = 0; k < m->nr_of_vts_audio_streams; ++k)
                info.Audio.push_back(Language(m->vts_audio_attr[k].lang_code) + "/" +
                                     std::to_string(m->vts_audio_attr[k].channels + 1));
            for (int k = 0; k < m->nr_of_vts_subp_streams; ++k)
                info.Subpictures.push_back(Language(m->vts_subp_attr[k].lang_code) +
                                           (m->vts_subp_attr[k].code_extension == 9 ? "!" : ""));
            info.SetTitles = vts->vts_ptt_srpt ? vts->vts_ptt_srpt->nr_of_srpts : 0;
        }
        char name[32];
        for (const char* ending : {"IFO", "BUP"}) {
            std::snprintf(name, sizeof name, "/VIDEO_TS/VTS_%02d_0.%s", info.TitleSet, ending);
            std::error_code ec;
            const auto size = fs::file_size(AFolder + name, ec);
            info.SetInfoBytes += ec ? 0 : int64_t(size);
        }
        titles.push_back(info);
    }
    return titles;
}

// lsdvd -a -s: by title, the languages of its sound tracks, then "/", then its subpictures'.
std::vector<std::string> ListedLanguages(const std::string& AFolder) {
    const auto read = test::RunCommand("lsdvd -a -s " + test::ShellQuote(AFolder));
    static const std::regex title(R"(^Title: \d+)"), audio(R"(Audio: \d+, Language: (\S*) )"),
        subpicture(R"(Subtitle: \d+, Language: (\S*) )");
    std::vector<std::string> titles;
    std::istringstream lines(read.Output);
    std::smatch m;
    for (std::string line; std::getline(lines, line);) {
        if (std::regex_search(line, m, title))
            titles.push_back("/");
        else if (!titles.empty() && std::regex_search(line, m, audio))
            titles.back().insert(titles.back().find('/'), " " + m[1].str());
        else if (!titles.empty() && std::regex_search(line, m, subpicture))
            titles.back() += " " + m[1].str();
    }
    return titles;
}

// Four titles: English and French sound; the same; German sound with a German subtitle;
// English and French again. Title sets of 2, 1 and 1 titles.
std::vector<std::string> WriteFilms(const test::TTempDir& ADir) {
    fixtures::ClipSettings both = fixtures::VideoOnlyClip(160, 120, 1);
    both.audioCodec = "aac";
    both.audioLanguages = {"eng", "fre"};
    fixtures::ClipSettings german = both;
    german.audioLanguages = {"ger"};
    german.subtitleTracks = {{"subrip", "ger"}};
    std::vector<std::string> films;
    const fixtures::ClipSettings* clips[] = {&both, &both, &german, &both};
    for (const auto* clip : clips) {
        films.push_back(ADir / ("film" + std::to_string(films.size() + 1) + ".mkv"));
        std::string error;
        EXPECT_TRUE(fixtures::WriteClip(*clip, films.back(), error)) << error;
    }
    return films;
}

// The four films converted with AOptions into AOut: authored without a complaint, each title
// with its own streams.
void MakeDisc(const test::TTempDir& ADir, const std::string& AOptions, const std::string& AOut) {
    const auto run =
        test::ConvertDisc("-p pal-lp --chapters 0 " + AOptions, WriteFilms(ADir), AOut);
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_EQ(run.Output.find("WARN"), std::string::npos) << run.Output;
    EXPECT_EQ(run.Output.find("ERR"), std::string::npos) << run.Output;
    const std::vector<TTitleInfo> titles = ReadTitles(AOut);
    ASSERT_EQ(titles.size(), 4u);
    const int sets[] = {1, 1, 2, 3};
    const std::vector<std::string> enFr{"en/2", "fr/2"}, de{"de/2"};
    const std::vector<std::string> audio[] = {enFr, enFr, de, enFr};
    for (size_t t = 0; t < titles.size(); ++t) {
        SCOPED_TRACE("title " + std::to_string(t + 1));
        EXPECT_EQ(titles[t].TitleSet, sets[t]);
        EXPECT_EQ(titles[t].Audio, audio[t]);
        EXPECT_EQ(titles[t].Subpictures,
                  t == 2 ? std::vector<std::string>{"de"} : std::vector<std::string>{});
        // The plan's allowance for the authoring's files covers each title set's own.
        const std::vector<TPlanTitle> none;
        EXPECT_LE(titles[t].SetInfoBytes,
                  AuthoringBytes(std::vector<TPlanTitle>(size_t(titles[t].SetTitles))) -
                      AuthoringBytes(none));
    }
    EXPECT_EQ(ListedLanguages(AOut),
              (std::vector<std::string>{" en fr/", " en fr/", " de/ de", " en fr/"}))
        << test::RunCommand("lsdvd -a -s " + test::ShellQuote(AOut)).Output;
}

} // namespace

TEST(TitleSetDisc, TitlesInARowAcrossTitleSetsWithTheirOwnLanguages) {
    REQUIRE_DISC_TOOLS();
    test::TTempDir dir;
    const std::string out = dir / "out";
    ASSERT_NO_FATAL_FAILURE(MakeDisc(dir, "", out));

    test::TDiscNavigator player(out);
    ASSERT_TRUE(player.Open());
    EXPECT_TRUE(player.PlayToStop());
    EXPECT_EQ(player.Played(), (std::vector<int>{1, 2, 3, 4}));
}

TEST(TitleSetDisc, TheMenuPlaysEachTitleAndAllOfThemAcrossTitleSets) {
    REQUIRE_DISC_TOOLS();
    test::TTempDir dir;
    const std::string out = dir / "out";
    ASSERT_NO_FATAL_FAILURE(MakeDisc(dir, "--menu", out));

    test::TDiscNavigator player(out);
    ASSERT_TRUE(player.Open());
    ASSERT_TRUE(player.PlayToMenu());
    EXPECT_TRUE(player.Played().empty()) << "the menu is the first thing shown";
    EXPECT_EQ(player.Buttons(), 5); // four titles and "Play all"
    for (int title : {3, 4, 1}) {
        ASSERT_TRUE(player.Press(title));
        EXPECT_EQ(player.Played(), (std::vector<int>{title}));
        EXPECT_EQ(player.Buttons(), 5) << "back in the menu after title " << title;
    }
    ASSERT_TRUE(player.Press(5));
    EXPECT_EQ(player.Played(), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(player.Buttons(), 5);
    // "Play all" ended: title 2, whose next lies in another title set, plays alone.
    ASSERT_TRUE(player.Press(2));
    EXPECT_EQ(player.Played(), (std::vector<int>{2}));
}
