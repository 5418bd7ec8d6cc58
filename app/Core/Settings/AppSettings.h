// The settings kept between runs, in the user's configuration store
// (~/.config/Tarnwick/Tarnwick Quillmoor.conf, group "Configuration"); the window and the
// command-line program share them.
#pragma once

#include <string>

#include "Core/Burn/BurnStep.h"
#include "Core/Disc/DvdPresets.h"
#include "Core/Plan/DiscChapters.h"
#include "Core/Plan/DiscJob.h"
#include "Core/Plan/DvdEncoderSettings.h"
#include "Core/Plan/FilmRates.h"
#include "Core/Tracks/SoundTracks.h"

namespace qm {

struct TAppSettings {
    // The disc job the settings ask for: "OutPath" (with a trailing '/'), "Preset" (by the
    // preset's short name, "ntsc-hq"), "ChapterMinutes" (0 none), "TitleMenu", the tracks
    // ("SoundFormat", "SoundTracks", "Subtitles", "EvenLoudness", "LoudnessTarget"),
    // "PalFilm" (speedup or duplicate), "HighRate" (fields or pictures), "Effort" (fast,
    // balanced or best) and the writer in Disc.BurnWith ("BurnDevice", "BurnSpeed" (0 the
    // fastest), "BurnEject", "BurnVerify" (on unless "0"); blanking is asked for each time).
    // The disc's size and output are the window's own choices below.
    TDiscJob Job{};
    bool OpenFolder = false;  // open the output folder after a successful batch
    bool MusicPlay = false;   // play the notification sound after a successful batch
    bool ShowPreview = false; // show the frames of each conversion in a floating window
    // The disc: "dvd5", "dvd9", "none" or a size such as "700M" (ParseDiscSize reads it).
    std::string DiscSize = "dvd5";
    bool FitToDisc = false;    // the video rate that fills the disc
    bool DiscImage = false;    // an ISO image instead of the folder
    bool DiscWriter = false;   // burned onto the disc in a writer instead ("DiscOutput" "writer")
    std::string VolumeLabel{}; // the image's; "" from the output folder's name
};

// Whether HOME names a home folder (not unset, empty or the root, as under cron or a service).
bool HasHomeFolder();
// The desktop folder + "Tarnwick Quillmoor/"; without a home folder the current folder +
// "Tarnwick Quillmoor/". Not created here.
std::string DefaultOutPath();
// The stored values: an empty "OutPath" gives DefaultOutPath(), "OpenFolder" and
// "MusicPlay" are on unless they read exactly "0", "ShowPreview", "FitToDisc" and an ISO
// image only when switched on; a preset that names none gives the default; a disc size that
// does not read gives "dvd5". The chapter interval gives the default unless it is a valid
// number of minutes; the title menu is off unless "TitleMenu" reads "1"; a sound, film,
// high-rate or effort setting that is not one of the command line's words keeps its default;
// even loudness is on unless "EvenLoudness" reads "0". A store that cannot be read leaves
// OutPath empty and the switches off.
TAppSettings LoadSettings();
// Failures are silent.
void SaveSettings(const TAppSettings& ASettings);

} // namespace qm
