/*
 * Builds one horizontal row of track settings: a sound format combo box, the All tracks, Subtitles
 * and Even loudness checkboxes, and a loudness target spin box. Choices reads every widget into a
 * TTrackChoices, and SetChoices writes one back without emitting Changed, so Changed reports only
 * edits by the user. The target box is enabled only while Even loudness is ticked, and both the
 * toggle handler and SetChoices keep it that way.
 */
#include "Gui/TrackRow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QLabel>

#include "Gui/LocaleNumbers.h"

namespace qm {

TTrackRow::TTrackRow(QWidget* AParent) : QWidget(AParent) {
    setObjectName("wgTracks");
    auto* layout = new QHBoxLayout(this);
    // No margins, so the row lines up with the widgets around it.
    layout->setContentsMargins(0, 0, 0, 0);
    auto* label = new QLabel("Sound", this);
    FFormat = new QComboBox(this);
    FFormat->setObjectName("cbSoundFormat");
    // The data is the command line's word; "" follows the preset.
    FFormat->addItem("MP2 for PAL, AC-3 for NTSC", QString());
    FFormat->addItem("MP2", QString("mp2"));
    FFormat->addItem("AC-3 (keeps 5.1)", QString("ac3"));
    FFormat->addItem("PCM", QString("pcm"));
    FFormat->setToolTip("The sound format of the disc. Players for NTSC discs need not play MP2; "
                        "PCM leaves the picture less room.");
    label->setBuddy(FFormat);
    FAllTracks = new QCheckBox("All tracks", this);
    FAllTracks->setObjectName("cbAllSoundTracks");
    FAllTracks->setToolTip("Every sound track of a file (at most 8) with its language; off: the "
                           "first only");
    layout->addWidget(label);
    layout->addWidget(FFormat);
    layout->addSpacing(6);
    layout->addWidget(FAllTracks);
    FSubtitles = new QCheckBox("Subtitles", this);
    FSubtitles->setObjectName("cbSubtitles");
    FSubtitles->setToolTip(
        "Every subtitle of a file (at most 32) and the subtitle files beside it "
        "(NAME.srt, NAME.LANG.srt, .ass, .ssa), off until the player turns them on");
    layout->addSpacing(6);
    layout->addWidget(FSubtitles);
    FEvenLoudness = new QCheckBox("Even loudness", this);
    FEvenLoudness->setObjectName("cbEvenLoudness");
    FEvenLoudness->setToolTip(
        "Each title's sound is measured and brought to the same loudness by one "
        "gain (lower where its peaks would clip), so that no title is much "
        "louder or quieter than the others");
    FLoudnessTarget = new TDecimalSpinBox(this); // the locale's decimal sign or a point
    FLoudnessTarget->setObjectName("sbLoudnessTarget");
    FLoudnessTarget->setRange(LoudnessTargetMin, LoudnessTargetMax);
    FLoudnessTarget->setDecimals(1);
    FLoudnessTarget->setSingleStep(0.5);
    FLoudnessTarget->setSuffix(" LUFS");
    FLoudnessTarget->setToolTip("The loudness every title is brought to: -23 LUFS is the broadcast "
                                "norm, -16 is louder, as many web videos are");
    layout->addSpacing(6);
    layout->addWidget(FEvenLoudness);
    layout->addWidget(FLoudnessTarget);
    layout->addStretch();
    // Sets every widget from a default-constructed TTrackChoices, the target's enabled state
    // included; it runs before the connections below, so construction emits no Changed.
    SetChoices({});
    connect(FFormat, &QComboBox::currentIndexChanged, this, &TTrackRow::Changed);
    connect(FAllTracks, &QCheckBox::toggled, this, &TTrackRow::Changed);
    connect(FSubtitles, &QCheckBox::toggled, this, &TTrackRow::Changed);
    // The spin box follows the checkbox before Changed goes out, so a listener reading Choices
    // sees a consistent row.
    connect(FEvenLoudness, &QCheckBox::toggled, this, [this](bool AOn) {
        FLoudnessTarget->setEnabled(AOn);
        emit Changed();
    });
    connect(FLoudnessTarget, &QDoubleSpinBox::valueChanged, this, &TTrackRow::Changed);
}

TTrackChoices TTrackRow::Choices() const {
    TTrackChoices c;
    // The combo's data word: "" for the preset entry, otherwise "mp2", "ac3" or "pcm".
    c.SoundFormat = FFormat->currentData().toString().toStdString();
    c.AllSoundTracks = FAllTracks->isChecked();
    c.Subtitles = FSubtitles->isChecked();
    c.EvenLoudness = FEvenLoudness->isChecked();
    c.LoudnessTarget = FLoudnessTarget->value();
    return c;
}

void TTrackRow::SetChoices(const TTrackChoices& AChoices) {
    // Setting widgets from code must not look like a user edit; the blockers lift at the end of
    // the function.
    const QSignalBlocker quietFormat(FFormat), quietTracks(FAllTracks), quietSubtitles(FSubtitles),
        quietLoudness(FEvenLoudness), quietTarget(FLoudnessTarget);
    // findData gives -1 for a word that is not listed, say "dts"; std::max turns that into index
    // 0, the preset entry.
    FFormat->setCurrentIndex(
        std::max(0, FFormat->findData(QString::fromStdString(AChoices.SoundFormat))));
    FAllTracks->setChecked(AChoices.AllSoundTracks);
    FSubtitles->setChecked(AChoices.Subtitles);
    FEvenLoudness->setChecked(AChoices.EvenLoudness);
    // QDoubleSpinBox clamps a value outside LoudnessTargetMin..LoudnessTargetMax to the nearer
    // bound.
    FLoudnessTarget->setValue(AChoices.LoudnessTarget);
    // The toggled handler is blocked here, so the enabled state has to be set by hand.
    FLoudnessTarget->setEnabled(AChoices.EvenLoudness);
}

} // namespace qm
