#include "Core/Batch/ConvertStep.h"

#include <stdexcept>

#include "Converter/FFmpegConverter.h"
#include "Core/Authoring/LpcmPacks.h"
#include "Core/Batch/TimeJumpNote.h"
#include "Core/Input/FileProblems.h"
#include "Core/Input/InputFileKind.h"
#include "Core/Input/TrimCheck.h"
#include "Core/Plan/DiscChapters.h"
#include "Core/Plan/DurationCheck.h"
#include "Core/Plan/DvdEncoderSettings.h"
#include "Core/Plan/FirstPass.h"
#include "Platform/FileUtils.h"
#include "Probe/DvdStreamCheck.h"

namespace qm {

TConvertStep::TConvertStep(TBatchContext& AContext, TEngineRuns& ARuns)
    : FContext(AContext), FRuns(ARuns) {}

void TConvertStep::Begin(size_t AFileCount) {
    FLoudness.assign(AFileCount, TLoudness());
    FTimeNotes.assign(AFileCount, {});
    FAnnounced.clear();
    CurrentFile = -1;
    Pass = {};
}

void TConvertStep::End() {
    FLoudness.clear();
    CurrentFile = -1;
    Pass = {};
}

void TConvertStep::FillOptions(const rInputStreamInfo& AItem, int AFile, const TTitlePlan& APlan,
                               TOutputOptions& AOutput) const {
    const TDvdPreset& preset = FContext.Picture();
    TOutputOptions& o = AOutput;
    InitOutputOptions(o);
    o.DurationMs = AItem.TrimLength;
    o.Info.Comment = AItem.Comment;
    o.FileExt = ".mpg";
    o.TargetType = 3;
    o.VideoCodec = "mpeg2video";
    o.NoSubtitle = true;
    o.NormType = preset.NormType;
    o.DefaultNorm = preset.DefaultNorm;
    const TFrameRatePlan& rate = APlan.Rate;
    o.FrameRate = rate.FrameRate;
    o.AudioSampleRate = preset.AudioSampleRate;
    // The first sound track; AddSoundStreams adds the others.
    const TSoundPlan& sound = APlan.Sound;
    o.AudioCodec = sound.Encoder;
    o.AudioChannels = sound.Tracks.front().Channels;
    o.AudioBitrate = sound.Tracks.front().Bitrate;
    o.VideoBitrate = sound.VideoBitrate;
    if (sound.VideoMaxRate < DvdVideoMaxRate)
        o.VideoMaxRate = sound.VideoMaxRate;
    // Every title in the disc's shape, each picture in its own inside it.
    const TPictureLayout& l = APlan.Layout;
    o.FrameSize = std::to_string(l.Width) + "x" + std::to_string(l.Height);
    o.FrameAspectRatio = APlan.Wide ? "16:9" : "4:3";
    auto pad = [](int32_t& AField, int AValue) {
        if (AValue > 0)
            AField = AValue;
    };
    pad(o.PadTop, l.PadTop);
    pad(o.PadBottom, l.PadBottom);
    pad(o.PadLeft, l.PadLeft);
    pad(o.PadRight, l.PadRight);
    // Audio follows the picture's clock: sources whose audio starts late, has gaps or
    // drifts get silence or lose samples so that the stream has neither gaps nor backward
    // steps (dvdauthor warns about both).
    o.AudioSync = 1;
    // The title's own settings; the user's option lines come after them and may change them.
    TTitleSettings& title = o.TitleSettings;
    title.LibraryOptions = DvdEncoderOptions(preset, FContext.Job.Effort);
    title.Threads = CodecThreads();
    // A file of one picture (a photo, a cover) becomes a title of a few seconds, or as long
    // as its sound.
    title.StillLength = StillTitleSeconds;
    if (rate.SoftPulldown) {
        // 14 film pictures are 35 fields: a group of pictures of a DVD shows at most 36.
        o.GroupOfPictures = 14;
        title.SoftPulldown = true;
    }
    if (rate.Speed != 1.0)
        title.SpeedFactor = rate.Speed;
    if (rate.HighRate)
        title.HighRate = FContext.Job.HighRate;
    SetLoudness(AFile, title);
    o.ExtraOptions = FContext.Job.ExtraOptions;
    // What the disc needs whatever the user's lines say. Each chapter starts on a key frame
    // of a closed group of pictures.
    TTitleSettings& fixed = o.FixedSettings;
    if (std::vector<int64_t> keyFrames = ChapterKeyFramesUs(APlan.ChapterStartsMs);
        !keyFrames.empty())
        fixed.KeyFramesUs = std::move(keyFrames);
    if (Pass.FirstPass) {
        // What the picture needs: one constant quantiser, no buffer to keep, the encoder's
        // statistics in the log, a multiplex that never waits for it; no sound.
        o.NoAudio = true;
        fixed.LibraryOptions = {
            {"muxrate", "200000000"}, {"maxrate", "0"}, {"minrate", "0"}, {"bufsize", "0"}};
        fixed.Quantiser = FirstPassQuantiser;
        fixed.Pass = 1;
        fixed.PassLogFile = Pass.Log;
    } else if (Pass.Rate > 0) {
        // A fitted disc: the title's share of it.
        o.VideoMaxRate = static_cast<int32_t>(VideoRateCap({0, 0, 0, SoundBitrate(sound), 0}));
        o.VideoBitrate = static_cast<int32_t>(std::min<int64_t>(Pass.Rate, o.VideoMaxRate));
    }
}

void TConvertStep::SetLoudness(int AFile, TTitleSettings& ASettings) const {
    // A first pass of two only writes its log: its sound is not heard.
    if (!FContext.Job.Tracks.EvenLoudness || Pass.FirstPass)
        return;
    // Measured once: a file converted again takes the gain it was given.
    if (const TLoudness* known = KnownLoudness(AFile))
        ASettings.AudioGainDb = known->Gain;
    else
        ASettings.LoudnessTarget = FContext.Job.Tracks.LoudnessTarget;
}

const TLoudness* TConvertStep::KnownLoudness(int AFile) const {
    if (AFile < 0 || static_cast<size_t>(AFile) >= FLoudness.size())
        return nullptr;
    return FLoudness[size_t(AFile)].Measured ? &FLoudness[size_t(AFile)] : nullptr;
}

int32_t TConvertStep::AddTask(const rInputStreamInfo& AItem, int AFile, const TTitlePlan& APlan,
                              const std::string& AOutput, const TProgressShare& AShare,
                              std::string& AError) {
    TFFmpegConverter& c = FRuns.Converter();
    const TTitlePlan& plan = APlan;
    auto slot = std::make_unique<TTaskSlot>();
    slot->File = AFile;
    slot->Share = AShare;
    slot->LengthMs = plan.LengthMs;
    slot->LengthUntrusted = !DurationPlausible(AItem);
    // The file may have been replaced since it was added; the trim is checked before its
    // start is narrowed to 32 bits.
    for (const std::string& problem : {NotARegularFile(AItem.FileName), TrimProblem(AItem)})
        if (!problem.empty()) {
            AError = problem;
            return -1;
        }
    TInputOptions input;
    InitInputOptions(input);
    input.StartTimeMs = static_cast<int32_t>(AItem.TrimStart);
    input.Threads = CodecThreads();
    const int32_t task = c.AddTask(AItem.FileName, &input);
    if (task < 0) {
        AError = c.LastError();
        return -1;
    }
    slot->Task = task;
    // Some players and authoring checks refuse a title without sound: a silent file, or one
    // whose sound cannot be decoded, gets a track of silence as long as its picture. A first
    // pass codes the picture alone.
    const bool whole = !Pass.FirstPass;
    if (whole && plan.Sound.Tracks.front().Stream < 0 &&
        !AddSilenceInput(c.Tasks().Items(task), slot->SetupError))
        slot->SetupError = "Cannot add a silent sound track: " + slot->SetupError;
    if (whole && slot->SetupError.empty())
        AddSubtitleInputs(c.Tasks().Items(task), plan.Subtitles, AItem.TrimStart, slot->SetupError);
    TOutputOptions output;
    FillOptions(AItem, AFile, plan, output);
    if (output.TitleSettings.LoudnessTarget)
        slot->MeasureWeight = LoudnessMeasureWeight;
    c.SetThreadPriority(tpNormal);
    // A task without an output still runs, and fails at once.
    if (slot->SetupError.empty() && !c.SetTaskOutput(task, AOutput, &output))
        slot->SetupError = c.LastError();
    if (whole && slot->SetupError.empty())
        AddTitleStreams(c.Tasks().Items(task), AItem, plan, slot->SetupError);
    slot->Engine = &c.Tasks().Items(task);
    FRuns.AddSlot(std::move(slot));
    return task;
}

void TConvertStep::AddTitleStreams(TFFmpeg& ATask, const rInputStreamInfo& AItem,
                                   const TTitlePlan& APlan, std::string& AError) {
    try {
        AddSoundStreams(ATask, APlan.Sound, AItem.VideoStream);
        AddSubtitleStreams(ATask, APlan.Subtitles,
                           APlan.Sound.Tracks.front().Stream < 0 ? SilenceInput + 1 : 1);
    } catch (const std::exception& e) {
        AError = AItem.FileName + ": " + e.what();
    }
}

bool TConvertStep::ConvertFile(int AIndex, std::string& AError) {
    return RunFile(AIndex, SequentialShare(AIndex, FContext.FileCount()), AError);
}

bool TConvertStep::RunFile(int AIndex, const TProgressShare& AShare, std::string& AError) {
    FRuns.Clear();
    TProgressShare share = AShare;
    share.Offset *= FContext.ConversionSpan() / 80;
    share.Weight *= FContext.ConversionSpan() / 80;
    if (AddTask(FContext.Item(AIndex), AIndex, FContext.Title(AIndex), FContext.StreamName(AIndex),
                share, AError) < 0)
        return false;
    CurrentFile = AIndex;
    FRuns.Run(1);
    return !FContext.Stopped && Succeeded(*FRuns.Slots()[0], AError);
}

void TConvertStep::ConvertTogether(TBatchResult& AResult) {
    FRuns.Clear();
    const auto& items = *FContext.Items;
    double total = 0;
    for (const auto& item : items)
        if (item.HasVideo())
            total += static_cast<double>(std::max<int64_t>(item.ConvertedLengthMs(), 1));
    CurrentFile = -1;
    FAnnounced.assign(items.size(), false);
    for (size_t i = 0; i < items.size(); ++i) {
        if (!items[i].HasVideo())
            continue;
        // Each file's share of the bar follows its length.
        const double weight =
            FContext.ConversionSpan() *
            static_cast<double>(std::max<int64_t>(items[i].ConvertedLengthMs(), 1)) / total;
        const int index = static_cast<int>(i);
        AddTask(items[i], index, FContext.Title(index), FContext.StreamName(index), {0, weight},
                AResult.Files[i].Error);
    }
    if (!FRuns.Slots().empty())
        FRuns.Run(FContext.Job.Jobs);
}

bool TConvertStep::Succeeded(const TTaskSlot& ASlot, std::string& AError) {
    if (!FRuns.Ended(ASlot, AError))
        return false;
    const TLoudness loudness = FRuns.Converter().Tasks().Items(ASlot.Task).Loudness();
    if (loudness.Measured && static_cast<size_t>(ASlot.File) < FLoudness.size())
        FLoudness[size_t(ASlot.File)] = loudness;
    NoteClosedJumps(ASlot);
    // Read back: a stream without pictures from its start would stop the authoring of all.
    const std::string stream = FContext.StreamName(ASlot.File);
    if (FileSize(stream) <= 0) {
        AError = "The conversion wrote no stream.";
        return false;
    }
    const rInputStreamInfo& item = FContext.Item(ASlot.File);
    AError = DvdStreamProblem(stream, TitleLengthMs(PlausibleConvertedLengthMs(item),
                                                    FContext.Title(ASlot.File).Rate.Speed));
    if (!AError.empty())
        return false;
    // Linear PCM packs say how many of its frames begin in them, as dvdauthor reads them.
    return ChosenSoundFormat(FContext.Job.Tracks, FContext.Picture()) != sfPcm ||
           MarkLpcmFrames(stream, AError);
}

void TConvertStep::NoteClosedJumps(const TTaskSlot& ASlot) {
    if (!ASlot.Engine || ASlot.File < 0 || static_cast<size_t>(ASlot.File) >= FTimeNotes.size())
        return;
    // The file is the task's first input.
    size_t count = 0;
    const std::vector<TClosedJump> jumps = ASlot.Engine->ReadProgress().Jumps(0, &count);
    FTimeNotes[size_t(ASlot.File)] =
        ClosedJumpsNote(FContext.Item(ASlot.File).FileName, jumps, count);
}

void TConvertStep::Report(const TBatchProgress& AProgress) {
    // A late report of a file that has ended would move the bar back.
    if (FContext.UiState != bsConverting ||
        (CurrentFile >= 0 && AProgress.FileIndex != CurrentFile))
        return;
    // Files converted side by side are announced with their first report.
    if (CurrentFile < 0 && static_cast<size_t>(AProgress.FileIndex) < FAnnounced.size() &&
        !FAnnounced[size_t(AProgress.FileIndex)]) {
        FAnnounced[size_t(AProgress.FileIndex)] = true;
        if (FContext.Events.OnFileStart)
            FContext.Events.OnFileStart(AProgress.FileIndex, FContext.Item(AProgress.FileIndex));
    }
    if (!FContext.Events.OnProgress)
        return;
    TBatchProgress p = AProgress;
    p.EtaSeconds = FContext.Eta.Report(p.Percent, false, TBatchEta::TClock::now());
    FContext.Events.OnProgress(p);
}

} // namespace qm
