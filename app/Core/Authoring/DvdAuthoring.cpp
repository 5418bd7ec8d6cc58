/*
 * Turns converted title streams into a DVD-Video folder with dvdauthor. WriteAuthoringFile fills
 * the dvd.xml template with one pgc per stream, grouped into title sets, plus an optional menu,
 * and records the streams' total size. WriteBatchFile writes a dvd.sh that runs dvdauthor on that
 * XML. RunAuthoring runs the script through TToolRun and feeds its output to ParseAuthoringOutput,
 * which keeps the last lines for error messages and turns VOBU status lines into progress from 80
 * to 100 percent. The XML, the script and TotalSize must exist before RunAuthoring, so the calls
 * go in that order.
 */
#include "DvdAuthoring.h"

#include <QDomDocument>
#include <QFile>
#include <QTextStream>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Core/Authoring/ToolRun.h"
#include "Core/Input/FileNames.h"
#include "Core/Menu/MenuAuthoring.h"
#include "Platform/FileUtils.h"
#include "Platform/MainThread.h"
#include "Platform/Numbers.h"
#include "Platform/Redirector.h"
#include <sys/stat.h>
#include <unistd.h>

namespace qm {

namespace {

// A missing or unreadable file counts as 0 bytes, which lowers TotalSize rather than failing.
int64_t SizeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
}

// How many of dvdauthor's last output lines KeepLine holds for an error.
constexpr size_t KeptLines = 12;

// XML holds only UTF-8, and a folder's name need not be. dvdauthor then runs inside AFolder
// (see WriteBatchFile) and gets the names of what lies there relative to it.
std::string AuthoringName(const std::string& APath, const std::string& AFolder) {
    // Only when the folder F is not valid UTF-8 and APath lies under it: F + "a.vob" becomes
    // "a.vob", F itself becomes "./", and a path outside F stays whole.
    if (IsValidUtf8(AFolder) || APath.rfind(AFolder, 0) != 0)
        return APath;
    const std::string rest = APath.substr(AFolder.size());
    return rest.empty() ? "./" : rest;
}

} // namespace

// Two decimals: 87.5 gives "Progress: 87.50%".
std::string ProgressLabel(double APercent) {
    return FormatC("Progress: %.2f%%", APercent);
}

TDvdAuthoring::TDvdAuthoring(std::string AProgramFolder)
    : FProgramFolder(std::move(AProgramFolder)) {}

std::string TDvdAuthoring::TemplatePath() const {
    return FProgramFolder + "Data/Quillmoor/dvd.xml";
}

std::string TDvdAuthoring::AuthoringProgram() const {
    return ToolProgram("dvdauthor");
}

// The bundled copy in Data/Quillmoor/ wins when it is executable; otherwise the bare name is left
// to PATH.
std::string TDvdAuthoring::ToolProgram(const std::string& AName) const {
    const std::string own = FProgramFolder + "Data/Quillmoor/" + AName;
    return ::access(own.c_str(), X_OK) == 0 ? own : AName;
}

bool TDvdAuthoring::WriteAuthoringFile(const std::string& AOutPath,
                                       const std::vector<std::string>& AStreams,
                                       std::string& AError, const std::string& ADest) {
    QFile source(QString::fromStdString(TemplatePath()));
    if (!source.open(QIODevice::ReadOnly)) {
        AError = "Cannot read the authoring template " + TemplatePath();
        return false;
    }
    QDomDocument doc;
    if (!doc.setContent(&source)) {
        AError = "The authoring template " + TemplatePath() + " is not valid XML";
        return false;
    }
    QDomElement root = doc.documentElement();
    const QDomElement titleset = root.firstChildElement("titleset");
    // The root's first titleset must hold titles, because every generated title set is modelled on
    // it.
    if (root.isNull() || titleset.firstChildElement("titles").isNull()) {
        AError = "The authoring template " + TemplatePath() + " has no titleset/titles";
        return false;
    }
    // dest defaults to the output folder and, like every file name in the XML, is made relative to
    // it when the folder is not UTF-8.
    root.setAttribute(
        "dest", QString::fromStdString(AuthoringName(ADest.empty() ? AOutPath : ADest, AOutPath)));
    const std::string palette = AOutPath + "subpictures.rgb";
    bool subpictures = false;
    // The palette file is written only when some title has subpicture languages, and then once for
    // all titles.
    for (size_t i = 0; i < AStreams.size(); ++i)
        subpictures = subpictures || !StreamsOfTitle(Streams, i).SubpictureLanguages.empty();
    if (subpictures && !WriteSubpicturePalette(palette, AError))
        return false;
    // Each title set like the template's, its titles' streams declared once for them all.
    const QDomElement blank = titleset.cloneNode(true).toElement();
    QDomElement set = titleset;
    size_t title = 0;
    // Each size counts consecutive titles: sizes 3 and 2 put titles 0 to 2 in the first set and
    // titles 3 and 4 in a second set inserted after it.
    for (const int size : TitleSetSizes(Streams, AStreams.size())) {
        if (title > 0)
            set = root.insertAfter(blank.cloneNode(true), set).toElement();
        QDomElement titles = set.firstChildElement("titles");
        for (int i = 0; i < size; ++i, ++title)
            AddTitle(doc, titles, title, AStreams[title], AOutPath);
        // After the inner loop, title - 1 is the set's last title, whose streams are declared for
        // the whole set.
        DeclareTitleStreams(doc, titles, StreamsOfTitle(Streams, title - 1),
                            AuthoringName(palette, AOutPath));
    }
    std::vector<std::string> pages;
    for (const auto& page : MenuPages)
        pages.push_back(AuthoringName(page, AOutPath));
    // A menu failure stops the file from being written, with AError set by AddTitleMenu.
    if (Menu && !AddTitleMenu(doc, *Menu, pages, MenuNorm, AError))
        return false;
    // Runs after all titles and the menu exist, and fills the empty post elements.
    LinkTitles(doc);
    const std::string target = AOutPath + "dvd.xml";
    QByteArray bytes = doc.toByteArray(2);
    // The XML declaration is added only when the serialiser left it out.
    if (!bytes.startsWith("<?xml"))
        bytes.prepend("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    FILE* out = std::fopen(target.c_str(), "wb"); // the name's bytes as they are
    const bool written =
        out && std::fwrite(bytes.constData(), 1, size_t(bytes.size()), out) == size_t(bytes.size());
    // A failed open, a short write or a failed close each fail the call; fclose still runs after a
    // short write.
    if (!out || std::fclose(out) != 0 || !written) {
        AError = "Cannot write " + target + ": " + std::strerror(errno);
        return false;
    }
    // TotalSize is the divisor for ParseAuthoringOutput's progress; when every size is 0 it stays
    // 0, and that progress is not reported.
    TotalSize = 0;
    for (const auto& s : AStreams)
        TotalSize += SizeOf(s);
    return true;
}

// One pgc per title, holding a vob that names the stream, with chapters only when the title has a
// non-empty chapter list.
void TDvdAuthoring::AddTitle(QDomDocument& ADoc, QDomElement ATitles, size_t ATitle,
                             const std::string& AStream, const std::string& AOutPath) const {
    QDomElement pgc = ADoc.createElement("pgc");
    ATitles.appendChild(pgc);
    QDomElement vob = ADoc.createElement("vob");
    pgc.appendChild(vob);
    pgc.appendChild(ADoc.createElement("post")); // LinkTitles fills it in
    vob.setAttribute("file", QString::fromStdString(AuthoringName(AStream, AOutPath)));
    if (ATitle < Chapters.size() && !Chapters[ATitle].empty())
        vob.setAttribute("chapters", QString::fromStdString(Chapters[ATitle]));
}

// Matches AuthoringName: for a non-UTF-8 folder the script changes into it, so dvd.xml and the
// relative names in it resolve there.
bool TDvdAuthoring::WriteBatchFile(const std::string& AOutPath, std::string& AError) {
    const std::string path = AOutPath + "dvd.sh";
    // Every path is one literal shell word, whatever the folder is called.
    const std::string line =
        IsValidUtf8(AOutPath)
            ? ShellQuote(AuthoringProgram()) + " -x " + ShellQuote(AOutPath + "dvd.xml") + "\n"
            : "cd " + ShellQuote(AOutPath) + " && " + ShellQuote(AuthoringProgram()) +
                  " -x dvd.xml\n";
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) {
        AError = "Cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    const bool written = std::fwrite(line.data(), 1, line.size(), f) == line.size();
    if (std::fclose(f) != 0 || !written) {
        AError = "Cannot write " + path;
        return false;
    }
    return true;
}

// Takes each line of dvdauthor's output; the empty pieces that "\r\n" pairs leave are dropped
// here.
void TDvdAuthoring::KeepLine(const std::string& ALine) {
    if (ALine.empty())
        return;
    // Any line starting with "ERR:" marks the run as failed, even if dvdauthor exits 0.
    if (ALine.rfind("ERR:", 0) == 0)
        FSawError = true;
    static const std::string processing = "STAT: Processing ";
    // The stream being processed is kept without its trailing "...": "STAT: Processing a.vob..."
    // gives "a.vob".
    if (ALine.rfind(processing, 0) == 0) {
        FLastStream = ALine.substr(processing.size());
        if (FLastStream.size() > 3 && FLastStream.compare(FLastStream.size() - 3, 3, "...") == 0)
            FLastStream.resize(FLastStream.size() - 3);
    }
    if (OnLine)
        OnLine(ALine);
    FLastLines.push_back(ALine);
    // A rolling window: past KeptLines lines, the oldest one goes.
    if (FLastLines.size() > KeptLines)
        FLastLines.erase(FLastLines.begin());
}

void TDvdAuthoring::ParseAuthoringOutput(TRedirector*, const char* ABuffer, uint32_t ASize) {
    // strnlen stops at a NUL inside the buffer, so the text never runs past ASize or a terminator.
    std::string text(ABuffer, strnlen(ABuffer, ASize));
    size_t start = 0;
    // Splits at each '\r' or '\n'; the last piece may have no terminator and is still taken.
    while (start <= text.size()) {
        size_t end = text.find_first_of("\r\n", start);
        const std::string line = text.substr(start, end == std::string::npos ? end : end - start);
        KeepLine(line);
        if (line.find("STAT: VOBU") != std::string::npos) {
            const size_t at = line.find("at");
            const size_t mb = line.find("MB");
            // Positions count from 1 with 0 for "absent", as the status line's layout has it.
            const long p = at == std::string::npos ? 0 : static_cast<long>(at) + 1;
            const long q = mb == std::string::npos ? 0 : static_cast<long>(mb) + 1;
            // Picks the text between "at" and "MB": for "STAT: VOBU 12 at 345MB, 1 PGCs", p and q
            // are at+1 and mb+1, so the substring starts at at+2 and ends just before "MB", giving
            // " 345".
            const long count = q - p - 2;
            std::string number =
                count > 0 ? line.substr(static_cast<size_t>(p + 1), static_cast<size_t>(count))
                          : "";
            const size_t b = number.find_first_not_of(" \t");
            const size_t e = number.find_last_not_of(" \t");
            number = b == std::string::npos ? "" : number.substr(b, e - b + 1);
            // Only a plain run of digits counts; an empty or signed field, or a TotalSize of 0,
            // leaves progress as it was.
            bool digits = !number.empty();
            for (char c : number)
                digits = digits && c >= '0' && c <= '9';
            if (digits && TotalSize > 0) {
                // The megabytes are MiB: 345 of 690 MiB of streams give r 0.5 and 90 percent, with
                // authoring taking 80 to 100 of the scale.
                const int64_t bytes = std::stoll(number) * 1048576LL;
                const double r = static_cast<double>(bytes) / static_cast<double>(TotalSize);
                FLastPercent = r * 20 + 80;
                // OnProgress gets the value cut to an integer, plus a label showing it with two
                // decimals.
                if (OnProgress)
                    OnProgress(static_cast<int>(80 + r * 20), ProgressLabel(r * 20 + 80));
            }
        }
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
}

// Stops the tool only while RunAuthoring holds it; otherwise it does nothing.
void TDvdAuthoring::Cancel() {
    if (FRunning)
        FRunning->Cancel();
}

// Runs the script from WriteBatchFile with /bin/sh; success needs the run to succeed, no "ERR:"
// line and a VIDEO_TS.IFO in the output folder.
bool TDvdAuthoring::RunAuthoring(const std::string& AScriptPath, const std::string& AOutPath,
                                 const std::string& ANorm, std::string& AError) {
    // State is reset for each run, so an earlier run's lines or errors do not carry into this one.
    FLastLines.clear();
    FLastStream.clear();
    FSawError = false;
    TToolRun tool;
    tool.OnData = [this](const char* ABuffer, uint32_t ASize) {
        ParseAuthoringOutput(nullptr, ABuffer, ASize);
    };
    std::string failure;
    FRunning = &tool;
    // dvdauthor will not guess the norm of a disc's menu domain.
    const bool ran =
        tool.Run("/bin/sh " + ShellQuote(AScriptPath), {"VIDEO_FORMAT=" + ANorm}, failure);
    FRunning = nullptr;
    // A cancel is reported before anything else, whatever the exit status.
    if (tool.Cancelled()) {
        AError = "DVD authoring was stopped";
        return false;
    }
    if (!tool.Started()) {
        AError = "The authoring program " + failure;
        return false;
    }

    // The IFO is required on top of the exit status, so a zero exit without it still fails.
    const bool complete = IsRegularFile(AOutPath + "VIDEO_TS/VIDEO_TS.IFO");
    if (ran && !FSawError && complete)
        return true;
    // The shell's answer when it finds no such program.
    if (tool.ExitCode() == 127) {
        AError = AuthoringProgram() +
                 " is not installed, so the DVD folder cannot be made. Install the "
                 "package dvdauthor (sudo apt install dvdauthor) and convert again.";
        return false;
    }
    AError = "DVD authoring failed";
    // A nonzero status is named; otherwise the missing IFO is, and an "ERR:" line alone gives only
    // the lines below.
    if (tool.ExitCode() != 0)
        AError += " (dvdauthor exit status " + std::to_string(tool.ExitCode()) + ")";
    else if (!complete)
        AError += " (no VIDEO_TS/VIDEO_TS.IFO was written)";
    if (!tool.RunError().empty())
        AError += ": " + tool.RunError();
    // The kept last lines, up to twelve, follow the message, each on its own line.
    for (const auto& l : FLastLines)
        AError += "\n" + l;
    return false;
}

} // namespace qm
