#include "Core/DvdBatch.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "Converter/FFmpegConverter.h"
#include "Core/DvdAuthoring.h"
#include "Core/DvdEncoderSettings.h"
#include "Core/FirstPass.h"
#include "Core/DurationCheck.h"
#include "Core/FileNames.h"
#include "Core/FileProblems.h"
#include "Core/InputFileKind.h"
#include "Core/LpcmPacks.h"
#include "Core/MenuLayout.h"
#include "Core/TimeJumpNote.h"
#include "Core/TrimCheck.h"
#include "Core/WorkFolders.h"
#include "Loader/FFmpegLoader.h"
#include "Platform/FileUtils.h"
#include "Platform/MainThread.h"
#include "Platform/Numbers.h"
#include "Probe/DvdStreamCheck.h"

namespace qm {

// One conversion task of a run and what its threads report about it.
struct TTaskSlot {
    int File = -1;
    int Task = -1;
    TProgressShare Share;
    double MeasureWeight = 0; // of the share, for measuring the loudness first
    std::atomic<double> Measured{0};
    // The task's engine, whose progress its own thread reads; null for a helper task.
    const TCustomFFmpeg* Engine = nullptr;
    // Its length as the file's header says it, and whether that cannot be trusted (more than
    // the file's size can hold); then the bar follows the bytes read where they are further.
    std::atomic<int64_t> LengthMs{-1};
    bool LengthUntrusted = false;
    // How far it is, 0..1; written by its task's thread only, never back.
    std::atomic<double> Fraction{0};
    std::string SetupError; // the task could not be set up; main thread only
    // Guarded by TRunState::Lock.
    bool Finished = false;
    bool Exception = false;
    std::string Message;
};

// What the converter's threads and the queued progress hand-overs share with the batch.
struct TDvdBatch::TRunState {
    TDvdBatch* Batch = nullptr; // main thread only; null once the batch is gone
    std::weak_ptr<TRunState> Self; // what the queued reports hold on to
    std::atomic<int> FileCount{0};
    std::atomic<bool> AllDone{false};
    // By task index; changed only while no task runs.
    std::vector<std::unique_ptr<TTaskSlot>> Slots;
    std::mutex Lock;

    TTaskSlot* Slot(int32_t AIndex) {
        return AIndex >= 0 && static_cast<size_t>(AIndex) < Slots.size() ? Slots[size_t(AIndex)].get()
                                                                         : nullptr;
    }
    double Percent() const;
    // Shows where the run is on the main thread, without waiting for it (a worker thread).
    void Queue(const TTaskSlot& ASlot, int32_t AFPS, int64_t ADoneMs, const char* AStage);
};

namespace {

int Even(double AValue) { return 2 * static_cast<int>(std::lround(AValue / 2)); }

// Names are bytes: a folder whose name is not UTF-8 is found as it is.
bool RemoveTree(const std::string& APath) {
    std::error_code ec;
    std::filesystem::remove_all(APath, ec);
    return !ec;
}

bool MakeFolder(const std::string& APath) {
    std::error_code ec;
    std::filesystem::create_directories(APath, ec);
    return IsFolder(APath);
}

// Anything by that name, also a dangling link.
bool Exists(const std::string& APath) {
    struct stat st {};
    return ::lstat(APath.c_str(), &st) == 0;
}

} // namespace

bool TBatchResult::Complete() const {
    if (!Authored)
        return false;
    for (const auto& f : Files)
        if (f.Title == 0)
            return false;
    return true;
}

TPictureLayout FitPicture(double ASourceAspect, int AWidth, int AHeight, double ADiscAspect) {
    TPictureLayout l;
    l.Width = AWidth;
    l.Height = AHeight;
    if (ASourceAspect <= 0 || std::fabs(ASourceAspect / ADiscAspect - 1) < 0.02)
        return l;
    if (ASourceAspect > ADiscAspect) {
        l.Height = std::max(2, Even(AHeight * ADiscAspect / ASourceAspect));
        const int bars = AHeight - l.Height;
        l.PadTop = bars / 2 & ~1;
        l.PadBottom = bars - l.PadTop;
    } else {
        l.Width = std::max(2, Even(AWidth * ASourceAspect / ADiscAspect));
        const int bars = AWidth - l.Width;
        l.PadLeft = bars / 2 & ~1;
        l.PadRight = bars - l.PadLeft;
    }
    return l;
}

double ChooseDiscAspect(const std::vector<rInputStreamInfo>& AItems, const TDvdPreset& APreset) {
    constexpr double Wide = 16.0 / 9.0, Standard = 4.0 / 3.0;
    // A DVD allows the wide shape for full-width frames only.
    if (APreset.Width < 704)
        return Standard;
    for (const auto& item : AItems)
        if (item.HasVideo() && item.DisplayAspect >= 1.55)
            return Wide;
    return Standard;
}

TProgressShare SequentialShare(int AIndex, int ACount) {
    if (ACount <= 0)
        return {};
    const double share = 80.0 / ACount;
    return {AIndex * share, share};
}

double ConversionFraction(double ADoneMs, double ALengthMs, double AReadFraction, bool ATimesUntrusted) {
    const double read = std::clamp(AReadFraction, 0.0, 1.0);
    if (!(ALengthMs > 0))
        return AReadFraction >= 0 ? read : 0;
    const double timed = std::clamp(ADoneMs / ALengthMs, 0.0, 1.0);
    return ATimesUntrusted && AReadFraction >= 0 ? std::max(timed, read) : timed;
}

double SharePercent(const TProgressShare& AShare, double AFraction, double AMeasureWeight, double AMeasured) {
    const double x = std::clamp(AFraction, 0.0, 1.0);
    const double measured = std::clamp(AMeasured, 0.0, 1.0);
    return AShare.Offset + AShare.Weight * (AMeasureWeight * measured + (1 - AMeasureWeight) * x);
}

double TDvdBatch::TRunState::Percent() const {
    double percent = 0;
    for (const auto& slot : Slots)
        percent += SharePercent(slot->Share, slot->Fraction, slot->MeasureWeight, slot->Measured);
    return percent;
}

void TDvdBatch::TRunState::Queue(const TTaskSlot& ASlot, int32_t AFPS, int64_t ADoneMs, const char* AStage) {
    TBatchProgress p;
    p.FileIndex = ASlot.File;
    p.FileCount = FileCount;
    p.FPS = AFPS;
    p.FileDoneMs = ADoneMs;
    p.FilePercent = SharePercent({0, 100}, ASlot.Fraction, ASlot.MeasureWeight, ASlot.Measured);
    p.Percent = Percent();
    p.Position = static_cast<int>(p.Percent);
    p.Label = ProgressLabel(p.Percent);
    p.Stage = AStage;
    std::shared_ptr<TRunState> self = Self.lock();
    TMainThread::Queue([self, p] {
        if (self && self->Batch)
            self->Batch->Report(p);
    });
}

int64_t EstimateBatchBytes(const std::vector<rInputStreamInfo>& AItems, const TDvdPreset& APreset,
                           const TTrackChoices& ATracks) {
    const TSoundFormat format = ChosenSoundFormat(ATracks, APreset);
    double total = 0;
    for (const auto& item : AItems) {
        const int64_t ms = PlausibleConvertedLengthMs(item);
        if (ms <= 0)
            continue;
        const TSoundPlan sound = PlanSound(item, APreset, format, ATracks.AllSoundTracks);
        total += static_cast<double>(ms) * static_cast<double>(sound.VideoBitrate + SoundBitrate(sound)) / 8000.0;
    }
    return static_cast<int64_t>(total * 2);
}

// " The most is for FILE (about N MB)." — the file to look at when the space is short.
static std::string LargestFileSentence(const std::vector<rInputStreamInfo>& AItems, const TDvdPreset& APreset,
                                       const TTrackChoices& ATracks) {
    const rInputStreamInfo* largest = nullptr;
    int64_t most = 0;
    for (const auto& item : AItems) {
        const int64_t bytes = EstimateBatchBytes({item}, APreset, ATracks);
        if (bytes > most) {
            most = bytes;
            largest = &item;
        }
    }
    if (!largest || AItems.size() < 2)
        return largest ? " It is all for " + largest->FileName + "." : "";
    return " The most is for " + largest->FileName + " (about " + std::to_string(most / 1048576) + " MB).";
}

TDvdBatch::TDvdBatch(std::string AProgramFolder)
    : FProgramFolder(std::move(AProgramFolder)), FConverter(std::make_unique<TFFmpegConverter>()),
      FRun(std::make_shared<TRunState>()) {
    FRun->Batch = this;
    FRun->Self = FRun;
    std::shared_ptr<TRunState> run = FRun;
    FConverter->OnProgress = [run](int32_t AIndex, int32_t, int32_t AFPS, int32_t ACurrentDuration,
                                   float, float, int64_t, int32_t ATotalOutputDuration) {
        // A worker thread: compute here, show on the main thread without waiting for it.
        TTaskSlot* slot = run->Slot(AIndex);
        if (!slot)
            return;
        slot->Measured = 1;
        if (slot->LengthMs <= 0 && ATotalOutputDuration > 0)
            slot->LengthMs = ATotalOutputDuration;
        // Where a file's times jumped (closed by the engine) or its header claims more than its
        // size holds, its output time does not tell how far it is: its bytes do.
        const TReadProgress* read = slot->Engine ? &slot->Engine->ReadProgress() : nullptr;
        const double fraction =
            ConversionFraction(ACurrentDuration, static_cast<double>(slot->LengthMs), read ? read->Fraction() : -1,
                               slot->LengthUntrusted || (read && read->TimesClosed()));
        slot->Fraction = std::max(slot->Fraction.load(), fraction);
        run->Queue(*slot, AFPS, ACurrentDuration, "");
    };
    FConverter->OnMeasure = [run](int32_t AIndex, double AFraction) {
        if (TTaskSlot* slot = run->Slot(AIndex)) {
            slot->Measured = AFraction;
            run->Queue(*slot, 0, 0, "measuring loudness");
        }
    };
    FConverter->OnTerminate = [run](int32_t AIndex, bool AFinished, bool AException,
                                    const std::string& AMessage) {
        if (AIndex == -1) {
            run->AllDone = true;
            TMainThread::Wake();
            return;
        }
        std::lock_guard<std::mutex> guard(run->Lock);
        if (TTaskSlot* slot = run->Slot(AIndex)) {
            slot->Finished = AFinished;
            slot->Exception = AException;
            slot->Message = AMessage;
        }
    };
}

TDvdBatch::~TDvdBatch() { FRun->Batch = nullptr; }

bool TDvdBatch::LoadLibraries() {
    if (FConverter->LoadLibraries(FProgramFolder + "Dll/")) {
        // Text subtitles need it; without it a disc is still made, without them.
        GlobalLoader.LoadLibraries({lkAss});
        return true;
    }
    FLastError = FConverter->LastError();
    return false;
}

double TDvdBatch::ConversionSpan() const { return TitleMenu ? 75 : 80; }

void TDvdBatch::SetUiState(TBatchUiState AState) {
    FUiState = AState;
    if (AState != bsConverting)
        FPaused = false;
    if (OnUiState)
        OnUiState(AState);
}

void TDvdBatch::Report(const TBatchProgress& AProgress) {
    // A late report of a file that has ended would move the bar back.
    if (FUiState != bsConverting || (FCurrentFile >= 0 && AProgress.FileIndex != FCurrentFile))
        return;
    // Files converted side by side are announced with their first report.
    if (FCurrentFile < 0 && static_cast<size_t>(AProgress.FileIndex) < FAnnounced.size() &&
        !FAnnounced[size_t(AProgress.FileIndex)]) {
        FAnnounced[size_t(AProgress.FileIndex)] = true;
        if (OnFileStart)
            OnFileStart(AProgress.FileIndex, (*FItems)[size_t(AProgress.FileIndex)]);
    }
    if (!OnProgress)
        return;
    TBatchProgress p = AProgress;
    p.EtaSeconds = FEta.Report(p.Percent, false, TBatchEta::TClock::now());
    OnProgress(p);
}

void TDvdBatch::FillOptions(const rInputStreamInfo& AItem, double ADiscAspect,
                            TOutputOptions& AOutput) const {
    const TDvdPreset& preset = Picture();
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
    const TFrameRatePlan rate = RatePlan(AItem);
    o.FrameRate = rate.FrameRate;
    o.AudioSampleRate = preset.AudioSampleRate;
    // The first sound track; AddSoundStreams adds the others.
    const TSoundPlan sound = SoundPlan(AItem);
    o.AudioCodec = sound.Encoder;
    o.AudioChannels = sound.Tracks.front().Channels;
    o.AudioBitrate = sound.Tracks.front().Bitrate;
    o.VideoBitrate = sound.VideoBitrate;
    if (sound.VideoMaxRate < DvdVideoMaxRate)
        o.VideoMaxRate = sound.VideoMaxRate;
    // Every title in the disc's shape, each picture in its own inside it.
    const TPictureLayout l = FitPicture(AItem.DisplayAspect, preset.Width, preset.Height, ADiscAspect);
    o.FrameSize = std::to_string(l.Width) + "x" + std::to_string(l.Height);
    o.FrameAspectRatio = ADiscAspect > 1.5 ? "16:9" : "4:3";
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
    o.ExtraOptions = "threads=" + std::to_string(CodecThreads()) + "\n";
    // A file of one picture (a photo, a cover) becomes a title of a few seconds, or as long
    // as its sound.
    o.ExtraOptions += FormatC("still_length=%g\n", StillTitleSeconds);
    for (const auto& [name, value] : DvdEncoderOptions(preset, Effort))
        o.ExtraOptions += name + "=" + value + "\n";
    if (rate.SoftPulldown) {
        // 14 film pictures are 35 fields: a group of pictures of a DVD shows at most 36.
        o.GroupOfPictures = 14;
        o.ExtraOptions += "soft_pulldown=1\n";
    }
    if (rate.Speed != 1.0)
        o.ExtraOptions += FormatC("speed_factor=%.12g\n", rate.Speed);
    if (rate.HighRate)
        o.ExtraOptions += std::string("high_rate=") + HighRateWord(HighRate) + "\n";
    o.ExtraOptions += LoudnessOption(AItem);
    o.ExtraOptions += ExtraOptions;
    // Each chapter starts on a key frame of a closed group of pictures.
    const std::string keyFrames = ChapterKeyFrames(ChapterStartsMs(TitleLength(AItem), ChapterMinutes));
    if (!keyFrames.empty())
        o.ExtraOptions += "\nforce_key_frames=" + keyFrames;
    if (FFit.FirstPass) {
        // What the picture needs: one constant quantiser, no buffer to keep, the encoder's
        // statistics in the log, a multiplex that never waits for it; no sound.
        o.NoAudio = true;
        o.ExtraOptions += FormatC("\nmuxrate=200000000\nqscale=%g\nmaxrate=0\nminrate=0\nbufsize=0\npass=1\npasslogfile=",
                                  FirstPassQuantiser) +
                          FFit.Log;
    } else if (FFit.Rate > 0) {
        // A fitted disc: the title's share of it.
        o.VideoMaxRate = static_cast<int32_t>(VideoRateCap({0, 0, 0, SoundBitrate(sound), 0}));
        o.VideoBitrate = static_cast<int32_t>(std::min<int64_t>(FFit.Rate, o.VideoMaxRate));
    }
}

std::string TDvdBatch::LoudnessOption(const rInputStreamInfo& AItem) const {
    // A first pass of two only writes its log: its sound is not heard.
    if (!Tracks.EvenLoudness || FFit.FirstPass)
        return "";
    // Measured once: a file converted again takes the gain it was given.
    if (const TLoudness* known = KnownLoudness(AItem))
        return FormatC("audio_gain=%.3f\n", known->Gain);
    return "loudness=" + LoudnessTargetText(Tracks.LoudnessTarget) + "\n";
}

const TLoudness* TDvdBatch::KnownLoudness(const rInputStreamInfo& AItem) const {
    if (!FItems || FItems->empty() || &AItem < FItems->data() || &AItem >= FItems->data() + FItems->size())
        return nullptr;
    const size_t index = static_cast<size_t>(&AItem - FItems->data());
    return index < FLoudness.size() && FLoudness[index].Measured ? &FLoudness[index] : nullptr;
}

bool TDvdBatch::CheckBeforeStart(const std::vector<rInputStreamInfo>& AItems, TBatchResult& AResult) {
    if (PresetIndex < 0 || PresetIndex >= static_cast<int>(DvdPresets().size())) {
        AResult.Error = FormatC("There is no preset %d.", PresetIndex);
        return false;
    }
    const TDvdPreset& preset = DvdPresets()[static_cast<size_t>(PresetIndex)];
    if (AItems.empty()) {
        AResult.Error = "There are no files to convert.";
        return false;
    }
    if (AItems.size() > static_cast<size_t>(MaxDvdTitles)) {
        AResult.Error = FormatC("A DVD holds at most %d titles, and the list has %zu files. Remove "
                               "some and put them on another disc.",
                               MaxDvdTitles, AItems.size());
        return false;
    }
    if (OutPath.empty()) {
        AResult.Error = "No output folder is set.";
        return false;
    }
    if (!PlanDisc(AItems, AResult))
        return false;
    const std::string out = IncludeTrailingSlash(OutPath);
    if (!MakeFolder(out)) {
        AResult.Error = "Cannot create the output folder " + out + ": " + CreateFolderProblem(out) +
                        ". Choose another output folder.";
        return false;
    }
    if (IsFolder(out + "VIDEO_TS") && !Overwrite && Disc.ImageFile.empty() && !Disc.Burn) {
        AResult.Error = "The output folder " + out +
                        " already holds a DVD (VIDEO_TS). Choose another folder, or allow the "
                        "existing disc to be replaced.";
        return false;
    }
    // What killed batches left here goes before the space is counted.
    AResult.Notes = RemoveStaleWorkFolders(out);
    struct statvfs fs {};
    if (::statvfs(out.c_str(), &fs) == 0) {
        const double freeBytes = static_cast<double>(fs.f_bavail) * static_cast<double>(fs.f_frsize);
        const double needed = static_cast<double>(EstimateBatchBytes(AItems, preset, Tracks));
        if (needed > freeBytes) {
            AResult.Error = FormatC("Not enough free space in %s: the disc needs about %.0f MB while "
                                   "it is being made, and %.0f MB are free.",
                                   out.c_str(), needed / 1048576, freeBytes / 1048576) +
                            LargestFileSentence(AItems, preset, Tracks);
            return false;
        }
    }
    return MakeWorkFolder(out, FWorkFolder, AResult.Error);
}

int32_t TDvdBatch::AddFileTask(int AIndex, double ADiscAspect, const TProgressShare& AShare) {
    return AddConversionTask((*FItems)[size_t(AIndex)], AIndex, StreamName(AIndex), ADiscAspect, AShare);
}

int32_t TDvdBatch::AddConversionTask(const rInputStreamInfo& AItem, int AIndex, const std::string& AOutput,
                                     double ADiscAspect, const TProgressShare& AShare) {
    TFFmpegConverter& c = *FConverter;
    auto slot = std::make_unique<TTaskSlot>();
    slot->File = AIndex;
    slot->Share = AShare;
    if (LoudnessOption(AItem).rfind("loudness=", 0) == 0)
        slot->MeasureWeight = LoudnessMeasureWeight;
    slot->LengthMs = TitleLength(AItem);
    slot->LengthUntrusted = !DurationPlausible(AItem);
    // The file may have been replaced since it was added; the trim is checked before its
    // start is narrowed to 32 bits.
    for (const std::string& problem : {NotARegularFile(AItem.FileName), TrimProblem(AItem)})
        if (!problem.empty()) {
            FAddError = problem;
            return -1;
        }
    TInputOptions input;
    InitInputOptions(input);
    input.StartTimeMs = static_cast<int32_t>(AItem.TrimStart);
    input.ExtraOptions = "threads=" + std::to_string(CodecThreads());
    const int32_t task = c.AddTask(AItem.FileName, &input);
    if (task < 0) {
        FAddError = c.LastError();
        return -1;
    }
    slot->Task = task;
    // Some players and authoring checks refuse a title without sound: a silent file, or one
    // whose sound cannot be decoded, gets a track of silence as long as its picture. A first
    // pass codes the picture alone.
    const bool whole = !FFit.FirstPass;
    if (whole && SoundPlan(AItem).Tracks.front().Stream < 0 && !AddSilenceInput(c.Tasks().Items(task), slot->SetupError))
        slot->SetupError = "Cannot add a silent sound track: " + slot->SetupError;
    if (whole && slot->SetupError.empty())
        AddSubtitleInputs(c.Tasks().Items(task), SubtitlePlan(AItem), AItem.TrimStart, slot->SetupError);
    TOutputOptions output;
    FillOptions(AItem, ADiscAspect, output);
    c.SetThreadPriority(tpNormal);
    // A task without an output still runs, and fails at once.
    if (slot->SetupError.empty() && !c.SetTaskOutput(task, AOutput, &output))
        slot->SetupError = c.LastError();
    if (whole && slot->SetupError.empty())
        AddTitleStreams(c.Tasks().Items(task), AItem, slot->SetupError);
    slot->Engine = &c.Tasks().Items(task);
    if (static_cast<size_t>(task) != FRun->Slots.size())
        throw std::logic_error("task list and batch out of step");
    FRun->Slots.push_back(std::move(slot));
    return task;
}

TFrameRatePlan TDvdBatch::RatePlan(const rInputStreamInfo& AItem) const {
    const TDvdPreset& preset = Picture();
    return PlanFrameRate(AItem.FrameRate, preset.NormType == 2, preset.FrameRate, PalFilm);
}

int64_t TDvdBatch::TitleLength(const rInputStreamInfo& AItem) const {
    return TitleLengthMs(AItem.ConvertedLengthMs(), RatePlan(AItem).Speed);
}

TSoundPlan TDvdBatch::SoundPlan(const rInputStreamInfo& AItem) const {
    const TDvdPreset& preset = Picture();
    return PlanSound(AItem, preset, ChosenSoundFormat(Tracks, preset), Tracks.AllSoundTracks);
}

void TDvdBatch::AddTitleStreams(TFFmpeg& ATask, const rInputStreamInfo& AItem, std::string& AError) const {
    const TSoundPlan sound = SoundPlan(AItem);
    try {
        AddSoundStreams(ATask, sound, AItem.VideoStream);
        AddSubtitleStreams(ATask, SubtitlePlan(AItem), sound.Tracks.front().Stream < 0 ? SilenceInput + 1 : 1);
    } catch (const std::exception& e) {
        AError = AItem.FileName + ": " + e.what();
    }
}

TSubtitlePlan TDvdBatch::SubtitlePlan(const rInputStreamInfo& AItem) const {
    TSubtitlePlan plan = PlanSubtitles(AItem, SubtitleFilesBeside(AItem.FileName), Tracks.Subtitles);
    if (!plan.Tracks.empty() && !GlobalLoader.LibraryLoaded(lkAss)) {
        plan.Note = "The subtitles of " + AItem.FileName + " are left off: " + GlobalLoader.LastErrMsg();
        plan.Tracks.clear();
    }
    return plan;
}

std::string TDvdBatch::StreamName(int AIndex) const {
    return FWorkFolder + "Movies" + std::to_string(AIndex) + ".mpg";
}

void TDvdBatch::RunTasks(int32_t AThreadCount) {
    // A Stop or Pause served while the last run was cleared away (or a file that ended
    // while paused) found no task to reach; every run starts here, so it holds for all.
    if (FStopped)
        return;
    FRun->AllDone = false;
    if (FPaused)
        FConverter->PauseTasks(); // the run's tasks start paused
    FConverter->StartTasks(AThreadCount);
    TMainThread::WaitFor([this] { return FRun->AllDone.load(); });
    // A task's last report is handed over before it ends: shown while its file is still the
    // one converting, not dropped as a late one.
    TMainThread::ProcessMessages();
}

bool TDvdBatch::TaskSucceeded(const TTaskSlot& ASlot, std::string& AError) {
    {
        std::lock_guard<std::mutex> guard(FRun->Lock);
        if (!ASlot.SetupError.empty()) {
            AError = ASlot.SetupError;
            return false;
        }
        if (!ASlot.Finished || ASlot.Exception) {
            AError = !ASlot.Message.empty() ? ASlot.Message : "The conversion did not finish.";
            return false;
        }
    }
    const TLoudness loudness = FConverter->Tasks().Items(ASlot.Task).Loudness();
    if (loudness.Measured && static_cast<size_t>(ASlot.File) < FLoudness.size())
        FLoudness[size_t(ASlot.File)] = loudness;
    NoteClosedJumps(ASlot);
    // Read back: a stream without pictures from its start would stop the authoring of all.
    if (FileSize(StreamName(ASlot.File)) <= 0) {
        AError = "The conversion wrote no stream.";
        return false;
    }
    const rInputStreamInfo& item = (*FItems)[size_t(ASlot.File)];
    AError = DvdStreamProblem(StreamName(ASlot.File), TitleLengthMs(PlausibleConvertedLengthMs(item), RatePlan(item).Speed));
    if (!AError.empty())
        return false;
    // Linear PCM packs say how many of its frames begin in them, as dvdauthor reads them.
    return ChosenSoundFormat(Tracks, Picture()) != sfPcm || MarkLpcmFrames(StreamName(ASlot.File), AError);
}

void TDvdBatch::NoteClosedJumps(const TTaskSlot& ASlot) {
    if (!ASlot.Engine || ASlot.File < 0 || static_cast<size_t>(ASlot.File) >= FTimeNotes.size())
        return;
    // The file is the task's first input.
    size_t count = 0;
    const std::vector<TClosedJump> jumps = ASlot.Engine->ReadProgress().Jumps(0, &count);
    FTimeNotes[size_t(ASlot.File)] = ClosedJumpsNote((*FItems)[size_t(ASlot.File)].FileName, jumps, count);
}

void TDvdBatch::PrepareRun() {
    FConverter->ClearTasks();
    FRun->Slots.clear();
}

bool TDvdBatch::ConvertFile(int AIndex, double ADiscAspect, std::string& AError) {
    return RunFile(AIndex, ADiscAspect, SequentialShare(AIndex, FRun->FileCount), AError);
}

bool TDvdBatch::RunFile(int AIndex, double ADiscAspect, const TProgressShare& AShare, std::string& AError) {
    PrepareRun();
    TProgressShare share = AShare;
    share.Offset *= ConversionSpan() / 80;
    share.Weight *= ConversionSpan() / 80;
    if (AddFileTask(AIndex, ADiscAspect, share) < 0) {
        AError = FAddError;
        return false;
    }
    FCurrentFile = AIndex;
    RunTasks(1);
    return !FStopped && TaskSucceeded(*FRun->Slots[0], AError);
}

void TDvdBatch::ReportMenuStep(int ADone, int ATotal) {
    TBatchProgress p;
    p.Percent = ConversionSpan() + (80 - ConversionSpan()) * (ATotal > 0 ? double(ADone) / ATotal : 1);
    p.Position = static_cast<int>(p.Percent);
    p.Label = ProgressLabel(p.Percent);
    p.FileCount = FRun->FileCount;
    p.Stage = "title menu";
    if (OnProgress)
        OnProgress(p);
}

bool TDvdBatch::RunHelperTask(const std::string& AInput, TInputOptions& AIn, const std::string& ASecondInput,
                              const std::string& AOutput, TOutputOptions& AOut, std::string& AError) {
    PrepareRun();
    TFFmpegConverter& c = *FConverter;
    const int32_t task = c.AddTask(AInput, &AIn);
    if (task < 0) {
        AError = c.LastError();
        return false;
    }
    FRun->Slots.push_back(std::make_unique<TTaskSlot>());
    TTaskSlot& s = *FRun->Slots.back();
    if (!ASecondInput.empty() && !c.Tasks().Items(task).OpenInputFile(ASecondInput)) {
        AError = c.Tasks().Items(task).LastError();
        return false;
    }
    if (!c.SetTaskOutput(task, AOutput, &AOut)) {
        AError = c.LastError();
        return false;
    }
    FCurrentFile = -1;
    RunTasks(1);
    if (FStopped)
        return false;
    std::lock_guard<std::mutex> guard(FRun->Lock);
    if (!s.Finished || s.Exception || FileSize(AOutput) <= 0) {
        AError = !s.Message.empty() ? s.Message : "the engine wrote nothing";
        return false;
    }
    return true;
}

void TDvdBatch::ConvertTogether(double ADiscAspect, TBatchResult& AResult) {
    PrepareRun();
    const auto& items = *FItems;
    double total = 0;
    for (const auto& item : items)
        if (item.HasVideo())
            total += static_cast<double>(std::max<int64_t>(item.ConvertedLengthMs(), 1));
    FCurrentFile = -1;
    FAnnounced.assign(items.size(), false);
    for (size_t i = 0; i < items.size(); ++i) {
        if (!items[i].HasVideo())
            continue;
        // Each file's share of the bar follows its length.
        const double weight =
            ConversionSpan() * static_cast<double>(std::max<int64_t>(items[i].ConvertedLengthMs(), 1)) / total;
        if (AddFileTask(static_cast<int>(i), ADiscAspect, {0, weight}) < 0)
            AResult.Files[i].Error = FAddError;
    }
    if (!FRun->Slots.empty())
        RunTasks(Jobs);
}

bool TDvdBatch::PlaceDisc(const std::string& ADisc, std::string& AError) {
    const std::string out = IncludeTrailingSlash(OutPath);
    const std::string taken = "While the batch ran, a DVD (VIDEO_TS) appeared in the output folder " +
                              out + ". It was left as it is, and the new disc was not moved in. "
                              "Choose another folder, or allow the existing disc to be replaced.";
    if (!Overwrite && Exists(out + "VIDEO_TS")) {
        AError = taken;
        return false;
    }
    struct TMove {
        std::string Folder, New, To, Old;
        bool Aside = false; // the old one is in Old
        bool In = false;    // the new one is in To
    };
    std::vector<TMove> moves;
    for (const char* folder : {"VIDEO_TS", "AUDIO_TS"})
        if (IsFolder(ADisc + folder))
            moves.push_back({folder, ADisc + folder, out + folder, FWorkFolder + "old-" + folder});
    // Back to how the output folder was; what cannot go back is named and kept.
    auto undo = [&] {
        bool kept = false;
        for (auto m = moves.rbegin(); m != moves.rend(); ++m) {
            const bool free = !m->In || std::rename(m->To.c_str(), m->New.c_str()) == 0;
            if (m->Aside && (!free || !MoveNoReplace(m->Old, m->To))) {
                AError += " The old " + m->Folder + " is kept in " + m->Old + ".";
                kept = true;
            }
        }
        if (kept)
            FWorkFolder.clear(); // the working folder now holds the user's disc: not removed
    };
    for (TMove& m : moves) {
        if (Exists(m.To)) {
            // dvdauthor's AUDIO_TS is empty: a user's one is kept unless the old disc goes.
            if (!Overwrite)
                continue;
            if (std::rename(m.To.c_str(), m.Old.c_str()) != 0) {
                AError = "Cannot move the old " + m.To + " aside: " + std::strerror(errno) + ".";
                undo();
                return false;
            }
            m.Aside = true;
        }
        if (!MoveNoReplace(m.New, m.To)) {
            const int error = errno;
            if ((error == EEXIST || error == ENOTEMPTY) && !Overwrite && m.Folder == "AUDIO_TS")
                continue; // one appeared just now: kept as well
            AError = (error == EEXIST || error == ENOTEMPTY) && !Overwrite
                         ? taken
                         : "Cannot move the authored " + m.Folder + " into " + out + ": " +
                               std::strerror(error) + ".";
            undo();
            return false;
        }
        m.In = true;
    }
    return true;
}

bool TDvdBatch::Author(const std::vector<std::string>& AStreams, TBatchResult& AResult) {
    const TDvdPreset& preset = DvdPresets()[static_cast<size_t>(PresetIndex)];
    const std::string disc = FWorkFolder + "disc/";
    TDvdAuthoring authoring(FProgramFolder);
    // By title: the file it comes from.
    std::vector<size_t> titleFiles(AStreams.size(), 0);
    for (size_t i = 0; i < AResult.Files.size(); ++i)
        if (AResult.Files[i].Title > 0 && size_t(AResult.Files[i].Title) <= titleFiles.size())
            titleFiles[size_t(AResult.Files[i].Title - 1)] = i;
    TMenuLayout menu;
    if (TitleMenu) {
        std::string error;
        if (!MakeTitleMenu(AStreams, titleFiles, menu, authoring.MenuPages, error)) {
            if (!FStopped)
                AResult.Error = error;
            return false;
        }
        authoring.Menu = &menu;
        authoring.MenuNorm = preset.NormType == 1 ? "pal" : "ntsc";
    }
    authoring.OnProgress = [this, &authoring](int, const std::string&) {
        TBatchProgress p;
        p.Percent = authoring.LastPercent() > 100 ? 100 : authoring.LastPercent();
        // An image takes the last tenth.
        if (!Disc.ImageFile.empty() || Disc.Burn)
            p.Percent = 80 + (p.Percent - 80) / 2;
        p.Position = static_cast<int>(p.Percent);
        p.Label = ProgressLabel(p.Percent);
        p.FileCount = FRun->FileCount;
        p.EtaSeconds = FEta.Report(p.Percent, true, TBatchEta::TClock::now());
        if (OnProgress)
            OnProgress(p);
    };
    authoring.OnLine = OnAuthoringLine;
    std::vector<TSoundPlan> sound;
    std::vector<TSubtitlePlan> subtitles;
    for (const size_t file : titleFiles) {
        sound.push_back(SoundPlan((*FItems)[file]));
        subtitles.push_back(SubtitlePlan((*FItems)[file]));
    }
    authoring.Streams = DiscStreams(sound, subtitles, SoundFormatName(ChosenSoundFormat(Tracks, preset)));
    for (const size_t file : titleFiles)
        authoring.Chapters.push_back(
            ChapterAttribute(ChapterStartsMs(TitleLength((*FItems)[file]), ChapterMinutes)));
    std::string error;
    bool ok = authoring.WriteAuthoringFile(FWorkFolder, AStreams, error, disc) &&
              authoring.WriteBatchFile(FWorkFolder, error);
    if (ok) {
        // Ctrl-C or Stop while dvdauthor runs ends it.
        FCancelAuthoring = [&authoring] { authoring.Cancel(); };
        ok = authoring.RunAuthoring(FWorkFolder + "dvd.sh", disc, preset.NormType == 1 ? "PAL" : "NTSC",
                                    error);
        FCancelAuthoring = nullptr;
        FAuthoringStream = ok ? std::string() : authoring.LastStream();
    }
    if (!ok) {
        if (FStopped)
            return false;
        AResult.Error = error;
        return false;
    }
    if (!Deliver(disc, AResult))
        return false;
    TBatchProgress done;
    done.Position = 100;
    done.Percent = 100;
    done.Label = ProgressLabel(100);
    done.FileCount = FRun->FileCount;
    done.EtaSeconds = 0;
    if (OnProgress)
        OnProgress(done);
    return true;
}

TBatchResult TDvdBatch::Convert(const std::vector<rInputStreamInfo>& AItems) {
    TBatchResult result;
    FStopped = false;
    FPaused = false;
    FWorkFolder.clear();
    FFit = {};
    FDeliverySeconds = 0;
    for (const auto& item : AItems)
        result.Files.push_back({item.FileName, 0, {}});
    // The child programs run in folders of their own (spumux in the menu's): every path the
    // batch makes from the output folder or hands on is resolved here, once.
    if (!OutPath.empty())
        OutPath = AbsoluteFileName(OutPath);
    if (!Disc.ImageFile.empty())
        Disc.ImageFile = AbsoluteFileName(Disc.ImageFile);
    if (!CheckBeforeStart(AItems, result))
        return result;
    FEta.Start(TBatchEta::TClock::now(), FDeliverySeconds);
    const auto started = TBatchEta::TClock::now();

    FRun->FileCount = static_cast<int>(AItems.size());
    FItems = &AItems;
    FLoudness.assign(AItems.size(), TLoudness());
    FTimeNotes.assign(AItems.size(), {});
    const double aspect = ChooseDiscAspect(AItems, Picture());
    FDiscAspect = aspect;
    // What the sound of a file takes from its picture, or leaves off, the user hears.
    for (const auto& item : AItems) {
        const TSoundPlan sound = SoundPlan(item);
        if (item.HasVideo() && !sound.Note.empty())
            result.Notes.push_back(sound.Note);
        const TSubtitlePlan subtitles = SubtitlePlan(item);
        if (item.HasVideo() && !subtitles.Note.empty())
            result.Notes.push_back(subtitles.Note);
    }
    std::vector<std::string> produced;
    auto noPicture = [](const rInputStreamInfo& AItem) {
        return AItem.VideoProblem.empty() ? std::string("It has no video stream, and a DVD title needs a picture.")
                                          : "Its picture cannot be converted: " + AItem.VideoProblem + ".";
    };
    auto fileEnded = [&](size_t AIndex, bool AOk, const std::string& AError) {
        TBatchFile& file = result.Files[AIndex];
        file.Loudness = FLoudness[AIndex];
        if (AOk) {
            produced.push_back(StreamName(static_cast<int>(AIndex)));
            file.Title = static_cast<int>(produced.size());
            if (!FTimeNotes[AIndex].empty())
                result.Notes.push_back(FTimeNotes[AIndex]);
        } else {
            std::remove(StreamName(static_cast<int>(AIndex)).c_str());
            file.Error = AError;
        }
        if (OnFileEnd)
            OnFileEnd(static_cast<int>(AIndex), file);
    };
    try {
        if (Jobs > 1 && !FFit.Active) {
            SetUiState(bsConverting);
            ConvertTogether(aspect, result);
            // The streams go onto the disc in list order, whatever order they ended in.
            size_t slot = 0;
            for (size_t i = 0; i < AItems.size() && !FStopped; ++i) {
                std::string error = !AItems[i].HasVideo() ? noPicture(AItems[i]) : result.Files[i].Error;
                bool ok = false;
                if (slot < FRun->Slots.size() && FRun->Slots[slot]->File == static_cast<int>(i))
                    ok = TaskSucceeded(*FRun->Slots[slot++], error);
                fileEnded(i, ok, error);
            }
        } else if (FFit.Active) {
            SetUiState(bsConverting);
            std::vector<std::pair<bool, std::string>> outcomes;
            for (const auto& item : AItems)
                outcomes.emplace_back(false, noPicture(item));
            ConvertFitted(aspect, outcomes);
            // In list order, whatever order they were converted in.
            for (size_t i = 0; i < AItems.size() && !FStopped; ++i)
                fileEnded(i, outcomes[i].first, outcomes[i].second);
        } else {
            for (size_t i = 0; i < AItems.size() && !FStopped; ++i) {
                const int index = static_cast<int>(i);
                SetUiState(bsConverting);
                if (OnFileStart)
                    OnFileStart(index, AItems[i]);
                std::string error;
                bool ok = false;
                if (!AItems[i].HasVideo())
                    error = noPicture(AItems[i]);
                else
                    ok = ConvertFile(index, aspect, error);
                if (FStopped)
                    break;
                fileEnded(i, ok, error);
            }
        }
        FCurrentFile = -1;
        if (!FStopped && produced.empty()) {
            result.Error = "No file could be converted, so there is nothing to put on a disc.";
        } else if (!FStopped && (!FFit.Active || KeepWithinDisc(aspect, result))) {
            SetUiState(bsAuthoring);
            result.Authored = AuthorLeavingOffBadStreams(produced, result);
        }
    } catch (const std::exception& e) {
        result.Error = e.what();
    }
    PrepareRun();
    FCurrentFile = -1;
    // Late progress hand-overs find no running file and are dropped.
    TMainThread::ProcessMessages();
    FItems = nullptr;
    FLoudness.clear();
    FFit = {};
    result.Stopped = FStopped;
    result.Seconds = std::chrono::duration<double>(TBatchEta::TClock::now() - started).count();
    if (!result.Authored)
        for (auto& f : result.Files)
            f.Title = 0;
    if (!FWorkFolder.empty())
        RemoveTree(FWorkFolder);
    FWorkFolder.clear();
    SetUiState(bsIdle);
    return result;
}

void TDvdBatch::Stop() {
    if (FStopped)
        return;
    if (FUiState == bsConverting) {
        FStopped = true;
        FConverter->StopTasks(true);
        SetUiState(bsIdle);
    } else if (FUiState == bsAuthoring && FCancelAuthoring) {
        FStopped = true;
        FCancelAuthoring();
    }
}

void TDvdBatch::Pause() {
    if (FUiState != bsConverting || FPaused)
        return;
    FConverter->PauseTasks();
    FPaused = true;
    FEta.Pause(TBatchEta::TClock::now());
}

void TDvdBatch::Resume() {
    if (!FPaused)
        return;
    FConverter->ResumeTasks();
    FPaused = false;
    FEta.Resume(TBatchEta::TClock::now());
}

} // namespace qm
