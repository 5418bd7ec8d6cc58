// The sound and subpicture streams of the disc's titles in the authoring description, so
// that a player's language menus name them. A title set declares its streams once for all
// its titles, so titles whose streams differ go into title sets of their own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class QDomDocument;
class QDomElement;

namespace qm {

struct TSoundPlan;
struct TSubtitlePlan;

// The streams of one title as its title set declares them.
struct TTitleStreams {
    std::string AudioFormat; // "mp2", "ac3", "pcm"; "" declares nothing
    // By stream number within the title: the two-letter language, "" when unknown.
    std::vector<std::string> AudioLanguages;
    std::vector<int32_t> AudioChannels;
    std::vector<std::string> SubpictureLanguages;
    std::vector<bool> SubpicturesForced; // declared as their content

    bool operator==(const TTitleStreams&) const = default;
};

struct TDiscStreams {
    // By title; a title without an entry declares nothing.
    std::vector<TTitleStreams> Titles;
};

TDiscStreams DiscStreams(const std::vector<TSoundPlan>& ASound,
                         const std::vector<TSubtitlePlan>& ASubtitles,
                         const std::string& AAudioFormat);
// The title sets of ATitleCount titles in disc order, as how many titles each holds: a run
// of consecutive titles whose streams are alike shares one, so the disc's title numbers
// stay in list order. Titles that are all alike make one title set.
std::vector<int> TitleSetSizes(const TDiscStreams& AStreams, size_t ATitleCount);
// The streams of title ATitle (from 0); none for one without an entry.
const TTitleStreams& StreamsOfTitle(const TDiscStreams& AStreams, size_t ATitle);
// "<audio format=… lang=…/>" for each sound stream and "<subpicture lang=… [content=forced]/>"
// for each subpicture stream, in ATitles (a title set's "titles") before its first pgc; with
// subpictures each of its pgcs takes its colours from APaletteFile, the name dvdauthor is
// given for it.
void DeclareTitleStreams(QDomDocument& ADoc, QDomElement ATitles, const TTitleStreams& AStreams,
                         const std::string& APaletteFile);
// Writes the subpictures' colours as dvdauthor reads them (RRGGBB lines, a name ending in
// .rgb); false with the reason.
bool WriteSubpicturePalette(const std::string& AFileName, std::string& AError);

} // namespace qm
