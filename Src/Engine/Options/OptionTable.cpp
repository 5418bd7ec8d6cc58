// SetOption: the engine's named options, in the manner of a command-line transcoder.
#include <cmath>
#include <unordered_map>

#include "Engine/FFmpeg.h"
#include "Engine/Input/SilenceInput.h"
#include "Engine/Options/HighRateSetting.h"
#include "Engine/Options/OptionContexts.h"
#include "Engine/Options/OptionValues.h"
#include "Engine/Output/KeyFrameTimes.h"
#include "Entries/MediaEntries.h"
#include "Logger/FFmpegLogger.h"
#include "Platform/Numbers.h"

namespace qm {

namespace {

using THandler = void (*)(TCustomFFmpeg& e, const std::string& name, const std::string& value);

// One row of the named option table: the name as SetOption receives it and the handler it calls
// with the engine, that name and the raw value text. Several rows share one handler that then
// picks its field by the name's first letter.
struct TOptionRow {
    const char* Name;
    THandler Handler;
};

// "vhook": a plug-in's file name and its arguments, separated by "|" when the text has
// one, else by blanks.
void VhookOption(TCustomFFmpeg& e, const std::string&, const std::string& value) {
    // Any "|" anywhere makes "|" the only separator, so blanks stay inside arguments: "hook.so|-c
    // red" gives two arguments, "hook.so -c red" gives three.
    const char separator = value.find('|') != std::string::npos ? '|' : ' ';
    std::vector<std::string> args;
    size_t pos = 0;
    // At most 64 arguments are kept and the rest of the text is dropped; the end > pos test skips
    // the empty pieces that adjacent or trailing separators would give.
    while (pos < value.size() && args.size() < 64) {
        // When no separator follows, find returns npos and min clamps it to the text length, so
        // the last piece runs to the end and pos = end + 1 leaves the loop.
        const size_t end = std::min(value.find(separator, pos), value.size());
        if (end > pos)
            args.push_back(value.substr(pos, end - pos));
        pos = end + 1;
    }
    // A nonzero result from AddFrameHook is treated as failure and thrown; UsingFrameHooks is set
    // only once a hook has been added.
    if (e.FrameHooks.AddFrameHook(args) != 0)
        throw FFmpegException("Failed to add video hook function: " + value);
    e.Options.UsingFrameHooks = true;
}

// Accepts the name so that SetOption does not report it as unrecognized; the value is ignored and
// only the name is logged at info level.
void DoNothing(TCustomFFmpeg& e, const std::string& name, const std::string&) {
    Log(&e, llInfo, "Do nothing: option - " + name);
}

// Reads the "map" number syntax: numbers as far as digits go, one character skipped after
// each while the text goes on.
int32_t ReadMapNumber(const std::string& text, size_t& pos) {
    // ReadPrefixedInt reads the number at pos and moves pos past it; the following character,
    // usually ":", is skipped. "0:1:1:0" thus yields 0, 1, 1, 0 over four calls.
    const long value = ReadPrefixedInt(text, pos);
    // The skip stops at the end of the text, so pos never passes its size and MapOption can test
    // pos >= size to learn whether sync numbers follow.
    if (pos < text.size())
        ++pos;
    return static_cast<int32_t>(value);
}

void MapOption(TCustomFFmpeg& e, const std::string&, const std::string& value) {
    auto& maps = e.Options.StreamMaps;
    // The limit is checked before parsing, so the 401st "map" throws and nothing is appended.
    if (static_cast<int>(maps.size()) >= MaxStreamMaps)
        throw FFmpegException("Too many stream mappings: at most " + std::to_string(MaxStreamMaps) +
                              " are possible");
    TStreamMap m;
    size_t pos = 0;
    m.FileIndex = ReadMapNumber(value, pos);
    m.StreamIndex = ReadMapNumber(value, pos);
    // With only "file:stream" given, the stream syncs to itself: "0:1" gives sync 0, 1.
    if (pos >= value.size()) {
        m.SyncFileIndex = m.FileIndex;
        m.SyncStreamIndex = m.StreamIndex;
    } else {
        m.SyncFileIndex = ReadMapNumber(value, pos);
        m.SyncStreamIndex = ReadMapNumber(value, pos);
    }
    maps.push_back(m);
}

// Value order is output file, then input file: "1:0" gives OutFile 1 and InFile 0, at most 20
// entries.
void MapMetaDataOption(TCustomFFmpeg& e, const std::string&, const std::string& value) {
    auto& maps = e.Options.MetadataMaps;
    if (static_cast<int>(maps.size()) >= MaxMetadataMaps)
        throw FFmpegException("Too many metadata mappings: at most " +
                              std::to_string(MaxMetadataMaps) + " are possible");
    TMetadataMap m;
    size_t pos = 0;
    m.OutFile = ReadMapNumber(value, pos);
    m.InFile = ReadMapNumber(value, pos);
    maps.push_back(m);
}

// Shared by "b", "vb" and "ab": the option is recorded through the library contexts first, and the
// warning then reads back the recorded "b" of the audio or video codec options.
void BitRateOption(TCustomFFmpeg& e, const std::string& name, const std::string& value) {
    if (name.empty() || value.empty())
        return;
    // A blank, refused or unknown option returns here with no warning; a refused value is already
    // logged by RecordContextOption.
    if (!SetContextOption(e.OptionContexts.get(), name, value))
        return;
    // Only the first letter decides: "ab" checks the audio options, "b" and "vb" the video
    // options. A value of 128 is under 1000 and warns that bits, not kilobits, per second are
    // meant.
    const AVMediaType type = name[0] == 'a' ? AVMEDIA_TYPE_AUDIO : AVMEDIA_TYPE_VIDEO;
    if (e.OptionContexts->CodecOptionInt(type, "b") < 1000)
        Log(&e, llWarning,
            "WARNING: The bitrate parameter is set too low. It takes bits/s as argument, not "
            "kbits/s");
}

// Packs four characters with the first in the lowest byte and the fourth in the highest; the cast
// to unsigned char keeps characters above 127 from being sign-extended into the higher bits.
uint32_t FourCC(const std::string& value, const char* kind) {
    // Any length other than exactly four throws, with the media kind and the source position in
    // the message.
    if (value.size() != 4)
        throw EAssertionFailed(std::string(kind) + " tag parameter must be 4 chars (" +
                               __FILE_NAME__ + ", line " + std::to_string(__LINE__) + ")");
    return static_cast<uint32_t>(static_cast<unsigned char>(value[0])) |
           static_cast<uint32_t>(static_cast<unsigned char>(value[1])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(value[2])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(value[3])) << 24;
}

// "vtag" sets the video tag, "atag" the audio tag, and any other name, as "stag", the subtitle
// tag. An empty value leaves the previous tag in place.
void TagOption(TCustomFFmpeg& e, const std::string& name, const std::string& value) {
    if (value.empty())
        return;
    switch (name[0]) {
    case 'v':
        e.Options.VideoCodecTag = FourCC(value, "video");
        break;
    case 'a':
        e.Options.AudioCodecTag = FourCC(value, "audio");
        break;
    default:
        e.Options.SubtitleCodecTag = FourCC(value, "subtitle");
        break;
    }
}

// The value is a filter name, optionally followed by "=" and more text; only the part before "="
// is looked up and kept. A value that starts with "=" is ignored without any message.
void BitstreamFilterOption(TCustomFFmpeg& e, const std::string& name, const std::string& value) {
    if (name.empty() || value.empty() || value[0] == '=')
        return;
    const size_t eq = value.find('=');
    const std::string filterName = eq == std::string::npos ? value : value.substr(0, eq);
    const AVBitStreamFilter* filter = ff::av_bsf_get_by_name(filterName.c_str());
    // An unknown filter name throws, quoting the whole trimmed value rather than only the
    // looked-up name.
    if (!filter)
        throw FFmpegException("Unknown bitstream filter " + Trim(value));
    // "vbsf" goes to the video chain, "absf" to the audio chain, and any other name to the
    // subtitle chain; the order of the calls becomes the order in which the filters run.
    auto& chain = name[0] == 'v'   ? e.Options.VideoBitstreamFilters
                  : name[0] == 'a' ? e.Options.AudioBitstreamFilters
                                   : e.Options.SubtitleBitstreamFilters;
    chain.push_back(filter);
}

// The value is ignored; every name other than "newvideo" and "newaudio" adds a subtitle stream to
// the last output.
void NewStreamOption(TCustomFFmpeg& e, const std::string& name, const std::string&) {
    e.NewStreamInLastOutput(name == "newvideo"   ? AVMEDIA_TYPE_VIDEO
                            : name == "newaudio" ? AVMEDIA_TYPE_AUDIO
                                                 : AVMEDIA_TYPE_SUBTITLE);
}

// A setting the media libraries no longer have in any form: refused when it is turned on,
// rather than doing something else ("sameq" would encode at quantiser 0).
void UnavailableOption(TCustomFFmpeg&, const std::string& name, const std::string& value) {
    // A value that parses to 0 (the setting turned off) is accepted silently; any other value
    // throws.
    if (ParseInt32(value) != 0)
        throw FFmpegException("Option " + name +
                              " is not available: the media libraries have no such setting");
}

// ParseDuration gives microseconds; zero or a negative result leaves the recording time as it was.
void DurationT(TCustomFFmpeg& e, const std::string& name, const std::string& value) {
    const int64_t us = ParseDuration(name, value);
    if (us > 0)
        e.SetRecordingTimeUs(us);
}

// Plain stores: one converted value into one field.
#define QM_FLAG(field)                                                                             \
    [](TCustomFFmpeg& e, const std::string&, const std::string& v) {                               \
        e.Options.field = ParseFlag(v);                                                            \
    }
// The value is ignored, so "copyts 0" still turns the flag on.
#define QM_SETFLAG(field)                                                                          \
    [](TCustomFFmpeg& e, const std::string&, const std::string&) { e.Options.field = true; }
#define QM_INT(field)                                                                              \
    [](TCustomFFmpeg& e, const std::string&, const std::string& v) {                               \
        e.Options.field = ParseInt32(v);                                                           \
    }
#define QM_FLOAT(field)                                                                            \
    [](TCustomFFmpeg& e, const std::string&, const std::string& v) {                               \
        e.Options.field = static_cast<float>(ParseFloat(v));                                       \
    }
#define QM_TEXT(field)                                                                             \
    [](TCustomFFmpeg& e, const std::string&, const std::string& v) { e.Options.field = v; }
// Zero or a negative number keeps the field's previous value: "ar 0" leaves the sample rate at
// 44100.
#define QM_POSITIVE_INT(field)                                                                     \
    [](TCustomFFmpeg& e, const std::string&, const std::string& v) {                               \
        const int32_t n = ParseInt32(v);                                                           \
        if (n > 0)                                                                                 \
            e.Options.field = n;                                                                   \
    }
// slot is a TFrameSlot and indexes MaxFrames directly; any parsed number, including 0, is stored.
#define QM_MAX_FRAMES(slot)                                                                        \
    [](TCustomFFmpeg& e, const std::string&, const std::string& v) {                               \
        e.Options.MaxFrames[slot] = ParseInt32(v);                                                 \
    }
// Forwards both the name and the value, so one member can serve several names, as CropOption
// serves all four crop sides.
#define QM_METHOD(method)                                                                          \
    [](TCustomFFmpeg& e, const std::string& n, const std::string& v) { e.method(n, v); }

// clang-format off
// In the order in which the names are documented; lookup goes through a hash of them.
const TOptionRow OptionRows[] = {
    {"L", DoNothing},
    {"h", DoNothing},
    {"version", DoNothing},
    {"formats", DoNothing},
    {"f", [](TCustomFFmpeg& e, const std::string&, const std::string& v) { e.SetFormat(v); }},
    {"i", DoNothing},
    {"y", DoNothing},
    {"map", MapOption},
    {"map_meta_data", MapMetaDataOption},
    {"t", DurationT},
    {"fs", [](TCustomFFmpeg& e, const std::string&, const std::string& v) { e.Options.LimitFileSize = ParseInt64(v); }},
    {"ss", [](TCustomFFmpeg& e, const std::string& n, const std::string& v) { e.Options.InputStartTime = ParseDuration(n, v); }},
    {"itsoffset", [](TCustomFFmpeg& e, const std::string& n, const std::string& v) { e.Options.InputTsOffset = ParseDuration(n, v); }},
    {"itsscale", QM_METHOD(ItsScaleOption)},
    {"timestamp", [](TCustomFFmpeg& e, const std::string& n, const std::string& v) {
         // RecordingTimestamp holds whole seconds, so ParseDate's microseconds are divided by 1e6
         // and rounded to the nearest second in the current rounding mode.
         e.Options.RecordingTimestamp = static_cast<int64_t>(std::nearbyint(ParseDate(n, v) / 1e6));
     }},
    {"metadata", QM_METHOD(MetadataOption)},
    {"dframes", QM_MAX_FRAMES(fsData)},
    {"benchmark", DoNothing},
    {"dump", QM_FLAG(PacketDump)},
    {"hex", QM_FLAG(HexDump)},
    {"re", QM_FLAG(RateEmulation)},
    {"loop_input", QM_FLAG(LoopInput)},
    {"loop_output", QM_INT(LoopOutput)},
    {"v", QM_INT(Verbosity)},
    {"loglevel", [](TCustomFFmpeg&, const std::string&, const std::string& v) { GetLogger().SetLogLevelByName(v); }},
    {"target", QM_METHOD(TargetOption)},
    {"threads", [](TCustomFFmpeg& e, const std::string&, const std::string& v) { e.SetThreadCount(ParseInt32(v)); }},
    {"vsync", QM_INT(VideoSyncMethod)},
    {"async", QM_INT(AudioSyncMethod)},
    {"adrift_threshold", QM_FLOAT(AudioDriftThreshold)},
    {"vglobal", QM_INT(VideoGlobalHeader)},
    {"copyts", QM_SETFLAG(CopyTimestamps)},
    {"shortest", QM_FLAG(Shortest)},
    {"dts_delta_threshold", QM_FLOAT(DtsDeltaThreshold)},
    {"programid", QM_INT(ProgramId)},
    {"xerror", QM_SETFLAG(ExitOnError)},
    {"copyinkf", QM_INT(CopyInitialNonKeyframes)},
    {"b", BitRateOption},
    {"vb", BitRateOption},
    {"vframes", QM_MAX_FRAMES(fsVideo)},
    {"r", QM_METHOD(FrameRateOption)},
    {"s", QM_METHOD(FrameSizeOption)},
    {"aspect", QM_METHOD(AspectOption)},
    {"pix_fmt", QM_METHOD(PixelFormatOption)},
    {"croptop", QM_METHOD(CropOption)},
    {"cropbottom", QM_METHOD(CropOption)},
    {"cropleft", QM_METHOD(CropOption)},
    {"cropright", QM_METHOD(CropOption)},
    {"padtop", QM_METHOD(PadOption)},
    {"padbottom", QM_METHOD(PadOption)},
    {"padleft", QM_METHOD(PadOption)},
    {"padright", QM_METHOD(PadOption)},
    {"padcolor", QM_METHOD(PadColorOption)},
    {"intra", QM_FLAG(IntraOnly)},
    {"vn", QM_FLAG(VideoDisable)},
    {"vdt", QM_INT(VideoDiscard)},
    {"qscale", QM_METHOD(QscaleOption)},
    {"rc_override", [](TCustomFFmpeg& e, const std::string&, const std::string& v) {
         // An empty override text is still recorded as given, which is why HasRcOverride is set
         // separately.
         e.Options.RcOverride = v;
         e.Options.HasRcOverride = true;
     }},
    {"vcodec", QM_METHOD(CodecOption)},
    {"me_threshold", UnavailableOption},
    {"sameq", UnavailableOption},
    {"pass", QM_METHOD(PassOption)},
    {"passlogfile", QM_TEXT(PassLogFile)},
    {"deinterlace", QM_FLAG(Deinterlace)},
    {"psnr", QM_FLAG(Psnr)},
    {"vstats", QM_METHOD(VstatsOption)},
    {"vstats_file", QM_TEXT(VstatsFileName)},
    {"vhook", VhookOption},
    {"vfilters", [](TCustomFFmpeg& e, const std::string&, const std::string& v) {
         // An empty value keeps the earlier filter text, so "vfilters" cannot clear it.
         if (!v.empty())
             e.Options.VideoFilters = v;
     }},
    {"force_key_frames", [](TCustomFFmpeg& e, const std::string&, const std::string& v) {
         e.SetForcedKeyFrames(ParseKeyFrameTimes(v));
     }},
    {"soft_pulldown", QM_FLAG(SoftPulldown)},
    {"speed_factor", [](TCustomFFmpeg& e, const std::string&, const std::string& v) { e.SetSpeedFactor(ParseFloat(v)); }},
    {"still_length", [](TCustomFFmpeg& e, const std::string&, const std::string& v) { e.SetStillLength(ParseFloat(v)); }},
    {"high_rate", [](TCustomFFmpeg& e, const std::string&, const std::string& v) {
         // ParseHighRate writes the field itself; a false result means the text was not a known
         // setting and is thrown.
         if (!ParseHighRate(v, e.Options.HighRate))
             throw FFmpegException("high_rate takes fields or pictures: " + v);
     }},
    {"intra_matrix", QM_METHOD(MatrixOption)},
    {"inter_matrix", QM_METHOD(MatrixOption)},
    {"top", QM_INT(TopFieldFirst)},
    {"dc", QM_INT(IntraDcPrecision)},
    {"vtag", TagOption},
    {"newvideo", NewStreamOption},
    {"qphist", QM_FLAG(QpHistogram)},
    {"force_fps", QM_FLAG(ForceFps)},
    {"ab", BitRateOption},
    {"aframes", QM_MAX_FRAMES(fsAudio)},
    {"aq", QM_FLOAT(AudioQscale)},
    {"ar", QM_POSITIVE_INT(AudioSampleRate)},
    {"ac", QM_POSITIVE_INT(AudioChannels)},
    {"an", QM_FLAG(AudioDisable)},
    {"acodec", QM_METHOD(CodecOption)},
    {"atag", TagOption},
    {"vol", QM_INT(VolumeScale)},
    {"loudness", [](TCustomFFmpeg& e, const std::string&, const std::string& v) {
         // "off" becomes NaN, which the option set reads as no loudness target; any other text is
         // parsed as the target in LUFS.
         e.SetLoudnessTarget(v == "off" ? std::numeric_limits<double>::quiet_NaN() : ParseFloat(v));
     }},
    {"audio_gain", [](TCustomFFmpeg& e, const std::string&, const std::string& v) { e.SetAudioGain(ParseFloat(v)); }},
    {"newaudio", NewStreamOption},
    {"alang", QM_TEXT(AudioLanguage)},
    {"sample_fmt", QM_METHOD(SampleFormatOption)},
    {"sn", QM_FLAG(SubtitleDisable)},
    {"scodec", QM_METHOD(CodecOption)},
    {"newsubtitle", NewStreamOption},
    {"slang", QM_TEXT(SubtitleLanguage)},
    {"stag", TagOption},
    {"vc", QM_INT(VideoChannel)},
    {"tvstd", QM_TEXT(VideoStandard)},
    {"isync", QM_FLAG(InputSync)},
    {"muxdelay", QM_FLOAT(MuxMaxDelay)},
    {"muxpreload", QM_FLOAT(MuxPreload)},
    {"absf", BitstreamFilterOption},
    {"vbsf", BitstreamFilterOption},
    {"sbsf", BitstreamFilterOption},
    {"apre", QM_METHOD(ApplyPreset)},
    {"vpre", QM_METHOD(ApplyPreset)},
    {"spre", QM_METHOD(ApplyPreset)},
};
// clang-format on

static_assert(std::size(OptionRows) == 112);

// Built on the first call and kept for the life of the program; the local static is initialized
// only once, even with concurrent callers. emplace keeps the first row of a name that appears
// twice.
const std::unordered_map<std::string, THandler>& OptionIndex() {
    static const auto index = [] {
        std::unordered_map<std::string, THandler> map;
        for (const auto& row : OptionRows)
            map.emplace(row.Name, row.Handler);
        return map;
    }();
    return index;
}

} // namespace

// True only for names in the engine's own table; names that only the library contexts know give
// false.
bool TCustomFFmpeg::IsTableOption(const std::string& AName) {
    return OptionIndex().count(AName) != 0;
}

// The engine table is consulted first, so a table name such as "b" never reaches the library
// contexts directly but only through its handler.
void TCustomFFmpeg::SetOption(const std::string& AName, const std::string& AValue) {
    const auto& index = OptionIndex();
    auto it = index.find(AName);
    if (it != index.end()) {
        it->second(*this, AName, AValue);
        return;
    }
    // A name that no table, no encoder and no muxer has: said, and otherwise ignored.
    if (RecordContextOption(OptionContexts.get(), AName, AValue) == orUnknown)
        Log(this, llError, "Unrecognized option \"" + AName + "\"");
}

// A format name is tried as both input and output, and either lookup may fail; only when both fail
// does it throw. An empty value changes nothing.
void TCustomFFmpeg::SetFormat(const std::string& AValue) {
    if (AValue.empty())
        return;
    // The silence pseudo-format sets the input to the silence demuxer and clears the output
    // format, since it has no output side.
    if (AValue == SilenceFormatName) {
        Options.SilenceInput = true;
        Options.InputFormat = SilenceDemuxer();
        Options.OutputFormat = nullptr;
        return;
    }
    const std::string name = PgmyuvRewrite(AValue);
    Options.InputFormat = ff::av_find_input_format(name.c_str());
    Options.OutputFormat = ff::av_guess_format(name.c_str(), nullptr, nullptr);
    if (!Options.InputFormat && !Options.OutputFormat)
        throw FFmpegException("Unknown input or output format: " + name);
}

// Setting PgmyuvCompat is a side effect of every lookup that goes through here: SetFormat,
// SetInputFormat and SetOutputFormat all do.
std::string TCustomFFmpeg::PgmyuvRewrite(const std::string& AName) {
    if (AName != "pgmyuv")
        return AName;
    Options.PgmyuvCompat = 1;
    Log(this, llInfo, "pgmyuv format is deprecated, use image2");
    return "image2";
}

// Unlike SetFormat, this sets only the input format, leaves the output format alone and throws
// when that one lookup fails.
void TCustomFFmpeg::SetInputFormat(const std::string& AName) {
    if (AName.empty())
        return;
    const std::string name = PgmyuvRewrite(AName);
    Options.InputFormat = ff::av_find_input_format(name.c_str());
    if (!Options.InputFormat)
        throw FFmpegException("Unknown input format: " + name);
}

// Sets only the output format; the input format is left as it was.
void TCustomFFmpeg::SetOutputFormat(const std::string& AName) {
    if (AName.empty())
        return;
    const std::string name = PgmyuvRewrite(AName);
    Options.OutputFormat = ff::av_guess_format(name.c_str(), nullptr, nullptr);
    if (!Options.OutputFormat)
        throw FFmpegException("Unknown output format: " + name);
}

// The integer is turned into decimal text and recorded through the library contexts only, never
// the engine table; false for a refused or unknown name.
bool TCustomFFmpeg::SetIntOption(const std::string& AName, int32_t AValue) {
    return SetContextOption(OptionContexts.get(), AName, std::to_string(AValue));
}

// Appended even when the key already exists; the next output creation applies the pending pairs
// and empties the list, and ResetOptions keeps them.
void TCustomFFmpeg::AddMetadata(const std::string& AKey, const std::string& AValue) {
    Options.Metadata.emplace_back(AKey, AValue);
}

void TCustomFFmpeg::SetRecordingTimeUs(int64_t AUs) {
    Options.RecordingTime = AUs;
    // The total output duration is kept in milliseconds as a 32-bit value: 90,000,000 µs gives
    // 90,000.
    FTotalOutputDuration = static_cast<int32_t>(AUs / 1000);
}

// Milliseconds are widened before multiplying, so 2500 ms becomes 2,500,000 µs without overflow;
// zero or negative values are ignored.
void TCustomFFmpeg::SetRecordingTimeMs(int32_t AMs) {
    if (AMs > 0)
        SetRecordingTimeUs(static_cast<int64_t>(AMs) * 1000);
}

// This and the setters below drop values outside their range and keep the previous setting: a
// start time of 0 or less, a negative program id or volume, or a delay or preload that is not
// positive.
void TCustomFFmpeg::SetInputStartTime(int64_t AUs) {
    if (AUs > 0)
        Options.InputStartTime = AUs;
}

void TCustomFFmpeg::SetProgramId(int32_t AId) {
    if (AId >= 0)
        Options.ProgramId = AId;
}

void TCustomFFmpeg::SetVolumeScale(int32_t AVolume) {
    if (AVolume >= 0)
        Options.VolumeScale = AVolume;
}

void TCustomFFmpeg::SetMuxMaxDelay(float ASeconds) {
    if (ASeconds > 0)
        Options.MuxMaxDelay = ASeconds;
}

void TCustomFFmpeg::SetMuxPreload(float ASeconds) {
    if (ASeconds > 0)
        Options.MuxPreload = ASeconds;
}

// "vcodec" sets video, "acodec" audio, and any other name, as "scodec", subtitles. An empty value
// changes nothing.
void TCustomFFmpeg::CodecOption(const std::string& AName, const std::string& AValue) {
    if (AValue.empty())
        return;
    std::string* codecName;
    int32_t* streamCopy;
    switch (AName[0]) {
    case 'v':
        codecName = &Options.VideoCodecName;
        streamCopy = &Options.VideoStreamCopy;
        break;
    case 'a':
        codecName = &Options.AudioCodecName;
        streamCopy = &Options.AudioStreamCopy;
        break;
    default:
        codecName = &Options.SubtitleCodecName;
        streamCopy = &Options.SubtitleStreamCopy;
        break;
    }
    // The name is cleared before anything else, so "copy" leaves it empty, which the option set
    // reads as no codec, while the stream copy flag is set.
    codecName->clear();
    if (AValue == "copy")
        *streamCopy = 1;
    else
        *codecName = AValue;
}

} // namespace qm
