/*
 * Maps file names between the bytes on disk and Qt texts. FileNameOnDisk first tries the text's
 * UTF-8 bytes as they are; failing that, it walks an absolute path folder by folder and uses
 * EntryShownAs to find the one entry whose converted name equals each part. IsValidUtf8 lets
 * SameFileName compare byte for byte when a name does not survive conversion. AbsoluteFileName
 * normalises only lexically and keeps the bytes.
 */
#include "Core/Input/FileNames.h"

#include <QString>
#include <QStringList>
#include <algorithm>
#include <filesystem>

#include "Platform/FileUtils.h"
#include "Platform/Text.h"

namespace qm {

namespace fs = std::filesystem;

namespace {

// The one entry of AFolder whose name shows as AShown; "" when none does, or more than one.
std::string EntryShownAs(const std::string& AFolder, const QString& AShown) {
    // The error code keeps a folder that cannot be listed from throwing; the loop then finds
    // nothing and "" comes back.
    std::error_code ec;
    std::string found;
    for (const auto& entry : fs::directory_iterator(AFolder.empty() ? "/" : AFolder, ec)) {
        const std::string name = entry.path().filename().string();
        if (QString::fromStdString(name) != AShown)
            continue;
        // Two byte names can show as the same text, such as two invalid names that both get
        // replacement characters, so a second match makes the choice ambiguous.
        if (!found.empty())
            return {};
        found = name;
    }
    return found;
}

} // namespace

// A round trip through QString replaces invalid bytes, so only valid UTF-8 comes back equal.
bool IsValidUtf8(const std::string& AText) {
    return QString::fromStdString(AText).toStdString() == AText;
}

std::string AbsoluteFileName(const std::string& AName) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(AName, ec);
    // When absolute fails, the name as given is still normalised: "a/./b/../c" becomes "a/c".
    return (ec ? fs::path(AName) : absolute).lexically_normal().string();
}

bool SameFileName(const std::string& A, const std::string& B) {
    if (IsValidUtf8(A) && IsValidUtf8(B))
        return QString::fromStdString(A).compare(QString::fromStdString(B), Qt::CaseInsensitive) ==
               0;
    // Bytes above 127 must match exactly; only ASCII letters are folded.
    return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin(), [](char a, char b) {
               return AsciiLower(a) == AsciiLower(b);
           });
}

std::string FileNameOnDisk(const QString& AName) {
    const std::string utf8 = AName.toStdString();
    // Relative names are not walked, because the walk builds its path from the root.
    if (PathExists(utf8) || !AName.startsWith('/'))
        return utf8;
    std::string path;
    for (const QString& part : AName.split('/', Qt::SkipEmptyParts)) {
        std::string name = part.toStdString();
        // A part that exists under its UTF-8 bytes keeps them; only a missing part is searched
        // for.
        if (!PathExists(path + "/" + name))
            name = EntryShownAs(path, part);
        if (name.empty())
            return utf8;
        path += "/" + name;
    }
    // split dropped the trailing slash, so it is put back here.
    return AName.endsWith('/') ? path + "/" : path;
}

} // namespace qm
