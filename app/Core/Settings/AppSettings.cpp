/*
 * Loads and saves the user's settings in the platform's native per-user store, all under one
 * group. Values are written as words ("1"/"0", "iso", preset short names, command-line option
 * values). They are read back through the same parsers the command line uses, so a missing or
 * unknown value leaves the default of TAppSettings or TDiscJob in place. Folder and device names
 * go in as bytes when they are not UTF-8. LoadSettings and SaveSettings use the same keys.
 */
#include "Core/Settings/AppSettings.h"

#include <QByteArray>
#include <QDir>
#include <QSettings>
#include <QStandardPaths>
#include <cstdlib>

#include "Core/Common/Product.h"
#include "Core/Disc/DiscPlan.h"
#include "Core/Input/FileNames.h"
#include "Platform/FileUtils.h"

namespace qm {

namespace {

constexpr const char* Group = "Configuration";

// Each call opens a fresh store keyed by the product's maker and name; load and save share data
// only through these keys.
QSettings OpenStore() {
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, product::Maker, product::Name);
}

// Each stored word as the command line takes it; anything else keeps the default.
void LoadTrackChoices(const QSettings& AStore, TTrackChoices& AChoices) {
    // Each stored word is given to ParseTrackOption as the value of its option; its error text is
    // dropped, so a bad or missing word leaves that choice untouched.
    const std::pair<const char*, const char*> keys[] = {{"SoundFormat", "--audio"},
                                                        {"SoundTracks", "--audio-tracks"},
                                                        {"Subtitles", "--subtitles"}};
    for (const auto& [key, option] : keys) {
        std::string ignored;
        ParseTrackOption(option, AStore.value(key).toString().toStdString(), AChoices, ignored);
    }
    // The target is kept while even loudness is off, for when it is switched on again.
    std::string ignored;
    ParseTrackOption("--loudness", AStore.value("LoudnessTarget").toString().toStdString(),
                     AChoices, ignored);
    // Anything but "0", a missing key included, leaves even loudness on.
    AChoices.EvenLoudness = AStore.value("EvenLoudness").toString() != "0";
}

// A folder's name as it is stored: as text, or as its bytes when they are not UTF-8 (a
// Latin-1 name from an old disk), which a text would turn into replacement characters.
QVariant FileNameToStore(const std::string& AName) {
    if (IsValidUtf8(AName))
        return QString::fromStdString(AName);
    return QByteArray(AName.data(), qsizetype(AName.size()));
}

// Reads back either form FileNameToStore writes: a byte array as its raw bytes, anything else as
// the text's UTF-8.
std::string StoredFileName(const QVariant& AValue) {
    if (AValue.typeId() == QMetaType::QByteArray) {
        const QByteArray bytes = AValue.toByteArray();
        return {bytes.constData(), size_t(bytes.size())};
    }
    return AValue.toString().toStdString();
}

} // namespace

bool HasHomeFolder() {
    const char* home = std::getenv("HOME");
    // An unset or empty HOME, or one that is just the root, counts as none.
    return home && *home && std::string(home) != "/";
}

std::string DefaultOutPath() {
    // Without a home (cron, a service) the desktop would be /Desktop at the root.
    QString desktop = HasHomeFolder()
                          ? QStandardPaths::writableLocation(QStandardPaths::DesktopLocation)
                          : QDir::currentPath();
    if (desktop.isEmpty())
        desktop = QDir::homePath();
    // E.g. a desktop of /home/u/Desktop gives /home/u/Desktop/ followed by the product's name and
    // a slash.
    return IncludeTrailingSlash(desktop.toStdString()) + product::Name + "/";
}

TAppSettings LoadSettings() {
    TAppSettings s;
    QSettings store = OpenStore();
    // A store that cannot be read yields the defaults untouched.
    if (store.status() != QSettings::NoError)
        return s;
    store.beginGroup(Group);
    TDiscJob& job = s.Job;
    TBurnSettings& burn = job.Disc.BurnWith;
    const std::string out = StoredFileName(store.value("OutPath"));
    job.OutPath = out.empty() ? DefaultOutPath() : out;
    s.OpenFolder = store.value("OpenFolder").toString() != "0";
    s.MusicPlay = store.value("MusicPlay").toString() != "0";
    // By its short name, which stays the same when presets are added or reordered.
    const int preset = FindDvdPreset(store.value("Preset").toString().toStdString());
    job.PresetIndex = preset >= 0 ? preset : DefaultPresetIndex;
    // Off unless switched on: the floating preview is an extra, not the first-run view.
    s.ShowPreview = store.value("ShowPreview").toString() == "1";
    if (!ParseChapterMinutes(store.value("ChapterMinutes").toString().toStdString(),
                             job.ChapterMinutes))
        job.ChapterMinutes = DefaultChapterMinutes;
    job.TitleMenu = store.value("TitleMenu").toString() == "1";
    const std::string size = store.value("DiscSize").toString().toStdString();
    int64_t bytes = 0;
    // A size that parses is stored back in DiscSizeName's form of its bytes; anything else becomes
    // dvd5.
    s.DiscSize = ParseDiscSize(size, bytes) ? DiscSizeName(bytes) : "dvd5";
    s.FitToDisc = store.value("FitToDisc").toString() == "1";
    // One key holds the output: iso for an image, writer for a burn, and any other word for the
    // folder.
    s.DiscImage = store.value("DiscOutput").toString() == "iso";
    s.DiscWriter = store.value("DiscOutput").toString() == "writer";
    burn.Device = StoredFileName(store.value("BurnDevice"));
    const int speed = store.value("BurnSpeed").toString().toInt();
    // Speeds outside 1 to 24 become 0.
    burn.Speed = speed > 0 && speed <= 24 ? speed : 0;
    burn.Eject = store.value("BurnEject").toString() == "1";
    burn.Verify = store.value("BurnVerify").toString() != "0";
    s.VolumeLabel = store.value("VolumeLabel").toString().toStdString();
    LoadTrackChoices(store, job.Tracks);
    std::string ignored;
    // ParsePalFilm and ParseEffort write only on a known word, so other words keep the defaults;
    // an empty HighRate is refused before it is parsed.
    ParsePalFilm(store.value("PalFilm").toString().toStdString(), job.PalFilm, ignored);
    ParseHighRateChoice(store.value("HighRate").toString().toStdString(), job.HighRate, ignored);
    ParseEffort(store.value("Effort").toString().toStdString(), job.Effort, ignored);
    store.endGroup();
    return s;
}

void SaveSettings(const TAppSettings& ASettings) {
    QSettings store = OpenStore();
    if (store.status() != QSettings::NoError)
        return;
    store.beginGroup(Group);
    const TDiscJob& job = ASettings.Job;
    const TBurnSettings& burn = job.Disc.BurnWith;
    store.setValue("OutPath", FileNameToStore(job.OutPath));
    store.setValue("OpenFolder", ASettings.OpenFolder ? "1" : "0");
    store.setValue("MusicPlay", ASettings.MusicPlay ? "1" : "0");
    // Only an index inside the preset list is saved, by its short name; otherwise the stored
    // preset is left as it was.
    if (job.PresetIndex >= 0 && job.PresetIndex < static_cast<int>(DvdPresets().size()))
        store.setValue("Preset", DvdPresets()[static_cast<size_t>(job.PresetIndex)].ShortName);
    store.setValue("ShowPreview", ASettings.ShowPreview ? "1" : "0");
    store.setValue("ChapterMinutes",
                   QString::fromStdString(ChapterMinutesText(job.ChapterMinutes)));
    store.setValue("TitleMenu", job.TitleMenu ? "1" : "0");
    store.setValue("DiscSize", QString::fromStdString(ASettings.DiscSize));
    store.setValue("FitToDisc", ASettings.FitToDisc ? "1" : "0");
    // The writer takes precedence over the image; LoadSettings sets at most one of the two from
    // this word.
    store.setValue("DiscOutput", ASettings.DiscWriter  ? "writer"
                                 : ASettings.DiscImage ? "iso"
                                                       : "folder");
    store.setValue("BurnDevice", FileNameToStore(burn.Device));
    store.setValue("BurnSpeed", QString::number(burn.Speed));
    store.setValue("BurnEject", burn.Eject ? "1" : "0");
    store.setValue("BurnVerify", burn.Verify ? "1" : "0");
    store.setValue("VolumeLabel", QString::fromStdString(ASettings.VolumeLabel));
    store.setValue("SoundFormat", QString::fromStdString(job.Tracks.SoundFormat));
    store.setValue("SoundTracks", job.Tracks.AllSoundTracks ? "all" : "first");
    store.setValue("Subtitles", job.Tracks.Subtitles ? "all" : "none");
    store.setValue("EvenLoudness", job.Tracks.EvenLoudness ? "1" : "0");
    // The target is written even when even loudness is off, so LoadTrackChoices restores it.
    store.setValue("LoudnessTarget",
                   QString::fromStdString(LoudnessTargetText(job.Tracks.LoudnessTarget)));
    store.setValue("PalFilm", PalFilmWord(job.PalFilm));
    store.setValue("HighRate", HighRateWord(job.HighRate));
    store.setValue("Effort", EffortWord(job.Effort));
    store.endGroup();
    // Writes the changes to storage now, rather than when the store object goes away.
    store.sync();
}

} // namespace qm
