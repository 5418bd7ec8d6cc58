// The subtitle streams of a title: which of a file's subtitles and of the subtitle files
// beside it go onto the disc, and how the conversion takes them in.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qm {

class TFFmpeg;
struct rInputStreamInfo;
struct TSoundPlan;

inline constexpr int MaxSubtitleStreams = 32;

// A subtitle file beside a video: NAME.srt, NAME.LANG.srt, and the same as .ass or .ssa.
struct TSubtitleFile {
    std::string FileName;
    std::string Language; // two letters from the name; "" when it names none
    bool Forced = false;  // "NAME.LANG.forced.srt"
};
// The subtitle files beside AVideoFile, in name order (letter case of the extension ignored).
std::vector<TSubtitleFile> SubtitleFilesBeside(const std::string& AVideoFile);

// Whether the engine can make DVD subpictures of a subtitle codec ("subrip", "ass",
// "dvd_subtitle", "hdmv_pgs_subtitle" ...).
bool CanMakeSubpictures(const std::string& ACodec);

struct TSubtitleTrack {
    std::string File;     // a subtitle file beside the video; "" for a stream of the video
    int32_t Stream = -1;  // the stream in its file
    std::string Language; // two letters; "" when unknown
    bool Forced = false;
};

struct TSubtitlePlan {
    std::vector<TSubtitleTrack> Tracks;
    std::string Note; // what was left off, for the log; "" when nothing was
};

// The subtitles of AItem on its title: the file's own choice (ChosenSubtitles) in its order,
// or else the file's subtitle streams that can become subpictures, then the subtitle files
// beside it (AFiles), none when AWanted is false; at most 32. One flagged forced goes first,
// so that a player, which shows forced subpictures of its first stream while subtitles are
// off, shows it.
TSubtitlePlan PlanSubtitles(const rInputStreamInfo& AItem, const std::vector<TSubtitleFile>& AFiles,
                            bool AWanted);

// Opens the subtitle files of APlan as further inputs of ATask, after the inputs it has, their
// times moved back by the trim's start; false with the file's name and the engine's reason.
bool AddSubtitleInputs(TFFmpeg& ATask, const TSubtitlePlan& APlan, int64_t ATrimStartMs,
                       std::string& AError);
// The subtitle streams of APlan as DVD subpicture streams of ATask's output, mapped to their
// sources (AFirstFileInput: the input of the first subtitle file), after the picture and sound.
void AddSubtitleStreams(TFFmpeg& ATask, const TSubtitlePlan& APlan, int32_t AFirstFileInput);

} // namespace qm
