/*
 * Turns the user's track choice text into a file's ChosenSound and ChosenSubtitles and back, and
 * describes a file's tracks for its tooltip. ParseNumbers checks lists such as "a1,a3".
 * SubtitlesOffered fixes the order in which "s" numbers count. ChooseSubtitles, SubtitleChoiceText
 * and DefaultSubtitleChoice all rely on that order, so it must stay stable. Choices store stream
 * numbers and file names, not list positions.
 */
#include "Core/Tracks/TrackChoice.h"

#include <algorithm>

#include "Core/Tracks/LanguageCodes.h"
#include "Core/Tracks/SoundTracks.h"

namespace qm {

namespace {

// "a1,a3" with APrefix 'a' (or "1,3") as numbers from 1, none given twice; an empty list for
// "none". False with the reason.
bool ParseNumbers(const std::string& AText, char APrefix, size_t ACount, const char* AWhat,
                  std::vector<size_t>& ANumbers, std::string& AError) {
    // On failure ANumbers may hold the numbers read so far. Callers use it only on success.
    ANumbers.clear();
    if (AText == "none")
        return true;
    size_t from = 0;
    // "<=" makes an empty text or a trailing comma read an empty word, which is refused.
    while (from <= AText.size()) {
        const size_t comma = std::min(AText.find(',', from), AText.size());
        std::string word = AText.substr(from, comma - from);
        // The prefix is optional and may be either case: "A2", "a2" and "2" all give 2.
        if (!word.empty() && (word[0] == APrefix || word[0] == APrefix - 'a' + 'A'))
            word.erase(0, 1);
        size_t n = 0;
        // At most three digits, so stoul cannot overflow. "1000" is refused as not a list.
        const bool digits = !word.empty() && word.size() < 4 &&
                            word.find_first_not_of("0123456789") == std::string::npos;
        if (digits)
            n = std::stoul(word);
        if (!digits || n < 1) {
            AError = "\"" + AText + "\" is not a list such as " + APrefix + "1," + APrefix +
                     "2, nor none";
            return false;
        }
        // "a3" for a file with 2 tracks gives "a3: the file has 2 sound tracks"; for a file with
        // none, "...has no sound tracks".
        if (n > ACount) {
            AError =
                std::string(1, APrefix) + std::to_string(n) + ": the file has " +
                (ACount == 0 ? std::string("no ") + AWhat + "s"
                             : std::to_string(ACount) + " " + AWhat + (ACount == 1 ? "" : "s"));
            return false;
        }
        if (std::find(ANumbers.begin(), ANumbers.end(), n) != ANumbers.end()) {
            AError = std::string(1, APrefix) + std::to_string(n) + " is named twice in \"" + AText +
                     "\"";
            return false;
        }
        ANumbers.push_back(n);
        from = comma + 1;
    }
    return true;
}

} // namespace

std::vector<TSubtitleOffer> SubtitlesOffered(const rInputStreamInfo& AItem,
                                             const std::vector<TSubtitleFile>& ASidecars) {
    std::vector<TSubtitleOffer> offers;
    for (const auto& t : AItem.SubtitleTracks)
        offers.push_back({{"", t.Stream},
                          TwoLetterLanguage(t.Language),
                          t.Forced,
                          t.Codec,
                          CanMakeSubpictures(t.Codec)});
    for (const auto& f : ASidecars)
        offers.push_back({{f.FileName, -1}, f.Language, f.Forced, "file", true});
    return offers;
}

std::vector<int32_t> DefaultSoundChoice(const rInputStreamInfo& AItem, bool AAllTracks) {
    // The choice is cleared on a copy, so the file's own ChosenSound cannot shape the default and
    // AItem stays as it is.
    rInputStreamInfo plain = AItem;
    plain.ChosenSound.reset();
    std::vector<int32_t> streams;
    for (const auto& t : SoundTracksInDiscOrder(plain, AAllTracks))
        streams.push_back(t.Stream);
    return streams;
}

std::vector<TSubtitleChoice> DefaultSubtitleChoice(const rInputStreamInfo& AItem,
                                                   const std::vector<TSubtitleFile>& ASidecars,
                                                   bool AWanted) {
    std::vector<TSubtitleChoice> chosen;
    if (!AWanted)
        return chosen;
    // The first 32 usable offers in offer order; unusable streams are skipped.
    for (const auto& offer : SubtitlesOffered(AItem, ASidecars))
        if (offer.Usable && chosen.size() < size_t(MaxSubtitleStreams))
            chosen.push_back(offer.Choice);
    return chosen;
}

bool ChooseSoundTracks(rInputStreamInfo& AItem, const std::string& AText, std::string& AError) {
    std::vector<size_t> numbers;
    if (!ParseNumbers(AText, 'a', AItem.AudioTracks.size(), "sound track", numbers, AError))
        return false;
    // Duplicates are refused and no number exceeds the track count, so this only matters for a
    // file with more tracks than MaxSoundTracks.
    if (numbers.size() > size_t(MaxSoundTracks)) {
        AError = "a DVD title holds " + std::to_string(MaxSoundTracks) + " sound tracks, not " +
                 std::to_string(numbers.size());
        return false;
    }
    std::vector<int32_t> streams;
    for (size_t n : numbers)
        streams.push_back(AItem.AudioTracks[n - 1].Stream);
    AItem.ChosenSound = streams;
    return true;
}

bool ChooseSubtitles(rInputStreamInfo& AItem, const std::vector<TSubtitleFile>& ASidecars,
                     const std::string& AText, std::string& AError) {
    const std::vector<TSubtitleOffer> offers = SubtitlesOffered(AItem, ASidecars);
    std::vector<size_t> numbers;
    if (!ParseNumbers(AText, 's', offers.size(), "subtitle", numbers, AError))
        return false;
    if (numbers.size() > size_t(MaxSubtitleStreams)) {
        AError = "a DVD title holds " + std::to_string(MaxSubtitleStreams) + " subtitles, not " +
                 std::to_string(numbers.size());
        return false;
    }
    std::vector<TSubtitleChoice> chosen;
    for (size_t n : numbers) {
        const TSubtitleOffer& offer = offers[n - 1];
        // AItem is not touched until every number has passed, so a refused number leaves the
        // earlier choice in place.
        if (!offer.Usable) {
            AError = "s" + std::to_string(n) + " (" + offer.Kind + ") cannot become DVD subtitles";
            return false;
        }
        chosen.push_back(offer.Choice);
    }
    AItem.ChosenSubtitles = chosen;
    return true;
}

std::string SoundChoiceText(const rInputStreamInfo& AItem) {
    if (!AItem.ChosenSound)
        return {};
    std::string text;
    // A chosen stream no longer among AudioTracks is left out. If none is found the text is
    // "none", the same as for an empty choice.
    for (int32_t stream : *AItem.ChosenSound)
        for (size_t i = 0; i < AItem.AudioTracks.size(); ++i)
            if (AItem.AudioTracks[i].Stream == stream)
                text += (text.empty() ? "a" : ",a") + std::to_string(i + 1);
    return text.empty() ? "none" : text;
}

std::string SubtitleChoiceText(const rInputStreamInfo& AItem,
                               const std::vector<TSubtitleFile>& ASidecars) {
    if (!AItem.ChosenSubtitles)
        return {};
    const std::vector<TSubtitleOffer> offers = SubtitlesOffered(AItem, ASidecars);
    std::string text;
    for (const TSubtitleChoice& c : *AItem.ChosenSubtitles)
        for (size_t i = 0; i < offers.size(); ++i)
            if (offers[i].Choice == c)
                text += (text.empty() ? "s" : ",s") + std::to_string(i + 1);
    return text.empty() ? "none" : text;
}

std::string TracksText(const rInputStreamInfo& AItem, const std::vector<TSubtitleFile>& ASidecars) {
    // Gives "2 sound tracks (eng, ?)" when one track has no language. Zero tracks give "0
    // subtitles" without parentheses.
    auto count = [](const std::vector<TTrackFacts>& ATracks, const char* AOne, const char* AMany) {
        std::string text =
            std::to_string(ATracks.size()) + " " + (ATracks.size() == 1 ? AOne : AMany);
        std::string languages;
        for (const auto& t : ATracks)
            languages += (languages.empty() ? "" : ", ") +
                         (t.Language.empty() ? std::string("?") : t.Language);
        return ATracks.empty() ? text : text + " (" + languages + ")";
    };
    const std::string sound = AItem.AudioTracks.empty()
                                  ? "no sound (it gets a silent track)"
                                  : count(AItem.AudioTracks, "sound track", "sound tracks");
    std::string text = sound + ", " + count(AItem.SubtitleTracks, "subtitle", "subtitles");
    if (!ASidecars.empty()) {
        text +=
            ASidecars.size() == 1 ? "\nsubtitle file beside it: " : "\nsubtitle files beside it: ";
        for (size_t i = 0; i < ASidecars.size(); ++i) {
            const std::string& name = ASidecars[i].FileName;
            // rfind gives npos for a bare name, and npos + 1 wraps to 0, which keeps the whole
            // name.
            text += (i ? ", " : "") + name.substr(name.rfind('/') + 1) +
                    (ASidecars[i].Language.empty() ? "" : " (" + ASidecars[i].Language + ")");
        }
    }
    const std::string chosenSound = SoundChoiceText(AItem),
                      chosenSubtitles = SubtitleChoiceText(AItem, ASidecars);
    // Shown once either choice is set; the unset one reads "as for the disc".
    if (!chosenSound.empty() || !chosenSubtitles.empty())
        text += "\non the disc: sound " +
                (chosenSound.empty() ? std::string("as for the disc") : chosenSound) +
                "; subtitles " +
                (chosenSubtitles.empty() ? std::string("as for the disc") : chosenSubtitles);
    return text;
}

} // namespace qm
