// The "Tracks" page of the settings dialog for one row: the title's name in the menu, and
// which of the file's sound tracks and subtitles (its own streams and the subtitle files
// beside it) go onto its title, each shown with its language.
#pragma once

#include <QWidget>
#include <optional>
#include <vector>

#include "Core/Input/InputList.h"
#include "Core/Tracks/SoundTracks.h"
#include "Core/Tracks/SubtitleTracks.h"
#include "Core/Tracks/TrackChoice.h"

class QLineEdit;
class QListWidget;

namespace qm {

class TTracksPage : public QWidget {
    Q_OBJECT
public:
    // AItem's tracks, ticked as its own choice or else as the disc's AChoices put them on it.
    TTracksPage(const rInputStreamInfo& AItem, const TTrackChoices& AChoices,
                QWidget* AParent = nullptr);

    QString TitleName() const;
    // The ticked sound tracks; unset when they are what the disc's choice gives anyway.
    std::optional<std::vector<int32_t>> SoundChoice() const;
    std::optional<std::vector<TSubtitleChoice>> SubtitleChoice() const;

private:
    void FillSound();
    void FillSubtitles();

    rInputStreamInfo FItem;
    TTrackChoices FChoices;
    std::vector<TSubtitleFile> FSidecars;
    std::vector<TSubtitleOffer> FOffers;
    QLineEdit* FTitle = nullptr;
    QListWidget* FSound = nullptr;
    QListWidget* FSubtitles = nullptr;
};

// What the page shows of a language code ("de"): "German (de)"; "language not given" for "".
QString LanguageText(const std::string& ACode);

} // namespace qm
