/*
 * Turns a disc check into a report and a verdict. Verify reads the disc's facts and, given an
 * image, compares every sector with it. It then walks the disc with a TDiscWalk: titles played,
 * chapters jumped to, buttons pressed. Progress runs on one 0..1 scale, where the read-back takes
 * FReadShare and the walk takes the rest. Stop may come from another thread. It reaches the
 * read-back through FStop, or the running walk through FWalk under FWalkLock.
 */
#include "Core/Burn/DiscVerifier.h"

#include "Platform/FileUtils.h"
#include "Platform/Numbers.h"

namespace qm {

namespace {

// Items are joined with ", ", and an empty list gives an empty string.
std::string Joined(const std::vector<std::string>& AItems) {
    std::string text;
    for (const auto& i : AItems)
        text += (text.empty() ? "" : ", ") + i;
    return text;
}

} // namespace

std::vector<std::string> TVerifyReport::TitleLines() const {
    std::vector<std::string> lines;
    for (const auto& t : Facts.Titles) {
        std::string line =
            FormatC("title %d: %s, %d chapter%s, sound: ", t.Number,
                    PlayTimeText(t.LengthMs).c_str(), t.Chapters, t.Chapters == 1 ? "" : "s");
        line += t.Sound.empty() ? "none" : Joined(t.Sound);
        line += "; subtitles: " + (t.Subtitles.empty() ? std::string("none") : Joined(t.Subtitles));
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> TVerifyReport::ResultLines() const {
    std::vector<std::string> lines = TitleLines();
    // This line appears only when sectors were actually compared and all of them matched.
    if (ReadBack.Sectors > 0 && ReadBack.Same())
        lines.push_back(FormatC("Read back: %lld sectors, identical to the image (SHA-256 %s)",
                                (long long)ReadBack.Sectors, ReadBack.DiscSha256.c_str()));
    if (Stopped) {
        lines.push_back("Verifying was stopped.");
    } else if (!Passed) {
        lines.push_back("Fault: " + Fault.Text());
    } else {
        lines.insert(lines.end(), Notes.begin(), Notes.end());
        lines.push_back(
            "Every title plays to its end and every chapter can be reached. The disc is good.");
    }
    return lines;
}

// FStop is set before the lock is taken. Walk checks FStop under the same lock after it registers
// FWalk, so a Stop that lands between the two is still seen.
void TDiscVerifier::Stop() {
    FStop = true;
    std::lock_guard<std::mutex> guard(FWalkLock);
    if (FWalk)
        FWalk->Stop();
}

void TDiscVerifier::Report(const std::string& AStage, double ADone) {
    if (!OnProgress)
        return;
    TVerifyProgress p;
    p.Stage = AStage;
    p.Percent = 100 * ADone;
    p.EtaSeconds = FEta.SecondsLeft(ADone);
    OnProgress(p);
}

bool TDiscVerifier::ReadBack(const std::string& ADisc, const std::string& AImage,
                             TVerifyReport& AReport) {
    std::string error;
    std::unique_ptr<TSectorReader> disc = OpenSectorReader(ADisc, error);
    if (!disc) {
        AReport.Fault.What = error;
        return false;
    }
    // The image names the titles: the disc's own information may be what is damaged.
    TDiscFacts imageFacts;
    // Its result is ignored. These facts only map a sector to a title and time, and the comparison
    // runs without them.
    ReadDiscFacts(AImage, imageFacts, error);
    auto progress = [this](double AShare) { Report("reading back", AShare * FReadShare); };
    if (!CompareWithImage(*disc, AImage, AReport.ReadBack, error, progress, FStop)) {
        AReport.Stopped = FStop;
        AReport.Fault.What = error;
        return false;
    }
    const TReadBackResult& r = AReport.ReadBack;
    if (r.Same())
        return true;
    const TSectorPlace place = PlaceOfSector(imageFacts, r.FirstDifferent, true);
    AReport.Fault.Title = place.Title;
    AReport.Fault.TimeMs = place.TimeMs;
    AReport.Fault.Sector = "sector " + std::to_string(r.FirstDifferent) + " of the disc";
    AReport.Fault.What =
        FormatC("the sector %s (%lld of the image's %lld sectors differ; SHA-256 of the image %s, "
                "of the disc %s)",
                r.Problem.c_str(), (long long)r.Different, (long long)r.Sectors,
                r.ImageSha256.c_str(), r.DiscSha256.c_str());
    // When no sector was flagged but Same() is false, this shorter text replaces the detailed one.
    if (r.FirstDifferent < 0)
        AReport.Fault.What = "the disc is shorter than the image";
    return false;
}

bool TDiscVerifier::Walk(const std::string& ADisc, TVerifyReport& AReport) {
    TDiscWalk walk(ADisc, AReport.Facts);
    {
        std::lock_guard<std::mutex> guard(FWalkLock);
        FWalk = &walk;
        if (FStop)
            walk.Stop();
    }
    const double walkShare = 1 - FReadShare;
    walk.OnProgress = [this, walkShare](double AShare) {
        // Example: with FReadShare 0.5, playing the titles moves the bar from 50% to 95%. Chapters
        // start at 95% and menus at 97.5%.
        Report("playing the titles", FReadShare + walkShare * 0.9 * AShare);
    };
    bool ok = walk.PlayTitles(AReport.Fault);
    if (ok) {
        Report("chapters", FReadShare + walkShare * 0.9);
        ok = walk.ReachChapters(AReport.Fault);
    }
    if (ok) {
        Report("menus", FReadShare + walkShare * 0.95);
        ok = walk.PressButtons(AReport.Fault, AReport.Notes);
    }
    {
        // FWalk is cleared before the local walk is destroyed, so Stop never reaches a destroyed
        // walk.
        std::lock_guard<std::mutex> guard(FWalkLock);
        FWalk = nullptr;
    }
    AReport.Stopped = walk.Stopped();
    return ok;
}

bool TDiscVerifier::Verify(const std::string& ADisc, const std::string& AAgainstImage,
                           TVerifyReport& AReport) {
    AReport = {};
    FEta = TStageEta();
    std::string factsError;
    // Facts are read first because FReadShare needs the titles' sector count. Their error is
    // reported only after the read-back, so a damaged sector is named even when the disc's own
    // information is unreadable.
    const bool facts = ReadDiscFacts(ADisc, AReport.Facts, factsError);
    FReadShare = 0;
    if (!AAgainstImage.empty()) {
        // The read-back names a damaged sector also where the disc's own information is what
        // is damaged.
        const double imageSectors = double(std::max<int64_t>(1, FileSize(AAgainstImage) / 2048));
        FReadShare = imageSectors / (imageSectors + double(AReport.Facts.TitleSectors()));
        if (!ReadBack(ADisc, AAgainstImage, AReport))
            return false;
    }
    if (!facts) {
        AReport.Fault.What = factsError;
        return false;
    }
    if (AReport.Facts.Titles.empty()) {
        AReport.Fault.What = "the disc has no titles";
        return false;
    }
    if (!Walk(ADisc, AReport))
        return false;
    Report("done", 1);
    AReport.Passed = true;
    return true;
}

} // namespace qm
