// The batch's conversions: each file into an MPEG-2 program stream of its title, one after
// another or side by side, read back before it counts; what measuring its loudness found and
// what its times told are kept by file for the result.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Core/Batch/BatchContext.h"
#include "Core/Batch/EngineRuns.h"
#include "Engine/Options/TitleSettings.h"
#include "Engine/Stages/Loudness.h"

namespace qm {

// A file of one picture (a photo, a cover) becomes a title of this many seconds where its
// sound is shorter.
inline constexpr double StillTitleSeconds = 2.0;

// How the running conversion codes its pictures, where a fitted disc wants other than the
// title's own rates.
struct TPassSettings {
    bool FirstPass = false;  // measures the pictures: one quantiser, no sound, a log
    bool SideBySide = false; // of several parts at a time, on a codec thread each
    int64_t Rate = 0;        // the video rate it was given; 0 the title's own
    std::string Log;         // the first pass's log, without "-0.log"
};

class TConvertStep {
public:
    TConvertStep(TBatchContext& AContext, TEngineRuns& ARuns);

    // A new batch of AFileCount files; and its end.
    void Begin(size_t AFileCount);
    void End();
    // The output record of AItem (file AFile of the batch, -1 for none) as its title APlan.
    void FillOptions(const rInputStreamInfo& AItem, int AFile, const TTitlePlan& APlan,
                     TOutputOptions& AOutput) const;
    // The task of AItem (file AFile or a part of it) as title APlan into AOutput, into the
    // converter's list (it still runs, to fail, when its output could not be set); -1 with
    // AError when the file cannot be opened.
    int32_t AddTask(const rInputStreamInfo& AItem, int AFile, const TTitlePlan& APlan,
                    const std::string& AOutput, const TProgressShare& AShare, std::string& AError);
    // One run of the converter over file AIndex, moving the bar within AShare (on the
    // conversions' scale, 0 to 80).
    bool RunFile(int AIndex, const TProgressShare& AShare, std::string& AError);
    bool ConvertFile(int AIndex, std::string& AError);
    // Every file with a picture as a task of one run, Jobs at a time; AResult's files take
    // the errors of those that could not be set up. The slots stay for Succeeded.
    void ConvertTogether(TBatchResult& AResult);
    // The converted stream of ASlot's file is whole and can be authored.
    bool Succeeded(const TTaskSlot& ASlot, std::string& AError);
    // Shows where a conversion is (from the runs' reports).
    void Report(const TBatchProgress& AProgress);

    TEngineRuns& Runs() const { return FRuns; }
    const TLoudness& Loudness(size_t AFile) const { return FLoudness[AFile]; }
    // What the conversion of file AFile tells of its times; "" for nothing.
    const std::string& TimeNote(size_t AFile) const { return FTimeNotes[AFile]; }
    // The file being converted one after another; -1 side by side or none.
    int CurrentFile = -1;
    TPassSettings Pass;

private:
    // Codec threads of a conversion: the job's; the parts of a first pass run side by side on
    // one each.
    int CodecThreads() const {
        return Pass.FirstPass && Pass.SideBySide ? 1 : FContext.Job.Threads;
    }
    // File AFile's loudness into ASettings: measured and brought to the target, or the gain
    // an earlier run of this batch found; nothing for none.
    void SetLoudness(int AFile, TTitleSettings& ASettings) const;
    // What measuring found of file AFile's sound in an earlier run of this batch (a fitted
    // disc converts a file more than once); null when it was not measured.
    const TLoudness* KnownLoudness(int AFile) const;
    // The title's further sound tracks (and its streams' sources) into ATask's output.
    static void AddTitleStreams(TFFmpeg& ATask, const rInputStreamInfo& AItem,
                                const TTitlePlan& APlan, std::string& AError);
    // What the conversion of ASlot's file tells of its times, into FTimeNotes.
    void NoteClosedJumps(const TTaskSlot& ASlot);

    TBatchContext& FContext;
    TEngineRuns& FRuns;
    std::vector<TLoudness> FLoudness;    // by file
    std::vector<std::string> FTimeNotes; // by file
    std::vector<bool> FAnnounced;        // side by side: OnFileStart called
};

} // namespace qm
