/*
 * Finds subtitle files beside a video by name, picks which subtitle streams and files a title
 * gets, and feeds them to the conversion. SubtitleFilesBeside and the video's own streams give the
 * candidates. PlanSubtitles turns them, or the file's own choice, into a TSubtitlePlan of at most
 * MaxSubtitleStreams tracks plus a note for the log. AddSubtitleInputs must run first: it opens
 * the plan's files as inputs in plan order. AddSubtitleStreams then maps the tracks on the same
 * order, with the video's own streams taken from input 0.
 */
#include "Core/Tracks/SubtitleTracks.h"

#include <algorithm>
#include <exception>
#include <memory>

#include "Converter/FFmpegConverter.h"
#include "Core/Input/InputList.h"
#include "Core/Tracks/LanguageCodes.h"
#include "Engine/Input/MediaFiles.h"
#include "Platform/Numbers.h"
#include "Platform/Text.h"
#include <dirent.h>

namespace qm {

namespace {

// "NAME.LANG.forced" less "NAME.": the words between the video's name and the extension.
void ReadNameWords(const std::string& AWords, TSubtitleFile& AFile) {
    // Splits on dots: "en.forced" gives the words "en" and "forced". "forced" in any case sets
    // Forced. The first other word for which TwoLetterLanguage gives a non-empty result sets
    // Language, and later words are ignored for the language.
    size_t from = 0;
    while (from < AWords.size()) {
        // With no further dot find gives npos, and min clamps it to the end. The last word then
        // runs to the string's end, and from passes the size, which ends the loop.
        const size_t dot = std::min(AWords.find('.', from), AWords.size());
        const std::string word = AWords.substr(from, dot - from);
        if (AsciiLower(word) == "forced")
            AFile.Forced = true;
        else if (AFile.Language.empty())
            AFile.Language = TwoLetterLanguage(word);
        from = dot + 1;
    }
}

TSubtitleTrack FileTrack(const TSubtitleFile& AFile) {
    // Stream 0, because AddSubtitleStreams maps a file's track as "N:0".
    return {AFile.FileName, 0, AFile.Language, AFile.Forced};
}

} // namespace

std::vector<TSubtitleFile> SubtitleFilesBeside(const std::string& AVideoFile) {
    // For "/v/clip.mkv": folder "/v", prefix "clip.mkv", stem "clip.". A bare "clip.mkv" searches
    // ".". A name with no dot, or only a leading one, keeps all of it as the stem.
    const size_t slash = AVideoFile.rfind('/');
    const std::string folder =
        slash == std::string::npos ? std::string(".") : AVideoFile.substr(0, slash);
    const std::string prefix =
        slash == std::string::npos ? AVideoFile : AVideoFile.substr(slash + 1);
    const size_t dot = prefix.rfind('.');
    const std::string stem =
        (dot == std::string::npos || dot == 0 ? prefix : prefix.substr(0, dot)) + ".";
    std::vector<TSubtitleFile> found;
    // closedir runs on every return once opendir succeeded. A folder that cannot be opened gives
    // an empty list.
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir)
        return found;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        // Needs the stem plus at least three more characters, as in "clip.srt" against the stem
        // "clip.".
        if (name.size() < stem.size() + 3 || name.compare(0, stem.size(), stem) != 0)
            continue;
        const size_t extension = name.rfind('.');
        // The extension is compared in lower case, so "clip.SRT" counts. The video itself,
        // "clip.mkv", is dropped here.
        const std::string kind = AsciiLower(name.substr(extension + 1));
        if (extension < stem.size() - 1 || (kind != "srt" && kind != "ass" && kind != "ssa"))
            continue;
        TSubtitleFile file;
        // The folder is put back only if the video's name had one, so each result is as relative
        // or absolute as AVideoFile.
        file.FileName = (slash == std::string::npos ? std::string() : folder + "/") + name;
        // There are words only when something lies between the stem and the extension. "clip.srt"
        // (extension at 4, stem size 5) has none; "clip.en.srt" gives "en".
        if (extension > stem.size())
            ReadNameWords(name.substr(stem.size(), extension - stem.size()), file);
        found.push_back(file);
    }
    // readdir's order is unspecified. Sorting fixes the order in which the "s" numbers of sidecar
    // files count.
    std::sort(found.begin(), found.end(), [](const TSubtitleFile& a, const TSubtitleFile& b) {
        return a.FileName < b.FileName;
    });
    return found;
}

bool CanMakeSubpictures(const std::string& ACodec) {
    // Text drawn by libass, and the bitmaps of DVDs and Blu-ray discs scaled into the frame.
    static const char* const usable[] = {"subrip", "srt",          "ass",
                                         "ssa",    "mov_text",     "webvtt",
                                         "text",   "dvd_subtitle", "hdmv_pgs_subtitle"};
    // Exact, case-sensitive match against the names above.
    return std::find(std::begin(usable), std::end(usable), ACodec) != std::end(usable);
}

namespace {

// The file's own choice: its streams and the files beside it in the order given (a file no
// longer there is still tried, and its title then says why it failed).
std::vector<TSubtitleTrack> ChosenTracks(const rInputStreamInfo& AItem,
                                         const std::vector<TSubtitleFile>& AFiles) {
    // Called only when ChosenSubtitles is set. A chosen stream that is missing or cannot become
    // subpictures adds nothing. A chosen file not among AFiles still becomes a track with no
    // language, so AddSubtitleInputs reports it when opening it fails.
    std::vector<TSubtitleTrack> tracks;
    for (const TSubtitleChoice& c : *AItem.ChosenSubtitles) {
        if (c.File.empty()) {
            for (const auto& t : AItem.SubtitleTracks)
                if (t.Stream == c.Stream && CanMakeSubpictures(t.Codec))
                    tracks.push_back({"", t.Stream, TwoLetterLanguage(t.Language), t.Forced});
            continue;
        }
        const auto file = std::find_if(AFiles.begin(), AFiles.end(), [&c](const TSubtitleFile& f) {
            return f.FileName == c.File;
        });
        tracks.push_back(file != AFiles.end() ? FileTrack(*file)
                                              : TSubtitleTrack{c.File, 0, "", false});
    }
    return tracks;
}

// Every stream of the file that can become subpictures, then the files beside it; the codecs
// of those that cannot into AUnusable.
std::vector<TSubtitleTrack> AllTracks(const rInputStreamInfo& AItem,
                                      const std::vector<TSubtitleFile>& AFiles,
                                      std::vector<std::string>& AUnusable) {
    std::vector<TSubtitleTrack> tracks;
    for (const auto& t : AItem.SubtitleTracks) {
        if (CanMakeSubpictures(t.Codec))
            tracks.push_back({"", t.Stream, TwoLetterLanguage(t.Language), t.Forced});
        else
            AUnusable.push_back(t.Codec.empty() ? "unknown" : t.Codec);
    }
    for (const auto& f : AFiles)
        tracks.push_back(FileTrack(f));
    return tracks;
}

} // namespace

TSubtitlePlan PlanSubtitles(const rInputStreamInfo& AItem, const std::vector<TSubtitleFile>& AFiles,
                            bool AWanted) {
    TSubtitlePlan plan;
    // A choice made for the file goes before the disc's.
    if (!AWanted && !AItem.ChosenSubtitles)
        return plan;
    std::vector<std::string> unusable;
    plan.Tracks =
        AItem.ChosenSubtitles ? ChosenTracks(AItem, AFiles) : AllTracks(AItem, AFiles, unusable);
    const auto forced = std::find_if(plan.Tracks.begin(), plan.Tracks.end(),
                                     [](const TSubtitleTrack& t) { return t.Forced; });
    // The rotation moves only the first forced track to the front and keeps the rest in order: [A,
    // B, F, C] becomes [F, A, B, C]. It runs before the cut to 32, so a forced 40th track is kept.
    if (forced != plan.Tracks.end())
        std::rotate(plan.Tracks.begin(), forced, forced + 1);
    if (!unusable.empty()) {
        std::string codecs;
        for (const auto& c : unusable)
            codecs += (codecs.empty() ? "" : ", ") + c;
        plan.Note = FormatC(
            "%zu subtitle stream(s) of %s cannot become DVD subtitles (%s) and are left off.",
            unusable.size(), AItem.FileName.c_str(), codecs.c_str());
    }
    // With 35 tracks, the note says 3 are left off, and the last 3 are dropped.
    if (plan.Tracks.size() > size_t(MaxSubtitleStreams)) {
        plan.Note += std::string(plan.Note.empty() ? "" : " ") +
                     FormatC("A DVD title holds %d subtitles; %zu of those of %s are left off.",
                             MaxSubtitleStreams, plan.Tracks.size() - size_t(MaxSubtitleStreams),
                             AItem.FileName.c_str());
        plan.Tracks.resize(size_t(MaxSubtitleStreams));
    }
    return plan;
}

bool AddSubtitleInputs(TFFmpeg& ATask, const TSubtitlePlan& APlan, int64_t ATrimStartMs,
                       std::string& AError) {
    for (const auto& t : APlan.Tracks) {
        if (t.File.empty())
            continue;
        // The file's times count from the video's start; the trimmed title starts later.
        if (ATrimStartMs > 0)
            ATask.SetOption("itsoffset",
                            FormatC("-%lld.%03lld", static_cast<long long>(ATrimStartMs / 1000),
                                    static_cast<long long>(ATrimStartMs % 1000)));
        // Stops at the first file that fails. Files opened before it stay as inputs of ATask.
        if (!ATask.OpenInputFile(t.File)) {
            AError = "Cannot read the subtitle file " + t.File + ": " + ATask.LastError();
            return false;
        }
        // A file named forced shows while subtitles are off, as a forced stream does.
        if (t.Forced)
            for (unsigned i = 0; i < ATask.InputFiles.back()->Input.Get()->nb_streams; ++i)
                ATask.InputFiles.back()->Input.Get()->streams[i]->disposition |=
                    AV_DISPOSITION_FORCED;
    }
    return true;
}

void AddSubtitleStreams(TFFmpeg& ATask, const TSubtitlePlan& APlan, int32_t AFirstFileInput) {
    int32_t nextFile = AFirstFileInput;
    for (const auto& t : APlan.Tracks) {
        // File tracks take input numbers from AFirstFileInput in plan order, matching the order in
        // which AddSubtitleInputs opened them. A plan of [stream 3, file a, file b] with
        // AFirstFileInput 2 maps "0:3", "2:0" and "3:0".
        const int32_t input = t.File.empty() ? 0 : nextFile++;
        ATask.SetOption("map", std::to_string(input) + ":" + std::to_string(t.Stream));
    }
    // One codec and new-stream pair per track, set after all the maps.
    for (size_t i = 0; i < APlan.Tracks.size(); ++i) {
        ATask.SetOption("scodec", "dvdsub");
        ATask.SetOption("newsubtitle", "1");
    }
}

} // namespace qm
