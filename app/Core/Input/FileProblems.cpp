/*
 * Turns a failed probe or folder creation into a reason the user can act on. UnreadableReason
 * checks, in order, the name itself, where a link leads, the kind of file and read permission, and
 * only then blames the format, adding the probe's message without its leading name.
 * CreateFolderProblem climbs to the deepest part that exists and tries to create the part under it
 * to get the system's answer. IsInvalidFileReason recognises the format reason by its prefix.
 */
#include "Core/Input/FileProblems.h"

#include <cerrno>
#include <cstring>

#include "Core/Input/InputFileKind.h"
#include "Platform/FileUtils.h"
#include <sys/stat.h>
#include <unistd.h>

namespace qm {

namespace {

// "/a.mp4: Invalid data" for "/a.mp4" gives "Invalid data"; any other message is kept whole.
std::string WithoutName(const std::string& AName, const std::string& AMessage) {
    const std::string prefix = AName + ": ";
    return AMessage.compare(0, prefix.size(), prefix) == 0 ? AMessage.substr(prefix.size())
                                                           : AMessage;
}

// "/a/b/" gives "/a", "/a" gives "/" and "a" gives ".".
std::string Parent(const std::string& APath) {
    const std::string p = ExcludeTrailingSlash(APath);
    const size_t slash = p.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : p.substr(0, slash);
}

constexpr const char* InvalidFileReason =
    "it is not a valid video file or its format is not supported";

} // namespace

bool IsInvalidFileReason(const std::string& AReason) {
    // A prefix test, so the reason still matches after the probe's message is appended in
    // brackets.
    return AReason.rfind(InvalidFileReason, 0) == 0;
}

std::string UnreadableReason(const std::string& AName, const std::string& AProbeError) {
    // lstat succeeds on a link even when its target is missing, so a failure here means the name
    // itself is absent or cannot be examined; the stat below then tells a broken or circular link
    // apart.
    struct stat link {};
    if (::lstat(AName.c_str(), &link) != 0)
        return errno == ENOENT ? "it does not exist"
                               : std::string("it cannot be examined: ") + std::strerror(errno);
    struct stat st {};
    if (::stat(AName.c_str(), &st) != 0) {
        if (errno == ELOOP)
            return "it is a link that leads round in a circle";
        if (errno == ENOENT)
            return "it is a link to a file that does not exist";
        return std::string("it cannot be examined: ") + std::strerror(errno);
    }
    // "NAME is a folder, not a file that can be converted." as "it is a folder, ..."
    if (const std::string kind = NotARegularFile(AName);
        !kind.empty() && kind.size() > AName.size() + 1)
        return "it" + kind.substr(AName.size(), kind.size() - AName.size() - 1);
    // access tests with the process's real user and group IDs.
    if (::access(AName.c_str(), R_OK) != 0)
        return "you have no permission to read it; ask its owner, or copy it somewhere you may "
               "read";
    std::string reason = InvalidFileReason;
    const std::string probe = WithoutName(AName, AProbeError);
    if (!probe.empty())
        reason += " (" + probe + ")";
    return reason;
}

std::string CreateFolderProblem(const std::string& AFolder) {
    // The deepest part that exists, and the system's answer for the one under it.
    std::string missing = ExcludeTrailingSlash(AFolder);
    struct stat st {};
    for (std::string up = Parent(missing); ::stat(up.c_str(), &st) != 0 && up != missing;
         up = Parent(up))
        missing = up;
    // A trial mkdir gets the system's errno for that part; when it succeeds, the folder is removed
    // again and nothing is reported.
    if (::mkdir(missing.c_str(), 0777) == 0) {
        ::rmdir(missing.c_str());
        return {};
    }
    // EEXIST from a part that stat finds but that is no folder means a file stands where a folder
    // is needed.
    if (errno == EEXIST && ::stat(missing.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
        return missing + " is a file, not a folder";
    return std::string(std::strerror(errno)) + " (in " + Parent(missing) + ")";
}

} // namespace qm
