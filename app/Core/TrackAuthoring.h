// The sound and subpicture streams of the disc's titles in the authoring description, so
// that a player's language menus name them.
#pragma once

#include <string>
#include <vector>

class QDomDocument;

namespace qm {

struct TSoundPlan;
struct TSubtitlePlan;

struct TDiscStreams {
    std::string AudioFormat; // "mp2", "ac3", "pcm"; "" declares nothing
    // By stream number within a title: the two-letter language, "" when unknown.
    std::vector<std::string> AudioLanguages;
    std::vector<std::string> SubpictureLanguages;
    // Stream k holds forced subtitles in every title that has it (declared as their content).
    std::vector<bool> SubpicturesForced;
};

// The titles share one declaration: stream k takes the language of the first title whose
// stream k has one.
TDiscStreams DiscStreams(const std::vector<TSoundPlan>& ASound, const std::vector<TSubtitlePlan>& ASubtitles,
                         const std::string& AAudioFormat);
// "<audio format=… lang=…/>" for each sound stream and "<subpicture lang=… [content=forced]/>"
// for each subpicture stream, under titleset/titles before its first pgc; with subpictures every
// title's pgc takes its colours from APaletteFile, the name dvdauthor is given for it.
void DeclareTitleStreams(QDomDocument& ADoc, const TDiscStreams& AStreams, const std::string& APaletteFile);
// Writes the subpictures' colours as dvdauthor reads them (RRGGBB lines, a name ending in
// .rgb); false with the reason.
bool WriteSubpicturePalette(const std::string& AFileName, std::string& AError);

} // namespace qm
