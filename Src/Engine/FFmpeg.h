// The conversion engine: one transcode job, configured by named options, run on the
// caller's thread or on a worker thread, reporting through notification slots.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "Engine/FFmpegException.h"
#include "Engine/Input/ReadProgress.h"
#include "Engine/Options/OptionSet.h"
#include "Engine/Options/Targets.h"
#include "Engine/Run/EngineThreads.h"
#include "Engine/Run/FrameHooks.h"
#include "Engine/Run/RunContext.h"
#include "Engine/Stages/EncodePipeline.h"
#include "Engine/Stages/Loudness.h"
#include "Entries/MediaEntries.h"
#include "Entries/MediaPtr.h"
#include "Media/BitmapConversion.h"
#include "Platform/Bitmap.h"
#include "Platform/FileUtils.h"

namespace qm {

enum THookAction : uint8_t { haContinue, haIgnore, haStop };

// Bit 0 shows frames in the previewer, bit 1 delivers them as bitmaps.
enum TPreviewFlag : uint8_t { pfPreview = 1, pfPreviewBitmap = 2 };
using TPreviewFlags = uint8_t;

struct TInputStreamState;
class TOutputStage;
struct TInputFile;
struct TOutputFile;
struct TOutputStreamSetup;
struct TTitleSettings;
class TCustomFFmpeg;
class TOptionContexts;
class TPreviewer;

// One span of frame times in which the frame-hook plug-ins apply, in microseconds.
struct THookTimeRange {
    int64_t Start = 0;
    int64_t End = 0;
    bool operator==(const THookTimeRange&) const = default;
};

// One entry of a rate-control override ("rc_override"): frames start..end get a fixed
// quantiser, or a quality factor when the quantiser is 0.
struct TRcOverrideEntry {
    int32_t StartFrame = 0;
    int32_t EndFrame = 0;
    int32_t Qscale = 0;
    float QualityFactor = 0.0f;
    bool operator==(const TRcOverrideEntry&) const = default;
};
// "start,end,q/start,end,q…"; FFmpegException "error parsing rc_override".
std::vector<TRcOverrideEntry> ParseRcOverride(const std::string& AText);
// "padcolor": an RGB value (red in the low byte) as the Y, U, V of the padding.
TYUVColor RgbToPadColor(int32_t ARgb);

using TProgressNotify = std::function<void(TCustomFFmpeg* ASender, int32_t AFrameNumber,
                                           int32_t AFPS, int32_t ACurrentDuration, float AQuality,
                                           float ABitRate, int64_t ASize, int32_t ATotalDuration)>;
using TTerminateNotify = std::function<void(TCustomFFmpeg* ASender)>;
// How far the loudness measurement before the conversion has read, 0 to 1.
using TMeasureNotify = std::function<void(TCustomFFmpeg* ASender, double AFraction)>;
using TPreviewBitmapNotify = std::function<void(TCustomFFmpeg* ASender, const TBitmap& ABitmap,
                                                int32_t AFrameNumber, int64_t APTS)>;
using TBeforeHookNotify =
    std::function<void(TCustomFFmpeg* ASender, int64_t APTS, THookAction& AHookAction)>;
using TCustomHookNotify =
    std::function<void(TCustomFFmpeg* ASender, TBitmap& ABitmap, int32_t AFrameNumber, int64_t APTS,
                       bool& AUpdate, bool& AStopHook)>;

// The engine module's lock: serialises preview-flag changes against the preview
// conversion. It is held while a frame is converted for a preview, never while the frame
// is handed to the owner or the previewer's window.
std::mutex& EngineLock();

class TCustomFFmpeg : private TPictureSide {
public:
    TCustomFFmpeg();
    // Stops a running conversion and waits for its end before anything is freed.
    virtual ~TCustomFFmpeg();
    TCustomFFmpeg(const TCustomFFmpeg&) = delete;
    TCustomFFmpeg& operator=(const TCustomFFmpeg&) = delete;

    // Prepares the engine for a new task (nothing happens unless the libraries are loaded).
    void ResetEngine();
    // Frees everything the task opened (nothing happens unless the libraries are loaded).
    void ReleaseResources();
    void ResetOptions();

    // Returns the worker thread, suspended (the caller resumes it), or null: when the run
    // could not start, ran on the caller's thread, or the engine is running or terminated.
    TConvertThread* StartConvert(bool AUseThread, TThreadPriority APriority = tpNormal);
    void RequestStop(bool AWait);
    void StopConvert(bool AWait);
    void Pause();
    void Resume();
    void SetPreviewFlags(TPreviewFlags AFlags);

    // Run state.
    bool Running() const { return FRunning; }
    bool StopRequested() const { return FStopRequested; }
    bool Finished() const { return FFinished; }
    bool Terminated() const { return FTerminated; }
    bool ExceptionRaised() const { return FExceptionRaised; }
    std::string ExceptionMessage() const;
    const std::string& LastError() const { return FLastError; }
    TConvertThread* WorkerThread() const;
    bool Paused() const;
    int64_t VideoBytes() const { return FRun.Counters.VideoBytes; }
    int64_t AudioBytes() const { return FRun.Counters.AudioBytes; }
    int32_t DuplicatedFrames() const { return FRun.Counters.DuplicatedFrames; }
    int32_t DroppedFrames() const { return FRun.Counters.DroppedFrames; }
    // What the last run measured of its sound ("loudness"); not Measured when it did not.
    TLoudness Loudness() const;
    // The gain every audio stage of the run gives its sound, in dB.
    double AudioGainDb() const { return FRun.AudioGainDb; }
    TPreviewFlags PreviewFlags() const { return FPreviewFlags; }
    // How much of its inputs the run has read, and the jumps of their times it closed; from
    // any thread, also after the run.
    const TReadProgress& ReadProgress() const { return FRun.ReadProgress; }

    // Named options. Every failure is an exception (FFmpegException, EConvertError or
    // EAssertionFailed); a name that neither the table nor a library knows is ignored.
    void SetOption(const std::string& AName, const std::string& AValue);
    static bool IsTableOption(const std::string& AName);
    // Typed setters for callers that hold typed values.
    void SetInputFormat(const std::string& AName);
    void SetOutputFormat(const std::string& AName);
    bool SetIntOption(const std::string& AName, int32_t AValue);
    void AddMetadata(const std::string& AKey, const std::string& AValue);
    void SetRecordingTimeMs(int32_t AMs);
    void SetInputStartTime(int64_t AUs);
    void SetProgramId(int32_t AId);
    void SetVolumeScale(int32_t AVolume);
    void SetAudioSyncMethod(int32_t AMethod) { Options.AudioSyncMethod = AMethod; }
    void SetVideoSyncMethod(int32_t AMethod) { Options.VideoSyncMethod = AMethod; }
    void SetMuxMaxDelay(float ASeconds);
    void SetMuxPreload(float ASeconds);
    void SetVerbosity(int32_t AValue) { Options.Verbosity = AValue; }
    // A title's typed settings, field by field as below; a refused field throws and leaves
    // those before it set.
    void SetTitleSettings(const TTitleSettings& ASettings);
    // The checks of the named options of the same meaning ("threads", "still_length",
    // "speed_factor", "loudness" (NaN: off), "audio_gain", "force_key_frames", "qscale",
    // "pass"), each refusal an FFmpegException.
    void SetThreadCount(int32_t ACount);
    void SetStillLength(double ASeconds);
    void SetSpeedFactor(double AFactor);
    void SetLoudnessTarget(double ALufs);
    void SetAudioGain(double ADb);
    void SetForcedKeyFrames(std::vector<int64_t> ATimesUs);
    void SetQuantiser(double AQuantiser);
    void SetPass(int32_t APass);

    // Handlers of the option table that do more than store a value.
    void SetFormat(const std::string& AValue);
    void SetRecordingTimeUs(int64_t AUs);
    void CodecOption(const std::string& AName, const std::string& AValue);
    void FrameRateOption(const std::string& AName, const std::string& AValue);
    void FrameSizeOption(const std::string& AName, const std::string& AValue);
    void AspectOption(const std::string& AName, const std::string& AValue);
    void PixelFormatOption(const std::string& AName, const std::string& AValue);
    void CropOption(const std::string& AName, const std::string& AValue);
    void PadOption(const std::string& AName, const std::string& AValue);
    void PadColorOption(const std::string& AName, const std::string& AValue);
    void QscaleOption(const std::string& AName, const std::string& AValue);
    void PassOption(const std::string& AName, const std::string& AValue);
    void MatrixOption(const std::string& AName, const std::string& AValue);
    void SampleFormatOption(const std::string& AName, const std::string& AValue);
    void MetadataOption(const std::string& AName, const std::string& AValue);
    void ItsScaleOption(const std::string& AName, const std::string& AValue);
    void VstatsOption(const std::string& AName, const std::string& AValue);

    // Targets and presets.
    // Sets what an output of ATarget needs. ANorm Auto takes the norm from the frame rate or
    // the opened inputs, and ADefaultNorm (Film, Ntsc, anything else PAL) when neither decides.
    void SetTarget(TTargetType ATarget, TTargetNorm ANorm, TTargetNorm ADefaultNorm);
    // The same by name: ATarget "vcd", "svcd", "dvd", "dv", "dv50"; ANorm "pal", "ntsc",
    // "film" or anything else for Auto; ADefaultNorm "film", "ntsc", else PAL.
    void SetTarget(const std::string& ATarget, const std::string& ANorm,
                   const std::string& ADefaultNorm);
    // What ATarget needs, in its PAL (0) or NTSC (1) form at frame rate ARate.
    void ApplyTarget(const TDiscTarget& ATarget, int ANorm, const char* ARate);
    // "target": the type, optionally after "pal-", "ntsc-" or "film-".
    void TargetOption(const std::string& AName, const std::string& AValue);
    // "apre", "vpre", "spre": the key=value lines of a built-in preset (also tried with the
    // codec name of the option's media type before it) or of the preset file AValue.
    void ApplyPreset(const std::string& AOptionName, const std::string& AValue);
    // One line AKey=AValue of the preset APreset, said in the settings of this library
    // version; a part no setting means any more is left out with a warning.
    void ApplyPresetLine(const std::string& APreset, const std::string& ALine,
                         const std::string& AKey, const std::string& AValue);

    // Opens an input; false with the reason in LastError. Names are as the user gives them.
    bool OpenInputFile(const std::string& AFileName);
    // Creates an output; the new output count, or -1 with the reason in LastError.
    int OpenOutputFile(const std::string& AFileName, bool AJoin = false);
    bool FindCodec(const std::string& AName, AVMediaType AType, bool AEncoder, AVCodecID& AId);
    void NewVideoStream(TOutputFile& AFile);
    void NewAudioStream(TOutputFile& AFile);
    // ALayout, or the encoder's layout nearest to it where the encoder cannot take it.
    void TakeNearestLayout(const AVCodec& AEncoder, AVChannelLayout& ALayout);
    void NewSubtitleStream(TOutputFile& AFile);
    // "newvideo", "newaudio", "newsubtitle": a stream more in the last output.
    void NewStreamInLastOutput(AVMediaType AType);
    void CheckInputMediaTypes(bool AFirstOnly, bool& AHasVideo, bool& AHasAudio,
                              bool& AHasSubtitle);

    // Opened inputs and created outputs (joined outputs share one file object).
    std::vector<std::unique_ptr<TInputFile>> InputFiles;
    std::array<int64_t, MaxFiles> InputTsOffsets{};
    std::vector<const AVCodec*> InputCodecs; // forced decoders, one slot per stream
    std::vector<std::shared_ptr<TOutputFile>> OutputFiles;
    std::vector<const AVCodec*> OutputCodecs; // forced encoders, one slot per stream
    bool FiltersActive() const { return FFiltersActive; }

    // The option set that named options fill, and the library options they record.
    TOptionSet Options;
    std::unique_ptr<TOptionContexts> OptionContexts;

    int InputFileCount() const { return FInputFileCount; }
    int OutputFileCount() const { return FOutputFileCount; }
    bool JoinMode() const { return FJoinMode; }
    int32_t TotalOutputDuration() const { return FTotalOutputDuration; }

    // Frame hooks: the plug-ins that "vhook" adds, applied while Options.UsingFrameHooks is
    // set; without a before-hook slot only inside the time ranges (sorted by end), and
    // never again after the last one.
    TFrameHookList FrameHooks;
    std::vector<THookTimeRange> HookTimeRanges;
    size_t HookTimeRangeIndex = 0;
    // Replaces the ranges (sorting them by end) and rewinds to the first.
    void SetHookTimeRanges(std::vector<THookTimeRange> ARanges);

    int64_t ProgressIntervalUs = 500000;
    // Video encoding on a thread of its own, overlapping decoding: -1 when the codecs have
    // more than one thread ("threads"), 0 never, 1 always. The output is the same either way.
    int32_t EncodeThread = -1;
    int64_t PreviewIntervalUs = 100000;

    // Notification slots; called on the thread that runs the transcode (or DoTerminate).
    TProgressNotify ProgressNotify;
    TTerminateNotify TerminateNotify;
    TMeasureNotify MeasureNotify;
    TPreviewBitmapNotify PreviewBitmapNotify;
    TBeforeHookNotify BeforeHookNotify;
    TCustomHookNotify CustomHookNotify;

protected:
    // The body of a run; the worker runs it.
    void DoConvert();
    // The transcode of the run's files (the main loop).
    virtual void Transcode();
    void DoTerminate();
    // The main loop's packet boundary: a paused run waits here.
    void CheckPause();
    // Blocks until the current run has ended, i.e. its termination notification returned.
    void WaitRunEnded();
    void JoinFinishedThreads();
    void RecordException(const std::string& message);
    std::string PgmyuvRewrite(const std::string& AName);
    void ResetPerFileOptions();
    // Why an output named AFileName cannot be made now; empty when it can.
    std::string RefusedOutput(const std::string& AFileName) const;
    // The streams of a new output, as its format and the inputs have them; the reason when
    // one could not be made, else empty.
    std::string AddOutputStreams(TOutputFile& AFile, bool AJoin);
    void TakeOutputMetadata(AVFormatContext& AOutput);
    // The muxer's settings of the option set ("preload", "loop_output", private options).
    TDictionaryPtr MuxerOptionsFor(AVFormatContext& AOutput);
    // JoinMode: every input after the first writes into AFile as well.
    void JoinInputsInto(const std::shared_ptr<TOutputFile>& AFile);
    // An input's container opened with the options of the set (ADecoderIds: the forced video,
    // audio and subtitle decoders); the library's result.
    int OpenInputFormat(TInputFile& AFile, const AVCodecID (&ADecoderIds)[3]);
    // A decoder of AStream's codec (or AForced), not yet open.
    TCodecContextPtr NewDecoder(const AVStream& AStream, const AVCodec* AForced) const;
    // An input stream's decoder and discard setting; its properties into the option set.
    void PrepareInputStream(TInputFile& AFile, AVStream& AStream);
    void TakeVideoProperties(const AVStream& AStream);
    // A new stream of AFile and its codec context: of AType, with its bitstream filters and
    // codec tag (0: the muxer's), and the run's codec threads for pictures and sound.
    TOutputStreamSetup& AddOutputStream(TOutputFile& AFile, const AVCodec* AEncoder,
                                        AVMediaType AType, const TBitstreamFilterList& AFilters,
                                        uint32_t ACodecTag);
    // The last stream of AFile takes ACodec's parameters and its language ("" for none).
    void PublishOutputStream(TOutputFile& AFile, const AVCodecContext& ACodec,
                             const std::string& ALanguage);
    // The encoder's side of a new video stream: rate, size, shape, pixel format, key frames,
    // quantiser, matrices, passes.
    void SetUpVideoEncoder(TOutputStreamSetup& s, AVStream& AStream, const AVCodec* encoder);
    const AVCodec* ChooseEncoder(TOutputFile& AFile, const std::string& AName, AVMediaType AType,
                                 bool AGuess);
    void CloseFiles();

    // Even loudness ("loudness"): the sound of the run's audio stages read and measured
    // before the main loop, and their gain set (LoudnessPass.cpp).
    struct TMeasuredTrack;
    void MeasureLoudness();
    void MeasureFile(int AFile, std::vector<TMeasuredTrack>& ATracks);
    void ReadForMeasuring(int AFile, AVFormatContext* AInput,
                          std::vector<TMeasuredTrack*>& AByStream);
    void MeasureFrame(TMeasuredTrack& ATrack, const AVFrame& AFrame, AVRational ATimeBase,
                      int64_t AOffset);

    // Transcode setup, main loop and teardown.
    void SetupTranscode();
    // Checks the output files; the number of output streams.
    int CountOutputStreams();
    void CheckStreamMaps(int ATotal);
    // The input stream that feeds AOutput (the APosition-th output stream); sets its sync input.
    TInputStreamState* MappedSource(TOutputStage& AOutput, size_t APosition);
    // The stage of an output stream: by its encoder's media type, or a copy.
    std::unique_ptr<TOutputStage> NewStage(const TOutputStreamSetup& ASetup);
    void BuildOutputStreams();
    void OpenStageEncoders();
    // What depends on the opened encoders' settings (the audio FIFOs).
    void PrepareEncodedStages();
    void ApplyMetadataMaps();
    void WriteHeaders();
    // Says which private encoder and muxer options no encoder, muxer or demuxer took.
    void ReportUntakenOptions();
    void SetupCodecParameters(TOutputStage& AOutput);
    bool UsesEncodeThread() const;
    TInputStreamState* FindSource(TOutputStage& AOutput, AVMediaType AType);
    void RaiseSetupError(const std::string& AMessage);
    void DumpOutput(int AIndex);
    void DumpAndLogMapping();
    void RunMainLoop();
    // Video encoding on a thread of its own, where a video stage encodes and the codecs have
    // more than one thread: the video stages hand their encoder calls to it.
    void StartEncodeThread();
    void StopEncodeThread();
    // Logs why reading AFile stopped where it was no clean end (throws with "xerror").
    void NoteReadFailure(int AFile, int AError);
    // The input file to read next, -1 for none; ASmallestOut becomes the earliest output time.
    int PickInputFile(double& ASmallestOut) const;
    int PickJoinedFile(int AFile, double& ASmallestOut) const;
    // Every input that can end has ended; what is left are generators.
    bool OnlyEndlessInputsLeft() const;
    bool OutputLimitReached(double ASmallestOut) const;
    // Drains the decoders and encoders and writes the trailers.
    void FinishOutputs();
    bool JoinStep(int AFile);
    // The encoder of output-table position APosition: forced, or found by codec id.
    const AVCodec* EncoderAt(size_t APosition) const;
    // JoinMode: fresh encoders for the entries of the file after AFile.
    void ReopenEncoders(int AFile);
    void CloseTranscodeCodecs();
    void FreeTranscodeState();
    // Throws when a stream is to be copied while "speed_factor" changes the speed.
    void RefuseCopyAtOtherSpeed() const;
    int MaxFramesOf(const TOutputStage& AOutput) const;
    void ProgressReport(bool ALast);
    // The bytes the first output's muxer has written so far.
    int64_t MuxedBytes() const;
    std::string PsnrText(const TOutputStage& AOutput, bool ALast) const;

    void PreparePassLog(TOutputStage& AOutput, int APosition);

    // The picture side of the run: hooks and previews (VideoHooks.cpp).
    AVFrame* PreProcessVideo(TInputStreamState& AInput, AVFrame& AFrame) override;
    void PreviewPicture(const AVFrame& APicture, const TOutputStage& AOutput,
                        int32_t AFrameCounter) override;
    bool Previewing() const override { return FPreviewFlags != 0; }
    bool HasCustomHook() const override { return static_cast<bool>(CustomHookNotify); }
    int32_t HookFrameCounter() const override { return FHookFrameCounter; }
    bool PrepareHookFrame(const AVFrame& AFrame);
    void RunCustomHook(const TPicture& APicture, AVPixelFormat AFormat, int AWidth, int AHeight,
                       int64_t APts);
    void ChangePreviewFlags(const std::function<TPreviewFlags(TPreviewFlags)>& AChange);
    void ResetHooks();

    // Run state. The flags are read from other threads, hence atomic.
    std::atomic<bool> FRunning{false};
    std::atomic<bool> FStopRequested{false};
    std::atomic<bool> FFinished{false};
    std::atomic<bool> FTerminated{false};
    std::atomic<bool> FExceptionRaised{false};
    std::string FExceptionMessage; // guarded by FRunLock
    std::string FLastError;        // owner's thread
    bool FJoinMode = false;
    bool FFiltersActive = false;
    int32_t FTotalOutputDuration = -1;
    std::atomic<TPreviewFlags> FPreviewFlags{0};

    int FInputFileCount = 0;
    int FOutputFileCount = 0;

    // FRunLock guards the worker reference, the run-ended flag, the exception text and the
    // loudness figures.
    mutable std::mutex FRunLock;
    std::condition_variable FRunEndedSignal;
    TConvertThread* FWorkerRef = nullptr; // "WorkerThread": cleared by DoTerminate
    bool FRunEnded = true;                // the last run's termination notification returned
    bool FTerminatePending = false;       // a TDoTerminateThread has been made for this run
    TLoudness FLoudness;

    // The thread objects, kept until joined (at the next start, a reset or destruction).
    std::unique_ptr<TConvertThread> FWorker;
    std::unique_ptr<TDoTerminateThread> FTerminateThread;

    // What the running transcode's parts share: its stages, input side, writer and
    // encode thread, its counters and read progress.
    TRunContext FRun{this,           Options,        OptionContexts, InputFiles,
                     InputTsOffsets, FStopRequested, *this};

    int64_t FTranscodeStartTime = 0;
    // "qphist": how often each quantiser was seen by the reports; kept per engine, so that
    // engines running side by side do not share counters.
    std::array<int64_t, 52> FQpHistogram{};

    // Hooks (run thread only while a run lasts).
    THookAction FHookAction = haContinue;
    int32_t FHookFrameCounter = 0;
    TFramePtr FHookFrame;               // the work picture that hooks change
    std::vector<TFramePtr> FHookSpares; // taken when the encoder still holds FHookFrame
    TBitmapConversion FHookConversion;
    // Previews: guarded by EngineLock(), like the flags.
    TBitmapConversion FPreviewConversion;
    std::shared_ptr<TPreviewer> FPreviewer;
    int64_t FLastPreviewTime = 0;
};

} // namespace qm
