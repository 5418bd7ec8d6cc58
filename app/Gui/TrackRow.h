// The window's track settings under the preset: the disc's sound format, all sound tracks
// of a file or its first, its subtitles or none, and even loudness with its target.
#pragma once

#include <QWidget>

#include "Core/Tracks/SoundTracks.h"

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;

namespace qm {

class TTrackRow : public QWidget {
    Q_OBJECT
public:
    explicit TTrackRow(QWidget* AParent = nullptr);

    TTrackChoices Choices() const;
    void SetChoices(const TTrackChoices& AChoices);

signals:
    // The user changed a setting.
    void Changed();

private:
    QComboBox* FFormat = nullptr;
    QCheckBox* FAllTracks = nullptr;
    QCheckBox* FSubtitles = nullptr;
    QCheckBox* FEvenLoudness = nullptr;
    QDoubleSpinBox* FLoudnessTarget = nullptr;
};

} // namespace qm
