/*
 * Runs a shell command line through a TRedirector with the process's environment, overridden by
 * the given variables. It sends the tool's output either raw to OnData or, split into lines, to
 * OnLine and a list of the last eight lines. The call then blocks in TMainThread::WaitFor until
 * the termination callback sets a flag and wakes the main thread. FRunning points at the local
 * redirector only during that wait, so Cancel can end the tool. FCancelled is never reset, so
 * every later Run fails at once.
 */
#include "Core/Authoring/ToolRun.h"

#include <cstring>

#include "Platform/MainThread.h"
#include "Platform/Redirector.h"

extern char** environ;

namespace qm {

namespace {

constexpr size_t KeptLines = 8;

// For "LANG=C" it gives "LANG=", so only a variable of exactly that name is replaced, not one such
// as "LANGUAGE".
std::string NameOf(const std::string& AVariable) {
    return AVariable.substr(0, AVariable.find('=') + 1);
}

} // namespace

// Setting the flag first also stops a Run that has not yet started its tool.
void TToolRun::Cancel() {
    FCancelled = true;
    if (FRunning && FRunning->Running())
        FRunning->Terminate(1);
}

bool TToolRun::Run(const std::string& ACommandline, const std::vector<std::string>& AVariables,
                   std::string& AError) {
    FLastLines.clear();
    if (FCancelled) {
        AError = "stopped";
        return false;
    }
    // Copies the inherited variables except those AVariables override, then appends AVariables, so
    // each name appears once.
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        bool replaced = false;
        for (const auto& v : AVariables)
            replaced = replaced || std::strncmp(*e, NameOf(v).c_str(), NameOf(v).size()) == 0;
        if (!replaced)
            env.emplace_back(*e);
    }
    env.insert(env.end(), AVariables.begin(), AVariables.end());

    TRedirector redirector;
    bool ended = false;
    std::string pending;
    // Serves both standard output and standard error, so their pieces meet in one pending buffer.
    // A line ends at either '\r' or '\n'. With OnData set, no lines are kept, and a failure
    // message carries none.
    auto lines = [this, &pending](TRedirector*, const char* ABuffer, uint32_t ASize) {
        if (OnData)
            return OnData(ABuffer, ASize);
        pending.append(ABuffer, ASize);
        size_t end;
        while ((end = pending.find_first_of("\r\n")) != std::string::npos) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            // A "\r\n" ending leaves an empty piece, which is skipped here.
            if (line.empty())
                continue;
            if (OnLine)
                OnLine(line);
            FLastLines.push_back(line);
            if (FLastLines.size() > KeptLines)
                FLastLines.erase(FLastLines.begin());
        }
    };
    // Reset before starting, so after a start that throws, Started() is false and the rest
    // describes this run.
    FStarted = false;
    FExitCode = 0;
    FRunError.clear();
    redirector.SetInitialPriority(2);
    redirector.SetDefaultErrorMode(true);
    redirector.SetKillOnDestroy(true);
    redirector.SetEnvironment(env);
    redirector.OnData = lines;
    redirector.OnErrorData = lines;
    // Wakes the main thread so that WaitFor checks the flag again.
    redirector.OnTerminated = [&ended](TRedirector*) {
        ended = true;
        TMainThread::Wake();
    };
    redirector.SetCommandline(ACommandline);
    try {
        redirector.Execute();
    } catch (const std::exception& e) {
        AError = std::string("cannot be started: ") + e.what();
        return false;
    }
    FStarted = true;
    FRunning = &redirector;
    TMainThread::WaitFor([&] { return ended; });
    FRunning = nullptr;
    // Output left without a line end is kept as a last line too.
    if (!pending.empty())
        FLastLines.push_back(pending);
    FExitCode = redirector.ExitCode();
    FRunError = redirector.LastError();
    // Checked before the exit status, so a tool ended by Cancel reports "stopped" rather than its
    // status.
    if (FCancelled) {
        AError = "stopped";
        return false;
    }
    if (FExitCode == 0 && FRunError.empty())
        return true;
    // For example "exit status 2: <run error>", then the kept lines, one per line.
    AError = "exit status " + std::to_string(FExitCode);
    if (!FRunError.empty())
        AError += ": " + FRunError;
    for (const auto& l : FLastLines)
        AError += "\n" + l;
    return false;
}

} // namespace qm
