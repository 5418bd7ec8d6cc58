// A file's own choice of sound tracks and subtitles, as the row's dialog makes it and as the
// command line writes it: "a1,a3" (the file's first and third sound tracks, in that order on
// the disc), "s2" (its second subtitle: the file's own subtitle streams count first, then the
// subtitle files beside it in name order), "none".
#pragma once

#include <string>
#include <vector>

#include "Core/Input/InputList.h"
#include "Core/Tracks/SubtitleTracks.h"

namespace qm {

// A subtitle a file offers: one of its own streams or a file beside it, with what the user is
// shown of it.
struct TSubtitleOffer {
    TSubtitleChoice Choice;
    std::string Language; // two letters; "" when unknown
    bool Forced = false;
    std::string Kind;   // "subrip", "dvd_subtitle"; "file" for a file beside the video
    bool Usable = true; // a stream that can become DVD subpictures
};
// The file's own subtitle streams in its order, then the subtitle files ASidecars.
std::vector<TSubtitleOffer> SubtitlesOffered(const rInputStreamInfo& AItem,
                                             const std::vector<TSubtitleFile>& ASidecars);

// What goes onto the disc when the file keeps the disc's choice: the sound tracks (all, or
// the first) and the subtitles (all usable ones, or none), as a choice of its own would list
// them.
std::vector<int32_t> DefaultSoundChoice(const rInputStreamInfo& AItem, bool AAllTracks);
std::vector<TSubtitleChoice> DefaultSubtitleChoice(const rInputStreamInfo& AItem,
                                                   const std::vector<TSubtitleFile>& ASidecars,
                                                   bool AWanted);

// Sets AItem's sound tracks from AText ("a1,a2", "1,2" or "none"); false with the reason,
// AItem unchanged.
bool ChooseSoundTracks(rInputStreamInfo& AItem, const std::string& AText, std::string& AError);
// Sets AItem's subtitles from AText ("s1,s3", "1" or "none") among its own streams and the
// files ASidecars; false with the reason, AItem unchanged.
bool ChooseSubtitles(rInputStreamInfo& AItem, const std::vector<TSubtitleFile>& ASidecars,
                     const std::string& AText, std::string& AError);

// The choice as the command line writes it: "a2,a1", "s1,s3", "none"; "" when the file has
// no choice of its own.
std::string SoundChoiceText(const rInputStreamInfo& AItem);
std::string SubtitleChoiceText(const rInputStreamInfo& AItem,
                               const std::vector<TSubtitleFile>& ASidecars);

// What a row's file name tooltip says of its tracks: "2 sound tracks (eng, fra), 1
// subtitle (eng)", the subtitle files beside it ("subtitle file beside it: clip.de.srt
// (de)"); a file without sound says it gets a silent track. A choice of the file's own adds
// what goes onto the disc ("on the disc: sound a2; subtitles s1").
std::string TracksText(const rInputStreamInfo& AItem, const std::vector<TSubtitleFile>& ASidecars);

} // namespace qm
