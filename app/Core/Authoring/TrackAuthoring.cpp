/*
 * Builds, from the sound and subtitle plans, the streams each title declares, and groups
 * consecutive titles with equal declarations into title-set sizes. It also adds those declarations
 * to a title set's titles element of dvdauthor's XML, and sets the palette file on its pgcs when
 * subpictures exist. It writes that palette file as well.
 */
#include "Core/Authoring/TrackAuthoring.h"

#include <QDomDocument>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "Core/Tracks/SoundTracks.h"
#include "Core/Tracks/SubtitleTracks.h"
#include "Engine/Stages/SubpictureColours.h"
#include "Platform/FileUtils.h"

namespace qm {

TDiscStreams DiscStreams(const std::vector<TSoundPlan>& ASound,
                         const std::vector<TSubtitlePlan>& ASubtitles,
                         const std::string& AAudioFormat) {
    TDiscStreams d;
    // With 3 sound plans and 2 subtitle plans there are 3 titles, and the third declares no
    // subpictures. Every title gets the audio format, even one without sound tracks.
    d.Titles.resize(std::max(ASound.size(), ASubtitles.size()));
    for (size_t t = 0; t < d.Titles.size(); ++t) {
        TTitleStreams& title = d.Titles[t];
        title.AudioFormat = AAudioFormat;
        if (t < ASound.size())
            for (const auto& track : ASound[t].Tracks) {
                title.AudioLanguages.push_back(track.Language);
                title.AudioChannels.push_back(track.Channels);
            }
        if (t < ASubtitles.size())
            for (const auto& track : ASubtitles[t].Tracks) {
                title.SubpictureLanguages.push_back(track.Language);
                title.SubpicturesForced.push_back(track.Forced);
            }
    }
    return d;
}

const TTitleStreams& StreamsOfTitle(const TDiscStreams& AStreams, size_t ATitle) {
    // Its empty AudioFormat makes DeclareTitleStreams declare nothing. All titles without an entry
    // compare equal, so they share title sets.
    static const TTitleStreams none;
    return ATitle < AStreams.Titles.size() ? AStreams.Titles[ATitle] : none;
}

std::vector<int> TitleSetSizes(const TDiscStreams& AStreams, size_t ATitleCount) {
    std::vector<int> sizes;
    for (size_t t = 0; t < ATitleCount; ++t) {
        // A new title set begins wherever a title's streams differ from the previous title's,
        // channels included. Titles A, A, B, A give {2, 1, 1}; no titles give an empty list.
        if (t == 0 || !(StreamsOfTitle(AStreams, t) == StreamsOfTitle(AStreams, t - 1)))
            sizes.push_back(0);
        ++sizes.back();
    }
    return sizes;
}

bool WriteSubpicturePalette(const std::string& AFileName, std::string& AError) {
    const std::string text = SubpicturePaletteFile();
    TFilePtr out(std::fopen(AFileName.c_str(), "wb"));
    // errno reports whichever of fopen, fwrite or fclose failed. release hands the handle to
    // fclose so it is closed once.
    if (out && std::fwrite(text.data(), 1, text.size(), out.get()) == text.size() &&
        std::fclose(out.release()) == 0)
        return true;
    AError = "Cannot write " + AFileName + ": " + std::strerror(errno);
    return false;
}

void DeclareTitleStreams(QDomDocument& ADoc, QDomElement ATitles, const TTitleStreams& AStreams,
                         const std::string& APaletteFile) {
    // Without an audio format, no subpictures are declared either.
    if (ATitles.isNull() || AStreams.AudioFormat.empty())
        return;
    // Taken before any insertion, so each declaration lands just before this pgc and after the
    // earlier ones. Audio comes first, then subpictures, each in vector order, which keeps stream
    // numbers equal to vector indexes.
    const QDomElement firstTitle = ATitles.firstChildElement("pgc");
    auto declare = [&](const char* AKind, const std::string& ALanguage,
                       const std::string& AFormat) {
        QDomElement e = ADoc.createElement(AKind);
        if (!AFormat.empty())
            e.setAttribute("format", QString::fromStdString(AFormat));
        if (!ALanguage.empty())
            e.setAttribute("lang", QString::fromStdString(ALanguage));
        ATitles.insertBefore(e, firstTitle);
        return e;
    };
    for (const auto& language : AStreams.AudioLanguages)
        declare("audio", language, AStreams.AudioFormat);
    for (size_t k = 0; k < AStreams.SubpictureLanguages.size(); ++k) {
        QDomElement e = declare("subpicture", AStreams.SubpictureLanguages[k], {});
        // A missing forced entry counts as not forced.
        if (k < AStreams.SubpicturesForced.size() && AStreams.SubpicturesForced[k])
            e.setAttribute("content", "forced");
    }
    // Only titles with subpictures get the palette attribute on their pgcs.
    if (AStreams.SubpictureLanguages.empty())
        return;
    for (QDomElement pgc = firstTitle; !pgc.isNull(); pgc = pgc.nextSiblingElement("pgc"))
        pgc.setAttribute("palette", QString::fromStdString(APaletteFile));
}

} // namespace qm
