/*
 * Authors the disc once per attempt. It maps titles to their files, builds the title menu when
 * asked, and fills a TDvdAuthoring with chapters, declared streams and progress and line handlers.
 * It writes dvd.xml and dvd.sh into the working folder and runs them, pointing the context's
 * Cancel at the run meanwhile. Run repeats attempts. When dvdauthor names the stream it failed on,
 * that file gets an error, later titles move up, and the stream file and half-built disc are
 * deleted before the next try. It gives up when stopped, with fewer than two streams, or when no
 * stream can be blamed.
 */
#include "Core/Batch/AuthorStep.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "Core/Authoring/DvdAuthoring.h"
#include "Core/Plan/DiscChapters.h"

namespace qm {

namespace {

// An empty end never matches.
bool EndsWith(const std::string& AText, const std::string& AEnd) {
    return !AEnd.empty() && AText.size() >= AEnd.size() &&
           AText.compare(AText.size() - AEnd.size(), AEnd.size(), AEnd) == 0;
}

// dvdauthor's own words for why it stopped: its "ERR:" lines, else the whole message.
std::string AuthoringReason(const std::string& AError) {
    std::string reason;
    size_t start = 0;
    while (start < AError.size()) {
        const size_t end = std::min(AError.find('\n', start), AError.size());
        const std::string line = AError.substr(start, end - start);
        // From "exit status 1\nERR: a\nSTAT: x\nERR: b" it keeps "ERR: a ERR: b".
        if (line.rfind("ERR:", 0) == 0)
            reason += (reason.empty() ? "" : " ") + line;
        start = end + 1;
    }
    return reason.empty() ? AError : reason;
}

} // namespace

TAuthorStep::TAuthorStep(TBatchContext& AContext, TMenuStep& AMenu)
    : FContext(AContext), FMenu(AMenu) {}

void TAuthorStep::ShowProgress(double APercent) {
    // Authoring reports 80..100 %. With an image or burning to follow, that is squeezed into
    // 80..90: 90 % becomes 85, and 100 % becomes 90.
    double percent = APercent > 100 ? 100 : APercent;
    // An image takes the last tenth.
    if (!FContext.Job.Disc.ImageFile.empty() || FContext.Job.Disc.Burn)
        percent = 80 + (percent - 80) / 2;
    FContext.Show(ProgressAt(percent, FContext.FileCount()), true);
}

bool TAuthorStep::Author(const std::vector<std::string>& AStreams, TBatchResult& AResult) {
    const TDvdPreset& preset = FContext.Preset();
    TDvdAuthoring authoring(FContext.ProgramFolder);
    // By title: the file it comes from.
    std::vector<size_t> titleFiles(AStreams.size(), 0);
    // Titles are numbered from 1, and a file with Title 0 has been left off. A title that no file
    // claims keeps file 0.
    for (size_t i = 0; i < AResult.Files.size(); ++i)
        if (AResult.Files[i].Title > 0 && size_t(AResult.Files[i].Title) <= titleFiles.size())
            titleFiles[size_t(AResult.Files[i].Title - 1)] = i;
    TMenuLayout menu;
    if (FContext.Job.TitleMenu) {
        std::string error;
        if (!FMenu.Make(AStreams, titleFiles, menu, authoring.MenuPages, error)) {
            if (!FContext.Stopped)
                AResult.Error = error;
            return false;
        }
        authoring.Menu = &menu;
        // NormType 1 is PAL, and anything else NTSC, both for the menu domain and for the
        // RunAuthoring call below.
        authoring.MenuNorm = preset.NormType == 1 ? "pal" : "ntsc";
    }
    // The position and label are ignored; LastPercent carries the raw percentage for ShowProgress
    // to rescale.
    authoring.OnProgress = [this, &authoring](int, const std::string&) {
        ShowProgress(authoring.LastPercent());
    };
    authoring.OnLine = FContext.Events.OnAuthoringLine;
    std::vector<TSoundPlan> sound;
    std::vector<TSubtitlePlan> subtitles;
    // Pushed in title order, so sound, subtitles and chapters line up with AStreams by index.
    for (const size_t file : titleFiles) {
        const TTitlePlan& title = FContext.Titles[file];
        sound.push_back(title.Sound);
        subtitles.push_back(title.Subtitles);
        authoring.Chapters.push_back(ChapterAttribute(title.ChapterStartsMs));
    }
    authoring.Streams = DiscStreams(
        sound, subtitles, SoundFormatName(ChosenSoundFormat(FContext.Job.Tracks, preset)));
    std::string error;
    const std::string& work = FContext.WorkFolder;
    // The batch file is written only after dvd.xml, and error keeps the first failure.
    bool ok = authoring.WriteAuthoringFile(work, AStreams, error, Disc()) &&
              authoring.WriteBatchFile(work, error);
    if (ok) {
        // Ctrl-C or Stop while dvdauthor runs ends it.
        FContext.Cancel = [&authoring] { authoring.Cancel(); };
        ok = authoring.RunAuthoring(work + "dvd.sh", Disc(), preset.NormType == 1 ? "PAL" : "NTSC",
                                    error);
        FContext.Cancel = nullptr;
        // Kept only on dvdauthor's own failure; a failure before the run leaves it empty, and Run
        // then gives up.
        FFailedStream = ok ? std::string() : authoring.LastStream();
    }
    if (!ok && !FContext.Stopped)
        AResult.Error = error;
    return ok;
}

// One stream that dvdauthor cannot author must not cost the other files their disc.
bool TAuthorStep::Run(std::vector<std::string> AStreams, TBatchResult& AResult) {
    for (;;) {
        // AStreams is this call's copy, so dropping a stream here does not touch the caller's
        // list.
        FFailedStream.clear(); // set again only when dvdauthor itself fails
        if (Author(AStreams, AResult))
            return true;
        if (FContext.Stopped || AStreams.size() < 2)
            return false;
        // Named in dvd.xml as it lies, or relative to the working folder.
        const std::string failed = FFailedStream;
        // EndsWith matches a name given relative to the working folder against the full path.
        const auto bad =
            std::find_if(AStreams.begin(), AStreams.end(),
                         [&](const std::string& AStream) { return EndsWith(AStream, failed); });
        if (failed.empty() || bad == AStreams.end())
            return false;
        // For streams a, b, c failing on b, the title is 2: the file with Title 2 gets Title 0 and
        // the error, and Title 3 becomes 2.
        const int title = static_cast<int>(bad - AStreams.begin()) + 1;
        for (TBatchFile& file : AResult.Files) {
            if (file.Title == title) {
                file.Title = 0;
                file.Error =
                    "dvdauthor could not put it on the disc: " + AuthoringReason(AResult.Error);
            } else if (file.Title > title) {
                --file.Title;
            }
        }
        // Deletes the converted stream itself; the result is not checked.
        std::remove(bad->c_str());
        AStreams.erase(bad);
        // Cleared so that the next attempt's outcome alone decides the error.
        AResult.Error.clear();
        std::error_code ec;
        // Given an error code, so a failed removal does not throw.
        std::filesystem::remove_all(FContext.WorkFolder + "disc",
                                    ec); // the failed attempt's half disc
    }
}

} // namespace qm
