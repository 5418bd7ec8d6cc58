/*
 * Tests the converter through its public calls: the task list, how extra-option text is parsed,
 * how input and output record fields become engine options, threaded and unthreaded runs, and the
 * preview and hook callbacks. The ConverterTest fixture installs a main-thread message loop and
 * loads the converter libraries. Its OnTerminate and OnProgress handlers append to vectors guarded
 * by Lock and then wake the main thread. A test therefore starts tasks and then blocks in
 * TMainThread::WaitFor until the final event, whose index is -1, is recorded. ConverterPreviewTest
 * installs an event-queue dispatcher so frames handed over from worker threads can be caught while
 * still queued. ConverterHookTest re-encodes a known clip and decodes the result to see which
 * pictures the hooks changed.
 */
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <ostream>
#include <set>
#include <thread>
#include <tuple>

#include <gtest/gtest.h>

#include "Converter/FFmpegConverter.h"
#include "Engine/Input/MediaFiles.h"
#include "Engine/Options/OptionContexts.h"
#include "EngineTest.h"
#include "Entries/MediaEntries.h"
#include "Fixtures.h"
#include "Loader/FFmpegLoader.h"
#include "Platform/MainThread.h"
#include "Preview/Previewer.h"
#include "TestUtils.h"

using namespace qm;
using qm::fixtures::FixturePath;

namespace {

// Two seconds of H.264 and AAC at 25 frames per second.
const char* const Clip = "mp4_h264_aac.mp4";

// One OnTerminate call as the fixture records it. The defaulted equality lets whole event
// sequences be compared with EXPECT_EQ. Index -1 marks the event that follows the end of every
// task of a run.
struct TTermination {
    int32_t Index;
    bool Finished;
    bool Exception;
    std::string Message;
    bool operator==(const TTermination&) const = default;
};

// Prints a termination in braces, so gtest shows a failing vector field by field instead of as
// bytes.
std::ostream& operator<<(std::ostream& os, const TTermination& t) {
    return os << "{" << t.Index << ", finished " << t.Finished << ", exception " << t.Exception
              << ", \"" << t.Message << "\"}";
}

// One OnProgress call. Running and Ended are counted over Started at the moment the handler ran,
// so tests can see how many tasks overlapped.
struct TProgress {
    int32_t Index;
    int32_t Frame;
    int32_t Duration;
    int Running; // tasks running while the event was handled
    int Ended;   // tasks terminated by then
    // Set from IsMainThread at the call. It is false when tasks run on worker threads and true
    // when StartTasks(0) runs them on the test thread.
    bool OnMain;
};

// Looks a key up case-sensitively and returns an empty string when it is absent, so a missing key
// fails the comparison instead of dereferencing null.
std::string DictEntry(const AVDictionary* dict, const char* key) {
    const AVDictionaryEntry* e = ff::av_dict_get(dict, key, nullptr, AV_DICT_MATCH_CASE);
    return e ? e->value : "";
}

// Fixture shared by all converter tests: a fresh converter per test, whose handlers record every
// event into the lock-guarded vectors declared below.
class ConverterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Installed before anything else, so IsMainThread, Wake and WaitFor refer to the test
        // thread. The preview fixture installs again afterwards with its own dispatcher.
        TMainThread::Install();
        // The libraries are process-wide in GlobalLoader. Loading them again in every SetUp also
        // restores them after a test that unloads them.
        ASSERT_TRUE(GlobalLoader.LoadLibraries(ConverterLibraries)) << GlobalLoader.LastErrMsg();
        Converter = std::make_unique<TFFmpegConverter>();
        // Records the event and whether it came on the main thread while holding Lock, then wakes
        // the main loop so a pending WaitFor checks its predicate again.
        Converter->OnTerminate = [this](int32_t AIndex, bool AFinished, bool AException,
                                        const std::string& AMessage) {
            {
                std::lock_guard lock(Lock);
                Terminations.push_back({AIndex, AFinished, AException, AMessage});
                TerminationsOnMain.push_back(TMainThread::IsMainThread());
            }
            TMainThread::Wake();
        };
        // Counts running and terminated tasks before taking Lock, then stores the event. The
        // unnamed parameters are ignored.
        Converter->OnProgress = [this](int32_t AIndex, int32_t AFrame, int32_t, int32_t ADuration,
                                       float, float, int64_t, int32_t) {
            int running = 0, ended = 0;
            // Started is read without Lock, as its declaration notes.
            for (TFFmpeg* task : Started) {
                running += task->Running();
                ended += task->Terminated();
            }
            {
                std::lock_guard lock(Lock);
                Progress.push_back(
                    {AIndex, AFrame, ADuration, running, ended, TMainThread::IsMainThread()});
            }
            // Runs after the event is stored, so a hook that stops the run still sees this event
            // in Progress.
            if (ProgressHook)
                ProgressHook(AIndex);
            TMainThread::Wake();
        };
    }
    // Resetting the converter before the members are destroyed lets a run still going report its
    // terminations into vectors that are still alive.
    void TearDown() override { Converter.reset(); }

    // A task that copies the clip's streams into an own Matroska file.
    int32_t AddCopyTask(const std::string& AExtra = {}) {
        // Both codecs are copied, so a run only remuxes and ends quickly. AExtra goes into the
        // record's extra lines, e.g. "re=1" to read at real speed.
        TOutputOptions o;
        InitOutputOptions(o);
        o.VideoCodec = "copy";
        o.AudioCodec = "copy";
        o.ExtraOptions = AExtra;
        // Gives the new index, or -1 with LastError set.
        const int32_t index = Converter->AddTask(FixturePath(Clip));
        EXPECT_GE(index, 0) << Converter->LastError();
        if (index < 0)
            return index;
        // Each index gets its own file name, so tasks of one run never write the same output.
        EXPECT_TRUE(
            Converter->SetTaskOutput(index, Dir / ("copy" + std::to_string(index) + ".mkv"), &o))
            << Converter->LastError();
        // The task is kept so the progress handler and the tests can poll Running, Terminated and
        // Paused. Tests clear Started whenever they clear the converter's list.
        Started.push_back(&Converter->Tasks().Items(index));
        return index;
    }
    // Returns a copy made under Lock, so a test can inspect the events while workers keep
    // appending.
    std::vector<TTermination> TerminationsNow() {
        std::lock_guard lock(Lock);
        return Terminations;
    }
    std::vector<TProgress> ProgressNow() {
        std::lock_guard lock(Lock);
        return Progress;
    }
    // A run is over once the newest termination has index -1. The per-task events always come
    // before it.
    bool AllDone() {
        std::lock_guard lock(Lock);
        return !Terminations.empty() && Terminations.back().Index == -1;
    }
    bool HasProgressOf(int32_t AIndex) {
        std::lock_guard lock(Lock);
        for (const auto& p : Progress)
            if (p.Index == AIndex)
                return true;
        return false;
    }
    // Uses TMainThread::WaitFor with no time limit, so a run that never sends its all-done event
    // hangs the test.
    void WaitAllDone() {
        TMainThread::WaitFor([this] { return AllDone(); });
    }
    // Every task's own events come with rising values.
    void ExpectRisingProgress() {
        // Keeps the last event of each task index. Only events of the same task are compared,
        // because tasks of a parallel run interleave.
        std::map<int32_t, TProgress> last;
        for (const auto& p : ProgressNow()) {
            SCOPED_TRACE("task " + std::to_string(p.Index));
            if (auto it = last.find(p.Index); it != last.end()) {
                EXPECT_GE(p.Frame, it->second.Frame);
                EXPECT_GE(p.Duration, it->second.Duration);
            }
            last[p.Index] = p;
        }
    }

    std::unique_ptr<TFFmpegConverter> Converter;
    std::vector<TFFmpeg*> Started; // read by the progress handler without the list lock
    // Set by a test to act from inside a progress event, e.g. to stop the run.
    std::function<void(int32_t)> ProgressHook;
    std::mutex Lock;
    std::vector<TTermination> Terminations; // guarded by Lock
    std::vector<bool> TerminationsOnMain;   // guarded by Lock
    std::vector<TProgress> Progress;        // guarded by Lock
    // Temporary directory for outputs and presets, joined with names through operator/.
    test::TTempDir Dir;
};

// The event the converter sends after the last task of a run has ended: index -1, finished, no
// exception and no message.
const TTermination AllDoneEvent{-1, true, false, ""};

} // namespace

// ---- Properties and the task list

TEST_F(ConverterTest, PropertiesKeepTheirLimits) {
    // The defaults are a 500 ms progress interval, normal thread priority and verbosity 1.
    EXPECT_STREQ(TFFmpegConverter::Version(), "2.5");
    EXPECT_EQ(Converter->ProgressInterval(), 500);
    EXPECT_EQ(Converter->ThreadPriority(), tpNormal);
    EXPECT_EQ(Converter->Verbosity(), 1);
    // The interval has a floor of 100: setting 50 or -5 reads back as 100, while 101 and 2000 are
    // kept.
    for (auto [set, read] : {std::pair{50, 100}, {100, 100}, {101, 101}, {-5, 100}, {2000, 2000}}) {
        Converter->SetProgressInterval(set);
        EXPECT_EQ(Converter->ProgressInterval(), read) << set;
    }
    // tpHighest is refused and reads back as tpNormal. The lower priorities are kept as set.
    for (auto [set, read] :
         {std::pair{tpIdle, tpIdle}, {tpLower, tpLower}, {tpHighest, tpNormal}}) {
        Converter->SetThreadPriority(set);
        EXPECT_EQ(Converter->ThreadPriority(), read) << int(set);
    }
    // With the fixture's libraries already loaded, LoadLibraries given this directory path still
    // succeeds and leaves LastError empty.
    EXPECT_TRUE(Converter->LoadLibraries(Dir.Path().string() + "/")) << Converter->LastError();
    EXPECT_EQ(Converter->LastError(), "");
}

TEST_F(ConverterTest, NewTasksTakeVerbosityAndPreviewFlagsAndSettersReachExistingTasks) {
    // Verbosity and the preview flag set before AddTask are copied into the new task.
    Converter->SetVerbosity(-1);
    Converter->SetPreview(true);
    const int32_t first = Converter->AddTask(FixturePath(Clip));
    ASSERT_EQ(first, 0) << Converter->LastError();
    TFFmpeg& task = Converter->Tasks().Items(first);
    EXPECT_EQ(task.Options.Verbosity, -1);
    EXPECT_EQ(task.PreviewFlags(), pfPreview);
    EXPECT_EQ(task.TaskIndex, 0);

    // Setters also reach tasks that already exist. The bitmap flag is added to task 0, and turning
    // Preview off clears only pfPreview.
    Converter->SetPreviewBitmap(true);
    EXPECT_EQ(task.PreviewFlags(), pfPreview | pfPreviewBitmap);
    Converter->SetPreview(false);
    EXPECT_EQ(task.PreviewFlags(), pfPreviewBitmap);
    EXPECT_FALSE(Converter->Preview());
    EXPECT_TRUE(Converter->PreviewBitmap());
    EXPECT_EQ(Converter->AddTask(FixturePath(Clip)), 1);
    EXPECT_EQ(Converter->Tasks().Items(1).PreviewFlags(), pfPreviewBitmap);
    EXPECT_EQ(Converter->Tasks().Count(), 2);

    // After ClearTasks, Items throws std::out_of_range for index 0, as it does for any index
    // outside the list.
    Converter->ClearTasks();
    EXPECT_EQ(Converter->Tasks().Count(), 0);
    EXPECT_THROW(Converter->Tasks().Items(0), std::out_of_range);
}

// A converter whose libraries went away (a failed load of another set once took them) says
// so instead of calling through an unbound entry.
TEST_F(ConverterTest, WithoutItsLibrariesAddTaskSaysSoAndOpensNothing) {
    // Unloads the shared libraries behind the converter's back. AddTask must then return -1 with a
    // message that names a library, and it must add no task.
    GlobalLoader.UnloadLibraries(ConverterLibraries);
    EXPECT_EQ(Converter->AddTask(FixturePath(Clip)), -1);
    EXPECT_EQ(Converter->LastError().rfind("The media libraries are not loaded", 0), 0u)
        << Converter->LastError();
    EXPECT_NE(Converter->LastError().find("libavcodec59"), std::string::npos)
        << Converter->LastError();
    EXPECT_EQ(Converter->Tasks().Count(), 0);
    // After reloading, the same converter works again and gets index 0, because the failed call
    // added nothing.
    ASSERT_TRUE(GlobalLoader.LoadLibraries(ConverterLibraries)) << GlobalLoader.LastErrMsg();
    EXPECT_EQ(Converter->AddTask(FixturePath(Clip)), 0) << Converter->LastError();
}

TEST_F(ConverterTest, AddTaskFillsTheRecordOpensTheArgumentAndFailsCleanly) {
    // Given an input record with an empty FileName, AddTask opens the path argument and writes it
    // back into the record.
    TInputOptions empty;
    InitInputOptions(empty);
    ASSERT_EQ(Converter->AddTask(FixturePath(Clip), &empty), 0) << Converter->LastError();
    EXPECT_EQ(empty.FileName, FixturePath(Clip));
    EXPECT_EQ(Converter->Tasks().Items(0).InputOptions.FileName, FixturePath(Clip));

    // The record's own name is kept and not opened.
    TInputOptions named;
    InitInputOptions(named);
    named.FileName = "/nowhere/else.avi";
    ASSERT_EQ(Converter->AddTask(FixturePath(Clip), &named), 1) << Converter->LastError();
    EXPECT_EQ(named.FileName, "/nowhere/else.avi");

    // The task's probe looks at its input until the task runs.
    TFFmpeg& task = Converter->Tasks().Items(1);
    // The probe sees the clip's two streams, with video first.
    EXPECT_EQ(task.Probe->StreamCount(), 2);
    EXPECT_EQ(task.Probe->FirstVideoStream(), 0);

    // Failing inputs: a format name the library does not know, and a file that does not exist.
    struct {
        const char* File;
        const char* Format;
        const char* Message; // the start of LastError
    } failures[] = {
        {Clip, "nosuchformat", "Unknown input format: nosuchformat"},
        {"missing-file.mp4", "", ""},
    };
    // Each failure returns -1 with a message and leaves the two earlier tasks in place. The
    // missing file's message is only required to be non-empty.
    for (const auto& f : failures) {
        SCOPED_TRACE(f.File);
        TInputOptions o;
        InitInputOptions(o);
        o.FileFormat = f.Format;
        const std::string path = FixturePath(f.File);
        EXPECT_EQ(Converter->AddTask(path, &o), -1);
        EXPECT_EQ(Converter->LastError().rfind(f.Message, 0), 0u) << Converter->LastError();
        EXPECT_NE(Converter->LastError(), "");
        EXPECT_EQ(Converter->Tasks().Count(), 2);
    }
    // ClearTasks also empties LastError.
    Converter->ClearTasks();
    EXPECT_EQ(Converter->LastError(), "");
}

TEST_F(ConverterTest, ExtraOptionsOfAnInputRecordApplyOnlyGeneralLines) {
    TInputOptions o;
    InitInputOptions(o);
    // Applied, these would fail: no such preset, no output yet.
    o.ExtraOptions = "vpre=nosuchpreset\r\nnewaudio=\r\nre=1";
    // Lines are applied with the general kind, so the vpre and newaudio lines are skipped and only
    // re=1 takes effect, which turns on rate emulation.
    ASSERT_EQ(Converter->AddTask(FixturePath(Clip), &o), 0) << Converter->LastError();
    EXPECT_TRUE(Converter->Tasks().Items(0).Options.RateEmulation);
}

TEST_F(ConverterTest, ExtraOptionLinesAreSplitFilteredByKindAndStopAtAnError) {
    // The rows cover the three line breaks (\r\n, \r and \n), blank and whitespace-only lines, a
    // name with a leading space, a line without '=', an explicit 0, filtering by kind, and a
    // failing line in the middle.
    struct {
        const char* Text;
        TExtraOptionKind Kind;
        bool Video, Audio, Subtitle; // the disable flags afterwards
        const char* Error;           // the start of the exception's text, "" for none
    } cases[] = {
        {"vn=1\r\nan=1\rsn=1\n", eoGeneral, true, true, true, ""},
        {" \t vn=1 \r\n\r\n", eoGeneral, true, false, false, ""},
        {"vn=1\n an=1", eoGeneral, true, false, false, ""}, // " an" is no option name
        {"an", eoGeneral, false, true, false, ""},          // no "=": an empty value
        {"vn=0\nsn=1", eoGeneral, false, false, true, ""},
        {"vn=1\nnewaudio=\nvpre=nosuchpreset", eoGeneral, true, false, false, ""},
        {"vn=1\nnewaudio=", eoNewStream, false, false, false,
         "At least one output file must be specified"},
        {"vn=1\nvpre=nosuchpreset", eoPreset, false, false, false, "Preset \"nosuchpreset\""},
        {"vn=1\natag=abc\nan=1", eoGeneral, true, false, false,
         "audio tag parameter must be 4 chars"},
    };
    // Every row uses a fresh engine reset to its defaults, so flags from one row never reach the
    // next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        TFFmpeg task;
        task.ResetEngine();
        std::string error;
        try {
            // Errors come out as exceptions. Lines before the failing one stay applied and later
            // lines are not: in the last row vn=1 holds while an=1 is never reached.
            task.ApplyExtraOptions(c.Text, c.Kind);
        } catch (const std::exception& e) {
            error = e.what();
        }
        // rfind at position 0 tests for a prefix, and an empty expected prefix always matches. The
        // following check therefore also requires that no error occurred when none is expected.
        EXPECT_EQ(error.rfind(c.Error, 0), 0u) << error;
        EXPECT_EQ(error.empty(), std::string(c.Error).empty()) << error;
        EXPECT_EQ(task.Options.VideoDisable, c.Video);
        EXPECT_EQ(task.Options.AudioDisable, c.Audio);
        EXPECT_EQ(task.Options.SubtitleDisable, c.Subtitle);
    }
}

TEST_F(ConverterTest, BlankLinesBetweenExtraOptionsNameNoOption) {
    // Records joined one after another leave blank lines between their options.
    std::vector<std::string> lines;
    // Captures every line logged during the call. The test expects none, so the blank and
    // whitespace-only lines must pass silently.
    GetLogger().SetOnLog([&](const void*, uint32_t, TLogLevel, const std::string& ALine) {
        lines.push_back(ALine);
    });
    TFFmpeg task;
    task.ResetEngine();
    task.ApplyExtraOptions("vn=1\n\n\nan=1\n \t \r\n\nsn=1", eoGeneral);
    // The log handler is removed before the vector it captures goes out of scope.
    GetLogger().SetOnLog(nullptr);
    EXPECT_TRUE(task.Options.VideoDisable);
    EXPECT_TRUE(task.Options.AudioDisable);
    EXPECT_TRUE(task.Options.SubtitleDisable);
    EXPECT_EQ(lines, std::vector<std::string>{});
}

// The lines of an extra-options text as the converter reads them, once for all three kinds.
TEST_F(ConverterTest, OptionLinesAreReadAsWritten) {
    using TLines = std::vector<std::pair<std::string, std::string>>;
    const struct {
        const char* Text;
        TLines Lines;
    } cases[] = {
        {"", {}},
        {" \r\n\t", {}},
        {"a=1\r\nb=\rc\n", {{"a", "1"}, {"b", ""}, {"c", ""}}},
        // Inside the text names and values are taken as written; only its ends are trimmed.
        {"  a=1\n n = v \nb=2  ", {{"a", "1"}, {" n ", " v "}, {"b", "2"}}},
        // The first '=' ends the name.
        {"vfilters=scale=320:240,fps=25", {{"vfilters", "scale=320:240,fps=25"}}},
    };
    // ParseOptionLines splits on \r\n, \r and \n, drops empty lines, trims only the ends of the
    // whole text, and splits each line at its first '='. A line without '=' gets an empty value.
    for (const auto& c : cases) {
        TLines lines;
        for (const TOptionLine& line : ParseOptionLines(c.Text))
            lines.emplace_back(line.Name, line.Value);
        EXPECT_EQ(lines, c.Lines) << c.Text;
    }
}

// ---- Runs

TEST_F(ConverterTest, OneThreadRunsTheTasksStrictlyOneAfterAnotherOnWorkers) {
    // A 100 ms interval yields several progress events per copy.
    Converter->SetProgressInterval(100);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(AddCopyTask(), i);
    // With one worker thread the tasks run in index order, and each termination comes before the
    // next task starts.
    Converter->StartTasks(1);
    WaitAllDone();
    EXPECT_EQ(TerminationsNow(),
              (std::vector<TTermination>{
                  {0, true, false, ""}, {1, true, false, ""}, {2, true, false, ""}, AllDoneEvent}));
    // With a worker thread, terminations are delivered off the main thread.
    for (bool onMain : TerminationsOnMain)
        EXPECT_FALSE(onMain);
    const auto progress = ProgressNow();
    ASSERT_FALSE(progress.empty());
    int32_t previous = 0;
    std::set<int32_t> reported;
    // Running is always 1, because a task starts only after the previous one has terminated. The
    // reported indices never go back.
    for (const auto& p : progress) {
        EXPECT_EQ(p.Running, 1) << "task " << p.Index;
        EXPECT_FALSE(p.OnMain);
        EXPECT_GE(p.Index, previous);
        previous = p.Index;
        reported.insert(p.Index);
    }
    EXPECT_EQ(reported, (std::set<int32_t>{0, 1, 2}));
    ExpectRisingProgress();
}

TEST_F(ConverterTest, WithoutThreadsEverythingHappensInsideStartTasks) {
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(AddCopyTask(), i);
    // StartTasks(0) runs every task on the calling thread and returns only after the all-done
    // event, so no wait is needed.
    Converter->StartTasks(0);
    EXPECT_EQ(TerminationsNow(),
              (std::vector<TTermination>{
                  {0, true, false, ""}, {1, true, false, ""}, {2, true, false, ""}, AllDoneEvent}));
    for (bool onMain : TerminationsOnMain)
        EXPECT_TRUE(onMain);
    for (const auto& p : ProgressNow())
        EXPECT_TRUE(p.OnMain);
    // Every task finished, and each probe reports -1 streams after the run.
    for (TFFmpeg* task : Started) {
        EXPECT_TRUE(task->Finished());
        EXPECT_EQ(task->Probe->StreamCount(), -1); // detached before the run closed the input
    }
}

TEST_F(ConverterTest, TwoThreadsRunTwoTasksAtOnceAndQueueTheThird) {
    Converter->SetProgressInterval(100);
    ASSERT_EQ(AddCopyTask("re=1"), 0); // real time: two seconds each
    ASSERT_EQ(AddCopyTask("re=1"), 1);
    // The third task has no rate emulation, so it ends quickly once it gets a slot.
    ASSERT_EQ(AddCopyTask(), 2);
    // With two threads, tasks 0 and 1 start at once and task 2 waits for a free slot.
    Converter->StartTasks(2);
    EXPECT_FALSE(Started[2]->Running()); // waits for a termination
    EXPECT_FALSE(Started[2]->Terminated());
    WaitAllDone();

    const auto terminations = TerminationsNow();
    ASSERT_EQ(terminations.size(), 4u);
    EXPECT_EQ(terminations.back(), AllDoneEvent);
    std::set<int32_t> tasks;
    for (size_t i = 0; i < 3; ++i) {
        tasks.insert(terminations[i].Index);
        EXPECT_TRUE(terminations[i].Finished);
    }
    EXPECT_EQ(tasks, (std::set<int32_t>{0, 1, 2}));
    EXPECT_NE(terminations[0].Index, 2); // the third starts when one of the first two ends
    int most = 0;
    // Running never exceeds two. Whenever task 2 reports progress, at least one earlier task has
    // already terminated.
    for (const auto& p : ProgressNow()) {
        EXPECT_LE(p.Running, 2);
        if (p.Index == 2) {
            EXPECT_GE(p.Ended, 1);
        }
        most = std::max(most, p.Running);
        EXPECT_FALSE(p.OnMain);
    }
    // The two real-time tasks overlapped at some event, so the maximum reaches two.
    EXPECT_EQ(most, 2);
    ExpectRisingProgress();
    size_t realTimeEvents = 0;
    for (const auto& p : ProgressNow())
        realTimeEvents += p.Index == 0;
    EXPECT_GT(realTimeEvents, 3u); // a two-second run at 100 ms intervals
}

TEST_F(ConverterTest, StopWithWaitEndsTheRunningTaskAndReportsTheQueuedOnes) {
    ASSERT_EQ(AddCopyTask("re=1"), 0);
    ASSERT_EQ(AddCopyTask(), 1);
    ASSERT_EQ(AddCopyTask(), 2);
    Converter->StartTasks(1);
    // Waiting for task 0's first progress ensures it is converting before it is paused.
    TMainThread::WaitFor([this] { return HasProgressOf(0); });
    // Pause and resume show at once in the running task's Paused flag.
    Converter->PauseTasks();
    EXPECT_TRUE(Started[0]->Paused());
    Converter->ResumeTasks();
    EXPECT_FALSE(Started[0]->Paused());
    Converter->PauseTasks(); // a paused task stops as well
    // With wait set, StopTasks returns only when every task, running or queued, is terminated.
    Converter->StopTasks(true);
    for (TFFmpeg* task : Started)
        EXPECT_TRUE(task->Terminated());
    WaitAllDone();
    // Every task reports Finished false, without exception or message: the running one was cut
    // short and the queued ones never ran.
    EXPECT_EQ(
        TerminationsNow(),
        (std::vector<TTermination>{
            {0, false, false, ""}, {1, false, false, ""}, {2, false, false, ""}, AllDoneEvent}));
}

TEST_F(ConverterTest, ATaskStartedWhileTheRunIsPausedStartsPaused) {
    // Paused with one task running: the first ends anyway (stopped on its own here, as one
    // that fails or was past its last packet would), and the next must not run.
    ASSERT_EQ(AddCopyTask("re=1"), 0);
    ASSERT_EQ(AddCopyTask(), 1);
    ASSERT_EQ(AddCopyTask(), 2);
    Converter->StartTasks(1);
    TMainThread::WaitFor([this] { return HasProgressOf(0); });
    Converter->PauseTasks();
    Started[0]->StopConvert(true); // returns once its termination, which starts the next, is done
    // That termination started task 1, which takes over the run's paused state.
    EXPECT_TRUE(Started[1]->Running());
    EXPECT_TRUE(Started[1]->Paused());
    // Task 0's termination event still goes through the main loop, so the test waits for it before
    // checking task 1's progress.
    TMainThread::WaitFor([this] { return !TerminationsNow().empty(); });
    EXPECT_FALSE(HasProgressOf(1)) << "suspended before its first packet";
    Converter->ResumeTasks();
    WaitAllDone();
    EXPECT_EQ(
        TerminationsNow(),
        (std::vector<TTermination>{
            {0, false, false, ""}, {1, true, false, ""}, {2, true, false, ""}, AllDoneEvent}));

    // Paused before the start, with a first task that fails at once: the next starts paused
    // too; a new list starts unpaused.
    Converter->ClearTasks();
    {
        // Drops the first run's events, so AllDone waits for the new run's own -1 event.
        std::lock_guard lock(Lock);
        Terminations.clear();
    }
    Started.clear();
    ASSERT_EQ(Converter->AddTask(FixturePath(Clip)), 0); // no output
    Started.push_back(&Converter->Tasks().Items(0));
    ASSERT_EQ(AddCopyTask(), 1);
    // Pausing an idle converter carries into the next StartTasks: task 0 fails at once for lack of
    // an output, and task 1 begins paused.
    Converter->PauseTasks();
    Converter->StartTasks(1);
    EXPECT_TRUE(Started[1]->Paused());
    Converter->ResumeTasks();
    WaitAllDone();
    // Three events: the failing task 0, the resumed task 1 and the all-done event.
    EXPECT_EQ(TerminationsNow().size(), 3u);
    Converter->ClearTasks();
    Started.clear();
    ASSERT_EQ(AddCopyTask(), 0);
    Converter->StartTasks(1);
    EXPECT_FALSE(Started[0]->Paused());
    WaitAllDone();
}

TEST_F(ConverterTest, StopFromAProgressHandlerWithoutThreadsDoesNotDeadlock) {
    ASSERT_EQ(AddCopyTask("re=1"), 0);
    ASSERT_EQ(AddCopyTask(), 1);
    ASSERT_EQ(AddCopyTask(), 2);
    bool stopped = false; // main thread only: the run is on it
    // Only the first progress event stops the run. Later events must not call StopTasks again.
    ProgressHook = [&](int32_t) {
        if (!stopped) {
            stopped = true;
            // This call runs on the main thread from inside StartTasks(0), i.e. from within the
            // run itself, with wait set.
            Converter->StopTasks(true);
        }
    };
    Converter->StartTasks(0);
    // StartTasks(0) has returned, but the never-started tasks terminate on threads of their own,
    // so the test still waits for -1.
    WaitAllDone();
    const auto terminations = TerminationsNow();
    ASSERT_EQ(terminations.size(), 4u);
    // The never-started ones end on threads of their own, so the three come in any order.
    std::set<int32_t> tasks;
    for (size_t i = 0; i < 3; ++i) {
        tasks.insert(terminations[i].Index);
        EXPECT_EQ(terminations[i], (TTermination{terminations[i].Index, false, false, ""}));
    }
    EXPECT_EQ(tasks, (std::set<int32_t>{0, 1, 2}));
    EXPECT_EQ(terminations[3], AllDoneEvent);
}

TEST_F(ConverterTest, ClearTasksDuringAThreadedRunStopsWithoutStartingTheRest) {
    // Task 0 runs at real speed, so it is still going when ClearTasks is called. The two others
    // stay queued.
    for (auto* extra : {"re=1", "", ""})
        AddCopyTask(extra);
    Converter->StartTasks(1);
    TMainThread::WaitFor([this] { return HasProgressOf(0); });
    // ClearTasks stops the running task and removes the queued ones without starting them.
    Converter->ClearTasks();
    EXPECT_EQ(Converter->Tasks().Count(), 0);
    // The stopped task's event is delivered before ClearTasks returns; the run is gone,
    // so no all-done follows.
    EXPECT_EQ(TerminationsNow(), (std::vector<TTermination>{{0, false, false, ""}}));
    // No queued task ever ran, so every progress event belongs to task 0.
    for (const auto& p : ProgressNow())
        EXPECT_EQ(p.Index, 0);
}

TEST_F(ConverterTest, DestroyingTheConverterDuringARunStopsAndReportsIt) {
    AddCopyTask("re=1");
    AddCopyTask();
    Converter->StartTasks(1);
    TMainThread::WaitFor([this] { return HasProgressOf(0); });
    // Started is cleared first, so the progress handler no longer reads tasks that belong to the
    // converter being destroyed.
    Started.clear();
    // Destruction stops the run and delivers task 0's termination before reset returns. Neither
    // queued task 1 nor an all-done event is reported.
    Converter.reset();
    EXPECT_EQ(TerminationsNow(), (std::vector<TTermination>{{0, false, false, ""}}));
}

TEST_F(ConverterTest, ATaskWithoutOutputReportsTheMissingOutputWhenStarted) {
    for (int threads : {0, 1}) {
        SCOPED_TRACE(threads);
        // SetUp is called again for each pass, giving a fresh converter with fresh handlers.
        // TearDown still runs once at the end.
        SetUp();
        ASSERT_EQ(Converter->AddTask(FixturePath(Clip)), 0);
        // An extension that no output format knows makes SetTaskOutput fail, and the task stays
        // without output.
        const std::string bad = Dir / "out.nosuchextension";
        EXPECT_FALSE(Converter->SetTaskOutput(0, bad));
        EXPECT_EQ(Converter->LastError(),
                  "Unable to find a suitable output format for '" + bad + "'");
        {
            std::lock_guard lock(Lock);
            Terminations.clear();
        }
        // The missing output is reported only when the task starts, as an exception termination
        // carrying the engine's message, both with and without threads.
        Converter->StartTasks(threads);
        WaitAllDone();
        EXPECT_EQ(
            TerminationsNow(),
            (std::vector<TTermination>{
                {0, false, true, "At least one output file must be specified"}, AllDoneEvent}));
    }
}

TEST_F(ConverterTest, StartTasksOnAnEmptyListSendsNothing) {
    for (int threads : {0, 2}) {
        // With no tasks, neither task events nor the all-done event are sent. ProcessMessages
        // flushes anything already posted before the check.
        Converter->StartTasks(threads);
        TMainThread::ProcessMessages();
        EXPECT_TRUE(TerminationsNow().empty());
    }
}

// ---- Output records

TEST_F(ConverterTest, SetTaskOutputChecksTheIndexAndWorksWithoutARecord) {
    // Indices are checked against the list: any index on an empty list, one past the end, and -1
    // all throw std::out_of_range.
    EXPECT_THROW(Converter->SetTaskOutput(0, Dir / "x.mkv"), std::out_of_range);
    ASSERT_EQ(Converter->AddTask(FixturePath(Clip)), 0);
    EXPECT_THROW(Converter->SetTaskOutput(1, Dir / "x.mkv"), std::out_of_range);
    EXPECT_THROW(Converter->SetTaskOutput(-1, Dir / "x.mkv"), std::out_of_range);
    // Without a record pointer, the output is still made, with default settings.
    EXPECT_TRUE(Converter->SetTaskOutput(0, Dir / "x.mkv")) << Converter->LastError();
    EXPECT_EQ(Converter->Tasks().Items(0).OutputFileCount(), 1);
}

TEST_F(ConverterTest, AFreshOutputRecordLeavesTheEngineAtItsDefaults) {
    ASSERT_EQ(Converter->AddTask(FixturePath(Clip)), 0);
    ASSERT_EQ(Converter->AddTask(FixturePath(Clip)), 1);
    TOutputOptions fresh;
    InitOutputOptions(fresh);
    // Like an input record, an output record with no file name receives the path argument.
    ASSERT_TRUE(Converter->SetTaskOutput(0, Dir / "record.mkv", &fresh)) << Converter->LastError();
    EXPECT_EQ(fresh.FileName, Dir / "record.mkv");
    ASSERT_TRUE(Converter->SetTaskOutput(1, Dir / "plain.mkv")) << Converter->LastError();

    // A default-constructed option set supplies the engine defaults to compare against.
    const TOptionSet defaults;
    // Collects the engine state that output-record fields could change. A fresh record must leave
    // all of it as the call without a record does.
    auto state = [](const TCustomFFmpeg& e) {
        const TOptionSet& o = e.Options;
        return std::make_tuple(o.PadColor.Y, o.PadColor.U, o.PadColor.V, o.AudioLanguage,
                               o.SubtitleLanguage, o.AudioSyncMethod, o.VideoSyncMethod,
                               o.CopyTimestamps, o.VolumeScale, o.AudioChannels, o.AudioSampleRate,
                               o.RecordingTime, o.InputStartTime, o.RecordingTimestamp,
                               o.MuxPreload, o.MuxMaxDelay, o.VideoFilters, o.AudioCodecTag,
                               o.VideoCodecTag, o.FrameWidth, o.FrameHeight, o.FrameRate.Num,
                               o.FrameRate.Den, o.CropTop + o.CropBottom + o.CropLeft + o.CropRight,
                               o.PadTop + o.PadBottom + o.PadLeft + o.PadRight,
                               e.TotalOutputDuration(), e.OptionContexts->OptionNames());
    };
    TFFmpeg& withRecord = Converter->Tasks().Items(0);
    TFFmpeg& without = Converter->Tasks().Items(1);
    EXPECT_EQ(state(withRecord), state(without));
    EXPECT_EQ(withRecord.Options.PadColor, defaults.PadColor);
    EXPECT_EQ(withRecord.Options.VideoSyncMethod, defaults.VideoSyncMethod);
    EXPECT_EQ(withRecord.Options.CopyTimestamps, defaults.CopyTimestamps);
    EXPECT_TRUE(withRecord.OptionContexts->OptionNames().empty());
    EXPECT_TRUE(withRecord.HookTimeRanges.empty());

    // The codecs chosen for the two outputs match stream by stream in id, bit rate, width and
    // sample rate.
    const TOutputFile& a = *withRecord.OutputFiles[0];
    const TOutputFile& b = *without.OutputFiles[0];
    ASSERT_EQ(a.Streams.size(), b.Streams.size());
    for (size_t i = 0; i < a.Streams.size(); ++i) {
        const AVCodecContext* x = a.Streams[i].Codec.get();
        const AVCodecContext* y = b.Streams[i].Codec.get();
        EXPECT_EQ(x->codec_id, y->codec_id);
        EXPECT_EQ(x->bit_rate, y->bit_rate);
        EXPECT_EQ(x->width, y->width);
        EXPECT_EQ(x->sample_rate, y->sample_rate);
    }
}

TEST_F(ConverterTest, FieldsBecomeEngineOptions) {
    struct {
        const char* Name;
        std::function<void(TOutputOptions&)> Set;
        std::function<void(const TCustomFFmpeg&)> Check;
    } cases[] = {
        {"Volume 0 is silence", [](auto& o) { o.Volume = 0; },
         [](auto& e) { EXPECT_EQ(e.Options.VolumeScale, 0); }},
        {"Volume -1 leaves 256", [](auto& o) { o.Volume = -1; },
         [](auto& e) { EXPECT_EQ(e.Options.VolumeScale, 256); }},
        {"StartTimeMs 0 does nothing", [](auto& o) { o.StartTimeMs = 0; },
         [](auto& e) { EXPECT_EQ(e.Options.InputStartTime, 0); }},
        {"StartTimeMs 1500", [](auto& o) { o.StartTimeMs = 1500; },
         [](auto& e) { EXPECT_EQ(e.Options.InputStartTime, 1500000); }},
        {"StartTimeUs wins", [](auto& o) { o.StartTimeMs = 1500, o.StartTimeUs = 700; },
         [](auto& e) { EXPECT_EQ(e.Options.InputStartTime, 700); }},
        {"DurationMs 60000", [](auto& o) { o.DurationMs = 60000; },
         [](auto& e) {
             // Milliseconds become microseconds in RecordingTime, while TotalOutputDuration stays
             // in milliseconds.
             EXPECT_EQ(e.Options.RecordingTime, 60000000);
             EXPECT_EQ(e.TotalOutputDuration(), 60000);
         }},
        {"DurationUs wins, truncated to ms",
         [](auto& o) { o.DurationMs = 60000, o.DurationUs = 2500; },
         [](auto& e) {
             // A set microsecond field wins over the millisecond one. 2500 µs gives a total
             // duration of 2 ms, with the fraction dropped.
             EXPECT_EQ(e.Options.RecordingTime, 2500);
             EXPECT_EQ(e.TotalOutputDuration(), 2);
         }},
        {"always-fields",
         [](auto& o) {
             o.NoAudio = o.NoVideo = o.NoSubtitle = o.CopyTimestamp = true;
             o.AudioLanguage = "eng", o.SubtitleLanguage = "ger";
             o.AudioSync = 1, o.VideoSync = 2;
         },
         [](auto& e) {
             const auto& s = e.Options;
             EXPECT_TRUE(s.AudioDisable && s.VideoDisable && s.SubtitleDisable && s.CopyTimestamps);
             EXPECT_EQ(s.AudioLanguage, "eng");
             EXPECT_EQ(s.SubtitleLanguage, "ger");
             EXPECT_EQ(s.AudioSyncMethod, 1);
             EXPECT_EQ(s.VideoSyncMethod, 2);
         }},
        {"audio numbers",
         [](auto& o) { o.AudioChannels = 1, o.AudioSampleRate = 22050, o.AudioBitrate = 96000; },
         [](auto& e) {
             EXPECT_EQ(e.Options.AudioChannels, 1);
             EXPECT_EQ(e.Options.AudioSampleRate, 22050);
             // The audio bit rate is not an engine field. It becomes the codec option "b" in the
             // audio option context.
             EXPECT_EQ(e.OptionContexts->CodecOptionInt(AVMEDIA_TYPE_AUDIO, "b"), 96000);
         }},
        {"video numbers",
         [](auto& o) {
             o.GroupOfPictures = 12, o.VideoBitrate = 3000000, o.VideoMaxRate = 4000000;
             o.VideoMinRate = 1000000, o.VideoBufSize = 917504;
         },
         [](auto& e) {
             // Reads one integer video codec option by name.
             auto v = [&](const char* n) {
                 return e.OptionContexts->CodecOptionInt(AVMEDIA_TYPE_VIDEO, n);
             };
             EXPECT_EQ(v("g"), 12);
             EXPECT_EQ(v("b"), 3000000);
             EXPECT_EQ(v("maxrate"), 4000000);
             EXPECT_EQ(v("minrate"), 1000000);
             EXPECT_EQ(v("bufsize"), 917504);
         }},
        {"picture",
         [](auto& o) {
             o.FrameSize = "640x480", o.FrameRate = "30000/1001", o.CropTop = 8, o.PadLeft = 4;
             // An empty Filters text is accepted alongside the other picture fields.
             o.Filters = "";
         },
         [](auto& e) {
             EXPECT_EQ(e.Options.FrameWidth, 640);
             // The rate text becomes an exact fraction, not a rounded float.
             EXPECT_EQ(e.Options.FrameRate, (TRational32{30000, 1001}));
             EXPECT_EQ(e.Options.CropTop, 8);
             EXPECT_EQ(e.Options.PadLeft, 4);
         }},
        {"tags", [](auto& o) { o.AudioTag = "mp4a", o.VideoTag = "XVID"; },
         [](auto& e) {
             // Each four-character tag text becomes one 32-bit codec tag number.
             EXPECT_EQ(e.Options.AudioCodecTag, 0x6134706du);
             EXPECT_EQ(e.Options.VideoCodecTag, 0x44495658u);
         }},
    };
    // ApplyOutputFields is called directly on a bare engine, so no output file or task list is
    // involved.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TFFmpeg task;
        task.ResetEngine();
        TOutputOptions o;
        InitOutputOptions(o);
        c.Set(o);
        ApplyOutputFields(task, o);
        c.Check(task);
    }
}

TEST_F(ConverterTest, InputFieldsBecomeEngineOptions) {
    struct {
        int32_t Ms;
        int64_t Us;
        int32_t Program;
        int64_t StartTime;
        int32_t ProgramId;
    } cases[] = {
        {-1, -1, -1, 0, 0},
        {0, 0, 0, 0, 0},
        {1500, -1, 3, 1500000, 3},
        {1500, 700, -1, 700, 0},
    };
    // Negative values mean "unset". With both start fields at -1 the start time stays 0, and a
    // program of -1 leaves ProgramId at 0. A set microsecond value wins over the millisecond one.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Ms);
        TFFmpeg task;
        task.ResetEngine();
        TInputOptions o;
        InitInputOptions(o);
        o.StartTimeMs = c.Ms;
        o.StartTimeUs = c.Us;
        o.ProgramID = c.Program;
        ApplyInputFields(task, o);
        EXPECT_EQ(task.Options.InputStartTime, c.StartTime);
        EXPECT_EQ(task.Options.ProgramId, c.ProgramId);
    }
}

TEST_F(ConverterTest, AFailingFieldEndsTheRecordAndSetTaskOutput) {
    struct {
        std::function<void(TOutputOptions&)> Set;
        const char* Message; // the start of LastError
    } cases[] = {
        {[](auto& o) { o.AudioTag = "abc"; }, "audio tag parameter must be 4 chars"},
        {[](auto& o) { o.VideoTag = "abcde"; }, "video tag parameter must be 4 chars"},
        {[](auto& o) { o.FrameSize = "abc"; }, "Incorrect frame size"},
        {[](auto& o) { o.FrameSize = "321x241"; }, "Frame size must be a multiple of 2"},
        {[](auto& o) { o.FrameRate = "fast"; }, "Incorrect frame rate"},
        {[](auto& o) { o.FileFormat = "nosuchformat"; }, "Unknown output format: nosuchformat"},
        {[](auto& o) { o.VideoPreset = "nosuchpreset"; }, "Preset \"nosuchpreset\" not found"},
    };
    // Each row gets its own output name, so files from earlier rows never interfere.
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Message);
        const int32_t index = Converter->AddTask(FixturePath(Clip));
        ASSERT_GE(index, 0) << Converter->LastError();
        TOutputOptions o;
        InitOutputOptions(o);
        c.Set(o);
        o.SubtitleLanguage = "ger"; // a field after every failing one
        EXPECT_FALSE(
            Converter->SetTaskOutput(index, Dir / ("f" + std::to_string(n++) + ".mkv"), &o));
        EXPECT_EQ(Converter->LastError().rfind(c.Message, 0), 0u) << Converter->LastError();
        TFFmpeg& task = Converter->Tasks().Items(index);
        // The field after the failing one was never applied, and no output file was kept. A
        // failure therefore leaves the task without output.
        EXPECT_EQ(task.Options.SubtitleLanguage, "");
        EXPECT_EQ(task.OutputFileCount(), 0);
    }
}

TEST_F(ConverterTest, ExtraLinesOfAnOutputRecordComeBeforeAfterAndBehindTheFields) {
    const std::string preset = Dir / "low.ffpreset";
    // A one-line preset file that sets the bit rate, read by vpre in the second row.
    std::ofstream(preset) << "b=1500000\n";
    struct {
        std::string Extra;
        int64_t Video, Audio; // the bit rates of the two streams
        size_t Streams;
    } cases[] = {
        // "b" is the video rate only; the field then sets it. The audio keeps its own rate.
        {"b=3000000", 2000000, 128000, 2},
        // The preset comes after the fields.
        {"b=3000000\nvpre=" + preset, 1500000, 128000, 2},
        // A new stream needs the output made before.
        {"b=3000000\nnewaudio=", 2000000, 128000, 3},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Extra);
        const int32_t index = Converter->AddTask(FixturePath(Clip));
        ASSERT_GE(index, 0);
        TOutputOptions o;
        InitOutputOptions(o);
        o.VideoBitrate = 2000000;
        o.ExtraOptions = c.Extra;
        ASSERT_TRUE(Converter->SetTaskOutput(index, Dir / ("x" + std::to_string(n++) + ".mpg"), &o))
            << Converter->LastError();
        // The first stream is video and the second is audio. The newaudio row adds a third stream
        // after them.
        const TOutputFile& file = *Converter->Tasks().Items(index).OutputFiles[0];
        ASSERT_EQ(file.Streams.size(), c.Streams);
        EXPECT_EQ(file.Streams[0].Codec->codec_type, AVMEDIA_TYPE_VIDEO);
        EXPECT_EQ(file.Streams[0].Codec->bit_rate, c.Video);
        EXPECT_EQ(file.Streams[1].Codec->codec_type, AVMEDIA_TYPE_AUDIO);
        EXPECT_EQ(file.Streams[1].Codec->bit_rate, c.Audio);
    }
}

// A record's title settings come before its extra lines, which may change them; its fixed
// settings come after the lines and hold. An input record's threads are the decoders'.
TEST_F(ConverterTest, TypedSettingsOfARecordComeAroundItsExtraLines) {
    struct {
        std::string Extra;
        double Speed;
        int32_t Threads;
    } cases[] = {
        {"", 1.5, 2},
        {"speed_factor=1.25\nforce_key_frames=1\nthreads=4", 1.25, 4},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Extra);
        TInputOptions in;
        InitInputOptions(in);
        // ThreadCount is 3 right after AddTask. The output record's settings below then replace
        // it.
        in.Threads = 3;
        const int32_t index = Converter->AddTask(FixturePath(Clip), &in);
        ASSERT_GE(index, 0) << Converter->LastError();
        TFFmpeg& task = Converter->Tasks().Items(index);
        EXPECT_EQ(task.Options.ThreadCount, 3);
        TOutputOptions o;
        InitOutputOptions(o);
        o.TitleSettings.SpeedFactor = 1.5;
        o.TitleSettings.Threads = 2;
        o.ExtraOptions = c.Extra;
        o.FixedSettings.KeyFramesUs = std::vector<int64_t>{2'000'000};
        ASSERT_TRUE(Converter->SetTaskOutput(index, Dir / ("t" + std::to_string(n++) + ".mpg"), &o))
            << Converter->LastError();
        // Without extra lines the title settings hold, and with them the lines override those
        // settings. The fixed key-frame list replaces force_key_frames from the lines in both
        // rows.
        EXPECT_EQ(task.Options.SpeedFactor, c.Speed);
        EXPECT_EQ(task.Options.ThreadCount, c.Threads);
        EXPECT_EQ(task.Options.ForcedKeyFrames, std::vector<int64_t>{2'000'000});
    }
}

TEST_F(ConverterTest, TheDvdRecordMakesExactlyTheRecordsStreams) {
    struct {
        int32_t Norm;
        const char* Rate;
        const char* Size;
        int W, H;
        AVRational StreamRate; // the nearest rate an MPEG-2 stream can have
    } cases[] = {{1, "25", "720x576", 720, 576, {25, 1}},
                 {2, "29.97", "720x480", 720, 480, {30000, 1001}}};
    int n = 0;
    // Also where the C library writes "29,97": the rates are the preset's texts all the same.
    for (const char* locale : {"C", test::CommaLocale})
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(locale) + " " + c.Rate);
            // The scoped locale is restored when the iteration ends. A missing comma locale fails
            // the test with a hint instead of passing silently.
            test::TScopedLocale scoped(locale);
            ASSERT_TRUE(scoped.Active())
                << locale << " is not generated (scripts/install-deps.sh does it)";
            // With subtitles in the input, so that NoSubtitle has something to keep out.
            const int32_t index = Converter->AddTask(FixturePath("mkv_h264_vorbis_srt.mkv"));
            ASSERT_GE(index, 0) << Converter->LastError();
            TOutputOptions o;
            InitOutputOptions(o);
            // TargetType 3 with NormType 1 or 2 sets the target whose values the later checks
            // compare against. The fields set below must win where they differ.
            o.TargetType = 3;
            o.NormType = c.Norm;
            o.VideoCodec = "mpeg2video";
            o.AudioCodec = "mp2"; // the target's is AC-3
            o.AudioChannels = 2;
            o.NoSubtitle = true;
            o.VideoBitrate = 4500000; // the target's is 6000000
            o.AudioBitrate = 192000;  // the target's is 448000
            o.FrameRate = c.Rate;
            o.FrameSize = c.Size;
            o.AudioSampleRate = 48000;
            o.GroupOfPictures = 12; // the target's is 15 or 18
            ASSERT_TRUE(
                Converter->SetTaskOutput(index, Dir / ("dvd" + std::to_string(n++) + ".mpg"), &o))
                << Converter->LastError();
            const TOutputFile& file = *Converter->Tasks().Items(index).OutputFiles[0];
            // The target picks the muxer and packet size. Values the fields do not touch, such as
            // the maximum rate below, stay as the target sets them.
            EXPECT_STREQ(file.Output.Get()->oformat->name, "dvd");
            EXPECT_EQ(file.Output.Get()->packet_size, 2048); // the target's, not overridden
            // NoSubtitle keeps the input's subtitle stream out, leaving exactly video and audio.
            ASSERT_EQ(file.Streams.size(), 2u);

            const AVCodecContext* v = file.Streams[0].Codec.get();
            EXPECT_EQ(v->codec_type, AVMEDIA_TYPE_VIDEO);
            EXPECT_EQ(v->codec_id, AV_CODEC_ID_MPEG2VIDEO);
            EXPECT_EQ(v->width, c.W);
            EXPECT_EQ(v->height, c.H);
            // av_cmp_q compares fractions exactly; the text 29.97 must end up as 30000/1001 in
            // either locale.
            EXPECT_EQ(av_cmp_q(v->framerate, c.StreamRate), 0)
                << v->framerate.num << "/" << v->framerate.den;
            EXPECT_EQ(v->bit_rate, 4500000);
            EXPECT_EQ(v->rc_max_rate, 9000000); // the target's
            EXPECT_EQ(v->gop_size, 12);

            const AVCodecContext* a = file.Streams[1].Codec.get();
            EXPECT_EQ(a->codec_type, AVMEDIA_TYPE_AUDIO);
            EXPECT_EQ(a->codec_id, AV_CODEC_ID_MP2);
            EXPECT_EQ(a->sample_rate, 48000);
            EXPECT_EQ(a->ch_layout.nb_channels, 2);
            EXPECT_EQ(a->bit_rate, 192000);
        }
}

TEST_F(ConverterTest, MetadataAndTimestampReachTheOutput) {
    ASSERT_EQ(Converter->AddTask(FixturePath(Clip)), 0);
    TOutputOptions o;
    InitOutputOptions(o);
    o.Info.Timestamp = 25570.5; // 2 January 1970, noon, local standard time
    o.Info.Year = 2009;
    o.Info.Track = 3;
    o.Info.Title = "Title";
    o.Info.Author = "Author";
    o.Info.Copyright = "(c)";
    o.Info.Comment = "Comment";
    o.Info.Album = "Album";
    o.Info.Genre = "Genre";
    ASSERT_TRUE(Converter->SetTaskOutput(0, Dir / "meta.mkv", &o)) << Converter->LastError();
    TFFmpeg& task = Converter->Tasks().Items(0);
    // Day 25569 counts as the Unix epoch, so 25570.5 is 86400 + 43200 seconds. The base offset in
    // minutes times 60 is added, because the record's time is local standard time.
    EXPECT_EQ(task.Options.RecordingTimestamp, 86400 + 43200 + TimeZoneBaseOffsetMinutes() * 60);
    const AVDictionary* meta = task.OutputFiles[0]->Output.Get()->metadata;
    // Every info field lands in the output's metadata dictionary under its own key.
    for (auto [key, value] : {std::pair{"year", "2009"},
                              {"track", "3"},
                              {"title", "Title"},
                              {"author", "Author"},
                              {"copyright", "(c)"},
                              {"comment", "Comment"},
                              {"album", "Album"},
                              {"genre", "Genre"}})
        EXPECT_EQ(DictEntry(meta, key), value) << key;
    // The timestamp also yields a creation_time entry; only its presence is checked.
    EXPECT_NE(DictEntry(meta, "creation_time"), "");

    // 0 is now.
    ASSERT_EQ(Converter->AddTask(FixturePath(Clip)), 1);
    InitOutputOptions(o);
    o.Info.Timestamp = 0;
    // Taking the clock before and after the call bounds a stamp taken during SetTaskOutput.
    const int64_t before = std::time(nullptr);
    ASSERT_TRUE(Converter->SetTaskOutput(1, Dir / "now.mkv", &o)) << Converter->LastError();
    const int64_t after = std::time(nullptr);
    const int64_t stamp = Converter->Tasks().Items(1).Options.RecordingTimestamp;
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);
}

TEST_F(ConverterTest, DateTimesBecomeUnixSeconds) {
    struct {
        double DateTime;
        int32_t Bias;
        int64_t Seconds;
    } cases[] = {
        {25569.0, 0, 0},           {25569.5, 0, 43200},    {25570.0, 0, 86400},
        {25569.0, 60, 3600},       {25569.0, -120, -7200}, {0.0, 0, -2209161600},
        {39448.25, 0, 1199167200}, // 1 January 2008, 06:00
    };
    // The day number minus 25569, times 86400, gives seconds, and the bias in minutes is added as
    // seconds. For example, 25569.0 with bias 60 gives 3600, with bias -120 gives -7200, and day 0
    // gives -25569 × 86400 = -2209161600.
    for (const auto& c : cases)
        EXPECT_EQ(DateTimeToUnixSeconds(c.DateTime, c.Bias), c.Seconds)
            << c.DateTime << " " << c.Bias;
    EXPECT_LT(DateTimeToUnixSeconds(-1e300, 0), 0); // defined, however far out
    EXPECT_GT(DateTimeToUnixSeconds(1e300, 0), 0);
}

TEST_F(ConverterTest, TheBaseOffsetLeavesDaylightSavingOut) {
    // The current TZ is saved and restored at the end, so later tests keep the machine's zone.
    const char* saved = std::getenv("TZ");
    const std::string restore = saved ? saved : "";
    struct {
        const char* Zone;
        int32_t Minutes;
    } cases[] = {
        {"UTC0", 0},
        {"CET-1CEST,M3.5.0,M10.5.0/3", -60},
        {"EST5EDT,M3.2.0,M11.1.0", 300},
        {"AEST-10AEDT,M10.1.0,M4.1.0/3", -600}, // daylight saving in January
    };
    // Each zone is set through TZ and tzset. The expected value is the standard offset, signed so
    // that local time plus it gives UTC, e.g. 300 for five hours west.
    for (const auto& c : cases) {
        ::setenv("TZ", c.Zone, 1);
        ::tzset();
        EXPECT_EQ(TimeZoneBaseOffsetMinutes(), c.Minutes) << c.Zone;
    }
    if (saved)
        ::setenv("TZ", restore.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

TEST_F(ConverterTest, PadColorsAreReadAsTheirRgbBytes) {
    struct {
        uint32_t Color;
        TYUVColor Expected;
    } cases[] = {
        {0x000000, TYUVColor{}}, // black is the engine's own black
        {0x0000FF, RgbToPadColor(0x0000FF)},
        {0xFFFFFF, RgbToPadColor(0xFFFFFF)},
        {0xFF00FF00, RgbToPadColor(0x00FF00)}, // a window-system colour number: its low bytes
        {0xFF000000, TYUVColor{}},
    };
    // A default TYUVColor is the expected result for black and for any value whose low three bytes
    // are zero.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Color);
        TFFmpeg task;
        task.ResetEngine();
        // The non-black colour set first shows that the field overwrites it, even when the field
        // is black.
        task.ApplyExtraOptions("padcolor=255", eoGeneral); // the field is applied always
        TOutputOptions o;
        InitOutputOptions(o);
        o.PadColor = c.Color;
        ApplyOutputFields(task, o);
        EXPECT_EQ(task.Options.PadColor, c.Expected);
    }
}

TEST_F(ConverterTest, HookTimeRangesAreParsedFilteredAndSortedByEnd) {
    using R = std::vector<THookTimeRange>;
    struct {
        const char* Text;
        R Ranges;
    } cases[] = {
        {"1000-2000, 500-800, 3000", R{{500000, 800000}, {1000000, 2000000}}},
        {"", R{}},
        {"  ,  ", R{}},
        {"200-100", R{}},
        {"0-0", R{{0, 0}}},
        {" 5 - 10 ,20-30", R{{5000, 10000}, {20000, 30000}}},
        {"x-100, 100-y", R{{-1000, 100000}}}, // a bound that is no number is -1
        {"300-900,100-900,50-60", R{{50000, 60000}, {300000, 900000}, {100000, 900000}}},
    };
    // Ranges are written in ms and stored in µs. A part without '-' and a range ending before its
    // start are dropped, 0-0 is kept, and spaces are ignored. A bound that is not a number is -1,
    // so "x-100" becomes -1000 to 100000 µs and "100-y" is dropped. Ranges are ordered by end,
    // with ties kept in input order.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        EXPECT_EQ(ParseHookTimeRanges(c.Text), c.Ranges);
    }

    ASSERT_EQ(Converter->AddTask(FixturePath(Clip)), 0);
    TOutputOptions o;
    InitOutputOptions(o);
    o.HookTimeRange = "1000-2000, 500-800, 3000";
    ASSERT_TRUE(Converter->SetTaskOutput(0, Dir / "hooks.mkv", &o)) << Converter->LastError();
    TFFmpeg& task = Converter->Tasks().Items(0);
    // Through SetTaskOutput the parsed ranges are stored on the task, with the range index at 0
    // and neither hook callback set.
    EXPECT_EQ(task.HookTimeRanges, (R{{500000, 800000}, {1000000, 2000000}}));
    EXPECT_EQ(task.HookTimeRangeIndex, 0u);
    EXPECT_FALSE(task.CustomHookNotify);
    EXPECT_FALSE(task.BeforeHookNotify);

    // A hook flag wins over the ranges; the custom hook over the other one.
    for (auto [custom, before] : {std::pair{true, true}, {false, true}}) {
        // The custom hook flag sets only CustomHookNotify. BeforeHook alone sets BeforeHookNotify.
        // In both cases the time ranges are not kept.
        const int32_t index = Converter->AddTask(FixturePath(Clip));
        InitOutputOptions(o);
        o.CustomHook = custom;
        o.BeforeHook = before;
        o.HookTimeRange = "0-100";
        ASSERT_TRUE(
            Converter->SetTaskOutput(index, Dir / ("h" + std::to_string(index) + ".mkv"), &o));
        TFFmpeg& hooked = Converter->Tasks().Items(index);
        EXPECT_EQ(static_cast<bool>(hooked.CustomHookNotify), custom);
        EXPECT_EQ(static_cast<bool>(hooked.BeforeHookNotify), !custom);
        EXPECT_TRUE(hooked.HookTimeRanges.empty());
    }
}

TEST_F(ConverterTest, HookEventsCarryTheTaskIndexAndPassTheirVarsBack) {
    ASSERT_EQ(Converter->AddTask(FixturePath(Clip)), 0);
    ASSERT_EQ(Converter->AddTask(FixturePath(Clip)), 1);
    TOutputOptions o;
    InitOutputOptions(o);
    o.BeforeHook = true;
    ASSERT_TRUE(Converter->SetTaskOutput(1, Dir / "before.mkv", &o));
    InitOutputOptions(o);
    o.CustomHook = true;
    ASSERT_TRUE(Converter->SetTaskOutput(0, Dir / "custom.mkv", &o));

    // -2 is neither a task index nor -1, so any handler call overwrites it.
    int32_t seenIndex = -2;
    Converter->OnBeforeHook = [&](int32_t AIndex, int64_t APTS, THookAction& AAction) {
        seenIndex = AIndex;
        EXPECT_EQ(APTS, 40000);
        AAction = haStop;
    };
    Converter->OnCustomHook = [&](int32_t AIndex, TBitmap& ABitmap, int32_t AFrame, int64_t APTS,
                                  bool& AUpdate, bool& AStopHook) {
        seenIndex = AIndex;
        EXPECT_EQ(ABitmap.Width(), 4);
        EXPECT_EQ(AFrame, 9);
        EXPECT_EQ(APTS, 360000);
        AUpdate = true;
        AStopHook = true;
    };
    TFFmpeg& before = Converter->Tasks().Items(1);
    THookAction action = haContinue;
    // Calling the task's notify directly shows that it forwards to the converter's handler with
    // the task's own index and passes the chosen action back.
    before.BeforeHookNotify(&before, 40000, action);
    EXPECT_EQ(seenIndex, 1);
    EXPECT_EQ(action, haStop);

    TFFmpeg& custom = Converter->Tasks().Items(0);
    TBitmap bitmap;
    bitmap.SetSize(4, 2);
    bool update = false, stop = false;
    // The custom notify passes bitmap, frame and time through unchanged and returns both flags the
    // handler set.
    custom.CustomHookNotify(&custom, bitmap, 9, 360000, update, stop);
    EXPECT_EQ(seenIndex, 0);
    EXPECT_TRUE(update && stop);
}

// ---- Preview hand-over

namespace {

// One OnPreviewBitmap call, reduced to the bitmap's width, the frame number and the time.
struct TPreviewCall {
    int32_t Index;
    int Width;
    int32_t Frame;
    int64_t PTS;
    bool operator==(const TPreviewCall&) const = default;
};

// Preview fixture: two idle tasks and an event-queue dispatcher whose posted messages a test can
// count. This lets a hand-over from a worker be caught before the main thread handles it.
class ConverterPreviewTest : public ConverterTest {
protected:
    void SetUp() override {
        ConverterTest::SetUp();
        auto dispatcher = std::make_unique<TEventQueueDispatcher>();
        Dispatcher = dispatcher.get();
        // Replaces the dispatcher installed by the base SetUp. The raw pointer is kept for
        // WaitPosted after ownership moves to TMainThread.
        TMainThread::Install(std::move(dispatcher));
        for (int i = 0; i < 2; ++i)
            ASSERT_EQ(Converter->AddTask(FixturePath(Clip)), i) << Converter->LastError();
        // Checks that every bitmap call comes on the main thread and records it under Lock. It
        // then runs InHandler, which tests use to call setters from inside the handler.
        Converter->OnPreviewBitmap = [this](int32_t AIndex, const TBitmap& ABitmap, int32_t AFrame,
                                            int64_t APTS) {
            EXPECT_TRUE(TMainThread::IsMainThread());
            {
                std::lock_guard lock(Lock);
                Calls.push_back({AIndex, ABitmap.Width(), AFrame, APTS});
            }
            if (InHandler)
                InHandler();
        };
    }
    // What an engine does with a preview frame: it holds the engine lock while it hands
    // the frame on.
    static void Deliver(TFFmpeg& ATask, int AWidth, int32_t AFrame) {
        TBitmap bitmap;
        bitmap.SetSize(AWidth, 2);
        std::lock_guard lock(EngineLock());
        // The bitmap has the given width and 2 rows, and the time is frame × 40000, e.g. frame 7
        // gives 280000.
        ATask.PreviewBitmapNotify(&ATask, bitmap, AFrame, AFrame * 40000);
    }
    std::vector<TPreviewCall> CallsNow() {
        std::lock_guard lock(Lock);
        return Calls;
    }

    TEventQueueDispatcher* Dispatcher = nullptr;
    std::vector<TPreviewCall> Calls; // guarded by Lock
    std::function<void()> InHandler;
};

} // namespace

TEST_F(ConverterPreviewTest, ASetterDoesNotDeadlockWithAHandOverOnItsWay) {
    TFFmpeg& task = Converter->Tasks().Items(0);
    // The worker's delivery holds the engine lock while the frame is posted to the main thread.
    std::thread worker([&] { Deliver(task, 8, 7); });
    Dispatcher->WaitPosted(1); // the worker holds the engine lock and waits for us
    // The setter runs while the frame is posted but not yet handled. Meanwhile the worker holds
    // the engine lock.
    Converter->SetPreview(true);
    // After join, the frame has been delivered exactly once and the setter has reached both tasks.
    worker.join();
    EXPECT_EQ(CallsNow(), (std::vector<TPreviewCall>{{0, 8, 7, 280000}}));
    EXPECT_EQ(task.PreviewFlags(), pfPreview);
    EXPECT_EQ(Converter->Tasks().Items(1).PreviewFlags(), pfPreview);
}

TEST_F(ConverterPreviewTest, ConcurrentHandOversKeepTheirOwnValues) {
    std::atomic<int> done{0};
    std::vector<std::thread> workers;
    for (int i = 0; i < 2; ++i)
        workers.emplace_back([&, i] {
            for (int32_t frame = 1; frame <= 5; ++frame)
                Deliver(Converter->Tasks().Items(i), 2 + i, frame + 10 * i);
            ++done;
            TMainThread::Wake();
        });
    // WaitFor keeps the main loop handling the posted frames until both workers report done. Only
    // then are they joined.
    TMainThread::WaitFor([&] { return done == 2; });
    for (auto& w : workers)
        w.join();
    const auto calls = CallsNow();
    ASSERT_EQ(calls.size(), 10u);
    // Each call's values match the task it came from, so no hand-over picked up another's bitmap,
    // frame or time.
    for (const auto& c : calls) {
        EXPECT_EQ(c.Width, 2 + c.Index);
        EXPECT_EQ(c.Frame / 10, c.Index);
        EXPECT_EQ(c.PTS, c.Frame * 40000);
    }
}

TEST_F(ConverterPreviewTest, ASetterInsideTheHandlerTakesEffectAfterTheFrame) {
    // One pass hands the frame over from a worker thread, the other delivers it on the main thread
    // as a run without threads does.
    for (bool fromWorker : {true, false}) {
        SCOPED_TRACE(fromWorker);
        TFFmpeg& task = Converter->Tasks().Items(0);
        const bool on = fromWorker;
        // The setter called inside the handler reads back its new value at once.
        InHandler = [&] {
            Converter->SetPreviewBitmap(on);
            EXPECT_EQ(Converter->PreviewBitmap(), on);
        };
        if (fromWorker) {
            std::atomic<bool> finished{false};
            std::thread worker([&] {
                Deliver(task, 4, 1);
                finished = true;
                TMainThread::Wake();
            });
            TMainThread::WaitFor([&] { return finished.load(); });
            worker.join();
        } else {
            Deliver(task, 4, 1); // as a run on the main thread does
        }
        // The change reaches the tasks after the frame. Processing messages lets it land before
        // the flags are checked.
        TMainThread::ProcessMessages();
        // The first pass turns the bitmap flag on and the second turns it off. pfPreview is never
        // set in this test.
        EXPECT_EQ(task.PreviewFlags(), on ? pfPreviewBitmap : 0);
        EXPECT_EQ(Converter->Tasks().Items(1).PreviewFlags(), on ? pfPreviewBitmap : 0);
    }
    EXPECT_EQ(CallsNow().size(), 2u);
}

// ---- Hook and preview events of running conversions

namespace {

// One task that re-encodes known_layout.mp4 (50 pictures of 320x240, grey at (220, 170))
// on a worker thread.
class ConverterHookTest : public ConverterTest {
protected:
    // Re-encodes to MPEG-2 in a VOB without audio. qscale=2 is put in front of the test's own
    // extra lines, so a vhook line from the test still follows it.
    void AddEncodeTask(TOutputOptions& AOptions,
                       const std::string& AInput = FixturePath("known_layout.mp4")) {
        AOptions.FileFormat = "vob";
        AOptions.VideoCodec = "mpeg2video";
        AOptions.NoAudio = true;
        AOptions.ExtraOptions = "qscale=2\n" + AOptions.ExtraOptions;
        ASSERT_EQ(Converter->AddTask(AInput), 0) << Converter->LastError();
        ASSERT_TRUE(Converter->SetTaskOutput(0, Out, &AOptions)) << Converter->LastError();
    }
    // One worker with a 60 s limit. The first termination must be task 0 finishing normally.
    void RunThreaded() {
        Converter->StartTasks(1);
        ASSERT_TRUE(TMainThread::WaitFor([this] { return AllDone(); }, std::chrono::seconds(60)));
        EXPECT_EQ(TerminationsNow().front(), (TTermination{0, true, false, ""}));
    }
    // Per output picture: white at (220, 170), where the tests put their box.
    std::vector<bool> Boxed() {
        std::vector<bool> boxed;
        for (const auto& p : test::DecodePictures(Out))
            boxed.push_back(p.LumaAt(220, 170) > 200);
        return boxed;
    }
    // Every test writes the same name, each inside its own temporary directory.
    std::string Out = Dir / "hooked.mpg";
};

} // namespace

TEST_F(ConverterHookTest, BeforeHookSkipsAPictureWithIgnoreAndEndsThePlugInsWithStop) {
    TOutputOptions o;
    InitOutputOptions(o);
    o.BeforeHook = true;
    // The plug-in line draws the box that Boxed probes for on every picture the plug-ins process.
    o.ExtraOptions = "vhook=libdrawbox.so|200|150|40|40|ffffff";
    AddEncodeTask(o);
    std::vector<int64_t> times;
    std::atomic<bool> onWorker{true};
    Converter->OnBeforeHook = [&](int32_t AIndex, int64_t APTS, THookAction& AAction) {
        EXPECT_EQ(AIndex, 0);
        // Stays true only while every call comes on a worker thread.
        onWorker = onWorker && !TMainThread::IsMainThread();
        times.push_back(APTS);
        // The fifth call skips the plug-ins for that picture and the twentieth stops them.
        // Pictures 0 to 18, except 4, therefore carry the box.
        AAction = times.size() == 5 ? haIgnore : times.size() == 20 ? haStop : haContinue;
    };
    RunThreaded();
    EXPECT_TRUE(onWorker);
    ASSERT_EQ(times.size(), 20u); // never asked again after haStop
    // Consecutive times are 40000 µs apart.
    EXPECT_EQ(times[1] - times[0], 40000);
    const auto boxed = Boxed();
    // Skipping the plug-ins drops no picture: all 50 are still written.
    ASSERT_EQ(boxed.size(), 50u);
    for (size_t i = 0; i < boxed.size(); ++i)
        EXPECT_EQ(boxed[i], i < 19 && i != 4) << "picture " << i;
}

TEST_F(ConverterHookTest, CustomHookChangesThePicturesItUpdatesUntilItStops) {
    TOutputOptions o;
    InitOutputOptions(o);
    o.CustomHook = true;
    AddEncodeTask(o);
    int calls = 0;
    Converter->OnCustomHook = [&](int32_t AIndex, TBitmap& ABitmap, int32_t AFrame, int64_t,
                                  bool& AUpdate, bool& AStopHook) {
        ++calls;
        EXPECT_EQ(AIndex, 0);
        // Frames are counted from 1, so the frame equals the call count.
        EXPECT_EQ(AFrame, calls);
        EXPECT_EQ(ABitmap.Width(), 320);
        // A white box on every second picture; the others are left as they were.
        AUpdate = calls % 2 == 0;
        // Paints 40 × 40 white pixels from (200, 150), three bytes per pixel, over the probed
        // point (220, 170).
        if (AUpdate)
            for (int y = 150; y < 190; ++y)
                std::memset(ABitmap.ScanLine(y) + 200 * 3, 255, 40 * 3);
        // Stopping on the tenth call ends the hook, so no later picture is passed in.
        AStopHook = calls == 10;
    };
    RunThreaded();
    EXPECT_EQ(calls, 10);
    const auto boxed = Boxed();
    ASSERT_EQ(boxed.size(), 50u);
    // Call n handles picture n - 1, so the even calls 2 to 10 box pictures 1, 3, 5, 7 and 9.
    for (size_t i = 0; i < boxed.size(); ++i)
        EXPECT_EQ(boxed[i], i < 10 && i % 2 == 1) << "picture " << i;
}

TEST_F(ConverterHookTest, PreviewBitmapsComeOnTheMainThreadAtMostOncePerInterval) {
    TOutputOptions o;
    InitOutputOptions(o);
    AddEncodeTask(o);
    Converter->SetPreviewBitmap(true);
    // 50000 µs sets a 50 ms minimum gap between preview frames.
    Converter->Tasks().Items(0).PreviewIntervalUs = 50000;
    std::vector<std::chrono::steady_clock::time_point> at;
    std::vector<int32_t> frames;
    Converter->OnPreviewBitmap = [&](int32_t AIndex, const TBitmap& ABitmap, int32_t AFrame,
                                     int64_t APTS) {
        EXPECT_TRUE(TMainThread::IsMainThread());
        EXPECT_EQ(AIndex, 0);
        EXPECT_EQ(ABitmap.Width(), 320);
        EXPECT_TRUE(APTS == AV_NOPTS_VALUE || APTS >= 0);
        at.push_back(std::chrono::steady_clock::now());
        frames.push_back(AFrame);
    };
    // The run's elapsed time bounds how many 50 ms intervals fit, plus one for the first frame.
    const auto start = std::chrono::steady_clock::now();
    RunThreaded();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_GE(at.size(), 1u);
    EXPECT_EQ(frames.front(), 1); // the first encoded picture is shown
    // The engine measures the interval before it hands the frame over; the hand-over's
    // own delay varies, hence the margin.
    EXPECT_LE(at.size(), size_t(elapsed / std::chrono::milliseconds(50)) + 1);
    // A gap above 25 ms, half the interval, allows for jitter in the hand-over. Frame numbers must
    // always rise.
    for (size_t i = 1; i < at.size(); ++i) {
        EXPECT_GT(at[i] - at[i - 1], std::chrono::milliseconds(25));
        EXPECT_GT(frames[i], frames[i - 1]);
    }
}

namespace {

// Counts the frames a previewer window is shown.
class TCountingWindow : public IPreviewWindow {
public:
    // A window that only counts the frames it is shown and wakes the main loop, so a WaitFor on
    // the count checks again.
    explicit TCountingWindow(std::atomic<int>& AShown) : FShown(AShown) {}
    void ShowFrame(const TBitmap&, const std::string&) override {
        ++FShown;
        TMainThread::Wake();
    }

private:
    // Refers to the test's counter, which must outlive every window the factory makes.
    std::atomic<int>& FShown;
};

} // namespace

TEST_F(ConverterHookTest, ChangingThePreviewWhileFramesAreHandedOverNeverDeadlocks) {
    // Writes a small video-only clip to use as input.
    const fixtures::ClipSettings clip = fixtures::VideoOnlyClip(96, 64, 6);
    const std::string input = Dir / "long.mkv";
    std::string error;
    ASSERT_TRUE(fixtures::WriteClip(clip, input, error)) << error;

    std::atomic<int> shown{0};
    // Windows made by the previewer count into the same counter as the bitmap handler, so either
    // path advances shown.
    SetPreviewWindowFactory([&](TPreviewer&) { return std::make_unique<TCountingWindow>(shown); });
    Converter->OnPreviewBitmap = [&](int32_t, const TBitmap&, int32_t, int64_t) { ++shown; };
    int toggles = 0;
    // Up to ten runs are made until 100 changes have happened, because one run may end before
    // that.
    for (int run = 0; run < 10 && toggles < 100; ++run) {
        Converter->ClearTasks();
        {
            std::lock_guard lock(Lock);
            Terminations.clear();
        }
        TOutputOptions o;
        InitOutputOptions(o);
        AddEncodeTask(o, input);
        // An interval of 0 hands every frame over.
        Converter->SetPreviewBitmap(true);
        Converter->Tasks().Items(0).PreviewIntervalUs = 0;
        Converter->StartTasks(1);
        // Each change comes while the worker hands frames to this thread: as a bitmap
        // event, or to the previewer's window when only the window is on.
        while (toggles < 100 && !AllDone()) {
            // Waits for one more frame, or the end of the run, before each change, so every change
            // meets a hand-over in progress.
            const int seen = shown;
            ASSERT_TRUE(TMainThread::WaitFor([&] { return shown > seen || AllDone(); },
                                             std::chrono::seconds(30)))
                << "no frame and no end after " << toggles << " changes";
            // Bitmap is off on every third change, and preview is then on, so frames always go
            // somewhere and shown keeps rising. For example, change 0 has bitmap off and preview
            // on, change 1 has bitmap on and preview off, and change 2 has both on.
            const bool bitmap = toggles % 3 != 0;
            Converter->SetPreviewBitmap(bitmap);
            Converter->SetPreview(!bitmap || toggles % 2 == 0);
            ++toggles;
        }
        // Each run must still end within 60 s after all the changes.
        ASSERT_TRUE(TMainThread::WaitFor([this] { return AllDone(); }, std::chrono::seconds(60)));
    }
    // Resets the factory, so later tests do not get windows that refer to this test's counter.
    SetPreviewWindowFactory(nullptr);
    EXPECT_GE(toggles, 100);
}
