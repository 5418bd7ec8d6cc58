// What the user asked the disc to be: filled once by the window, the command line or the
// stored settings, and read by every step of the batch.
#pragma once

#include <string>

#include "Core/Disc/DvdPresets.h"
#include "Core/Plan/BatchPlan.h"
#include "Core/Plan/DiscChapters.h"
#include "Core/Plan/DvdEncoderSettings.h"
#include "Core/Plan/FilmRates.h"
#include "Core/Tracks/SoundTracks.h"

namespace qm {

struct TDiscJob {
    std::string OutPath; // with or without a trailing '/'
    int PresetIndex = DefaultPresetIndex;
    bool Overwrite = false;   // replace an existing VIDEO_TS in OutPath
    std::string ExtraOptions; // name=value lines for every file's output
    int Threads = 0;          // codec threads per conversion; 0 one per processor
    // Files converted at the same time. 1: one after another, each as its own run of the
    // converter; more: every file a task of one run, the bar's share of each by its length.
    // A fitted disc converts one after another.
    int Jobs = 1;
    // A chapter mark every this many minutes of each title; 0 for none.
    double ChapterMinutes = DefaultChapterMinutes;
    // A title menu: a button per title, "Play all", and back to the menu after a title.
    bool TitleMenu = false;
    // The disc's size, fitting the video to it, folder or image. A batch that does not fit
    // at fixed rates, or whose fitted rate is too low, fails before any conversion starts.
    TDiscSettings Disc;
    // The sound format and which sound tracks of each file go onto the disc.
    TTrackChoices Tracks;
    // Film (23.976 and 24 pictures a second) on a PAL disc: sped up to 25, or repeated.
    TPalFilm PalFilm = TPalFilm::SpeedUp;
    // Sources of 50 or 60 pictures a second: their motion kept in interlaced fields, or
    // every other picture.
    THighRate HighRate = THighRate::Fields;
    // How much encoder time the pictures get.
    TEffort Effort = TEffort::Balanced;
};

} // namespace qm
