#include "platform/ui/db_grid.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QFontMetrics>
#include <QHeaderView>
#include <QKeyEvent>
#include <algorithm>

#include "platform/ui/application_exceptions.h"

namespace qvn::platform {

namespace {

// Records read per step while the view scrolls toward the end.
constexpr int32_t kFetchChunk = 64;
// Rows kept in the dataset's window for the grid: enough to see the
// neighbours of a record being inserted.
constexpr int32_t kLinkBuffers = 3;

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
  explicit TGridDataLink(TDBGrid& Grid) : FGrid(Grid) { SetBufferCount(kLinkBuffers); }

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

// ---- model ----

// The rows the grid knows: bookmark and display texts of each record read so
// far, in the dataset's order, plus the record being inserted (not yet in the
// dataset) at FInsertRow.
class TDBGridModel : public QAbstractTableModel {
 public:
  struct TGridColumn {
    std::string FieldName;
    QString Title;
    int32_t Width;
  };

  TDBGridModel(TDBGrid& Grid, TGridDataLink& Link) : QAbstractTableModel(&Grid), FGrid(Grid), FLink(Link) {}

  int rowCount(const QModelIndex& Parent = QModelIndex()) const override {
    if (Parent.isValid()) return 0;
    return static_cast<int>(FRows.size()) + (FInsertRow >= 0 ? 1 : 0);
  }
  int columnCount(const QModelIndex& Parent = QModelIndex()) const override {
    return Parent.isValid() ? 0 : static_cast<int>(FColumns.size());
  }
  QVariant data(const QModelIndex& Index, int Role) const override;
  QVariant headerData(int Section, Qt::Orientation Orientation, int Role) const override;
  Qt::ItemFlags flags(const QModelIndex& Index) const override;
  bool setData(const QModelIndex& Index, const QVariant& Value, int Role) override;
  bool canFetchMore(const QModelIndex& Parent) const override;
  void fetchMore(const QModelIndex& Parent) override;

  const std::vector<TGridColumn>& Columns() const { return FColumns; }
  int32_t CurrentRow() const { return FCurrentRow; }
  bool Busy() const { return FBusy; }
  QString CellText(int32_t Row, int32_t Column) const;
  QString IndicatorText(int32_t Row) const;

  // Forgets every row and reads the first chunk again (browse state only).
  void Reload();
  // Finds the row of the dataset's active record, reading on when needed.
  void SyncCurrentRow();
  // Re-reads the active record's texts (its values changed in place).
  void RefreshCurrentRow();
  // Shows or drops the row of a record being inserted.
  void UpdateInsertRow();
  void UpdateIndicators();
  // The bookmark of a fetched row; empty for the inserted record.
  TBookmark RowBookmark(int32_t Row) const;

 private:
  struct TRow {
    TBookmark Bookmark;
    std::vector<QString> Texts;
  };

  TDataSet* ActiveDataSet() const {
    TDataSet* ds = FLink.DataSet();
    return FLink.Active() ? ds : nullptr;
  }
  void BuildColumns();
  TField* ColumnField(int32_t Column) const;
  TRow ReadActiveRow() const;
  // Reads up to Count more records after the last fetched one.
  void FetchRows(int32_t Count);
  int32_t FindRow(const TBookmark& Bookmark) const;
  // Row index of cache entry Index, and the reverse (-1 for the inserted row).
  int32_t CacheToRow(int32_t Index) const {
    return FInsertRow >= 0 && Index >= FInsertRow ? Index + 1 : Index;
  }
  int32_t RowToCache(int32_t Row) const {
    if (FInsertRow < 0 || Row < FInsertRow) return Row;
    return Row == FInsertRow ? -1 : Row - 1;
  }
  int32_t InsertPosition() const;
  void SetCurrentRow(int32_t Row);

  TDBGrid& FGrid;
  TGridDataLink& FLink;
  std::vector<TGridColumn> FColumns;
  std::vector<TRow> FRows;
  bool FAllFetched = true;
  int32_t FInsertRow = -1;
  int32_t FCurrentRow = -1;
  bool FBusy = false;  // walking the dataset: the events it sends are our own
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

TDBGridModel::TRow TDBGridModel::ReadActiveRow() const {
  TRow row;
  TDataSet* ds = ActiveDataSet();
  if (ds == nullptr) return row;
  row.Bookmark = ds->Bookmark();
  row.Texts.reserve(FColumns.size());
  for (int32_t c = 0; c < static_cast<int32_t>(FColumns.size()); ++c) {
    TField* field = ColumnField(c);
    row.Texts.push_back(field ? QString::fromStdString(field->DisplayText()) : QString());
  }
  return row;
}

void TDBGridModel::FetchRows(int32_t Count) {
  TDataSet* ds = ActiveDataSet();
  if (ds == nullptr || FAllFetched || ds->State() != dsBrowse) return;
  TFlagGuard busy(FBusy);
  std::vector<TRow> fetched;
  // The walk must leave the dataset as it found it, ends included: the
  // navigator offers "prior" and "next" by them.
  const TBookmark saved = ds->Bookmark();
  const bool wasBOF = ds->BOF();
  const bool wasEOF = ds->Eof();
  ds->DisableControls();
  try {
    if (FRows.empty()) {
      ds->First();
    } else {
      ds->GotoBookmark(FRows.back().Bookmark);
      ds->Next();
    }
    while (!ds->Eof() && static_cast<int32_t>(fetched.size()) < Count) {
      fetched.push_back(ReadActiveRow());
      ds->Next();
    }
    if (ds->Eof()) FAllFetched = true;
    const TRow* firstRow = !FRows.empty() ? &FRows.front() : (!fetched.empty() ? &fetched.front() : nullptr);
    const TRow* lastRow = !fetched.empty() ? &fetched.back() : (!FRows.empty() ? &FRows.back() : nullptr);
    if (wasBOF && (saved.empty() || (firstRow != nullptr && firstRow->Bookmark == saved))) {
      ds->First();
    } else if (wasEOF && FAllFetched &&
               (saved.empty() || (lastRow != nullptr && lastRow->Bookmark == saved))) {
      ds->Last();
    } else if (!saved.empty()) {
      ds->GotoBookmark(saved);
    }
  } catch (...) {
    FAllFetched = true;
    ds->EnableControls();
    throw;
  }
  ds->EnableControls();
  if (fetched.empty()) return;
  const int32_t first = static_cast<int32_t>(FRows.size());
  beginInsertRows(QModelIndex(), CacheToRow(first),
                  CacheToRow(first) + static_cast<int32_t>(fetched.size()) - 1);
  for (TRow& row : fetched) FRows.push_back(std::move(row));
  endInsertRows();
}

void TDBGridModel::Reload() {
  beginResetModel();
  FRows.clear();
  FInsertRow = -1;
  FCurrentRow = -1;
  BuildColumns();
  TDataSet* ds = ActiveDataSet();
  FAllFetched = ds == nullptr;
  endResetModel();
  if (ds == nullptr) return;
  if (ds->State() == dsBrowse) FetchRows(kFetchChunk);
  SyncCurrentRow();
}

int32_t TDBGridModel::FindRow(const TBookmark& Bookmark) const {
  if (Bookmark.empty()) return -1;
  // Most moves are to a neighbour of the current row: look there first.
  const int32_t near = RowToCache(std::max(FCurrentRow, 0));
  for (int32_t delta : {0, 1, -1}) {
    const int32_t i = near + delta;
    if (i >= 0 && i < static_cast<int32_t>(FRows.size()) && FRows[i].Bookmark == Bookmark)
      return CacheToRow(i);
  }
  for (int32_t i = 0; i < static_cast<int32_t>(FRows.size()); ++i) {
    if (FRows[i].Bookmark == Bookmark) return CacheToRow(i);
  }
  return -1;
}

void TDBGridModel::SyncCurrentRow() {
  TDataSet* ds = ActiveDataSet();
  if (ds == nullptr) {
    SetCurrentRow(-1);
    return;
  }
  if (ds->State() == dsInsert) {
    UpdateInsertRow();
    SetCurrentRow(FInsertRow);
    return;
  }
  const TBookmark bookmark = ds->Bookmark();
  int32_t row = FindRow(bookmark);
  while (row < 0 && !bookmark.empty() && !FAllFetched && ds->State() == dsBrowse) {
    FetchRows(kFetchChunk);
    row = FindRow(bookmark);
  }
  SetCurrentRow(row);
}

void TDBGridModel::SetCurrentRow(int32_t Row) {
  const int32_t old = FCurrentRow;
  FCurrentRow = Row;
  for (int32_t r : {old, Row}) {
    if (r < 0 || r >= rowCount()) continue;
    emit headerDataChanged(Qt::Vertical, r, r);
    emit dataChanged(index(r, 0), index(r, columnCount() - 1));
  }
}

void TDBGridModel::UpdateIndicators() {
  if (FCurrentRow >= 0 && FCurrentRow < rowCount())
    emit headerDataChanged(Qt::Vertical, FCurrentRow, FCurrentRow);
}

void TDBGridModel::RefreshCurrentRow() {
  TDataSet* ds = ActiveDataSet();
  if (ds == nullptr || FCurrentRow < 0) return;
  const int32_t i = RowToCache(FCurrentRow);
  if (i >= 0 && ds->State() == dsBrowse) {
    TRow row = ReadActiveRow();
    if (row.Bookmark == FRows[i].Bookmark) FRows[i].Texts = std::move(row.Texts);
  }
  emit dataChanged(index(FCurrentRow, 0), index(FCurrentRow, columnCount() - 1));
}

// Where a record being inserted shows: after the record before it in the
// dataset's window (an append puts it after the last), else before the record
// that follows it.
int32_t TDBGridModel::InsertPosition() const {
  TDataSet* ds = ActiveDataSet();
  const int32_t active = FLink.ActiveRecord();
  const int32_t count = FLink.RecordCount();
  TBookmark prior, next;
  if (active > 0) {
    FLink.SetActiveRecord(active - 1);
    prior = ds->Bookmark();
  }
  if (active + 1 < count) {
    FLink.SetActiveRecord(active + 1);
    next = ds->Bookmark();
  }
  FLink.SetActiveRecord(active);
  auto cacheIndex = [this](const TBookmark& b) -> int32_t {
    if (b.empty()) return -1;
    for (int32_t i = 0; i < static_cast<int32_t>(FRows.size()); ++i) {
      if (FRows[i].Bookmark == b) return i;
    }
    return -1;
  };
  if (const int32_t i = cacheIndex(prior); i >= 0) return i + 1;
  if (const int32_t i = cacheIndex(next); i >= 0) return i;
  return prior.empty() && next.empty() && FRows.empty() ? 0 : static_cast<int32_t>(FRows.size());
}

void TDBGridModel::UpdateInsertRow() {
  TDataSet* ds = ActiveDataSet();
  const bool inserting = ds != nullptr && ds->State() == dsInsert;
  if (inserting && FInsertRow < 0) {
    const int32_t pos = InsertPosition();
    beginInsertRows(QModelIndex(), pos, pos);
    FInsertRow = pos;
    endInsertRows();
    SetCurrentRow(pos);
  } else if (!inserting && FInsertRow >= 0) {
    const int32_t pos = FInsertRow;
    if (FCurrentRow == pos)
      FCurrentRow = -1;
    else if (FCurrentRow > pos)
      --FCurrentRow;
    beginRemoveRows(QModelIndex(), pos, pos);
    FInsertRow = -1;
    endRemoveRows();
  }
}

TBookmark TDBGridModel::RowBookmark(int32_t Row) const {
  const int32_t i = RowToCache(Row);
  return i >= 0 && i < static_cast<int32_t>(FRows.size()) ? FRows[i].Bookmark : TBookmark();
}

QString TDBGridModel::CellText(int32_t Row, int32_t Column) const {
  if (Row < 0 || Row >= rowCount() || Column < 0 || Column >= columnCount()) return {};
  TDataSet* ds = ActiveDataSet();
  // The active record being edited or inserted shows its pending values.
  if (Row == FCurrentRow && ds != nullptr && IsEditState(ds->State())) {
    TField* field = ColumnField(Column);
    return field ? QString::fromStdString(field->DisplayText()) : QString();
  }
  const int32_t i = RowToCache(Row);
  return i >= 0 ? FRows[i].Texts[Column] : QString();
}

QString TDBGridModel::IndicatorText(int32_t Row) const {
  TDataSet* ds = ActiveDataSet();
  if (ds == nullptr || Row != FCurrentRow) return {};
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
    TDataSet* ds = ActiveDataSet();
    if (Role == Qt::EditRole && Index.row() == FCurrentRow && ds != nullptr) {
      TField* field = ColumnField(Index.column());
      if (field) return QString::fromStdString(field->Text());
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
  if (Role != Qt::DisplayRole) return {};
  if (Orientation == Qt::Horizontal) {
    return Section >= 0 && Section < columnCount() ? FColumns[Section].Title : QVariant();
  }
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
    if (Index.row() != FCurrentRow) FGrid.MoveDataSetToRow(Index.row());
    const std::string text = Value.toString().toStdString();
    // Leaving a cell unchanged starts no edit.
    if (!IsEditState(ActiveDataSet()->State()) && text == field->Text()) return;
    if (!FLink.Edit()) return;
    field->SetText(text);
    stored = true;
  });
  if (stored) emit dataChanged(index(Index.row(), 0), index(Index.row(), columnCount() - 1));
  return stored;
}

bool TDBGridModel::canFetchMore(const QModelIndex& Parent) const {
  TDataSet* ds = ActiveDataSet();
  return !Parent.isValid() && !FAllFetched && !FBusy && ds != nullptr && ds->State() == dsBrowse;
}

void TDBGridModel::fetchMore(const QModelIndex& Parent) {
  if (!canFetchMore(Parent)) return;
  RunGuarded([this] { FetchRows(kFetchChunk); });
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
  setSelectionBehavior(QAbstractItemView::SelectItems);
  setSelectionMode(QAbstractItemView::SingleSelection);
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
  verticalHeader()->setMinimumWidth(12);
  horizontalHeader()->setHighlightSections(false);
  connect(FModel, &QAbstractItemModel::modelReset, this, &TDBGrid::ApplyColumnWidths);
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

void TDBGrid::LayoutChanged() {
  if (FModel->Busy()) return;
  TFlagGuard syncing(FSyncingView);
  RunGuarded([this] { FModel->Reload(); });
  ShowCurrentRow();
}

void TDBGrid::ApplyColumnWidths() {
  const auto& columns = FModel->Columns();
  for (int32_t i = 0; i < static_cast<int32_t>(columns.size()); ++i) setColumnWidth(i, columns[i].Width);
}

void TDBGrid::LinkActiveChanged() { LayoutChanged(); }

void TDBGrid::LinkDataSetChanged() {
  if (FModel->Busy()) return;
  // Rows come and go under the view here; its own current-row moves are not the user's.
  TFlagGuard syncing(FSyncingView);
  TDataSet* ds = FDataLink->DataSet();
  RunGuarded([&] {
    // Records may have been added, removed or re-ordered: read them again.
    // While a record is edited or inserted the dataset cannot be walked, so
    // the rows stay as they are until it is posted or cancelled.
    if (ds != nullptr && ds->State() == dsBrowse) {
      FModel->Reload();
    } else {
      FModel->SyncCurrentRow();
    }
  });
  ShowCurrentRow();
}

void TDBGrid::LinkScrolled() {
  if (FModel->Busy()) return;
  // Rows come and go under the view here; its own current-row moves are not the user's.
  TFlagGuard syncing(FSyncingView);
  RunGuarded([this] { FModel->SyncCurrentRow(); });
  ShowCurrentRow();
}

// The state changes in the middle of the dataset's own work (a post has
// stored the record but not re-read its window yet): nothing here may move
// the dataset. The data-change event that follows places the current row.
void TDBGrid::LinkEditingChanged() {
  if (FModel->Busy()) return;
  // Rows come and go under the view here; its own current-row moves are not the user's.
  TFlagGuard syncing(FSyncingView);
  RunGuarded([this] {
    FModel->UpdateInsertRow();
    FModel->UpdateIndicators();
  });
  ShowCurrentRow();
}

void TDBGrid::LinkRecordChanged() {
  if (FModel->Busy()) return;
  // Rows come and go under the view here; its own current-row moves are not the user's.
  TFlagGuard syncing(FSyncingView);
  FModel->RefreshCurrentRow();
}

// The dataset is about to post: a cell still being edited goes into its field first.
void TDBGrid::LinkUpdateData() {
  if (state() != QAbstractItemView::EditingState) return;
  QWidget* editor = QApplication::focusWidget();
  if (editor != nullptr && viewport()->isAncestorOf(editor)) {
    commitData(editor);
    closeEditor(editor, QAbstractItemDelegate::NoHint);
  }
}

void TDBGrid::MoveDataSetToRow(int32_t Row) {
  TDataSet* ds = FDataLink->Active() ? FDataLink->DataSet() : nullptr;
  if (ds == nullptr || Row == FModel->CurrentRow()) return;
  const TBookmark target = FModel->RowBookmark(Row);
  // Leaving the row posts its pending edit (an unmodified insert is dropped).
  if (IsEditState(ds->State())) ds->CheckBrowseMode();
  if (!target.empty()) ds->GotoBookmark(target);
}

void TDBGrid::currentChanged(const QModelIndex& Current, const QModelIndex& Previous) {
  // The base commits an open editor into the dataset before the move.
  QTableView::currentChanged(Current, Previous);
  if (FSyncingView || !Current.isValid() || FModel->Busy()) return;
  if (Current.row() != FModel->CurrentRow()) {
    RunGuarded([&] { MoveDataSetToRow(Current.row()); });
    ShowCurrentRow();
  }
}

// Puts the view's current cell on the dataset's active record.
void TDBGrid::ShowCurrentRow() {
  const int32_t row = FModel->CurrentRow();
  if (row < 0 || row >= FModel->rowCount()) return;
  const QModelIndex current = currentIndex();
  if (current.isValid() && current.row() == row) return;
  TFlagGuard syncing(FSyncingView);
  const int column = current.isValid() ? current.column() : 0;
  const QModelIndex target = FModel->index(row, std::min(column, std::max(FModel->columnCount() - 1, 0)));
  selectionModel()->setCurrentIndex(target, QItemSelectionModel::ClearAndSelect);
  scrollTo(target);
}

void TDBGrid::keyPressEvent(QKeyEvent* Event) {
  TDataSet* ds = FDataLink->Active() ? FDataLink->DataSet() : nullptr;
  if (Event->key() == Qt::Key_Escape && state() != QAbstractItemView::EditingState && ds != nullptr &&
      IsEditState(ds->State())) {
    RunGuarded([ds] { ds->Cancel(); });
    return;
  }
  QTableView::keyPressEvent(Event);
}

}  // namespace qvn::platform
