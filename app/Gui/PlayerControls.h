// A player with the controls that drive it, as the preview window and the trim page show
// them: the state, position and duration labels, the black display panel the player draws
// into, the position bar, Play/Pause, Stop, the volume bar, Mute and the time and number of the
// picture on screen. The window that holds them lays them out and adds what it does besides
// (closing on Stop, the trim marks and the steps).
#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QCheckBox;
class QLabel;
class QPushButton;
class QSlider;
class QWidget;

namespace qm {

class TCustomPlayer;
class TFFPlayer;
class TPositionBar;
enum TPlayState : uint8_t;

// The texts of the state label.
QString PlayStateText(TPlayState AState);
// What the frame label says of the picture at ATime (microseconds) with the number ANumber.
QString FrameTimeText(int64_t ATime, int64_t ANumber);

class TPlayerControls : public QObject {
    Q_OBJECT
public:
    enum TPlayTag { ptStopped, ptPlaying, ptPaused };
    // A message box over AWindow.
    using TShowMessage = std::function<void(QWidget* AWindow, const QString& AText)>;

    // The controls become children of AHost. AProgramFolder: where Dll/ lies, with a trailing
    // '/'. AAutoTicks: the position bar marks its ticks (the preview window) or not (the trim
    // page).
    TPlayerControls(QWidget* AHost, std::string AProgramFolder, TShowMessage AShowMessage,
                    bool AAutoTicks);
    // Stops the player and waits for it, while the display panel is still there.
    ~TPlayerControls() override;

    void SetFileName(const std::string& AFileName) {
        FFileName = AFileName;
        FLastPicture = -1;
    }
    const std::string& FileName() const { return FFileName; }

    // Loads the player's libraries if they are not yet; false after the loader's message.
    bool LoadLibraries();

    // The handlers.
    void bbPlayClick();
    void bbStopClick();

    // Shows the picture after (AForward) or before the one on screen, paused; after playback
    // has ended, the one after or before the picture that was on screen last.
    void StepFrame(bool AForward);
    // Shows the picture on screen at APosition (microseconds), paused.
    void ShowFrameAt(int64_t APosition);
    // The time of the picture on screen, or of the last one shown (microseconds); -1 before
    // the first.
    int64_t LastPictureTime() const { return FLastPicture; }

    TFFPlayer& Player() { return *FPlayer; }
    TPlayTag PlayTag() const { return FPlayTag; }
    // The file's duration as reported when it opened (microseconds).
    int64_t Duration() const { return FDuration; }

    QLabel* StatusCaption = nullptr; // "Status:"
    QLabel* State = nullptr;
    QLabel* Position = nullptr;
    QLabel* DurationLabel = nullptr;
    QWidget* Panel = nullptr; // "panPreview"
    TPositionBar* Bar = nullptr;
    QPushButton* Play = nullptr;
    QPushButton* Stop = nullptr;
    QLabel* Voice = nullptr;
    QSlider* Volume = nullptr;
    QCheckBox* Mute = nullptr;
    // "Frame at" the time and the number of the picture on screen; it keeps the last one's
    // while a seek is on its way and once playback has ended.
    QLabel* FrameTime = nullptr;

signals:
    // Stop was pressed and playback has ended.
    void Stopped();
    // A file opened and the bar was set up for it.
    void FileOpened();
    // A position was shown (microseconds from the file's start).
    void PositionShown(qint64 APosition);
    // The state label shows AState (a TPlayState).
    void StateShown(int AState);

private:
    void PlayerFileOpen(int64_t ADuration, int32_t& AScreenWidth, int32_t& AScreenHeight);
    void PlayerPosition(int64_t APosition);
    void PlayerState(TPlayState AState);
    void tbPositionMouseDown();
    void tbPositionMouseUp();
    void UpdatePlayCaption();
    void ShowPictureTime();
    // Playback paused, also opened again when it had ended, so that a picture stays on
    // screen; false when the file cannot be played.
    bool PauseForFrames();
    // Opens the file and plays it from its start; false after the error was shown.
    bool OpenFile();
    // The player's last failure in a message box over the window.
    void ShowError();

    std::string FProgramFolder;
    TShowMessage FShowMessage;
    std::string FFileName;
    std::unique_ptr<TFFPlayer> FPlayer;
    TPlayTag FPlayTag = ptStopped;
    int64_t FDuration = 0;
    int64_t FLastPicture = -1;
    bool FFromStart = false; // Stop was pressed: Play starts the file again from its start
    int64_t FOpenAt = -1;    // while Play opens the file: where it plays from, if not its start
    bool FPositionGuard = false;
    bool FAutoTicks = true;
};

} // namespace qm
