// The batch's input list without its window: one record per file, the add rules and the
// texts the list's columns show.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qm {

class TCustomAVProbe;

// One sound or subtitle stream of a file, as the probe read it.
struct TTrackFacts {
    int32_t Stream = -1; // its index in the file
    std::string Codec;   // "aac", "subrip" ...
    int32_t Channels = 0;
    std::string Language; // the file's tag as it is ("eng", "de"); "" when none
    bool Default = false;
    bool Forced = false;
    std::string DecodeProblem; // why no decoder opens on a sound stream; "" when one does
};

// A subtitle the user chose for a file: one of its own streams, or a subtitle file beside it.
struct TSubtitleChoice {
    std::string File;    // the subtitle file; "" for a stream of the video
    int32_t Stream = -1; // the video's subtitle stream; ignored for a file
    bool operator==(const TSubtitleChoice&) const = default;
};

struct rInputStreamInfo {
    std::string FileName;
    int64_t TrimStart = 0;  // milliseconds
    int32_t TrimLength = 0; // milliseconds; 0 to the end
    std::string Comment;
    std::string TitleName; // the title menu's name for it; "" for the file name
    // The tracks chosen for this file alone, in the disc's order (the row's dialog, or the
    // command line's --tracks and --subs); unset, the disc's own choice holds for it. An
    // empty choice of sound gives the title a silent track.
    std::optional<std::vector<int32_t>> ChosenSound; // its audio streams' indexes
    std::optional<std::vector<TSubtitleChoice>> ChosenSubtitles;
    // What the probe read when the file was added (one opening serves every column).
    int64_t DurationUs = -1;
    int64_t FileSize = -1;
    int32_t Width = 0; // first video stream, as shown (turned upright); 0 without video
    int32_t Height = 0;
    double DisplayAspect = 0; // the picture's shape as shown (width / height); 0 without video
    std::string Orientation; // how its display matrix turns it ("turned 90° clockwise"); "" upright
    std::string DynamicRange; // "HDR10 (PQ)", "HLG"...; "" for SDR
    double FrameRate = 0;     // pictures a second of the first video stream; 0 when unknown
    bool HasAudio = false;
    int32_t VideoStream = -1; // the first video stream's index
    std::string VideoProblem; // why the first video stream cannot be converted; "" when it can
    std::vector<TTrackFacts> AudioTracks;    // in the file's order
    std::vector<TTrackFacts> SubtitleTracks; // in the file's order
    std::string DurationText;                // "Total Time"
    std::string SizeText;                    // "File Size"
    // What even loudness measured of its sound and did with it in the last batch; "" until then.
    std::string LoudnessText;

    bool HasVideo() const { return Width > 0 && Height > 0; }
    // Milliseconds of the part that will be converted; -1 when the duration is unknown.
    int64_t ConvertedLengthMs() const;
    // TitleName, or the file name without folder and extension.
    std::string MenuTitle() const;
};

// What a row's file name tooltip says of its picture as shown: "1080x1920 (turned 90° clockwise),
// HDR10 (PQ)"; "" without one.
std::string PictureText(const rInputStreamInfo& AItem);

// Probes AFileName into a fresh record; false with the probe's message in AError.
bool ReadInputFile(TCustomAVProbe& AProbe, const std::string& AFileName, rInputStreamInfo& ARecord,
                   std::string& AError);

// The sentence after the names of the files that could not be added, when one file could not
// be read as a video; a file that is missing, a folder, a pipe or a device is not called an
// invalid file.
inline constexpr const char* UnreadableFileSentence =
    "We cannot read this file. This is not a valid file or its format is not currently supported.";
// The closing sentence of Add's message for ACount files, AInvalid of which the probe refused.
std::string UnreadableFilesSentence(size_t ACount, size_t AInvalid);

// Remove of the window's list. The rows it deletes, from the last to the first: the selected
// ones, or the last row when nothing is selected (rows outside 0..ACount-1 are dropped).
std::vector<int> RowsToRemove(std::vector<int> ASelected, int ACount);
// The row selected afterwards: the one that moved into the place of the lowest deleted row,
// or the new last row when that was the end; -1 when no row is left.
int RowAfterRemove(int ALowestRemoved, int ACountLeft);

class TInputList {
public:
    // Adds the files in order: a name already listed (letter case ignored) is skipped and
    // put into ASkipped when given, a file the probe cannot read is collected. Returns the
    // message for the collected files — a line break and the name for each, two line
    // breaks and the sentence — or "" when every file could be read.
    std::string Add(const std::vector<std::string>& ANames, TCustomAVProbe& AProbe,
                    std::vector<std::string>* ASkipped = nullptr);
    // The listed record by that name, letter case ignored as Add does; null when none.
    rInputStreamInfo* Find(const std::string& AFileName);
    const rInputStreamInfo* Find(const std::string& AFileName) const;
    bool Contains(const std::string& AFileName) const { return Find(AFileName) != nullptr; }
    std::vector<rInputStreamInfo>& Items() { return FItems; }
    const std::vector<rInputStreamInfo>& Items() const { return FItems; }

private:
    std::vector<rInputStreamInfo> FItems;
};

} // namespace qm
