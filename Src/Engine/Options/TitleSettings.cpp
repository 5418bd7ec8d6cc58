// The typed setters of a title's settings; the option table's handlers of the same names
// parse their text and call them.
#include "Engine/Options/TitleSettings.h"

#include <cmath>
#include <thread>

#include "Engine/FFmpeg.h"
#include "Engine/Output/KeyFrameTimes.h"
#include "Platform/Numbers.h"

namespace qm {

// Applies every set field in a fixed order: the library options first, in the vector's order, then
// the typed fields. If a setter throws, the fields before it are already applied and the ones
// after it are not. SoftPulldown, HighRate and PassLogFile are stored without any check.
void TCustomFFmpeg::SetTitleSettings(const TTitleSettings& s) {
    for (const auto& [name, value] : s.LibraryOptions)
        SetOption(name, value);
    if (s.Threads)
        SetThreadCount(*s.Threads);
    if (s.StillLength)
        SetStillLength(*s.StillLength);
    if (s.SoftPulldown)
        Options.SoftPulldown = *s.SoftPulldown;
    if (s.SpeedFactor)
        SetSpeedFactor(*s.SpeedFactor);
    if (s.HighRate)
        Options.HighRate = *s.HighRate;
    if (s.LoudnessTarget)
        SetLoudnessTarget(*s.LoudnessTarget);
    if (s.AudioGainDb)
        SetAudioGain(*s.AudioGainDb);
    if (s.KeyFramesUs)
        SetForcedKeyFrames(*s.KeyFramesUs);
    if (s.Quantiser)
        SetQuantiser(*s.Quantiser);
    if (s.Pass)
        SetPass(*s.Pass);
    if (s.PassLogFile)
        Options.PassLogFile = *s.PassLogFile;
}

void TCustomFFmpeg::SetThreadCount(int32_t ACount) {
    if (ACount < 0)
        throw FFmpegException("Incorrect thread count: " + std::to_string(ACount));
    // 0: one thread per available processor.
    const unsigned cores = std::thread::hardware_concurrency();
    // A count of 0 takes the processor count, for example 8 on an eight-processor machine.
    // hardware_concurrency may report 0 when the count is unknown, and then one thread is used.
    Options.ThreadCount = ACount > 0 ? ACount : static_cast<int32_t>(cores > 0 ? cores : 1);
    // Records that the engine derived the count rather than the caller giving it.
    Options.ThreadCountChosenByEngine = ACount == 0;
}

void TCustomFFmpeg::SetStillLength(double ASeconds) {
    // The negated range test also rejects NaN, because every comparison with NaN is false.
    if (!(ASeconds >= 0 && ASeconds <= 3600))
        throw FFmpegException(
            FormatC("still_length must lie between 0 and 3600 seconds: %g", ASeconds));
    Options.StillLength = ASeconds;
}

void TCustomFFmpeg::SetSpeedFactor(double AFactor) {
    // What the sound's tempo filter can play, and more than any frame-rate change needs.
    if (!(AFactor >= 0.5 && AFactor <= 2.0))
        throw FFmpegException(FormatC("speed_factor must lie between 0.5 and 2: %g", AFactor));
    Options.SpeedFactor = AFactor;
}

void TCustomFFmpeg::SetLoudnessTarget(double ALufs) {
    // NaN is allowed and means loudness is off. Any other value, infinities included, must lie
    // within the two limits.
    if (!std::isnan(ALufs) && !(ALufs >= LoudnessTargetMin && ALufs <= LoudnessTargetMax))
        throw FFmpegException(FormatC("loudness must be off or lie between %g and %g LUFS: %g",
                                      LoudnessTargetMin, LoudnessTargetMax, ALufs));
    Options.LoudnessTarget = ALufs;
}

void TCustomFFmpeg::SetAudioGain(double ADb) {
    // The negated test rejects NaN and both infinities as well as any magnitude above 60.
    if (!(std::fabs(ADb) <= 60))
        throw FFmpegException(FormatC("audio_gain must lie between -60 and 60 dB: %g", ADb));
    Options.AudioGainDb = ADb;
}

void TCustomFFmpeg::SetForcedKeyFrames(std::vector<int64_t> ATimesUs) {
    // Negative times throw here. Order and duplicates are normalised, so {5, 1, 5} is stored as
    // {1, 5}.
    Options.ForcedKeyFrames = OrderedKeyFrameTimes(std::move(ATimesUs));
}

void TCustomFFmpeg::SetQuantiser(double AQuantiser) {
    // The first test also rejects NaN. The value is narrowed to float for VideoQscale.
    if (!(AQuantiser > 0) || AQuantiser > 255)
        throw FFmpegException("qscale must be > 0.0 and <= 255");
    Options.VideoQscale = static_cast<float>(AQuantiser);
}

void TCustomFFmpeg::SetPass(int32_t APass) {
    if (APass != 1 && APass != 2)
        throw FFmpegException("pass number can be only 1 or 2");
    Options.Pass = APass;
}

} // namespace qm
