/*
 * Presents the batch's input files as a table and tracks each row's progress during a batch. Rows
 * come from FList. FProgress runs parallel to them only after StartBatch, and RowState treats any
 * row beyond it as listed. ShowConverting and ShowDone update one row and repaint its name cell,
 * where TProgressDelegate draws the finished part from ProgressRole; EndBatch returns unfinished
 * rows to listed. Only the title column is editable, and setData, like the other setters, writes
 * into FList and signals just the cells and roles it changed.
 */
#include "Gui/InputListModel.h"

#include <QApplication>
#include <QFileInfo>
#include <QLocale>
#include <QPainter>
#include <QStyle>
#include <QStyledItemDelegate>
#include <algorithm>

#include "Core/Input/Trim.h"
#include "Core/Tracks/SubtitleTracks.h"
#include "Core/Tracks/TrackChoice.h"
#include "Gui/LocaleNumbers.h"
#include "Probe/MediaText.h"

namespace qm {

TInputListModel::TInputListModel(QObject* AParent) : QAbstractTableModel(AParent) {}

int TInputListModel::rowCount(const QModelIndex& AParent) const {
    // A flat table: a valid parent index has no child rows.
    return AParent.isValid() ? 0 : static_cast<int>(FList.Items().size());
}

int TInputListModel::columnCount(const QModelIndex& AParent) const {
    return AParent.isValid() ? 0 : ColumnCount;
}

namespace {

// A start or a length above zero marks a file as trimmed.
bool Trimmed(const rInputStreamInfo& AItem) {
    return AItem.TrimStart > 0 || AItem.TrimLength > 0;
}

// A cell's text: the trimmed length of a trimmed file, its size in the locale's numbers.
QString CellText(const rInputStreamInfo& AItem, int AColumn) {
    switch (AColumn) {
    case TInputListModel::colInputFile:
        return QString::fromStdString(AItem.FileName);
    case TInputListModel::colTotalTime:
        // The trimmed length is in milliseconds and DurationTextUs takes microseconds, so 90 000
        // ms becomes 90 000 000. A negative converted length falls back to the file's full
        // duration text.
        if (Trimmed(AItem) && AItem.ConvertedLengthMs() >= 0)
            return QString::fromStdString(DurationTextUs(AItem.ConvertedLengthMs() * 1000));
        return QString::fromStdString(AItem.DurationText);
    case TInputListModel::colFileSize:
        return LocaleDecimals(QString::fromStdString(AItem.SizeText));
    case TInputListModel::colTitle:
        return QString::fromStdString(AItem.MenuTitle());
    }
    // Any other column gets no text.
    return {};
}

// Fills the part of the name cell that the running file has done.
class TProgressDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* APainter, const QStyleOptionViewItem& AOption,
               const QModelIndex& AIndex) const override {
        const QVariant progress = AIndex.data(TInputListModel::ProgressRole);
        // Rows that are not converting give -1 and get no fill, only the normal paint.
        if (progress.isValid() && progress.toDouble() >= 0) {
            QRect done = AOption.rect.adjusted(1, 1, -1, -1);
            // Inset 1 px on each side, then scaled by the clamped percent: a 201 px cell leaves
            // 199 px, and 50 % fills 99 of them.
            done.setWidth(
                static_cast<int>(done.width() * std::clamp(progress.toDouble(), 0.0, 100.0) / 100));
            QColor fill = AOption.palette.color(QPalette::Highlight);
            // A faint highlight, so the text the base class paints over it stays readable.
            fill.setAlpha(70);
            APainter->fillRect(done, fill);
        }
        // Painted after the fill, so the text and icon lie on top of it.
        QStyledItemDelegate::paint(APainter, AOption, AIndex);
    }
};

} // namespace

QStyledItemDelegate* TInputListModel::CreateProgressDelegate(QObject* AParent) {
    return new TProgressDelegate(AParent);
}

QVariant TInputListModel::data(const QModelIndex& AIndex, int ARole) const {
    // Rows past the list's end give no data.
    if (!AIndex.isValid() || AIndex.row() >= rowCount())
        return {};
    const rInputStreamInfo& item = FList.Items()[static_cast<size_t>(AIndex.row())];
    switch (ARole) {
    case Qt::DisplayRole:
        return CellText(item, AIndex.column());
    case Qt::EditRole:
        // Only the title cell can be edited, and its editor opens with the title as it shows now.
        if (AIndex.column() == colTitle)
            return QString::fromStdString(item.MenuTitle());
        break;
    case Qt::DecorationRole:
        return Decoration(item, AIndex.row(), AIndex.column());
    case Qt::ToolTipRole:
        return ToolTip(item, AIndex.row(), AIndex.column());
    case ProgressRole:
        if (AIndex.column() == colInputFile && RowState(AIndex.row()) == rsConverting)
            return FProgress[size_t(AIndex.row())].Percent;
        // -1 tells the delegate to draw no bar.
        return -1.0;
    case Qt::TextAlignmentRole:
        if (AIndex.column() == colFileSize)
            return int(Qt::AlignRight | Qt::AlignVCenter);
        return int(Qt::AlignLeft | Qt::AlignVCenter);
    }
    return {};
}

QVariant TInputListModel::Decoration(const rInputStreamInfo& AItem, int ARow, int AColumn) const {
    if (AColumn != colInputFile)
        return {};
    // A tick for a file on the disc, a warning for one that is not.
    switch (RowState(ARow)) {
    case rsDone:
        return QApplication::style()->standardIcon(QStyle::SP_DialogApplyButton);
    case rsFailed:
        return QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning);
    default:
        // Listed, waiting and converting rows show the icon for the file's kind.
        return IconFor(QString::fromStdString(AItem.FileName));
    }
}

QVariant TInputListModel::ToolTip(const rInputStreamInfo& AItem, int ARow, int AColumn) const {
    if (AColumn == colInputFile) {
        // Lists the name, picture, tracks (with the subtitle files beside the file) and the
        // loudness once it is measured, then one line for the row's batch state; a listed row adds
        // no state line.
        QString tip = QString::fromStdString(
            AItem.FileName + "\n" + PictureText(AItem) + "\n" +
            TracksText(AItem, SubtitleFilesBeside(AItem.FileName)) +
            (AItem.LoudnessText.empty() ? "" : "\nLoudness: " + AItem.LoudnessText));
        const TRowState state = RowState(ARow);
        if (state == rsConverting)
            tip += "\nConverting: " +
                   QLocale().toString(static_cast<int>(FProgress[size_t(ARow)].Percent)) + " %";
        else if (state == rsWaiting)
            tip += QStringLiteral("\nWaiting to be converted");
        else if (state == rsDone)
            tip += "\nOn the disc as title " + QLocale().toString(FProgress[size_t(ARow)].Title);
        else if (state == rsFailed)
            tip += "\nNot on the disc: " + QString::fromStdString(FProgress[size_t(ARow)].Error);
        return tip;
    }
    if (AColumn == colTitle)
        return QStringLiteral(
            "The name of the title in the disc's menu; double-click to rename it");
    if (AColumn == colTotalTime && Trimmed(AItem)) {
        // What the batch will take of a trimmed file.
        const std::string trim = TrimRangeText(AItem);
        if (!trim.empty())
            return QString::fromStdString(trim);
    }
    return {};
}

QVariant TInputListModel::headerData(int ASection, Qt::Orientation AOrientation, int ARole) const {
    // Vertical headers get nothing from the model.
    if (AOrientation != Qt::Horizontal)
        return {};
    if (ARole == Qt::DisplayRole) {
        switch (ASection) {
        case colInputFile:
            return QStringLiteral("Input File");
        case colTotalTime:
            return QStringLiteral("Total Time");
        case colFileSize:
            return QStringLiteral("File Size");
        case colTitle:
            return QStringLiteral("Title");
        }
    }
    if (ARole == Qt::TextAlignmentRole)
        return int((ASection == colFileSize ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
    return {};
}

Qt::ItemFlags TInputListModel::flags(const QModelIndex& AIndex) const {
    Qt::ItemFlags f = QAbstractTableModel::flags(AIndex);
    // Editable only in the title column, the one column setData accepts.
    if (AIndex.isValid() && AIndex.column() == colTitle)
        f |= Qt::ItemIsEditable;
    return f;
}

bool TInputListModel::setData(const QModelIndex& AIndex, const QVariant& AValue, int ARole) {
    if (ARole != Qt::EditRole || !AIndex.isValid() || AIndex.column() != colTitle ||
        AIndex.row() >= rowCount())
        return false;
    // Reports success once the cell is a valid title cell, even when the name falls back to the
    // default title.
    SetTitleName(AIndex.row(), AValue.toString());
    return true;
}

void TInputListModel::SetLoudnessText(int ARow, const std::string& AText) {
    if (ARow < 0 || ARow >= rowCount())
        return;
    FList.Items()[static_cast<size_t>(ARow)].LoudnessText = AText;
    emit dataChanged(index(ARow, colInputFile), index(ARow, colInputFile), {Qt::ToolTipRole});
}

void TInputListModel::SetTitleName(int ARow, const QString& AName) {
    if (ARow < 0 || ARow >= rowCount())
        return;
    rInputStreamInfo& item = FList.Items()[static_cast<size_t>(ARow)];
    // Line breaks have no place on a button.
    const std::string name = AName.simplified().toStdString();
    // Cleared before the comparison, so MenuTitle() is taken without the old name. A name equal to
    // that title, or an empty one, leaves TitleName empty.
    item.TitleName.clear();
    if (name != item.MenuTitle())
        item.TitleName = name;
    emit dataChanged(index(ARow, colTitle), index(ARow, colTitle));
}

std::string TInputListModel::Add(const std::vector<std::string>& ANames, TCustomAVProbe& AProbe) {
    // The rows are added to a copy first: the view must hear of them before the model has them.
    TInputList grown = FList;
    const std::string message = grown.Add(ANames, AProbe);
    const int before = rowCount(), after = static_cast<int>(grown.Items().size());
    // When no file was added nothing is signalled, and the message is returned either way.
    if (after > before) {
        beginInsertRows({}, before, after - 1);
        FList = std::move(grown);
        endInsertRows();
    }
    return message;
}

int TInputListModel::Remove(const std::vector<int>& ASelected) {
    // Each row is erased with its own notification, and FProgress loses the same row when it
    // reaches that far, so the two stay aligned.
    const std::vector<int> rows = RowsToRemove(ASelected, rowCount());
    auto& items = FList.Items();
    for (int row : rows) {
        beginRemoveRows({}, row, row);
        items.erase(items.begin() + row);
        if (static_cast<size_t>(row) < FProgress.size())
            FProgress.erase(FProgress.begin() + row);
        endRemoveRows();
    }
    // Returns -1 when nothing was removed; otherwise RowAfterRemove picks a row from the last
    // removed row and the new count.
    return rows.empty() ? -1 : RowAfterRemove(rows.back(), rowCount());
}

void TInputListModel::SetTrim(int ARow, int64_t AStartMs, int32_t ALengthMs) {
    if (ARow < 0 || ARow >= rowCount())
        return;
    rInputStreamInfo& item = FList.Items()[static_cast<size_t>(ARow)];
    // Both values are in milliseconds; only the time cell changes, in its text and its tooltip.
    item.TrimStart = AStartMs;
    item.TrimLength = ALengthMs;
    const QModelIndex cell = index(ARow, colTotalTime);
    emit dataChanged(cell, cell, {Qt::DisplayRole, Qt::ToolTipRole});
}

void TInputListModel::SetTrackChoice(
    int ARow, const std::optional<std::vector<int32_t>>& ASound,
    const std::optional<std::vector<TSubtitleChoice>>& ASubtitles) {
    if (ARow < 0 || ARow >= rowCount())
        return;
    rInputStreamInfo& item = FList.Items()[static_cast<size_t>(ARow)];
    // An empty optional is stored as it is. Only the tooltip is refreshed, since the tracks appear
    // nowhere else in the row.
    item.ChosenSound = ASound;
    item.ChosenSubtitles = ASubtitles;
    emit dataChanged(index(ARow, colInputFile), index(ARow, colInputFile), {Qt::ToolTipRole});
}

TInputListModel::TRowState TInputListModel::RowState(int ARow) const {
    return ARow >= 0 && static_cast<size_t>(ARow) < FProgress.size() ? FProgress[size_t(ARow)].State
                                                                     : rsListed;
}

void TInputListModel::RowChanged(int ARow) {
    emit dataChanged(index(ARow, colInputFile), index(ARow, colInputFile),
                     {Qt::DecorationRole, Qt::ToolTipRole, ProgressRole});
}

void TInputListModel::StartBatch() {
    // Every row starts waiting at 0 %; rows added later lie past FProgress and read as listed.
    FProgress.assign(FList.Items().size(), TRowProgress{rsWaiting, 0, 0, {}});
    if (rowCount() > 0)
        emit dataChanged(index(0, colInputFile), index(rowCount() - 1, colInputFile));
}

void TInputListModel::ShowConverting(int ARow, double APercent) {
    if (ARow < 0 || static_cast<size_t>(ARow) >= FProgress.size())
        return;
    TRowProgress& row = FProgress[size_t(ARow)];
    // A whole percent is all the cell can show.
    if (row.State == rsConverting && static_cast<int>(row.Percent) == static_cast<int>(APercent))
        return;
    row.State = rsConverting;
    row.Percent = APercent;
    RowChanged(ARow);
}

void TInputListModel::ShowDone(int ARow, int ATitle, const std::string& AError) {
    if (ARow < 0 || static_cast<size_t>(ARow) >= FProgress.size())
        return;
    // An empty error means the file reached the disc as title ATitle; any text marks the row
    // failed with that reason.
    FProgress[size_t(ARow)] = {AError.empty() ? rsDone : rsFailed, 100, ATitle, AError};
    RowChanged(ARow);
}

void TInputListModel::EndBatch(bool AStopped) {
    for (size_t row = 0; row < FProgress.size(); ++row)
        if (AStopped || FProgress[row].State == rsWaiting || FProgress[row].State == rsConverting) {
            FProgress[row].State = rsListed;
            RowChanged(static_cast<int>(row));
        }
}

void TInputListModel::Clear() {
    if (FList.Items().empty())
        return;
    // Uses a reset rather than row removals, since both vectors are emptied at once.
    beginResetModel();
    FList.Items().clear();
    FProgress.clear();
    endResetModel();
}

QIcon TInputListModel::IconFor(const QString& AFileName) const {
    // By the extension alone, as for any file of that kind.
    const QString suffix = QFileInfo(AFileName).suffix().toLower();
    auto found = FIcons.constFind(suffix);
    if (found != FIcons.constEnd())
        return *found;
    // A made-up name with that extension lets the provider choose an icon by type; a null result
    // falls back to the generic file icon.
    QIcon icon = FIconProvider.icon(QFileInfo(QStringLiteral("file.") + suffix));
    if (icon.isNull())
        icon = FIconProvider.icon(QAbstractFileIconProvider::File);
    FIcons.insert(suffix, icon);
    return icon;
}

} // namespace qm
