#include "Platform/Redirector.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <stdexcept>

#include "Platform/MainThread.h"
#include "Platform/Text.h"
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qm {

namespace {

// The pipes are asked for this much room; Linux rounds it up to one page.
constexpr int PipeBufferSize = 1024;
// How long Execute waits for a short-lived child before the reader takes over.
constexpr int StartWaitMs = 5000;
// The reader's poll interval where the kernel cannot tell it of the child's end.
constexpr int FallbackPollMs = 100;

bool SameTextIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) {
            return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

void CloseFd(int& fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// Keeps our pipe ends off 0, 1 and 2, so that placing them there in the child cannot
// overwrite one with another when the caller runs with a standard handle closed.
int MoveAboveStandardFds(int fd) {
    if (fd > 2)
        return fd;
    int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    int error = errno;
    ::close(fd);
    errno = error;
    return moved;
}

// 0 or the errno of the failure.
int MakePipe(int (&fds)[2]) {
    fds[0] = fds[1] = -1;
    int made[2];
    if (::pipe2(made, O_CLOEXEC) != 0)
        return errno;
    for (int i = 0; i < 2; ++i) {
        fds[i] = MoveAboveStandardFds(made[i]);
        if (fds[i] < 0) {
            int error = errno;
            CloseFd(fds[0]);
            if (i == 0)
                ::close(made[1]);
            CloseFd(fds[1]);
            return error;
        }
    }
    ::fcntl(fds[0], F_SETPIPE_SZ, PipeBufferSize); // a request only
    return 0;
}

void SetNonBlocking(int fd) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// Through the system call: this C library's header lacks C++ linkage for it.
int OpenPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

pid_t WaitPid(pid_t pid, int* status) {
    pid_t r;
    do {
        r = ::waitpid(pid, status, 0);
    } while (r < 0 && errno == EINTR);
    return r;
}

} // namespace

// What the reader thread, its hand-overs and the redirector share. It outlives whichever
// of them ends last, so a hand-over still queued after a destroy finds Owner empty.
struct TRedirectorThread::TShared {
    ~TShared() {
        CloseFd(StdoutFd);
        CloseFd(StderrFd);
        CloseFd(PidFd);
        CloseFd(WakeFd);
    }

    TRedirector* Owner = nullptr; // user-interface thread only
    // The reader's descriptors; the hand-overs use the pipes while the reader waits for them.
    int StdoutFd = -1;
    int StderrFd = -1;
    int PidFd = -1;  // readable once the child has ended; -1 where the kernel lacks it
    int WakeFd = -1; // wakes the reader's poll on a stop request
    pid_t Pid = 0;
    std::atomic<bool> Stop{false};
    std::atomic<bool> ReadFailed{false}; // no more reading: only the child's end is awaited
    // Written by the reader, read by the hand-over while the reader waits for it.
    uint32_t BytesAvailable = 0;
    std::mutex Lock;
    bool Finished = false; // guarded by Lock
};

TRedirectorThread::TRedirectorThread(TRedirector* AOwner, int AStdoutFd, int AStderrFd, pid_t APid,
                                     int APidFd)
    : FShared(std::make_shared<TShared>()) {
    FShared->Owner = AOwner;
    FShared->StdoutFd = AStdoutFd;
    FShared->StderrFd = AStderrFd;
    FShared->Pid = APid;
    FShared->PidFd = APidFd;
    FShared->WakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    try {
        FThread = std::thread([shared = FShared] { Run(*shared); });
    } catch (...) {
        // The caller keeps its descriptors when there is no thread to own them.
        FShared->StdoutFd = FShared->StderrFd = FShared->PidFd = -1;
        throw;
    }
}

void TRedirectorThread::Run(TShared& shared) {
    try {
        Execute(shared);
    } catch (...) {
        // Nothing is left to tell: the redirector learns of the end through Release.
    }
    CloseFd(shared.StdoutFd);
    CloseFd(shared.StderrFd);
    CloseFd(shared.PidFd);
    {
        std::lock_guard lock(shared.Lock);
        shared.Finished = true;
    }
    TMainThread::Wake();
}

TRedirectorThread::~TRedirectorThread() {
    Release(true);
}

void TRedirectorThread::Terminate() {
    FShared->Stop = true;
    if (FShared->WakeFd >= 0) {
        uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(FShared->WakeFd, &one, sizeof one);
    }
}

bool TRedirectorThread::Terminated() const {
    return FShared->Stop;
}

void TRedirectorThread::Release(bool ACanWait) {
    Terminate();
    FShared->Owner = nullptr;
    if (!FThread.joinable())
        return;
    if (!ACanWait) {
        // Called from inside one of its hand-overs: it ends once that returns.
        FThread.detach();
        return;
    }
    auto shared = FShared;
    TMainThread::WaitFor([shared] {
        std::lock_guard lock(shared->Lock);
        return shared->Finished;
    });
    FThread.join();
}

namespace {

bool PeekPipe(TRedirectorThread::TShared& shared, int fd) {
    int waiting = 0;
    if (::ioctl(fd, FIONREAD, &waiting) != 0 || waiting <= 0)
        return false;
    shared.BytesAvailable = static_cast<uint32_t>(waiting);
    return true;
}

} // namespace

void TRedirectorThread::Execute(TShared& shared) {
    bool stdoutOpen = true, stderrOpen = true;
    bool ended = false;
    auto handOverOutput = [&shared](bool errorPipe) {
        TMainThread::Synchronize([&shared, errorPipe] {
            if (shared.Owner)
                shared.Owner->ReadOutput(shared, errorPipe);
        });
    };
    while (!shared.Stop) {
        bool hadData = false;
        if (!shared.ReadFailed && stdoutOpen && PeekPipe(shared, shared.StdoutFd)) {
            hadData = true;
            handOverOutput(false);
            if (shared.Stop)
                break;
        }
        if (!shared.ReadFailed && stderrOpen && PeekPipe(shared, shared.StderrFd)) {
            hadData = true;
            handOverOutput(true);
            if (shared.Stop)
                break;
        }
        if (hadData)
            continue;
        if (ended) {
            // Only a pass that found the pipes empty after the child's end may report it,
            // so that nothing the child wrote just before it ended is lost.
            TMainThread::Synchronize([&shared] {
                if (shared.Owner && !shared.Stop)
                    shared.Owner->ProcessEnded(shared);
            });
            break;
        }
        ended = WaitForChange(shared, stdoutOpen, stderrOpen);
    }
}

bool TRedirectorThread::WaitForChange(TShared& shared, bool& stdoutOpen, bool& stderrOpen) {
    pollfd fds[4];
    nfds_t count = 0;
    int stdoutIndex = -1, stderrIndex = -1, pidIndex = -1;
    auto add = [&](int fd, int& index) {
        index = static_cast<int>(count);
        fds[count++] = pollfd{fd, POLLIN, 0};
    };
    if (!shared.ReadFailed && stdoutOpen)
        add(shared.StdoutFd, stdoutIndex);
    if (!shared.ReadFailed && stderrOpen)
        add(shared.StderrFd, stderrIndex);
    if (shared.PidFd >= 0)
        add(shared.PidFd, pidIndex);
    int wakeIndex = -1;
    if (shared.WakeFd >= 0)
        add(shared.WakeFd, wakeIndex);
    const int timeout = (shared.PidFd >= 0 && shared.WakeFd >= 0) ? -1 : FallbackPollMs;
    if (::poll(fds, count, timeout) < 0)
        return false;

    // A pipe whose writers are all gone stays "ready" for ever: stop watching it.
    auto closed = [&](int index) {
        return index >= 0 && (fds[index].revents & (POLLHUP | POLLERR | POLLNVAL)) &&
               !(fds[index].revents & POLLIN);
    };
    if (closed(stdoutIndex))
        stdoutOpen = false;
    if (closed(stderrIndex))
        stderrOpen = false;
    if (wakeIndex >= 0 && (fds[wakeIndex].revents & POLLIN)) {
        uint64_t value;
        [[maybe_unused]] ssize_t n = ::read(shared.WakeFd, &value, sizeof value);
    }
    if (pidIndex >= 0)
        return (fds[pidIndex].revents & POLLIN) != 0;
    // Look without reaping: only the user-interface thread reaps, so that it never signals
    // a process id that has been handed to someone else.
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(shared.Pid), &info, WEXITED | WNOHANG | WNOWAIT) ==
               0 &&
           info.si_pid != 0;
}

// --- TRedirector ---

TRedirector::TRedirector() = default;

TRedirector::~TRedirector() {
    if (Running() && FKillOnDestroy) {
        OnTerminated = nullptr;
        KillChild(0);
    }
    ReleaseReader();
    if (Running() && !FReaped) {
        if (FKilled) {
            Reap(); // killed: it ends at once
        } else {
            // The child goes on without us; somebody still has to collect it when it ends.
            const pid_t pid = FPid;
            try {
                std::thread([pid] {
                    int status;
                    WaitPid(pid, &status);
                }).detach();
            } catch (...) {
            }
        }
    }
    CloseHandles();
}

std::string TRedirector::FullCommand() const {
    return FApplicationName.empty() ? FCommandline : FApplicationName + " " + FCommandline;
}

void TRedirector::Fail(const std::string& AMessage) {
    KillChild(0);
    FLastError = AMessage;
    throw std::runtime_error(AMessage);
}

void TRedirector::FailErrno(const std::string& AMessage, int AError) {
    Fail(AMessage + std::to_string(AError));
}

void TRedirector::SetCommandline(const std::string& AValue) {
    // Compared with the running command line itself: with ApplicationName set, the full
    // command would never equal the same text.
    if (!Running() || SameTextIgnoringCase(AValue, FCommandline)) {
        FCommandline = AValue;
        return;
    }
    Fail("Cannot change Commandline while process is active");
}

void TRedirector::SetDefaultErrorMode(bool AValue) {
    if (Running() && AValue != FDefaultErrorMode)
        Fail("Cannot change DefaultErrorMode while process is active");
    FDefaultErrorMode = AValue;
}

void TRedirector::SetInitialPriority(uint8_t AValue) {
    if (Running() && AValue != FInitialPriority)
        Fail("Cannot change InititalPriority while process is active");
    FInitialPriority = AValue;
}

void TRedirector::KillChild(uint32_t AExitCode) {
    if (!Running() || FReaped)
        return;
    if (!FKilled) {
        FKilled = true;
        FKillExitCode = AExitCode;
    }
    // The whole group: a shell's own children go with it.
    if (::kill(-FPid, SIGKILL) != 0)
        ::kill(FPid, SIGKILL);
}

void TRedirector::Reap() {
    if (!Running() || FReaped)
        return;
    int status = 0;
    const pid_t r = WaitPid(FPid, &status);
    FReaped = true;
    if (r != FPid)
        return; // collected elsewhere (SIGCHLD ignored): nothing to tell
    if (FKilled && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        FExitCode = FKillExitCode;
    else if (WIFEXITED(status))
        FExitCode = static_cast<uint32_t>(WEXITSTATUS(status));
    else if (WIFSIGNALED(status))
        FExitCode = 128u + static_cast<uint32_t>(WTERMSIG(status));
}

void TRedirector::Terminate(uint32_t AExitCode) {
    if (!Running())
        Fail("Cannot Terminate an inactive process");
    KillChild(AExitCode);
}

void TRedirector::ReleaseReader() {
    if (!FReaderThread)
        return;
    FReaderThread->Release(FHandOverDepth == 0);
    FReaderThread.reset();
}

void TRedirector::CloseHandles() {
    CloseFd(FStdinWrite);
}

ssize_t TRedirector::ReadPipe(int AFd, char* ABuffer, size_t ACount) {
    ssize_t n;
    do {
        n = ::read(AFd, ABuffer, ACount);
    } while (n < 0 && errno == EINTR);
    return n;
}

namespace {

// The ends of a starting child's three pipes, its pidfd and its process id, until the
// redirector and its reader take them over.
struct TChildHandles {
    int In[2] = {-1, -1}, Out[2] = {-1, -1}, Err[2] = {-1, -1};
    int PidFd = -1;
    pid_t Pid = 0;

    // A start that failed half-way: every handle closed, a started child killed and reaped.
    void Abandon() {
        for (int* fd : {&In[0], &In[1], &Out[0], &Out[1], &Err[0], &Err[1], &PidFd})
            CloseFd(*fd);
        if (Pid > 0) {
            ::kill(-Pid, SIGKILL);
            ::kill(Pid, SIGKILL);
            int status;
            WaitPid(Pid, &status);
        }
    }
};

// The child's standard handles on the pipes, nothing else of ours open in it, AFolder as its
// folder ("" or blanks: ours), a process group of its own and, with ADefaultSignals, the
// default signal dispositions and an empty mask. Both are destroyed by the caller.
void SetUpSpawn(posix_spawn_file_actions_t& AActions, posix_spawnattr_t& AAttr,
                const TChildHandles& AHandles, const std::string& AFolder, bool ADefaultSignals) {
    posix_spawn_file_actions_init(&AActions);
    posix_spawnattr_init(&AAttr);
    posix_spawn_file_actions_adddup2(&AActions, AHandles.In[0], 0);
    posix_spawn_file_actions_adddup2(&AActions, AHandles.Out[1], 1);
    posix_spawn_file_actions_adddup2(&AActions, AHandles.Err[1], 2);
    // Whatever another thread opened without close-on-exec stays out of the child too.
    posix_spawn_file_actions_addclosefrom_np(&AActions, 3);
    if (!Trim(AFolder).empty())
        posix_spawn_file_actions_addchdir_np(&AActions, AFolder.c_str());
    short flags = POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&AAttr, 0);
    if (ADefaultSignals) {
        sigset_t all, none;
        sigfillset(&all);
        sigemptyset(&none);
        posix_spawnattr_setsigdefault(&AAttr, &all);
        posix_spawnattr_setsigmask(&AAttr, &none);
        flags |= POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    }
    posix_spawnattr_setflags(&AAttr, flags);
}

// /bin/sh's arguments: "-c" and ACommandline, or, with AProgram, a script that runs it
// (taken literally, as $0) with ACommandline's words.
std::vector<std::string> ShellArguments(const std::string& AProgram,
                                        const std::string& ACommandline) {
    if (Trim(AProgram).empty())
        return {"sh", "-c", ACommandline};
    // The program comes in as $0, so its name needs no quoting.
    return {"sh", "-c", "exec \"$0\" " + ACommandline, AProgram};
}

// The texts as the null-terminated array the C library takes; they must outlive it.
std::vector<char*> CStrings(std::vector<std::string>& ATexts) {
    std::vector<char*> result;
    for (auto& text : ATexts)
        result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

// Waits until the child of APidFd ends or the start wait has passed, so that a short-lived
// child is done before Execute returns.
void WaitForQuickEnd(int APidFd) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(StartWaitMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0)
            break;
        pollfd p{APidFd, POLLIN, 0};
        int rc = ::poll(&p, 1, static_cast<int>(left));
        if (rc >= 0 || errno != EINTR)
            break;
    }
}

// What the child is to run, and how.
struct TSpawnRequest {
    const std::string& Program;
    const std::string& Commandline;
    const std::string& Folder;
    bool DefaultSignals;
    const std::optional<std::vector<std::string>>& Environment;
};

// Starts the child through /bin/sh with its handles from AChild, its process id into it; the
// C library's error number, 0 when it started.
int Spawn(TChildHandles& AChild, const TSpawnRequest& ARequest) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    SetUpSpawn(actions, attr, AChild, ARequest.Folder, ARequest.DefaultSignals);
    std::vector<std::string> arguments = ShellArguments(ARequest.Program, ARequest.Commandline);
    std::vector<char*> argv = CStrings(arguments);
    std::vector<char*> envp;
    if (ARequest.Environment) {
        for (const auto& entry : *ARequest.Environment)
            envp.push_back(const_cast<char*>(entry.c_str()));
        envp.push_back(nullptr);
    }
    pid_t pid = 0;
    const int error = ::posix_spawn(&pid, "/bin/sh", &actions, &attr, argv.data(),
                                    ARequest.Environment ? envp.data() : environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    AChild.Pid = error == 0 ? pid : 0;
    return error;
}

} // namespace

void TRedirector::Execute() {
    FLastError.clear();
    if (Running())
        Fail("Process is already active");
    if (Trim(FullCommand()).empty())
        Fail("No commandline to run");

    // The thread that starts a child is the one its output and its end are handed to; where
    // no dispatcher was installed it becomes the main thread now, before the reader thread
    // could ask first and take that part for itself.
    TMainThread::MainThreadId();
    // The previous child's reader has made its last hand-over: collect it.
    ReleaseReader();
    FReaped = false;
    FKilled = false;
    FKillExitCode = 0;
    FExitCode = 0;

    TChildHandles child;
    auto abandon = [&] {
        child.Abandon();
        FPid = 0;
    };
    if (int e = MakePipe(child.In))
        FailErrno("Error on STDIN pipe creation : ", e);
    if (int e = MakePipe(child.Out)) {
        abandon();
        FailErrno("Error on STDOUT pipe creation : ", e);
    }
    if (int e = MakePipe(child.Err)) {
        abandon();
        FailErrno("Error on STDERR pipe creation : ", e);
    }
    SetNonBlocking(child.Out[0]);
    SetNonBlocking(child.Err[0]);

    if (int e = Spawn(child, {FApplicationName, FCommandline, FCurrentDirectory, FDefaultErrorMode,
                              FEnvironment})) {
        abandon();
        FailErrno("Error creating process : ", e);
    }
    FPid = child.Pid;
    // The child has its copies; ours would keep the pipes open after it ends.
    CloseFd(child.In[0]);
    CloseFd(child.Out[1]);
    CloseFd(child.Err[1]);

    child.PidFd = OpenPidFd(child.Pid);
    if (child.PidFd >= 0)
        WaitForQuickEnd(child.PidFd);

    try {
        FReaderThread = std::make_unique<TRedirectorThread>(this, child.Out[0], child.Err[0],
                                                            child.Pid, child.PidFd);
    } catch (...) {
        abandon();
        throw;
    }
    // The reader owns these now.
    child.Out[0] = child.Err[0] = child.PidFd = -1;
    FStdinWrite = child.In[1];
}

void TRedirector::ReadFailure(TRedirectorThread::TShared& AShared, const std::string& AMessage) {
    FLastError = AMessage;
    AShared.ReadFailed = true;
    KillChild(0);
}

void TRedirector::ReadOutput(TRedirectorThread::TShared& AShared, bool AErrorPipe) {
    std::weak_ptr<int> alive = FLifeToken;
    ++FHandOverDepth;
    try {
        std::vector<char> buffer(AShared.BytesAvailable);
        const ssize_t got = ReadPipe(AErrorPipe ? AShared.StderrFd : AShared.StdoutFd,
                                     buffer.data(), buffer.size());
        if (got < 0) {
            if (errno != EAGAIN)
                ReadFailure(AShared, std::string(AErrorPipe ? "Error reading STDERR pipe : "
                                                            : "Error reading STDOUT pipe : ") +
                                         std::to_string(errno));
        } else if (got > 0) {
            TDataEvent handler = AErrorPipe ? OnErrorData : OnData;
            if (handler)
                handler(this, buffer.data(), static_cast<uint32_t>(got));
        }
    } catch (const std::exception& e) {
        // A handler that throws ends the child like a failed read: better than a reader
        // that dies silently and a caller that waits for ever.
        if (!alive.expired())
            ReadFailure(AShared, e.what());
    } catch (...) {
        if (!alive.expired())
            ReadFailure(AShared, "Unknown error in output handler");
    }
    if (!alive.expired())
        --FHandOverDepth;
}

void TRedirector::ProcessEnded(TRedirectorThread::TShared& AShared) {
    if (!FReaderThread || FReaderThread->FShared.get() != &AShared)
        return;
    FReaderThread->Terminate();
    Reap();
    std::weak_ptr<int> alive = FLifeToken;
    ++FHandOverDepth;
    TNotifyEvent handler = OnTerminated;
    if (handler) {
        try {
            handler(this);
        } catch (const std::exception& e) {
            if (!alive.expired())
                FLastError = e.what();
        } catch (...) {
            if (!alive.expired())
                FLastError = "Unknown error in termination handler";
        }
    }
    if (alive.expired())
        return; // destroyed by its own handler
    --FHandOverDepth;
    CloseHandles();
    FPid = 0;
    TMainThread::Wake();
}

} // namespace qm
