/*
 * Turns the per-title sound and subtitle plans into one set of stream declarations for the disc
 * and writes them into a dvdauthor XML description. DiscStreams merges the titles' plans into a
 * TDiscStreams. For each stream number it takes the language of the first title that names one,
 * and it marks the stream forced only when every title carrying it is forced. DeclareTitleStreams
 * then inserts audio and subpicture elements ahead of the first pgc and points each pgc at the
 * palette file that WriteSubpicturePalette writes.
 */
#include "Core/TrackAuthoring.h"

#include <QDomDocument>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "Core/SoundTracks.h"
#include "Core/SubtitleTracks.h"
#include "Engine/SubpictureColours.h"

namespace qm {

namespace {

// Stream k of the disc takes the language of the first title whose stream k has one.
template <typename TPlan>
std::vector<std::string> StreamLanguages(const std::vector<TPlan>& ATitles) {
    std::vector<std::string> languages;
    for (const auto& title : ATitles)
        for (size_t k = 0; k < title.Tracks.size(); ++k) {
            // Titles differ in stream count, so the vector grows to the largest one; titles with 1
            // and 3 tracks give 3 slots.
            if (languages.size() <= k)
                languages.resize(k + 1);
            // Only an empty slot is filled, so the first title naming a language wins, and a later
            // title can still fill a slot an earlier one left empty.
            if (languages[k].empty())
                languages[k] = title.Tracks[k].Language;
        }
    return languages;
}

// Stream k is forced when it is in every title that has one.
std::vector<bool> ForcedStreams(const std::vector<TSubtitlePlan>& ATitles) {
    std::vector<bool> forced;
    for (const auto& title : ATitles)
        for (size_t k = 0; k < title.Tracks.size(); ++k) {
            // New slots start true so a stream's first appearance decides alone, and a title
            // lacking higher streams does not clear them: titles [forced] and [forced, not] give
            // [true, false].
            if (forced.size() <= k)
                forced.resize(k + 1, true);
            forced[k] = forced[k] && title.Tracks[k].Forced;
        }
    return forced;
}

} // namespace

TDiscStreams DiscStreams(const std::vector<TSoundPlan>& ASound, const std::vector<TSubtitlePlan>& ASubtitles,
                         const std::string& AAudioFormat) {
    TDiscStreams d;
    d.AudioFormat = AAudioFormat;
    d.AudioLanguages = StreamLanguages(ASound);
    d.SubpictureLanguages = StreamLanguages(ASubtitles);
    d.SubpicturesForced = ForcedStreams(ASubtitles);
    return d;
}

bool WriteSubpicturePalette(const std::string& AFileName, std::string& AError) {
    const std::string text = SubpicturePaletteFile();
    // The fclose deleter closes the file on the failing paths; on success release() hands it to
    // the explicit fclose so that its result, which can report a failed final flush, is checked
    // too.
    std::unique_ptr<FILE, int (*)(FILE*)> out(std::fopen(AFileName.c_str(), "wb"), std::fclose);
    if (out && std::fwrite(text.data(), 1, text.size(), out.get()) == text.size() && std::fclose(out.release()) == 0)
        return true;
    // errno here comes from whichever of fopen, fwrite or fclose failed.
    AError = "Cannot write " + AFileName + ": " + std::strerror(errno);
    return false;
}

void DeclareTitleStreams(QDomDocument& ADoc, const TDiscStreams& AStreams, const std::string& APaletteFile) {
    QDomElement titles = ADoc.documentElement().firstChildElement("titleset").firstChildElement("titles");
    // Without a titleset/titles element, or with no audio format, nothing at all is declared, not
    // even the subpictures.
    if (titles.isNull() || AStreams.AudioFormat.empty())
        return;
    const QDomElement firstTitle = titles.firstChildElement("pgc");
    auto declare = [&](const char* AKind, const std::string& ALanguage, const std::string& AFormat) {
        QDomElement e = ADoc.createElement(AKind);
        if (!AFormat.empty())
            e.setAttribute("format", QString::fromStdString(AFormat));
        if (!ALanguage.empty())
            e.setAttribute("lang", QString::fromStdString(ALanguage));
        // Each element goes in before the first pgc, so the declarations keep the order of the
        // calls: all audio, then all subpictures.
        titles.insertBefore(e, firstTitle);
        return e;
    };
    for (const auto& language : AStreams.AudioLanguages)
        declare("audio", language, AStreams.AudioFormat);
    for (size_t k = 0; k < AStreams.SubpictureLanguages.size(); ++k) {
        QDomElement e = declare("subpicture", AStreams.SubpictureLanguages[k], {});
        // The bounds check lets a SubpicturesForced shorter than the language list leave the extra
        // streams unforced.
        if (k < AStreams.SubpicturesForced.size() && AStreams.SubpicturesForced[k])
            e.setAttribute("content", "forced");
    }
    if (AStreams.SubpictureLanguages.empty())
        return;
    // Every pgc sibling gets the palette attribute, but only when at least one subpicture stream
    // is declared.
    for (QDomElement pgc = firstTitle; !pgc.isNull(); pgc = pgc.nextSiblingElement("pgc"))
        pgc.setAttribute("palette", QString::fromStdString(APaletteFile));
}

} // namespace qm
