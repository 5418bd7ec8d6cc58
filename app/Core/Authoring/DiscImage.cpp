/*
 * Builds an ISO image of a DVD folder by running genisoimage through TToolRun. Write checks the
 * target, creates a temporary file beside it, runs the tool on that name and moves the finished
 * file into place. TakeLine receives each output line: it turns progress lines into OnProgress
 * calls and keeps the rest, up to the last 2000 bytes, for an error message. Run turns a cancel, a
 * failed start or a nonzero exit into a message. FRunning points at the live tool only during Run,
 * which is how Cancel reaches it.
 */
#include "Core/Authoring/DiscImage.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "Core/Authoring/ToolRun.h"
#include "Platform/FileUtils.h"
#include <sys/stat.h>
#include <unistd.h>

namespace qm {

namespace {

// The length VolumeLabelOf cuts a label to.
constexpr size_t MaxLabelLength = 32;
// How many bytes of genisoimage's output, other than progress lines, are kept for an error
// message.
constexpr size_t KeptLineBytes = 2000;

// The part after the last '/', or the whole string when there is none.
std::string FileNameOf(const std::string& APath) {
    const size_t slash = APath.rfind('/');
    return slash == std::string::npos ? APath : APath.substr(slash + 1);
}

} // namespace

std::string VolumeLabelOf(const std::string& AName) {
    std::string name = FileNameOf(AName);
    const size_t dot = name.rfind('.');
    // dot > 0 keeps a name such as ".hidden" whole instead of emptying it.
    if (dot != std::string::npos && dot > 0)
        name.resize(dot);
    std::string label;
    // Any run of other characters becomes one '_', and none is written before the first letter or
    // digit: "--a  b" gives "A_B".
    for (const char c : name) {
        const auto u = static_cast<unsigned char>(c);
        // The u < 128 test keeps to ASCII letters and digits, whatever the locale counts as
        // alphanumeric.
        if (std::isalnum(u) && u < 128)
            label += static_cast<char>(std::toupper(u));
        else if (!label.empty() && label.back() != '_')
            label += '_';
    }
    // A trailing run still leaves one '_' behind; it is removed here, before the length cut.
    while (!label.empty() && label.back() == '_')
        label.pop_back();
    if (label.size() > MaxLabelLength)
        label.resize(MaxLabelLength);
    return label.empty() ? "DVD" : label;
}

double ImageProgressOf(const std::string& ALine) {
    const size_t done = ALine.find("% done");
    if (done == std::string::npos)
        return -1;
    size_t start = done;
    // Walks back from "% done" over digits and points; in " 12.34% done" the start stops just
    // after the space.
    while (start > 0 &&
           (std::isdigit(static_cast<unsigned char>(ALine[start - 1])) || ALine[start - 1] == '.'))
        --start;
    double percent = -1;
    const auto [end, error] = std::from_chars(ALine.data() + start, ALine.data() + done, percent);
    // from_chars ignores the locale, and the whole span must be consumed, so "1.2.3% done" gives
    // -1 rather than 1.2.
    return error == std::errc() && end == ALine.data() + done ? percent : -1;
}

TDiscImageWriter::TDiscImageWriter(std::string AProgramFolder)
    : FProgramFolder(std::move(AProgramFolder)) {}

std::string TDiscImageWriter::ImageProgram() const {
    const std::string own = FProgramFolder + "Data/Quillmoor/genisoimage";
    // The bundled copy is used only when it is executable; otherwise the bare name is left to the
    // shell's PATH lookup.
    return ::access(own.c_str(), X_OK) == 0 ? own : "genisoimage";
}

void TDiscImageWriter::TakeLine(const std::string& ALine) {
    if (ALine.empty())
        return;
    if (OnLine)
        OnLine(ALine);
    const double percent = ImageProgressOf(ALine);
    // Progress lines go to OnProgress, capped at 100, and are not kept, so the error tail holds
    // only genisoimage's other messages.
    if (percent >= 0) {
        if (OnProgress)
            OnProgress(percent > 100 ? 100 : percent);
        return;
    }
    // Each kept line starts with a newline, so the tail added to an error begins on a line of its
    // own; the trim keeps the last KeptLineBytes bytes and may cut into the oldest line.
    FLastLines += "\n" + ALine;
    if (FLastLines.size() > KeptLineBytes)
        FLastLines.erase(0, FLastLines.size() - KeptLineBytes);
}

bool TDiscImageWriter::Run(const std::string& ACommand, std::string& AError) {
    TToolRun tool;
    tool.OnLine = [this](const std::string& ALine) { TakeLine(ALine); };
    // FRunning gives Cancel the tool only for the length of this call.
    FRunning = &tool;
    std::string failed;
    const bool ok = tool.Run(ACommand, {}, failed);
    FRunning = nullptr;
    // A cancel is reported as stopped, whatever the tool's result.
    if (FCancelled) {
        AError = "Writing the disc image was stopped";
        return false;
    }
    if (ok)
        return true;
    // A tool that never started gets its start failure text after the program name.
    if (!tool.Started()) {
        AError = "genisoimage " + failed;
        return false;
    }
    AError = "genisoimage failed";
    // 127 is the shell's exit status for a command it cannot find.
    if (tool.ExitCode() == 127)
        AError += " (it is not installed: scripts/install-deps.sh installs it)";
    else if (tool.ExitCode() != 0)
        AError += " (exit status " + std::to_string(tool.ExitCode()) + ")";
    if (!tool.RunError().empty())
        AError += ": " + tool.RunError();
    AError += FLastLines;
    return false;
}

bool TDiscImageWriter::Write(const std::string& ADiscFolder, const std::string& AImageFile,
                             const std::string& ALabel, bool AReplace, std::string& AError) {
    FCancelled = false;
    FLastLines.clear();
    struct stat st {};
    // lstat also catches a dangling symbolic link at that name, which stat would miss.
    if (!AReplace && ::lstat(AImageFile.c_str(), &st) == 0) {
        AError = "The image " + AImageFile +
                 " exists already. Choose another name, or allow it to be replaced.";
        return false;
    }
    // Beside the image, so that the rename stays on one file system.
    std::string temporary = AImageFile + ".part-XXXXXX";
    // mkstemp replaces the XXXXXX in the buffer, so temporary then holds the real file name.
    const int fd = ::mkstemp(temporary.data());
    // The image is for others too (a burning program running as another user): it takes the
    // mode of any new file, not the private one of a temporary name.
    if (fd < 0 || ::fchmod(fd, NewFileMode()) != 0) {
        AError = "Cannot write the image " + AImageFile + ": " + std::strerror(errno);
        // After a failed fchmod the file exists and is removed; after a failed mkstemp there is
        // nothing to remove.
        if (fd >= 0) {
            ::close(fd);
            std::remove(temporary.c_str());
        }
        return false;
    }
    ::close(fd);
    // An empty ALabel takes the label from the image's own file name.
    const std::string label = VolumeLabelOf(ALabel.empty() ? AImageFile : ALabel);
    const std::string command = ShellQuote(ImageProgram()) +
                                " -dvd-video -udf -input-charset utf-8 -V " + ShellQuote(label) +
                                " -o " + ShellQuote(temporary) + " " + ShellQuote(ADiscFolder);
    // The temporary is removed on every failure, cancel included, so no partial image remains.
    if (!Run(command, AError)) {
        std::remove(temporary.c_str());
        return false;
    }
    // With AReplace a plain rename overwrites the target; otherwise MoveNoReplace refuses an
    // existing one.
    const bool placed = AReplace ? std::rename(temporary.c_str(), AImageFile.c_str()) == 0
                                 : MoveNoReplace(temporary, AImageFile);
    // errno is read at once, before remove or strerror can change it.
    const int error = errno;
    if (!placed) {
        std::remove(temporary.c_str());
        AError = error == EEXIST
                     ? "The image " + AImageFile +
                           " appeared while it was being written; it was left as it is."
                     : "Cannot move the image into " + AImageFile + ": " + std::strerror(error);
        return false;
    }
    // The final 100 comes after the move, so it marks the image as in place, not only as written.
    if (OnProgress)
        OnProgress(100);
    return true;
}

// A no-op outside Write; FCancelled is set before the tool is stopped, so Run sees it when
// tool.Run returns.
void TDiscImageWriter::Cancel() {
    if (!FRunning)
        return;
    FCancelled = true;
    FRunning->Cancel();
}

} // namespace qm
