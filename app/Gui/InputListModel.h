// The input list as the list view shows it: one row per file with its icon, "Total Time" (the
// trimmed length of a trimmed file, with its marks in the tooltip), "File Size" and the
// "Title" its menu button shows; while a batch runs, how far each file is (a tick once it is on
// the disc). The records and the add and remove rules are the batch's (Core/InputList.h).
#pragma once

#include <QAbstractTableModel>
#include <QFileIconProvider>
#include <QHash>
#include <QIcon>

#include "Core/Input/InputList.h"

class QStyledItemDelegate;

namespace qm {

class TInputListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum TColumn { colInputFile, colTotalTime, colFileSize, colTitle, ColumnCount };
    // Where a row's file is in the batch.
    enum TRowState { rsListed, rsWaiting, rsConverting, rsDone, rsFailed };
    // The file name cell's data: how far the running file is, 0..100; -1 for the others.
    static constexpr int ProgressRole = Qt::UserRole + 1;

    explicit TInputListModel(QObject* AParent = nullptr);

    int rowCount(const QModelIndex& AParent = {}) const override;
    int columnCount(const QModelIndex& AParent = {}) const override;
    QVariant data(const QModelIndex& AIndex, int ARole) const override;
    QVariant headerData(int ASection, Qt::Orientation AOrientation, int ARole) const override;
    // The title's name is edited in place; the other columns are read-only.
    Qt::ItemFlags flags(const QModelIndex& AIndex) const override;
    bool setData(const QModelIndex& AIndex, const QVariant& AValue, int ARole) override;

    // Appends the readable files that are not listed yet (each probed once); returns the
    // message naming the files that could not be read, "" when there are none.
    std::string Add(const std::vector<std::string>& ANames, TCustomAVProbe& AProbe);
    // Deletes the selected rows (the last row when none is selected); returns the row to
    // select afterwards, -1 when the list is empty.
    int Remove(const std::vector<int>& ASelected);
    void Clear();
    // The part of the row's file to convert; the "Total Time" tooltip shows it.
    void SetTrim(int ARow, int64_t AStartMs, int32_t ALengthMs);
    // What even loudness did with the row's sound (its file name tooltip says it).
    void SetLoudnessText(int ARow, const std::string& AText);
    // The name the title menu shows for the row; blank gives back the file's own name.
    void SetTitleName(int ARow, const QString& AName);
    // The row's own sound tracks and subtitles; unset follows the disc's choice.
    void SetTrackChoice(int ARow, const std::optional<std::vector<int32_t>>& ASound,
                        const std::optional<std::vector<TSubtitleChoice>>& ASubtitles);
    const std::vector<rInputStreamInfo>& Items() const { return FList.Items(); }

    // Every row waiting for the batch.
    void StartBatch();
    // Row ARow converting, APercent of it done.
    void ShowConverting(int ARow, double APercent);
    // Row ARow done: on the disc as title ATitle (from 1), or not with AError.
    void ShowDone(int ARow, int ATitle, const std::string& AError);
    // After the batch: the rows that did not finish are listed as before.
    void EndBatch(bool AStopped);
    TRowState RowState(int ARow) const;

    // Draws a running file's progress behind its name.
    static QStyledItemDelegate* CreateProgressDelegate(QObject* AParent);

private:
    QIcon IconFor(const QString& AFileName) const;
    QVariant ToolTip(const rInputStreamInfo& AItem, int ARow, int AColumn) const;
    QVariant Decoration(const rInputStreamInfo& AItem, int ARow, int AColumn) const;
    void RowChanged(int ARow);

    struct TRowProgress {
        TRowState State = rsListed;
        double Percent = 0;
        int Title = 0;
        std::string Error;
    };
    std::vector<TRowProgress> FProgress; // by row, while and after a batch; empty before

    TInputList FList;
    QFileIconProvider FIconProvider;
    mutable QHash<QString, QIcon> FIcons; // by extension
};

} // namespace qm
