/*
 * Decides which audio streams of an input file become a title's sound tracks, in what format and
 * at what rates, and sets them as options of a conversion task. SoundTracksInDiscOrder keeps the
 * decodable streams among the considered ones, orders them and caps their number. PlanSound turns
 * those into TSoundTrack entries and adds a silent track when none is left. It then drops trailing
 * tracks while the picture's room is below MinVideoBitrate, caps the video rates and collects
 * notes for the log. AddSilenceInput must have opened the silence input before AddSoundStreams
 * maps it for a plan whose first track has no stream.
 */
#include "Core/Tracks/SoundTracks.h"

#include <algorithm>
#include <exception>

#include "Converter/FFmpegConverter.h"
#include "Core/Disc/DiscPlan.h"
#include "Core/Disc/DvdPresets.h"
#include "Core/Input/InputList.h"
#include "Core/Tracks/LanguageCodes.h"
#include "Engine/Input/SilenceInput.h"
#include "Platform/Numbers.h"

namespace qm {

namespace {

constexpr int Ac3SurroundBitrate = 448000;
// 16-bit stereo at 48 kHz is 48000 * 16 * 2 = 1,536,000 bit/s, the rate every PCM track gets.
constexpr int PcmBitrate = 48000 * 16 * 2;
// Below this the picture is no longer worth watching; sound tracks are left off instead.
constexpr int MinVideoBitrate = 2000000;

// Why a sound stream of the file cannot go onto the disc, "" when it can: a stream the
// libraries cannot decode would fail the whole title.
std::string UnplayableReason(const TTrackFacts& ATrack) {
    // A decode problem recorded in the facts is passed on word for word; otherwise a stream with
    // no channels, or with codec "none", is unplayable.
    if (!ATrack.DecodeProblem.empty())
        return ATrack.DecodeProblem;
    return ATrack.Channels > 0 && ATrack.Codec != "none" ? std::string()
                                                         : "its format is not known";
}

// The file's sound streams the disc takes from, before any is left off: the chosen ones, or
// all of them.
std::vector<TTrackFacts> ConsideredTracks(const rInputStreamInfo& AItem) {
    // Without a choice every audio stream is considered. A chosen number matching no track is
    // dropped without a word, and a number chosen twice yields the track twice.
    if (!AItem.ChosenSound)
        return AItem.AudioTracks;
    std::vector<TTrackFacts> tracks;
    for (int32_t stream : *AItem.ChosenSound)
        for (const auto& t : AItem.AudioTracks)
            if (t.Stream == stream)
                tracks.push_back(t);
    return tracks;
}

// What the user is told of the sound streams that were left off for that: "" when none was.
std::string UndecodableNote(const rInputStreamInfo& AItem, bool ASilent) {
    std::string reasons;
    size_t count = 0;
    for (const auto& t : ConsideredTracks(AItem)) {
        const std::string why = UnplayableReason(t);
        if (why.empty())
            continue;
        ++count;
        // The track's 1-based position among all the file's audio tracks, not among the considered
        // ones: with streams 1, 2 and 3 and only a broken 3 chosen, the note says "sound track 3".
        const size_t number =
            std::find_if(AItem.AudioTracks.begin(), AItem.AudioTracks.end(),
                         [&t](const TTrackFacts& f) { return f.Stream == t.Stream; }) -
            AItem.AudioTracks.begin() + 1;
        reasons += (reasons.empty() ? "" : "; ") + FormatC("sound track %zu: ", number) + why;
    }
    if (count == 0)
        return {};
    // ASilent means no track survived, so the title gets silence and the wording says so.
    if (ASilent)
        return "The sound of " + AItem.FileName + " cannot be decoded (" + reasons +
               "); its title gets a silent track instead.";
    return std::string(count == 1 ? "A sound track" : "Sound tracks") + " of " + AItem.FileName +
           " cannot be decoded and " + (count == 1 ? "is" : "are") + " left off (" + reasons + ").";
}

} // namespace

std::vector<TTrackFacts> SoundTracksInDiscOrder(const rInputStreamInfo& AItem, bool AAllTracks) {
    std::vector<TTrackFacts> tracks;
    for (const auto& t : ConsideredTracks(AItem))
        if (UnplayableReason(t).empty())
            tracks.push_back(t);
    // A choice of the file's own is in the order the user gave; otherwise the one the file
    // flags as its default goes first.
    const bool chosen = AItem.ChosenSound.has_value();
    const auto flagged =
        std::find_if(tracks.begin(), tracks.end(), [](const TTrackFacts& t) { return t.Default; });
    // rotate moves the flagged track to the front and shifts the ones before it back by one: [A,
    // B, C] with C flagged becomes [C, A, B].
    if (!chosen && flagged != tracks.end())
        std::rotate(tracks.begin(), flagged, flagged + 1);
    // A user choice or all-tracks keeps up to MaxSoundTracks (8); otherwise only the first after
    // the reordering, which is the flagged one when the file has one.
    const size_t keep = chosen || AAllTracks ? size_t(MaxSoundTracks) : 1;
    if (tracks.size() > keep)
        tracks.resize(keep);
    return tracks;
}

namespace {

// A null AFacts plans the silent track, whose Stream stays -1 and Language empty. Every track
// starts stereo at the preset's audio rate. PCM replaces the rate, and AC-3 switches to 6 channels
// at 448000 only for a source with at least 6 channels, so a 5.1 source sent to MP2 stays stereo.
TSoundTrack PlanTrack(const TTrackFacts* AFacts, const TDvdPreset& APreset, TSoundFormat AFormat) {
    TSoundTrack t;
    if (AFacts) {
        t.Stream = AFacts->Stream;
        t.Language = TwoLetterLanguage(AFacts->Language);
    }
    t.Bitrate = APreset.AudioBitrate;
    if (AFormat == sfPcm) {
        t.Bitrate = PcmBitrate;
    } else if (AFormat == sfAc3 && AFacts && AFacts->Channels >= 6) {
        t.Channels = 6;
        t.Bitrate = Ac3SurroundBitrate;
    }
    return t;
}

// Sums the track rates into the AudioRate of an otherwise default TPlanTitle and asks VideoRateCap
// how much the picture may have beside them.
int64_t VideoRoom(const std::vector<TSoundTrack>& ATracks) {
    TPlanTitle title;
    for (const auto& t : ATracks)
        title.AudioRate += t.Bitrate;
    return VideoRateCap(title);
}

} // namespace

const char* SoundFormatName(TSoundFormat AFormat) {
    switch (AFormat) {
    case sfAc3:
        return "ac3";
    case sfPcm:
        return "pcm";
    default:
        return "mp2";
    }
}

// Only ASCII A-Z is lowered. Any other text, including "", fails and leaves AFormat untouched,
// which ChosenSoundFormat relies on to keep the default.
bool ParseSoundFormat(const std::string& AText, TSoundFormat& AFormat) {
    std::string lower;
    for (char c : AText)
        lower += c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
    for (TSoundFormat f : {sfMp2, sfAc3, sfPcm})
        if (lower == SoundFormatName(f)) {
            AFormat = f;
            return true;
        }
    return false;
}

TSoundFormat DefaultSoundFormat(const TDvdPreset& APreset) {
    // NormType 1 selects MP2; every other value selects AC-3.
    return APreset.NormType == 1 ? sfMp2 : sfAc3;
}

bool ParseTrackOption(const std::string& AOption, const std::string& AValue,
                      TTrackChoices& AChoices, std::string& AError) {
    TSoundFormat format;
    // Each option is tried against its own words. A value that fits none of them falls through to
    // the message below, so "--audio flac" ends there just as an unknown option does.
    if (AOption == "--audio" && ParseSoundFormat(AValue, format)) {
        AChoices.SoundFormat = SoundFormatName(format);
        return true;
    }
    if (AOption == "--audio-tracks" && (AValue == "all" || AValue == "first")) {
        AChoices.AllSoundTracks = AValue == "all";
        return true;
    }
    if (AOption == "--subtitles" && (AValue == "all" || AValue == "none")) {
        AChoices.Subtitles = AValue == "all";
        return true;
    }
    if (AOption == "--loudness" && AValue == "off") {
        AChoices.EvenLoudness = false;
        return true;
    }
    double target = 0;
    // The target must parse and lie within the inclusive range; anything else, such as a value
    // outside it, gets the message listing that range.
    if (AOption == "--loudness" && ParseDecimal(AValue, target) && target >= LoudnessTargetMin &&
        target <= LoudnessTargetMax) {
        AChoices.EvenLoudness = true;
        AChoices.LoudnessTarget = target;
        return true;
    }
    const std::string loudness = "a target from " + LoudnessTargetText(LoudnessTargetMin) + " to " +
                                 LoudnessTargetText(LoudnessTargetMax) +
                                 " LUFS (-23 is the usual one) or off";
    const char* words = AOption == "--audio"          ? "mp2, ac3 or pcm"
                        : AOption == "--audio-tracks" ? "all or first"
                        : AOption == "--subtitles"    ? "all or none"
                        : AOption == "--loudness"     ? loudness.c_str()
                                                      : nullptr;
    // Any option other than the four gives "Unknown option", whatever its value; words points into
    // the local loudness string, which is still alive here.
    AError = words ? AOption + " wants " + words + ", not \"" + AValue + "\""
                   : "Unknown option " + AOption;
    return false;
}

std::string LoudnessTargetText(double ATarget) {
    // %g drops trailing zeros, so -23.0 prints as "-23" and -24.5 as "-24.5".
    return FormatC("%g", ATarget);
}

std::string LoudnessFiguresText(const TLoudness& ALoudness) {
    if (!ALoudness.Measured)
        return "";
    if (ALoudness.Silent())
        return "silent, kept as it is";
    // The level reached is Integrated plus Gain: -31.2 LUFS with +8.2 dB prints "to -23.0 LUFS".
    std::string text =
        FormatC("%.1f LUFS, true peak %.1f dBTP: %+.1f dB to %.1f LUFS", ALoudness.Integrated,
                ALoudness.TruePeak, ALoudness.Gain, ALoudness.Integrated + ALoudness.Gain);
    if (ALoudness.PeakLimited)
        text +=
            FormatC(" (the peak holds it below %s)", LoudnessTargetText(ALoudness.Target).c_str());
    return text;
}

TSoundFormat ChosenSoundFormat(const TTrackChoices& AChoices, const TDvdPreset& APreset) {
    // An empty or unknown SoundFormat leaves the preset's default, since ParseSoundFormat writes
    // only on success.
    TSoundFormat format = DefaultSoundFormat(APreset);
    ParseSoundFormat(AChoices.SoundFormat, format);
    return format;
}

TSoundPlan PlanSound(const rInputStreamInfo& AItem, const TDvdPreset& APreset, TSoundFormat AFormat,
                     bool AAllTracks) {
    TSoundPlan plan;
    // PCM is given to FFmpeg as 16-bit big-endian; the other formats go by their own names.
    plan.Encoder = AFormat == sfPcm ? "pcm_s16be" : SoundFormatName(AFormat);
    for (const auto& facts : SoundTracksInDiscOrder(AItem, AAllTracks))
        plan.Tracks.push_back(PlanTrack(&facts, APreset, AFormat));
    const bool silent = plan.Tracks.empty();
    // The silent track keeps Tracks non-empty, and its Stream of -1 later makes AddSoundStreams
    // map the silence input instead of the file.
    if (silent)
        plan.Tracks.push_back(PlanTrack(nullptr, APreset, AFormat));
    plan.Note = UndecodableNote(AItem, silent);
    // Of the tracks the file offers, or the ones chosen for it.
    const std::vector<TTrackFacts> considered = ConsideredTracks(AItem);
    // Counted before the cap in SoundTracksInDiscOrder, so with 10 decodable chosen tracks the
    // note says 2 are left off.
    const size_t playable = static_cast<size_t>(
        std::count_if(considered.begin(), considered.end(),
                      [](const TTrackFacts& t) { return UnplayableReason(t).empty(); }));
    if ((AAllTracks || AItem.ChosenSound) && playable > size_t(MaxSoundTracks))
        plan.Note +=
            std::string(plan.Note.empty() ? "" : " ") +
            FormatC("A DVD title holds %d sound tracks; %zu of those of %s are left off.",
                    MaxSoundTracks, playable - size_t(MaxSoundTracks), AItem.FileName.c_str());

    const size_t planned = plan.Tracks.size();
    // Tracks go from the end, never below one, while the room stays under MinVideoBitrate; eight
    // 5.1 AC-3 tracks carry 8 * 448000 = 3,584,000 bit/s. The single remaining track may still
    // leave less than the minimum.
    while (plan.Tracks.size() > 1 && VideoRoom(plan.Tracks) < MinVideoBitrate)
        plan.Tracks.pop_back();
    const int video = static_cast<int>(VideoRoom(plan.Tracks));
    // Each rate is the lower of its usual value and the room left, so the sound is never shrunk
    // for the picture.
    plan.VideoBitrate = std::min(APreset.VideoBitrate, video);
    plan.VideoMaxRate = std::min(DvdVideoMaxRate, video);
    if (plan.Tracks.size() < planned)
        plan.Note +=
            std::string(plan.Note.empty() ? "" : " ") +
            FormatC("Only %zu of the %zu sound tracks of %s fit on a DVD as %s; the others are "
                    "left off.",
                    plan.Tracks.size(), planned, AItem.FileName.c_str(), SoundFormatName(AFormat));
    // The note explains the reduced picture whenever either cap fell below its usual value.
    if (plan.VideoBitrate < APreset.VideoBitrate || plan.VideoMaxRate < DvdVideoMaxRate)
        plan.Note += std::string(plan.Note.empty() ? "" : " ") + "The sound of " + AItem.FileName +
                     " takes " + MegabitsText(SoundBitrate(plan)) + ", so its picture gets " +
                     MegabitsText(plan.VideoBitrate) + " (at most " +
                     MegabitsText(plan.VideoMaxRate) + ") to stay within the DVD's " +
                     MegabitsText(MaxMuxRate) + ".";
    return plan;
}

int64_t SoundBitrate(const TSoundPlan& APlan) {
    int64_t sum = 0;
    for (const auto& t : APlan.Tracks)
        sum += t.Bitrate;
    return sum;
}

bool AddSilenceInput(TFFmpeg& ATask, std::string& AError) {
    try {
        // The catch turns an exception from SetOption into AError instead of letting it escape.
        ATask.SetOption("f", SilenceFormatName);
    } catch (const std::exception& e) {
        AError = e.what();
        return false;
    }
    // Opened right after the file itself, the silence becomes input number SilenceInput, which
    // AddSoundStreams maps.
    if (ATask.OpenInputFile(SilenceFormatName))
        return true;
    AError = ATask.LastError();
    return false;
}

void AddSoundStreams(TFFmpeg& ATask, const TSoundPlan& APlan, int32_t AVideoStream) {
    // The video of input 0 is mapped first, so it becomes the output's first stream.
    ATask.SetOption("map", "0:" + std::to_string(AVideoStream));
    // Only the first track's Stream decides: a plan starting with the silent track maps the first
    // stream of input 1 and no sound of the file.
    if (APlan.Tracks.empty() || APlan.Tracks.front().Stream < 0) {
        ATask.SetOption(
            "map", std::to_string(SilenceInput) +
                       ":0"); // the silence, not a sound stream of the file that cannot be decoded
        return;
    }
    // The planned tracks are mapped from input 0 in plan order, which becomes the order of the
    // disc's audio streams.
    for (const auto& t : APlan.Tracks)
        ATask.SetOption("map", "0:" + std::to_string(t.Stream));
    // Each track after the first gets its codec, channel count, 48 kHz rate and bitrate, then
    // newaudio, once per additional stream.
    for (size_t i = 1; i < APlan.Tracks.size(); ++i) {
        const TSoundTrack& t = APlan.Tracks[i];
        ATask.SetOption("acodec", APlan.Encoder);
        ATask.SetOption("ac", std::to_string(t.Channels));
        ATask.SetOption("ar", "48000");
        ATask.SetOption("ab", std::to_string(t.Bitrate));
        ATask.SetOption("newaudio", "1");
    }
}

} // namespace qm
