/*
 * Builds the batch's per-file records from a probe and keeps them in TInputList. Add checks each
 * name against the list with SameFileName and reads it with ReadInputFile. When a read fails, it
 * asks UnreadableReason why, collects one line per failure and counts the format failures for
 * UnreadableFilesSentence. ConvertedLengthMs and MenuTitle derive values shown from a record,
 * while RowsToRemove and RowAfterRemove are the window's removal rules, kept free of the widget.
 */
#include "Core/Input/InputList.h"

#include <QString>
#include <algorithm>
#include <functional>
#include <utility>

#include "Core/Common/Product.h"
#include "Core/Input/FileNames.h"
#include "Core/Input/FileProblems.h"
#include "Core/Input/InputFileKind.h"
#include "Probe/AVProbe.h"
#include "Probe/MediaText.h"

namespace qm {

int64_t rInputStreamInfo::ConvertedLengthMs() const {
    // With the duration unknown, a set TrimLength is still the length; otherwise -1.
    if (DurationUs < 0)
        return TrimLength > 0 ? TrimLength : -1;
    // For a 90 s file with TrimStart 30000, rest is 60000: TrimLength 20000 gives 20000, while 0
    // or 70000 gives 60000. A start past the end gives 0.
    const int64_t rest = DurationUs / 1000 - (TrimStart > 0 ? TrimStart : 0);
    const int64_t length = rest < 0 ? 0 : rest;
    return TrimLength > 0 && TrimLength < length ? TrimLength : length;
}

std::string rInputStreamInfo::MenuTitle() const {
    if (!TitleName.empty())
        return TitleName;
    const size_t slash = FileName.rfind('/');
    std::string name = slash == std::string::npos ? FileName : FileName.substr(slash + 1);
    const size_t dot = name.rfind('.');
    // ".hidden" keeps its name; "clip.part.mkv" loses only ".mkv".
    if (dot != std::string::npos && dot > 0)
        name.erase(dot);
    return name;
}

namespace {

// Streams the probe cannot describe are skipped, and only sound and subtitle streams are kept,
// each with its index in the file.
void ReadTracks(const TCustomAVProbe& AProbe, rInputStreamInfo& ARecord) {
    for (int32_t i = 0; i < AProbe.StreamCount(); ++i) {
        TStreamFacts facts;
        if (!AProbe.GetStreamFacts(i, facts))
            continue;
        if (facts.MediaType != AVMEDIA_TYPE_AUDIO && facts.MediaType != AVMEDIA_TYPE_SUBTITLE)
            continue;
        TTrackFacts t;
        t.Stream = i;
        t.Codec = facts.CodecName;
        t.Channels = facts.Channels;
        t.Language = facts.Language;
        t.Default = facts.Default;
        t.Forced = facts.Forced;
        t.DecodeProblem = facts.DecodeProblem;
        (facts.MediaType == AVMEDIA_TYPE_AUDIO ? ARecord.AudioTracks : ARecord.SubtitleTracks)
            .push_back(t);
    }
}

} // namespace

std::string PictureText(const rInputStreamInfo& AItem) {
    if (!AItem.HasVideo())
        return {};
    std::string text = std::to_string(AItem.Width) + "x" + std::to_string(AItem.Height);
    if (!AItem.Orientation.empty())
        text += " (" + AItem.Orientation + ")";
    if (!AItem.DynamicRange.empty())
        text += ", " + AItem.DynamicRange + ", brought to the disc's colours";
    return text;
}

bool ReadInputFile(TCustomAVProbe& AProbe, const std::string& AFileName, rInputStreamInfo& ARecord,
                   std::string& AError) {
    // Checked before LoadFile, so the probe never opens a pipe or a device.
    AError = NotARegularFile(AFileName);
    if (!AError.empty())
        return false;
    if (!AProbe.LoadFile(AFileName)) {
        AError = AProbe.LastError();
        return false;
    }
    rInputStreamInfo r;
    r.FileName = AFileName;
    r.Comment = product::Comment;
    TFileStreamInfo info;
    AProbe.GetFileStreamInfo(info);
    r.DurationUs = info.Duration;
    r.FileSize = AProbe.FileSize();
    TStreamFacts video;
    // VideoProblem is kept even when the picture fields below are skipped; then Width and Height
    // stay 0 and HasVideo is false.
    if (AProbe.GetStreamFacts(AProbe.FirstVideoStream(), video))
        r.VideoProblem = video.DecodeProblem;
    if (video.Width > 0 && video.Height > 0 && video.DecodeProblem.empty()) {
        // The picture as the phone showed it: a quarter turn swaps its sides.
        r.Width = video.DisplayWidth;
        r.Height = video.DisplayHeight;
        // A missing or invalid sample aspect counts as square pixels.
        const double sar = video.SampleAspect.num > 0 && video.SampleAspect.den > 0
                               ? double(video.SampleAspect.num) / video.SampleAspect.den
                               : 1.0;
        // 1440x1080 stored with a sample aspect of 4:3 gives 1440*4/3/1080 ≈ 1.778; a quarter turn
        // makes it 1/1.778 ≈ 0.5625.
        const double stored = video.Width * sar / video.Height;
        r.DisplayAspect = video.Orientation.SwapsSides() ? 1 / stored : stored;
        r.Orientation = OrientationText(video.Orientation);
        r.DynamicRange = video.DynamicRange;
        if (video.FrameRate.num > 0 && video.FrameRate.den > 0)
            r.FrameRate = double(video.FrameRate.num) / video.FrameRate.den;
    }
    r.HasAudio = AProbe.FirstAudioStream() >= 0;
    r.VideoStream = AProbe.FirstVideoStream();
    ReadTracks(AProbe, r);
    r.DurationText = DurationTextUs(r.DurationUs);
    r.SizeText = SizeText(r.FileSize);
    AProbe.Close();
    // ARecord is replaced only on success; every failure returns before this point.
    ARecord = std::move(r);
    return true;
}

std::vector<int> RowsToRemove(std::vector<int> ASelected, int ACount) {
    if (ACount <= 0)
        return {};
    // With nothing selected, the last row is removed.
    if (ASelected.empty())
        return {ACount - 1};
    std::vector<int> rows;
    for (int r : ASelected)
        if (r >= 0 && r < ACount)
            rows.push_back(r);
    // Descending order keeps the indexes still to be deleted valid as each row goes; unique drops
    // repeated selections. {1,3,3,7} with ACount 5 gives {3,1}.
    std::sort(rows.begin(), rows.end(), std::greater<int>());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

int RowAfterRemove(int ALowestRemoved, int ACountLeft) {
    if (ACountLeft <= 0)
        return -1;
    // Removing rows 3 and 4 of 5 leaves 3 rows; the lowest removed row, 3, is not below 3, so row
    // 2 is selected.
    return ALowestRemoved < ACountLeft ? ALowestRemoved : ACountLeft - 1;
}

const rInputStreamInfo* TInputList::Find(const std::string& AFileName) const {
    // A linear search where the first case-insensitive match wins.
    for (const auto& item : FItems)
        if (SameFileName(item.FileName, AFileName))
            return &item;
    return nullptr;
}

rInputStreamInfo* TInputList::Find(const std::string& AFileName) {
    // Reuses the const search; the cast removes only the const that the call through std::as_const
    // added.
    return const_cast<rInputStreamInfo*>(std::as_const(*this).Find(AFileName));
}

std::string TInputList::Add(const std::vector<std::string>& ANames, TCustomAVProbe& AProbe,
                            std::vector<std::string>* ASkipped) {
    std::string unreadable;
    size_t count = 0, invalid = 0;
    for (const auto& name : ANames) {
        // Each accepted record is pushed before the next name is checked, so a name repeated
        // within ANames is skipped as well.
        if (Contains(name)) {
            if (ASkipped)
                ASkipped->push_back(name);
            continue;
        }
        rInputStreamInfo record;
        std::string error;
        if (!ReadInputFile(AProbe, name, record, error)) {
            const std::string reason = UnreadableReason(name, error);
            // Each line begins with a line break, so the message also starts with one.
            unreadable += "\n" + name + ": " + reason;
            ++count;
            // Counts the failures whose reason is the format one, so that UnreadableFilesSentence
            // can choose its wording.
            invalid += IsInvalidFileReason(reason) ? 1 : 0;
            continue;
        }
        FItems.push_back(std::move(record));
    }
    return unreadable.empty() ? std::string()
                              : unreadable + "\n\n" + UnreadableFilesSentence(count, invalid);
}

std::string UnreadableFilesSentence(size_t ACount, size_t AInvalid) {
    // Only a single file refused by the probe gets the longer sentence; two invalid files give "We
    // cannot read these files.".
    if (ACount == 1 && AInvalid == 1)
        return UnreadableFileSentence;
    return ACount == 1 ? "We cannot read this file." : "We cannot read these files.";
}

} // namespace qm
