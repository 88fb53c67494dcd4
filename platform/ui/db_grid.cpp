#include "platform/ui/db_grid.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QFontMetrics>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <algorithm>
#include <exception>

#include "platform/ui/application_exceptions.h"

namespace qvn::platform {

namespace {

bool IsEditState(TDataSetState State) { return State == dsEdit || State == dsInsert; }

// Flag kept set for a scope.
class TFlagGuard {
 public:
  explicit TFlagGuard(bool& Flag) : FFlag(Flag), FOld(Flag) { FFlag = true; }
  ~TFlagGuard() { FFlag = FOld; }
  TFlagGuard(const TFlagGuard&) = delete;
  TFlagGuard& operator=(const TFlagGuard&) = delete;

 private:
  bool& FFlag;
  bool FOld;
};

}  // namespace

// ---- data link ----

class TGridDataLink : public TDataLink {
 public:
  explicit TGridDataLink(TDBGrid& Grid) : FGrid(Grid) {}

 protected:
  void ActiveChanged() override { FGrid.LinkActiveChanged(); }
  void DataSetChanged() override { FGrid.LinkDataSetChanged(); }
  void DataSetScrolled(int32_t) override { FGrid.LinkScrolled(); }
  void EditingChanged() override { FGrid.LinkEditingChanged(); }
  void LayoutChanged() override { FGrid.LayoutChanged(); }
  void RecordChanged(TField*) override { FGrid.LinkRecordChanged(); }
  void UpdateData() override { FGrid.LinkUpdateData(); }

 private:
  TDBGrid& FGrid;
};

// Makes one of the link's rows the dataset's active buffer for a scope, so
// the fields read that row (drawing reads no record: the rows are buffers).
class TRowScope {
 public:
  TRowScope(TDataLink& Link, int32_t Row) : FLink(Link), FOld(Link.ActiveRecord()) {
    FLink.SetActiveRecord(Row);
  }
  ~TRowScope() { FLink.SetActiveRecord(FOld); }
  TRowScope(const TRowScope&) = delete;
  TRowScope& operator=(const TRowScope&) = delete;

 private:
  TDataLink& FLink;
  int32_t FOld;
};

// ---- cell editors ----

// Cell editors that tell the grid when the user types, and that the grid can
// find again to commit or drop.
class TGridDelegate : public QStyledItemDelegate {
 public:
  explicit TGridDelegate(TDBGrid& Grid) : QStyledItemDelegate(&Grid), FGrid(Grid) {}

  QWidget* createEditor(QWidget* Parent, const QStyleOptionViewItem& Option,
                        const QModelIndex& Index) const override {
    QWidget* editor = QStyledItemDelegate::createEditor(Parent, Option, Index);
    if (auto* line = qobject_cast<QLineEdit*>(editor)) {
      QObject::connect(line, &QLineEdit::textEdited, &FGrid, [this] { FGrid.EditorTextEdited(); });
    }
    FEditor = editor;
    return editor;
  }
  // The open editor, or nullptr.
  QWidget* Editor() const { return FEditor; }

 private:
  TDBGrid& FGrid;
  mutable QPointer<QWidget> FEditor;
};

// ---- model ----

// The rows are the data link's rows, the columns the grid's columns (or the
// dataset's visible fields). The model caches nothing but the row count Qt
// was last told about.
class TDBGridModel : public QAbstractTableModel {
 public:
  struct TGridColumn {
    std::string FieldName;
    QString Title;
    int32_t Width;
  };

  TDBGridModel(TDBGrid& Grid, TGridDataLink& Link) : QAbstractTableModel(&Grid), FGrid(Grid), FLink(Link) {}

  int rowCount(const QModelIndex& Parent = QModelIndex()) const override {
    return Parent.isValid() ? 0 : FRowCount;
  }
  int columnCount(const QModelIndex& Parent = QModelIndex()) const override {
    return Parent.isValid() ? 0 : static_cast<int>(FColumns.size());
  }
  QVariant data(const QModelIndex& Index, int Role) const override;
  QVariant headerData(int Section, Qt::Orientation Orientation, int Role) const override;
  Qt::ItemFlags flags(const QModelIndex& Index) const override;
  bool setData(const QModelIndex& Index, const QVariant& Value, int Role) override;

  const std::vector<TGridColumn>& Columns() const { return FColumns; }
  int32_t CurrentRow() const;
  QString CellText(int32_t Row, int32_t Column) const;
  QString IndicatorText(int32_t Row) const;

  // Columns and rows anew (the columns or the fields changed).
  void Reload();
  // The row count follows the link's; every row is drawn again.
  void SyncRows();
  // The active record's values changed in place.
  void RefreshCurrentRow();
  void UpdateIndicators();
  // The bookmark of a row's record; empty for a record being inserted.
  TBookmark RowBookmark(int32_t Row) const;
  // The row holding the record of Bookmark, -1 when none does.
  int32_t FindRow(const TBookmark& Bookmark) const;

 private:
  TDataSet* ActiveDataSet() const {
    TDataSet* ds = FLink.DataSet();
    return FLink.Active() ? ds : nullptr;
  }
  void BuildColumns();
  TField* ColumnField(int32_t Column) const;
  bool ValidRow(int32_t Row) const { return Row >= 0 && Row < FRowCount && Row < FLink.RecordCount(); }

  TDBGrid& FGrid;
  TGridDataLink& FLink;
  std::vector<TGridColumn> FColumns;
  int32_t FRowCount = 0;
};

void TDBGridModel::BuildColumns() {
  FColumns.clear();
  const TDBGridColumns& columns = FGrid.Columns();
  if (columns.Count() > 0) {
    for (int32_t i = 0; i < columns.Count(); ++i) {
      const TColumn& column = columns[i];
      if (!column.Visible()) continue;
      FColumns.push_back({column.FieldName(), QString::fromStdString(column.Title()), column.Width()});
    }
    return;
  }
  TDataSet* ds = ActiveDataSet();
  if (ds == nullptr) return;
  const int32_t charWidth = QFontMetrics(FGrid.font()).averageCharWidth();
  for (int32_t i = 0; i < ds->FieldCount(); ++i) {
    TField* field = ds->Fields()[i];
    if (!field->Visible()) continue;
    FColumns.push_back({field->FieldName(), QString::fromStdString(field->DisplayLabel()),
                        std::max(field->DisplayWidth(), 4) * charWidth + 4});
  }
}

TField* TDBGridModel::ColumnField(int32_t Column) const {
  TDataSet* ds = ActiveDataSet();
  if (ds == nullptr || Column < 0 || Column >= static_cast<int32_t>(FColumns.size())) return nullptr;
  return ds->FindField(FColumns[Column].FieldName);
}

int32_t TDBGridModel::CurrentRow() const {
  const int32_t row = FLink.ActiveRecord();
  return ActiveDataSet() != nullptr && ValidRow(row) ? row : -1;
}

void TDBGridModel::Reload() {
  beginResetModel();
  BuildColumns();
  FRowCount = ActiveDataSet() != nullptr ? FLink.RecordCount() : 0;
  endResetModel();
}

void TDBGridModel::SyncRows() {
  const int32_t wanted = ActiveDataSet() != nullptr ? FLink.RecordCount() : 0;
  if (wanted > FRowCount) {
    beginInsertRows(QModelIndex(), FRowCount, wanted - 1);
    FRowCount = wanted;
    endInsertRows();
  } else if (wanted < FRowCount) {
    beginRemoveRows(QModelIndex(), wanted, FRowCount - 1);
    FRowCount = wanted;
    endRemoveRows();
  }
  if (FRowCount == 0 || FColumns.empty()) return;
  emit dataChanged(index(0, 0), index(FRowCount - 1, columnCount() - 1));
  emit headerDataChanged(Qt::Vertical, 0, FRowCount - 1);
}

void TDBGridModel::UpdateIndicators() {
  if (FRowCount > 0) emit headerDataChanged(Qt::Vertical, 0, FRowCount - 1);
}

void TDBGridModel::RefreshCurrentRow() {
  const int32_t row = CurrentRow();
  if (row < 0 || FColumns.empty()) return;
  // A change of one cell would write the field back into an open editor,
  // over what the user is typing: repaint only.
  if (FGrid.state() == QAbstractItemView::EditingState) {
    FGrid.viewport()->update();
    return;
  }
  emit dataChanged(index(row, 0), index(row, columnCount() - 1));
}

TBookmark TDBGridModel::RowBookmark(int32_t Row) const {
  TDataSet* ds = ActiveDataSet();
  if (ds == nullptr || !ValidRow(Row)) return {};
  TRowScope scope(FLink, Row);
  return ds->Bookmark();
}

int32_t TDBGridModel::FindRow(const TBookmark& Bookmark) const {
  if (Bookmark.empty()) return -1;
  for (int32_t row = 0; row < FRowCount; ++row) {
    if (RowBookmark(row) == Bookmark) return row;
  }
  return -1;
}

QString TDBGridModel::CellText(int32_t Row, int32_t Column) const {
  TField* field = ColumnField(Column);
  if (field == nullptr || !ValidRow(Row)) return {};
  TRowScope scope(FLink, Row);
  try {
    return QString::fromStdString(field->DisplayText());
  } catch (const std::exception&) {
    // A value that cannot be shown leaves its cell empty; painting goes on.
    return {};
  }
}

QString TDBGridModel::IndicatorText(int32_t Row) const {
  TDataSet* ds = ActiveDataSet();
  if (ds == nullptr || Row < 0 || Row != CurrentRow()) return {};
  switch (ds->State()) {
    case dsEdit:
      return "I";
    case dsInsert:
      return "*";
    default:
      return QString::fromUtf8("\u25B6");
  }
}

QVariant TDBGridModel::data(const QModelIndex& Index, int Role) const {
  if (!Index.isValid()) return {};
  if (Role == Qt::DisplayRole || Role == Qt::EditRole) {
    if (Role == Qt::EditRole && Index.row() == CurrentRow()) {
      if (TField* field = ColumnField(Index.column())) return QString::fromStdString(field->Text());
    }
    return CellText(Index.row(), Index.column());
  }
  if (Role == Qt::TextAlignmentRole) {
    TField* field = ColumnField(Index.column());
    if (field == nullptr) return {};
    switch (field->Alignment()) {
      case taRightJustify:
        return int(Qt::AlignRight | Qt::AlignVCenter);
      case taCenter:
        return int(Qt::AlignCenter);
      case taLeftJustify:
        break;
    }
    return int(Qt::AlignLeft | Qt::AlignVCenter);
  }
  return {};
}

QVariant TDBGridModel::headerData(int Section, Qt::Orientation Orientation, int Role) const {
  if (Orientation == Qt::Horizontal) {
    // Titles start at the column's left edge, as the platform draws them:
    // a title wider than its column keeps its beginning.
    if (Role == Qt::TextAlignmentRole) return int(Qt::AlignLeft | Qt::AlignVCenter);
    if (Role != Qt::DisplayRole) return {};
    return Section >= 0 && Section < columnCount() ? FColumns[Section].Title : QVariant();
  }
  if (Role != Qt::DisplayRole) return {};
  return IndicatorText(Section);
}

Qt::ItemFlags TDBGridModel::flags(const QModelIndex& Index) const {
  Qt::ItemFlags result = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
  TField* field = ColumnField(Index.column());
  TDataSet* ds = ActiveDataSet();
  if (!FGrid.ReadOnly() && ds != nullptr && ds->CanModify() && field != nullptr && !field->ReadOnly() &&
      !FLink.ReadOnly())
    result |= Qt::ItemIsEditable;
  return result;
}

bool TDBGridModel::setData(const QModelIndex& Index, const QVariant& Value, int Role) {
  if (Role != Qt::EditRole || !Index.isValid()) return false;
  bool stored = false;
  RunGuarded([&] {
    TField* field = ColumnField(Index.column());
    if (field == nullptr) return;
    if (Index.row() != CurrentRow()) FGrid.MoveDataSetToRow(Index.row());
    if (Index.row() != CurrentRow()) return;
    const std::string text = Value.toString().toStdString();
    // Leaving a cell unchanged starts no edit.
    if (!IsEditState(ActiveDataSet()->State()) && text == field->Text()) return;
    if (!FLink.Edit()) return;
    field->SetText(text);
    stored = true;
  });
  if (stored) RefreshCurrentRow();
  return stored;
}

// ---- columns ----

void TColumn::Changed() {
  if (FGrid) FGrid->LayoutChanged();
}
void TColumn::SetFieldName(const std::string& Value) {
  FFieldName = Value;
  Changed();
}
void TColumn::SetTitle(const std::string& Value) {
  FTitle = Value;
  Changed();
}
void TColumn::SetWidth(int32_t Value) {
  FWidth = Value;
  Changed();
}
void TColumn::SetVisible(bool Value) {
  FVisible = Value;
  Changed();
}

TColumn& TDBGridColumns::Add() {
  FItems.push_back(std::unique_ptr<TColumn>(new TColumn(FGrid)));
  FGrid->LayoutChanged();
  return *FItems.back();
}

TColumn& TDBGridColumns::Add(const std::string& FieldName, const std::string& Title, int32_t Width) {
  auto column = std::unique_ptr<TColumn>(new TColumn(FGrid));
  column->FFieldName = FieldName;
  column->FTitle = Title;
  column->FWidth = Width;
  FItems.push_back(std::move(column));
  FGrid->LayoutChanged();
  return *FItems.back();
}

void TDBGridColumns::Clear() {
  FItems.clear();
  FGrid->LayoutChanged();
}

// ---- grid ----

TDBGrid::TDBGrid(QWidget* Parent) : QTableView(Parent), FDataLink(std::make_unique<TGridDataLink>(*this)) {
  FModel = new TDBGridModel(*this, *FDataLink);
  setModel(FModel);
  FDelegate = new TGridDelegate(*this);
  setItemDelegate(FDelegate);
  setSelectionBehavior(QAbstractItemView::SelectItems);
  setSelectionMode(QAbstractItemView::SingleSelection);
  // The rows are the dataset's window, sized to fit: the view never scrolls
  // them itself, the dataset moves instead.
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
  verticalHeader()->setMinimumWidth(12);
  horizontalHeader()->setHighlightSections(false);
  // Titles and cells as the platform draws them: titles from the left edge,
  // and text wider than its column cut off at the edge, without an ellipsis.
  horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  horizontalHeader()->setTextElideMode(Qt::ElideNone);
  setTextElideMode(Qt::ElideNone);
  connect(FModel, &QAbstractItemModel::modelReset, this, &TDBGrid::ApplyColumnWidths);
  UpdateBufferCount();
}

TDBGrid::~TDBGrid() {
  // Detach first: the dataset must not call back into a half-destroyed grid.
  FDataLink->SetDataSource(nullptr);
}

TDataSource* TDBGrid::DataSource() const { return FDataLink->DataSource(); }

void TDBGrid::SetDataSource(TDataSource* Value) {
  FDataLink->SetDataSource(Value);
  LayoutChanged();
}

void TDBGrid::SetReadOnly(bool Value) {
  FReadOnly = Value;
  FModel->RefreshCurrentRow();
}

int32_t TDBGrid::CurrentRow() const { return FModel->CurrentRow(); }
int32_t TDBGrid::RowCount() const { return FModel->rowCount(); }
QString TDBGrid::CellText(int32_t Row, int32_t Column) const { return FModel->CellText(Row, Column); }
QString TDBGrid::IndicatorText(int32_t Row) const { return FModel->IndicatorText(Row); }

int32_t TDBGrid::VisibleRowCount() const {
  int32_t height = this->height() - 2 * frameWidth();
  if (!horizontalHeader()->isHidden()) height -= horizontalHeader()->sizeHint().height();
  if (horizontalScrollBar()->isVisible()) height -= horizontalScrollBar()->height();
  return std::max(1, height / std::max(verticalHeader()->defaultSectionSize(), 1));
}

void TDBGrid::UpdateBufferCount() { FDataLink->SetBufferCount(VisibleRowCount()); }

void TDBGrid::LayoutChanged() {
  TFlagGuard syncing(FSyncingView);
  RunGuarded([this] {
    FModel->Reload();
    UpdateBufferCount();
  });
  SyncView();
}

void TDBGrid::ApplyColumnWidths() {
  const auto& columns = FModel->Columns();
  for (int32_t i = 0; i < static_cast<int32_t>(columns.size()); ++i) setColumnWidth(i, columns[i].Width);
}

void TDBGrid::SyncView() {
  // Rows come and go under the view here; its own current-cell moves are not the user's.
  TFlagGuard syncing(FSyncingView);
  FModel->SyncRows();
  ShowCurrentRow();
}

void TDBGrid::LinkActiveChanged() { LayoutChanged(); }
void TDBGrid::LinkDataSetChanged() { SyncView(); }
void TDBGrid::LinkScrolled() { SyncView(); }

// The state changes in the middle of the dataset's own work (a post has
// stored the record but not re-read its window yet): nothing here may move
// the dataset. The data-change event that follows places the rows.
void TDBGrid::LinkEditingChanged() { FModel->UpdateIndicators(); }

void TDBGrid::LinkRecordChanged() { FModel->RefreshCurrentRow(); }

// The dataset is about to post: a cell still being edited goes into its field first.
void TDBGrid::LinkUpdateData() { CommitEditor(); }

void TDBGrid::EditorTextEdited() {
  RunGuarded([this] { FDataLink->Edit(); });
}

void TDBGrid::CommitEditor() {
  QWidget* editor = FDelegate->Editor();
  if (editor == nullptr || state() != QAbstractItemView::EditingState) return;
  commitData(editor);
  closeEditor(editor, QAbstractItemDelegate::NoHint);
}

void TDBGrid::DropEditor() {
  QWidget* editor = FDelegate->Editor();
  if (editor == nullptr || state() != QAbstractItemView::EditingState) return;
  closeEditor(editor, QAbstractItemDelegate::RevertModelCache);
}

void TDBGrid::MoveDataSetToRow(int32_t Row) {
  TDataSet* ds = FDataLink->Active() ? FDataLink->DataSet() : nullptr;
  const int32_t current = FModel->CurrentRow();
  if (ds == nullptr || current < 0 || Row == current) return;
  if (!IsEditState(ds->State())) {
    ds->MoveBy(Row - current);
    return;
  }
  // Leaving the row posts its pending edit (an untouched insert is dropped),
  // which may re-arrange the rows: go to the chosen record itself.
  const TBookmark target = FModel->RowBookmark(Row);
  ds->CheckBrowseMode();
  const int32_t row = FModel->FindRow(target);
  if (row >= 0) {
    ds->MoveBy(row - FModel->CurrentRow());
  } else if (!target.empty()) {
    ds->GotoBookmark(target);
  }
}

void TDBGrid::MoveDataSetBy(int32_t Distance) {
  TDataSet* ds = FDataLink->Active() ? FDataLink->DataSet() : nullptr;
  if (ds == nullptr || Distance == 0) return;
  RunGuarded([&] { ds->MoveBy(Distance); });
  ShowCurrentRow();
}

void TDBGrid::currentChanged(const QModelIndex& Current, const QModelIndex& Previous) {
  // The base commits an open editor into the dataset before the move.
  QTableView::currentChanged(Current, Previous);
  if (FSyncingView || !Current.isValid()) return;
  if (Current.row() != FModel->CurrentRow()) {
    RunGuarded([&] { MoveDataSetToRow(Current.row()); });
    ShowCurrentRow();
  }
}

// Puts the view's current cell on the active record's row, in the column the
// user was in.
void TDBGrid::ShowCurrentRow() {
  const int32_t row = FModel->CurrentRow();
  if (row < 0 || row >= FModel->rowCount() || FModel->columnCount() == 0) return;
  const QModelIndex current = currentIndex();
  if (current.isValid() && current.row() == row) return;
  TFlagGuard syncing(FSyncingView);
  // The dataset left the editor's record: typing would have started an edit,
  // which the move posted, so the editor holds nothing to keep.
  DropEditor();
  const int column = current.isValid() ? std::min(current.column(), FModel->columnCount() - 1) : 0;
  selectionModel()->setCurrentIndex(FModel->index(row, column), QItemSelectionModel::ClearAndSelect);
}

void TDBGrid::keyPressEvent(QKeyEvent* Event) {
  TDataSet* ds = FDataLink->Active() ? FDataLink->DataSet() : nullptr;
  if (ds == nullptr) {
    QTableView::keyPressEvent(Event);
    return;
  }
  if (Event->key() == Qt::Key_Escape && state() != QAbstractItemView::EditingState &&
      IsEditState(ds->State())) {
    RunGuarded([ds] { ds->Cancel(); });
    return;
  }
  // Moves between records go to the dataset: the rows shown are its window,
  // and the records beyond it come in as the window moves.
  const bool control = (Event->modifiers() & Qt::ControlModifier) != 0;
  switch (Event->key()) {
    case Qt::Key_Up:
      MoveDataSetBy(-1);
      return;
    case Qt::Key_Down:
      MoveDataSetBy(1);
      return;
    case Qt::Key_PageUp:
      MoveDataSetBy(-VisibleRowCount());
      return;
    case Qt::Key_PageDown:
      MoveDataSetBy(VisibleRowCount());
      return;
    case Qt::Key_Home:
    case Qt::Key_End:
      if (control) {
        RunGuarded([&] { Event->key() == Qt::Key_Home ? ds->First() : ds->Last(); });
        ShowCurrentRow();
        return;
      }
      break;
    default:
      break;
  }
  QTableView::keyPressEvent(Event);
}

void TDBGrid::wheelEvent(QWheelEvent* Event) {
  // One record per notch of the wheel, up the list when turned away.
  FWheelDelta += Event->angleDelta().y();
  const int32_t notches = FWheelDelta / 120;
  FWheelDelta %= 120;
  MoveDataSetBy(-notches);
  Event->accept();
}

void TDBGrid::resizeEvent(QResizeEvent* Event) {
  QTableView::resizeEvent(Event);
  RunGuarded([this] { UpdateBufferCount(); });
  SyncView();
}

}  // namespace qvn::platform
