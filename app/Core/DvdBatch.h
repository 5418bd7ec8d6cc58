// The DVD batch: every file of the input list converted, one after another, into an MPEG-2
// program stream with one of the eight presets, then the streams authored into a
// DVD-Video folder. A window or the command-line program drives it from the main thread.
//
// What a batch promises:
// - nothing of the user's is touched: the intermediate streams and the authoring files
//   live in a working folder of the batch's own inside the output folder, the disc is
//   authored there and moved into place only when the authoring succeeded, and an
//   existing VIDEO_TS (also one that appeared while the batch ran) or AUDIO_TS is replaced
//   only when Overwrite says so; a replaced disc comes back when the new one cannot go in;
// - a file that cannot be converted is reported with its name and the engine's message
//   and left off the disc; the batch goes on with the other files, and the result lists
//   exactly which files became which titles;
// - the checks that can fail up front (no files, more than 99, no video, the output folder,
//   an existing disc, free space) fail before any conversion starts.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Core/BatchEta.h"
#include "Core/BurnJob.h"
#include "Core/DiscChapters.h"
#include "Core/BatchPlan.h"
#include "Core/DvdEncoderSettings.h"
#include "Core/DvdPresets.h"
#include "Core/InputList.h"
#include "Core/FilmRates.h"
#include "Core/SoundTracks.h"
#include "Core/SubtitleTracks.h"

namespace qm {

class TFFmpeg;
class TFFmpegConverter;
struct TInputOptions;
struct TMenuLayout;
struct TOutputOptions;
struct TTaskSlot;

enum TBatchUiState { bsConverting = 0, bsIdle = 1, bsAuthoring = 2 };

struct TBatchProgress {
    int Position = 0;   // 0..100, as the progress bar shows it
    double Percent = 0; // the same with decimals
    std::string Label;  // "Progress: 12.34%"
    int FileIndex = -1; // the file being converted; -1 while authoring
    int FileCount = 0;
    int32_t FPS = 0;           // frames per second of the running conversion
    int64_t FileDoneMs = 0;    // output time of the running conversion
    double FilePercent = -1;   // how far the running conversion is, 0..100; -1 while authoring
    double EtaSeconds = -1;    // time left, paused time not counted; negative while unknown
    // "title menu" while the menu is made, "measuring loudness" while a file's sound is
    // measured before its conversion, "burning: writing" while it burns; "" otherwise.
    std::string Stage;
    std::string Detail;        // while it burns: the buffer and the speed
};

struct TBatchFile {
    std::string FileName;
    int Title = 0;     // its title on the disc, from 1; 0 when it is not on the disc
    std::string Error; // why it is not on the disc
    TLoudness Loudness; // what even loudness measured of its sound and did with it
};

struct TBatchResult {
    bool Authored = false; // the disc is in OutPath + "VIDEO_TS/"
    bool Stopped = false;  // the user stopped the batch
    std::string Error;     // why the batch failed as a whole; "" when authored or stopped
    std::vector<TBatchFile> Files;
    std::vector<std::string> Notes; // what the batch cleared away or found on its way
    int64_t DiscBytes = 0;  // what the disc made takes (folder, image or burned image)
    double Seconds = 0;     // the batch's time, from the start of the first conversion
    TBurnJobResult Burn;    // when the output is a disc in a writer
    // Every file of the batch is on the disc.
    bool Complete() const;
};

// How a picture of shape ASourceAspect (width / height as shown) fills a frame of
// AWidth x AHeight shown at ADiscAspect: scaled to Width x Height and padded with black
// bars so that its shape is kept. Sizes and bars are even.
struct TPictureLayout {
    int Width = 0;
    int Height = 0;
    int PadTop = 0;
    int PadBottom = 0;
    int PadLeft = 0;
    int PadRight = 0;
};
TPictureLayout FitPicture(double ASourceAspect, int AWidth, int AHeight, double ADiscAspect);
// 16:9 unless every picture is narrower than about 1.55:1; the long-play frames are 4:3 only.
double ChooseDiscAspect(const std::vector<rInputStreamInfo>& AItems, const TDvdPreset& APreset);
// What one conversion moves the bar by in the conversion phase (0..80): from Offset when it
// starts to Offset + Weight at its end.
struct TProgressShare {
    double Offset = 0;
    double Weight = 0;
};
// File AIndex of ACount converted one after another: equal shares in list order.
TProgressShare SequentialShare(int AIndex, int ACount);
// How far one conversion is, 0..1: its output time ADoneMs over ALengthMs. Where that length
// is unknown, or its times cannot be trusted (ATimesUntrusted: jumps closed, a length beyond
// what the file's size holds), the share of its input's bytes read (AReadFraction, negative
// while unknown) where that is further.
double ConversionFraction(double ADoneMs, double ALengthMs, double AReadFraction, bool ATimesUntrusted);
// Where the bar is within AShare with AFraction (0..1) of its conversion done. With a loudness
// measurement before the conversion, that takes AMeasureWeight of the share and has read
// AMeasured (0 to 1) of the sound.
double SharePercent(const TProgressShare& AShare, double AFraction, double AMeasureWeight = 0,
                    double AMeasured = 0);
// The part of a file's time that measuring its loudness takes, as bench/ measured it.
inline constexpr double LoudnessMeasureWeight = 0.08;
// Bytes the batch needs in the output folder: each file's converted length at the preset's
// rates with the sound tracks ATracks choose, twice (stream and disc).
int64_t EstimateBatchBytes(const std::vector<rInputStreamInfo>& AItems, const TDvdPreset& APreset,
                           const TTrackChoices& ATracks);

inline constexpr int MaxDvdTitles = 99;
// How long the title of a file of one picture lasts where its sound is shorter.
inline constexpr double StillTitleSeconds = 2.0;

class TDvdBatch {
public:
    // AProgramFolder: where Dll/ and Data/ lie (with a trailing '/').
    explicit TDvdBatch(std::string AProgramFolder);
    ~TDvdBatch();
    TDvdBatch(const TDvdBatch&) = delete;
    TDvdBatch& operator=(const TDvdBatch&) = delete;

    // The converter's libraries from the program folder's Dll/ or the system.
    bool LoadLibraries();
    const std::string& LastError() const { return FLastError; }
    TFFmpegConverter& Converter() { return *FConverter; }

    // Fills the option records of file AIndex as the batch converts it.
    void FillOptions(const rInputStreamInfo& AItem, double ADiscAspect, TOutputOptions& AOutput) const;

    // Settings of the next Convert.
    std::string OutPath; // with or without a trailing '/'
    int PresetIndex = DefaultPresetIndex;
    bool Overwrite = false; // replace an existing VIDEO_TS in OutPath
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

    // Runs the whole batch on the calling (main) thread, serving its hand-overs; Stop,
    // Pause and Resume are called from handlers run meanwhile.
    TBatchResult Convert(const std::vector<rInputStreamInfo>& AItems);
    void Stop();
    void Pause();
    void Resume();
    bool Paused() const { return FPaused; }
    TBatchUiState UiState() const { return FUiState; }
    // The Pause button's caption: "Pause" while running, "Resume" while paused.
    const char* PauseCaption() const { return FPaused ? "Resume" : "Pause"; }

    // All on the main thread.
    std::function<void(TBatchUiState)> OnUiState;
    std::function<void(const TBatchProgress&)> OnProgress;
    std::function<void(int AIndex, const rInputStreamInfo& AItem)> OnFileStart;
    std::function<void(int AIndex, const TBatchFile& AFile)> OnFileEnd;
    // A disc in the writer that is not blank can be erased (AWhat says what is lost): true to
    // erase it. Unset, Disc.BurnWith.AllowBlanking decides.
    std::function<bool(const std::string& AWhat)> OnConfirmBlanking;
    // What dvdauthor prints, line by line.
    std::function<void(const std::string& ALine)> OnAuthoringLine;

private:
    struct TRunState;
    void SetUiState(TBatchUiState AState);
    bool CheckBeforeStart(const std::vector<rInputStreamInfo>& AItems, TBatchResult& AResult);
    // The task of file AIndex into the converter's list (it still runs, to fail, when its
    // output could not be set); -1 with FAddError when the file cannot be opened.
    int32_t AddFileTask(int AIndex, double ADiscAspect, const TProgressShare& AShare);
    // The same for AItem (file AIndex, or a part of it) into AOutput.
    int32_t AddConversionTask(const rInputStreamInfo& AItem, int AIndex, const std::string& AOutput,
                              double ADiscAspect, const TProgressShare& AShare);
    std::string StreamName(int AIndex) const;
    // Codec threads of a conversion: Threads; the parts of a first pass run side by side on
    // one each.
    int CodecThreads() const { return FFit.FirstPass && FFit.SideBySide ? 1 : Threads; }
    TSoundPlan SoundPlan(const rInputStreamInfo& AItem) const;
    TFrameRatePlan RatePlan(const rInputStreamInfo& AItem) const;
    // The length of AItem's title: its converted part at the title's speed; -1 unknown.
    int64_t TitleLength(const rInputStreamInfo& AItem) const;
    TSubtitlePlan SubtitlePlan(const rInputStreamInfo& AItem) const;
    // The title's further sound tracks (and its streams' sources) into ATask's output.
    void AddTitleStreams(TFFmpeg& ATask, const rInputStreamInfo& AItem, std::string& AError) const;
    void PrepareRun();
    // The engine's option line for AItem's loudness: measured and brought to the target, or
    // the gain an earlier run of this batch found; "" for none.
    std::string LoudnessOption(const rInputStreamInfo& AItem) const;
    // What measuring found of AItem's sound in an earlier run of this batch (a fitted disc
    // converts a file more than once); null when it was not measured.
    const TLoudness* KnownLoudness(const rInputStreamInfo& AItem) const;
    void RunTasks(int32_t AThreadCount);
    bool TaskSucceeded(const TTaskSlot& ASlot, std::string& AError);
    // What the conversion of ASlot's file tells of its times, into FTimeNotes.
    void NoteClosedJumps(const TTaskSlot& ASlot);
    bool ConvertFile(int AIndex, double ADiscAspect, std::string& AError);
    // One run of the converter over file AIndex, moving the bar within AShare.
    bool RunFile(int AIndex, double ADiscAspect, const TProgressShare& AShare, std::string& AError);
    void ConvertTogether(double ADiscAspect, TBatchResult& AResult);
    bool Author(const std::vector<std::string>& AStreams, TBatchResult& AResult);
    // Author, and when dvdauthor stops on one stream of several, that file is left off with
    // its message and the others are authored again without it.
    bool AuthorLeavingOffBadStreams(std::vector<std::string> AStreams, TBatchResult& AResult);
    // The share of the bar the conversions take: 0 to this; the menu takes the rest to 80.
    double ConversionSpan() const;
    // One engine task alone: AInput (with ASecondInput, when given) into AOutput; false
    // with the reason.
    bool RunHelperTask(const std::string& AInput, TInputOptions& AIn, const std::string& ASecondInput,
                       const std::string& AOutput, TOutputOptions& AOut, std::string& AError);
    // The title menu (DvdBatchMenu.cpp).
    bool MakeTitleMenu(const std::vector<std::string>& AStreams, const std::vector<size_t>& ATitleFiles,
                       TMenuLayout& ALayout, std::vector<std::string>& APageStreams, std::string& AError);
    bool TakeStill(const std::string& AStream, int64_t ALengthMs, const std::string& APicture, std::string& AError);
    bool EncodeMenuPage(const std::string& APicture, const std::string& ASilence, const std::string& AStream,
                        bool AWide, std::string& AError);
    void ReportMenuStep(int ADone, int ATotal);
    // Moves the authored VIDEO_TS and AUDIO_TS from ADisc into the output folder; false with
    // the reason, the output folder as it was.
    bool PlaceDisc(const std::string& ADisc, std::string& AError);
    void Report(const TBatchProgress& AProgress);
    // The disc (DvdBatchDisc.cpp): the plan checked up front, the image written.
    bool PlanDisc(const std::vector<rInputStreamInfo>& AItems, TBatchResult& AResult);
    const TDvdPreset& Picture() const;
    bool WriteImage(const std::string& ADisc, const std::string& AImage, const std::string& ALabel, bool AReplace,
                    TBatchResult& AResult);
    // The authored disc where the user wants it: in the output folder, as an image, or
    // burned (DvdBatchBurn.cpp).
    bool Deliver(const std::string& ADisc, TBatchResult& AResult);
    bool BurnDisc(const std::string& ADisc, TBatchResult& AResult);
    // Before any conversion: a writer with a disc that can take about AEstimate bytes.
    bool CheckWriter(int64_t AEstimate, TBatchResult& AResult);
    // A fitted disc (DvdBatchFit.cpp): a first pass measures every title, then each is
    // converted once at the rate its share of the disc gives, the easiest first so that the
    // others take what it leaves; AOutcomes by file: converted, or why not.
    void ConvertFitted(double ADiscAspect, std::vector<std::pair<bool, std::string>>& AOutcomes);
    void MeasureTitle(int AIndex, double ADiscAspect, const TProgressShare& AShare);
    int64_t NextFittedRate(size_t AIndex) const;
    bool ConvertAtRate(int AIndex, int64_t ARate, double ADiscAspect, const TProgressShare& AShare,
                       std::string& AError);
    std::vector<TMadeTitle> MadeTitles() const;
    bool KeepWithinDisc(double ADiscAspect, TBatchResult& AResult);
    bool RemakeTitle(const TRemake& ARemake, double ADiscAspect, TBatchResult& AResult);

    std::string FProgramFolder;
    std::string FLastError;
    std::unique_ptr<TFFmpegConverter> FConverter;
    TBatchUiState FUiState = bsIdle;
    bool FPaused = false;
    TBatchEta FEta;
    double FDeliverySeconds = 0; // a burn and its verification after the authoring, as expected
    bool FStopped = false;
    std::string FWorkFolder;
    const std::vector<rInputStreamInfo>* FItems = nullptr; // during Convert
    std::vector<TLoudness> FLoudness; // by file, during Convert
    int FCurrentFile = -1;        // one after another: the file converting; -1 side by side
    std::vector<bool> FAnnounced; // side by side: OnFileStart called
    double FDiscAspect = 4.0 / 3.0; // of the batch running
    std::string FAddError;
    // By file: what its last conversion tells of its times (jumps closed); "" for nothing.
    std::vector<std::string> FTimeNotes;
    std::function<void()> FCancelAuthoring; // while dvdauthor runs
    std::string FAuthoringStream;            // the stream dvdauthor failed on, as it named it
    // Shared with the converter's threads.
    std::shared_ptr<TRunState> FRun;
    // A fitted disc, by file index.
    struct TFitState {
        bool Active = false;
        TDvdPreset Picture{};          // the preset's, or at half size
        int64_t Budget = 0;            // bytes the titles' streams may take
        std::vector<TPlanTitle> Titles;
        std::vector<TTitleComplexity> Complexity; // what the first pass measured
        std::vector<int64_t> Rates;    // the video rate each was made at
        std::vector<int64_t> Bytes;    // its stream's size; 0 until made
        std::vector<bool> Made;        // converted (in the order of the conversions)
        bool FirstPass = false;        // the running conversion is a first pass
        bool SideBySide = false;       // of several parts at a time
        int64_t Rate = 0;              // video rate of the running conversion; 0 none
        std::string Log;               // the first pass's log, without "-0.log"
    } FFit;
};

} // namespace qm
