/*
 * Builds the per-row Tracks page: a title name field and two check lists, one for the file's sound
 * tracks and one for subtitle offers, meaning its own streams plus the subtitle files found beside
 * it. Each list is ticked from the row's own choice when it has one, or else from the default that
 * the disc-wide TTrackChoices gives. SoundChoice and SubtitleChoice read the ticks back, and
 * return nothing while a row with no choice of its own still matches that default. This way,
 * opening and closing the page leaves such a row following the disc-wide settings.
 */
#include "Gui/TracksPage.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QVBoxLayout>
#include <algorithm>
#include <tuple>
#include <type_traits>

#include "Core/Tracks/LanguageCodes.h"

namespace qm {

namespace {

// An unusable entry gets no flags: it is greyed out, cannot be ticked, and is shown unticked even
// when it was chosen.
QListWidgetItem* CheckItem(QListWidget* AList, const QString& AText, bool AChecked, bool AUsable) {
    auto* item = new QListWidgetItem(AText, AList);
    item->setFlags(AUsable ? Qt::ItemIsEnabled | Qt::ItemIsUserCheckable : Qt::NoItemFlags);
    item->setCheckState(AChecked && AUsable ? Qt::Checked : Qt::Unchecked);
    return item;
}

// For the second track, a language that gives "de", codec "aac", two channels and the default
// flag, this builds "a2: German (de), aac, 2 channels, the file's default". A channel count of 0
// adds nothing, and 1 adds ", mono".
QString SoundTrackText(size_t ANumber, const TTrackFacts& ATrack) {
    QString text = QString("a%1: %2, %3")
                       .arg(ANumber)
                       .arg(LanguageText(TwoLetterLanguage(ATrack.Language)),
                            QString::fromStdString(ATrack.Codec));
    if (ATrack.Channels > 0)
        text += ATrack.Channels == 1 ? QStringLiteral(", mono")
                                     : QString(", %1 channels").arg(ATrack.Channels);
    if (ATrack.Default)
        text += QStringLiteral(", the file's default");
    if (!ATrack.DecodeProblem.empty())
        text += " (cannot be decoded: " + QString::fromStdString(ATrack.DecodeProblem) + ")";
    return text;
}

QString SubtitleText(size_t ANumber, const TSubtitleOffer& AOffer) {
    QString kind = QString::fromStdString(AOffer.Kind);
    if (!AOffer.Choice.File.empty()) {
        const std::string& name = AOffer.Choice.File;
        // Only the part after the last slash is kept; with no slash, rfind gives npos, npos + 1
        // wraps to 0, and the whole name stays.
        kind = "file " + QString::fromStdString(name.substr(name.rfind('/') + 1));
    }
    QString text = QString("s%1: %2, %3").arg(ANumber).arg(LanguageText(AOffer.Language), kind);
    if (AOffer.Forced)
        text += QStringLiteral(", forced");
    if (!AOffer.Usable)
        text += QStringLiteral(" (cannot become DVD subtitles)");
    return text;
}

// The rows ticked, in their order.
std::vector<int> Ticked(const QListWidget* AList) {
    std::vector<int> rows;
    for (int i = 0; i < AList->count(); ++i)
        if (AList->item(i)->checkState() == Qt::Checked)
            rows.push_back(i);
    return rows;
}

// The vectors are taken by value and sorted, so the order in which items appear does not matter.
// Subtitle choices have no operator<, so they sort by File, then Stream.
template <class T> bool SameMembers(std::vector<T> A, std::vector<T> B) {
    auto less = [](const T& x, const T& y) {
        if constexpr (std::is_same_v<T, TSubtitleChoice>)
            return std::tie(x.File, x.Stream) < std::tie(y.File, y.Stream);
        else
            return x < y;
    };
    std::sort(A.begin(), A.end(), less);
    std::sort(B.begin(), B.end(), less);
    return A == B;
}

} // namespace

QString LanguageText(const std::string& ACode) {
    if (ACode.empty())
        return QStringLiteral("language not given");
    // A code that QLocale does not know gives the C locale, so the name stays empty and the code
    // alone is shown.
    const QLocale locale(QString::fromStdString(ACode));
    const QString name =
        locale.language() == QLocale::C ? QString() : QLocale::languageToString(locale.language());
    return name.isEmpty() ? QString::fromStdString(ACode)
                          : name + " (" + QString::fromStdString(ACode) + ")";
}

// Members are initialized in the order they are declared; FSidecars comes before FOffers, so it is
// already filled when SubtitlesOffered reads it.
TTracksPage::TTracksPage(const rInputStreamInfo& AItem, const TTrackChoices& AChoices,
                         QWidget* AParent)
    : QWidget(AParent), FItem(AItem), FChoices(AChoices),
      FSidecars(SubtitleFilesBeside(AItem.FileName)), FOffers(SubtitlesOffered(AItem, FSidecars)) {
    setObjectName("tsTracks");
    FTitle = new QLineEdit(QString::fromStdString(FItem.MenuTitle()), this);
    FTitle->setObjectName("edTitleName");
    FTitle->setAccessibleName("Title name");
    FSound = new QListWidget(this);
    FSound->setObjectName("lwSoundTracks");
    FSound->setAccessibleName("Sound tracks");
    FSubtitles = new QListWidget(this);
    FSubtitles->setObjectName("lwSubtitles");
    FSubtitles->setAccessibleName("Subtitles");
    FillSound();
    FillSubtitles();

    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel("&Title in the menu:", this);
    title->setBuddy(FTitle);
    layout->addWidget(title);
    layout->addWidget(FTitle);
    auto* sound =
        new QLabel("&Sound tracks on the disc (the first is the one a player starts with):", this);
    sound->setWordWrap(true);
    sound->setBuddy(FSound);
    layout->addWidget(sound);
    layout->addWidget(FSound, 1);
    auto* subtitles =
        new QLabel("Su&btitles on the disc (off until the player turns them on):", this);
    subtitles->setWordWrap(true);
    subtitles->setBuddy(FSubtitles);
    layout->addWidget(subtitles);
    layout->addWidget(FSubtitles, 1);
    auto* none =
        new QLabel(QStringLiteral("With no sound track ticked the title gets a silent one."), this);
    none->setWordWrap(true);
    layout->addWidget(none);
}

void TTracksPage::FillSound() {
    // A row's own choice wins; otherwise the default for the disc-wide All tracks setting is used.
    const std::vector<int32_t> chosen =
        FItem.ChosenSound.value_or(DefaultSoundChoice(FItem, FChoices.AllSoundTracks));
    for (size_t i = 0; i < FItem.AudioTracks.size(); ++i) {
        const TTrackFacts& t = FItem.AudioTracks[i];
        // Tracks are matched by stream number, not by their position in the list.
        const bool ticked = std::find(chosen.begin(), chosen.end(), t.Stream) != chosen.end();
        CheckItem(FSound, SoundTrackText(i + 1, t), ticked, t.DecodeProblem.empty());
    }
    // The placeholder is row 0 and cannot be ticked, so SoundChoice never reads it as a track.
    if (FItem.AudioTracks.empty())
        CheckItem(FSound, QStringLiteral("The file has no sound: its title gets a silent track."),
                  false, false);
}

void TTracksPage::FillSubtitles() {
    const std::vector<TSubtitleChoice> chosen =
        FItem.ChosenSubtitles.value_or(DefaultSubtitleChoice(FItem, FSidecars, FChoices.Subtitles));
    for (size_t i = 0; i < FOffers.size(); ++i) {
        const bool ticked =
            std::find(chosen.begin(), chosen.end(), FOffers[i].Choice) != chosen.end();
        CheckItem(FSubtitles, SubtitleText(i + 1, FOffers[i]), ticked, FOffers[i].Usable);
    }
    if (FOffers.empty())
        CheckItem(
            FSubtitles,
            QStringLiteral("The file has no subtitles, and there are no subtitle files beside it."),
            false, false);
}

QString TTracksPage::TitleName() const {
    return FTitle->text();
}

std::optional<std::vector<int32_t>> TTracksPage::SoundChoice() const {
    std::vector<int32_t> ticked;
    // Rows past the end of AudioTracks are skipped, which covers the placeholder row.
    for (int row : Ticked(FSound))
        if (row < static_cast<int>(FItem.AudioTracks.size()))
            ticked.push_back(FItem.AudioTracks[static_cast<size_t>(row)].Stream);
    // In the order the disc would give them: the file's default track first.
    std::vector<int32_t> streams;
    // Ticked streams are put into the order of the full default list. With a default list of 3, 1,
    // 2 and ticks on 1 and 3, the result is 3, 1.
    for (int32_t stream : DefaultSoundChoice(FItem, true))
        if (std::find(ticked.begin(), ticked.end(), stream) != ticked.end())
            streams.push_back(stream);
    // Unset only when the row had no choice of its own and the ticks equal the default. Once the
    // row has a choice of its own, the list comes back even if it matches the default.
    if (!FItem.ChosenSound &&
        SameMembers(streams, DefaultSoundChoice(FItem, FChoices.AllSoundTracks)))
        return std::nullopt;
    return streams;
}

std::optional<std::vector<TSubtitleChoice>> TTracksPage::SubtitleChoice() const {
    std::vector<TSubtitleChoice> chosen;
    for (int row : Ticked(FSubtitles))
        if (row < static_cast<int>(FOffers.size()))
            chosen.push_back(FOffers[static_cast<size_t>(row)].Choice);
    // Same rule as for sound, but the subtitles keep their order in the list and are not
    // reordered.
    if (!FItem.ChosenSubtitles &&
        SameMembers(chosen, DefaultSubtitleChoice(FItem, FSidecars, FChoices.Subtitles)))
        return std::nullopt;
    return chosen;
}

} // namespace qm
