/*
 * Turns the task's input and output records into calls on the conversion engine, and supplies the
 * time-zone, date, pad-colour and hook-range helpers those calls need. Each field is tested
 * against its "not set" value first, and only a set field reaches a typed setter or a named
 * option. ApplyOutputFields runs the output groups in one fixed sequence, and an exception from
 * any setter leaves the earlier groups applied. Where a millisecond field and a microsecond field
 * are both set, the microsecond one is applied second, so its value is the one kept.
 */
#include "Converter/TaskOptions.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <limits>

#include "Engine/FFmpeg.h"
#include "Engine/Options/OptionValues.h"

namespace qm {

namespace {

// Days from 30 December 1899 to 1 January 1970.
constexpr double UnixEpochDateTime = 25569.0;

std::string Number(int64_t AValue) {
    return std::to_string(AValue);
}

// Clamping to max/1000 first keeps the multiplication inside int64_t. For example -1 becomes
// -1000, which is how an unreadable hook bound turns into a negative microsecond value.
int64_t MsToUs(int64_t AMs) {
    constexpr int64_t limit = std::numeric_limits<int64_t>::max() / 1000;
    return std::clamp(AMs, -limit, limit) * 1000;
}

// The integer of a hook range bound, -1 for anything that is not one.
int64_t RangeBound(const std::string& AText) {
    // Any text that ParseInt64 refuses with EConvertError gives -1, so an unreadable end fails the
    // End >= 0 test in ParseHookTimeRanges.
    try {
        return ParseInt64(AText);
    } catch (const EConvertError&) {
        return -1;
    }
}

} // namespace

void InitInputOptions(TInputOptions& AOptions) {
    AOptions = TInputOptions{};
}

void InitOutputOptions(TOutputOptions& AOptions) {
    AOptions = TOutputOptions{};
}

// Threads and ProgramID are passed from 0 upward, so 0 reaches the engine as a real value. Both
// start fields feed the same SetInputStartTime, and the output record's start fields call it too.
void ApplyInputFields(TCustomFFmpeg& AEngine, const TInputOptions& AOptions) {
    if (!AOptions.FileFormat.empty())
        AEngine.SetInputFormat(AOptions.FileFormat);
    if (AOptions.StartTimeMs > 0)
        AEngine.SetInputStartTime(MsToUs(AOptions.StartTimeMs));
    if (AOptions.StartTimeUs > 0)
        AEngine.SetInputStartTime(AOptions.StartTimeUs);
    if (AOptions.ProgramID >= 0)
        AEngine.SetProgramId(AOptions.ProgramID);
    if (AOptions.Threads >= 0)
        AEngine.SetThreadCount(AOptions.Threads);
}

void ApplyOutputTarget(TCustomFFmpeg& AEngine, const TOutputOptions& AOptions) {
    static const TTargetType targets[] = {TTargetType::Vcd, TTargetType::Svcd, TTargetType::Dvd};
    // The range test guards the index into targets: 1 gives Vcd, 2 Svcd, 3 Dvd. NormType values
    // other than 1 and 2 mean Auto, and a DefaultNorm other than 1 means Ntsc.
    if (AOptions.TargetType < 1 || AOptions.TargetType > 3)
        return;
    const TTargetNorm norm = AOptions.NormType == 1   ? TTargetNorm::Pal
                             : AOptions.NormType == 2 ? TTargetNorm::Ntsc
                                                      : TTargetNorm::Auto;
    const TTargetNorm fallback = AOptions.DefaultNorm == 1 ? TTargetNorm::Pal : TTargetNorm::Ntsc;
    AEngine.SetTarget(targets[AOptions.TargetType - 1], norm, fallback);
}

namespace {

// The container: format, packet size and the multiplexer's rate, delay and preload.
void ApplyContainerFields(TCustomFFmpeg& e, const TOutputOptions& o) {
    if (!o.FileFormat.empty())
        e.SetOutputFormat(o.FileFormat);
    if (o.PacketSize > 0)
        e.SetIntOption("packetsize", o.PacketSize);
    if (o.MuxRate > 0)
        e.SetIntOption("muxrate", o.MuxRate);
    if (o.MuxDelay > 0)
        e.SetMuxMaxDelay(o.MuxDelay);
    if (o.MuxPreload > 0)
        e.SetMuxPreload(o.MuxPreload);
}

// The sound: codec, preset, volume, channels, rates, language, sync and tag.
void ApplyAudioFields(TCustomFFmpeg& e, const TOutputOptions& o) {
    // The codec goes in before its preset because a built-in preset is also looked up under the
    // codec name of its media type. NoAudio, AudioLanguage and AudioSync are written on every
    // call, so an empty language clears one already in the set.
    TOptionSet& set = e.Options;
    if (!o.AudioCodec.empty())
        e.CodecOption("acodec", o.AudioCodec);
    if (!o.AudioPreset.empty())
        e.ApplyPreset("apre", o.AudioPreset);
    set.AudioDisable = o.NoAudio;
    if (o.Volume >= 0)
        e.SetVolumeScale(o.Volume);
    if (o.AudioChannels > 0)
        set.AudioChannels = o.AudioChannels;
    if (o.AudioSampleRate > 0)
        set.AudioSampleRate = o.AudioSampleRate;
    if (o.AudioBitrate > 0)
        e.SetIntOption("ab", o.AudioBitrate);
    if (o.AudioBitrateTolerance > 0)
        e.SetIntOption("abt", o.AudioBitrateTolerance);
    set.AudioLanguage = o.AudioLanguage;
    e.SetAudioSyncMethod(o.AudioSync);
    if (!o.AudioTag.empty())
        e.SetOption("atag", o.AudioTag);
}

// The picture's codec, preset, rate, size and shape.
void ApplyVideoFields(TCustomFFmpeg& e, const TOutputOptions& o) {
    // The codec again precedes the preset. The frame size is set here, before ApplyFrameEdges
    // checks crops against it.
    TOptionSet& set = e.Options;
    if (!o.VideoCodec.empty())
        e.CodecOption("vcodec", o.VideoCodec);
    if (!o.VideoPreset.empty())
        e.ApplyPreset("vpre", o.VideoPreset);
    set.VideoDisable = o.NoVideo;
    if (!o.FrameRate.empty())
        e.FrameRateOption("r", o.FrameRate);
    if (!o.FrameSize.empty())
        e.FrameSizeOption("s", o.FrameSize);
    if (!o.FrameAspectRatio.empty())
        e.AspectOption("aspect", o.FrameAspectRatio);
}

// Crops and pads of the picture, and the pad colour.
void ApplyFrameEdges(TCustomFFmpeg& e, const TOutputOptions& o) {
    TOptionSet& set = e.Options;
    // Crops are checked against the frame size just set, so they come after it.
    const std::pair<const char*, int32_t> edges[] = {{"croptop", o.CropTop},
                                                     {"cropbottom", o.CropBottom},
                                                     {"cropleft", o.CropLeft},
                                                     {"cropright", o.CropRight}};
    // Edges are applied from 0 upward, so an explicit zero crop or pad still reaches the engine.
    for (const auto& [name, value] : edges)
        if (value >= 0)
            e.CropOption(name, Number(value));
    const std::pair<const char*, int32_t> pads[] = {{"padtop", o.PadTop},
                                                    {"padbottom", o.PadBottom},
                                                    {"padleft", o.PadLeft},
                                                    {"padright", o.PadRight}};
    for (const auto& [name, value] : pads)
        if (value >= 0)
            e.PadOption(name, Number(value));
    // The record's black is the engine's black: full-range RGB 0 would give luma 0, below
    // the video black level of 16 that the engine pads with by default.
    const uint32_t rgb = ResolvePadColor(o.PadColor);
    // Because of the mask, 0xFF000000 resolves to 0 and takes this black branch. Red 0x000000FF
    // goes out as the decimal text "255".
    if (rgb == 0)
        set.PadColor = TYUVColor{};
    else
        e.PadColorOption("padcolor", Number(rgb));
}

// The picture's group size, rates and buffer, sync, tag and filters.
void ApplyVideoRates(TCustomFFmpeg& e, const TOutputOptions& o) {
    TOptionSet& set = e.Options;
    // The library calls the group-of-pictures size "g".
    if (o.GroupOfPictures > 0)
        e.SetIntOption("g", o.GroupOfPictures);
    if (o.VideoBitrate > 0)
        e.SetIntOption("vb", o.VideoBitrate);
    if (o.VideoMaxRate > 0)
        e.SetIntOption("maxrate", o.VideoMaxRate);
    if (o.VideoMinRate > 0)
        e.SetIntOption("minrate", o.VideoMinRate);
    if (o.VideoBitrateTolerance > 0)
        e.SetIntOption("bt", o.VideoBitrateTolerance);
    if (o.VideoBufSize > 0)
        e.SetIntOption("bufsize", o.VideoBufSize);
    // VideoSync is passed even at its default of -1, while Filters replaces the set's filters only
    // when it is non-empty.
    e.SetVideoSyncMethod(o.VideoSync);
    if (!o.VideoTag.empty())
        e.SetOption("vtag", o.VideoTag);
    if (!o.Filters.empty())
        set.VideoFilters = o.Filters;
}

// The subtitles and the time stamps.
void ApplySubtitleFields(TCustomFFmpeg& e, const TOutputOptions& o) {
    TOptionSet& set = e.Options;
    if (!o.SubtitleCodec.empty())
        e.CodecOption("scodec", o.SubtitleCodec);
    if (!o.SubtitlePreset.empty())
        e.ApplyPreset("spre", o.SubtitlePreset);
    // These three values are assigned on every call, so the record's defaults overwrite earlier
    // values in the set.
    set.SubtitleDisable = o.NoSubtitle;
    set.SubtitleLanguage = o.SubtitleLanguage;
    set.CopyTimestamps = o.CopyTimestamp;
}

// The part of the input to convert.
void ApplyTimeFields(TCustomFFmpeg& e, const TOutputOptions& o) {
    if (o.StartTimeMs > 0)
        e.SetInputStartTime(MsToUs(o.StartTimeMs));
    if (o.StartTimeUs > 0)
        e.SetInputStartTime(o.StartTimeUs);
    if (o.DurationMs > 0)
        e.SetRecordingTimeMs(o.DurationMs);
    if (o.DurationUs > 0)
        e.SetRecordingTimeUs(o.DurationUs);
}

// The file's date and its metadata.
void ApplyMetadataFields(TCustomFFmpeg& e, const TOutputOptions& o) {
    TOptionSet& set = e.Options;
    const TStreamInfo& info = o.Info;
    // A Timestamp of 0 stamps the current time, and a negative one leaves the set's timestamp
    // unchanged.
    if (info.Timestamp == 0)
        set.RecordingTimestamp = static_cast<int64_t>(std::time(nullptr));
    else if (info.Timestamp > 0)
        set.RecordingTimestamp = DateTimeToUnixSeconds(info.Timestamp, TimeZoneBaseOffsetMinutes());
    if (info.Year > 0)
        e.AddMetadata("year", Number(info.Year));
    if (info.Track > 0)
        e.AddMetadata("track", Number(info.Track));
    const std::pair<const char*, const std::string*> texts[] = {
        {"title", &info.Title},     {"author", &info.Author}, {"copyright", &info.Copyright},
        {"comment", &info.Comment}, {"album", &info.Album},   {"genre", &info.Genre}};
    for (const auto& [key, value] : texts)
        if (!value->empty())
            e.AddMetadata(key, *value);
}

} // namespace

void ApplyOutputFields(TCustomFFmpeg& e, const TOutputOptions& o) {
    // The sequence matters: codecs come before presets, and the frame size before crops and pads.
    // Time and metadata come last.
    ApplyContainerFields(e, o);
    ApplyAudioFields(e, o);
    ApplyVideoFields(e, o);
    ApplyFrameEdges(e, o);
    ApplyVideoRates(e, o);
    ApplySubtitleFields(e, o);
    ApplyTimeFields(e, o);
    ApplyMetadataFields(e, o);
}

uint32_t ResolvePadColor(uint32_t AColor) {
    // There are no window-system colours here: such a value is taken by its RGB bytes.
    return AColor & 0x00FFFFFFu;
}

int32_t TimeZoneBaseOffsetMinutes() {
    // The offset of a date without daylight saving: January in the north, July in the south.
    const std::time_t now = std::time(nullptr);
    std::tm today{};
    localtime_r(&now, &today);
    long offset = 0;
    bool found = false;
    // Each probe is noon on the 15th. The first month whose local time is not daylight saving
    // wins. If neither probe is, the first one that converted is used, and if both fail the offset
    // stays 0.
    for (int month : {0, 6}) {
        std::tm probe{};
        probe.tm_year = today.tm_year;
        probe.tm_mon = month;
        probe.tm_mday = 15;
        probe.tm_hour = 12;
        // A value of -1 lets mktime decide whether daylight saving applies on that date.
        probe.tm_isdst = -1;
        const std::time_t t = std::mktime(&probe);
        std::tm local{};
        if (t == static_cast<std::time_t>(-1) || !localtime_r(&t, &local))
            continue;
        if (!found || local.tm_isdst == 0) {
            offset = local.tm_gmtoff;
            found = true;
        }
        if (local.tm_isdst == 0)
            break;
    }
    // tm_gmtoff counts seconds east of UTC, so its sign is flipped. At UTC+1 it is 3600, which
    // gives -60.
    return static_cast<int32_t>(-offset / 60);
}

int64_t DateTimeToUnixSeconds(double ADateTime, int32_t ABiasMinutes) {
    // With ADateTime 25569.5 (noon, 1 January 1970) and bias -60, the calculation is (0.5 -
    // 60/1440) × 86400 = 39600, which is 11:00 UTC.
    const double seconds =
        std::nearbyint(((ADateTime - UnixEpochDateTime) + ABiasMinutes / 1440.0) * 86400.0);
    // Far outside any real date; keeps the conversion defined.
    constexpr double limit = 9.0e18;
    // The negated comparisons also send NaN to this branch, because every comparison with NaN is
    // false.
    if (!(seconds > -limit))
        return static_cast<int64_t>(-limit);
    if (!(seconds < limit))
        return static_cast<int64_t>(limit);
    return static_cast<int64_t>(seconds);
}

std::vector<THookTimeRange> ParseHookTimeRanges(const std::string& AText) {
    std::vector<THookTimeRange> ranges;
    std::string rest = Trim(AText);
    ranges.reserve(static_cast<size_t>(std::count(rest.begin(), rest.end(), ',')) + 1);
    // For "1000-2000, 500-800" the items split at their first '-' into {1000000, 2000000} and
    // {500000, 800000}. Only the start text is trimmed a second time. An unreadable start gives
    // -1000 and still passes whenever the end is readable.
    while (!rest.empty()) {
        const size_t comma = rest.find(',');
        const std::string item = Trim(rest.substr(0, comma));
        rest = comma == std::string::npos ? std::string() : rest.substr(comma + 1);
        const size_t dash = item.find('-');
        const std::string start = Trim(item.substr(0, dash));
        const std::string end = dash == std::string::npos ? std::string() : item.substr(dash + 1);
        const THookTimeRange range{MsToUs(RangeBound(start)), MsToUs(RangeBound(end))};
        if (range.Start <= range.End && range.End >= 0)
            ranges.push_back(range);
    }
    // The sort is stable, so ranges with equal ends keep their text order. The example above ends
    // with the 500–800 range first.
    std::stable_sort(
        ranges.begin(), ranges.end(),
        [](const THookTimeRange& a, const THookTimeRange& b) { return a.End < b.End; });
    return ranges;
}

} // namespace qm
