#pragma once
// TDBGrid: a data-aware grid showing the records of a data source's dataset.
//
// The grid shows the dataset's own window of records: it asks for as many
// records as fit its height, and the dataset keeps that many buffers around
// the active record, so drawing reads no record and a large table is never
// walked to be shown. The grid's current row is the active record's row;
// picking another row, the arrow and page keys and the mouse wheel move the
// dataset (posting a pending edit first), one move per user action. Cells are
// edited through the dataset's fields; typing into a cell starts the
// dataset's edit at once, so any move posts what was typed. The row header
// shows the active record's state: a triangle while browsing, "I" while
// editing, "*" for a record being inserted.

#include <QTableView>
#include <memory>
#include <string>
#include <vector>

#include "platform/data/data_source.h"

namespace qvn::platform {

class TDBGrid;
class TDBGridModel;
class TGridDataLink;
class TGridDelegate;

// One persistent column: the field it shows, its title and width in pixels.
class TColumn {
 public:
  const std::string& FieldName() const { return FFieldName; }
  void SetFieldName(const std::string& Value);
  const std::string& Title() const { return FTitle; }
  void SetTitle(const std::string& Value);
  int32_t Width() const { return FWidth; }
  void SetWidth(int32_t Value);
  bool Visible() const { return FVisible; }
  void SetVisible(bool Value);
  bool Expanded() const { return FExpanded; }
  void SetExpanded(bool Value) { FExpanded = Value; }

 private:
  friend class TDBGridColumns;
  explicit TColumn(TDBGrid* Grid) : FGrid(Grid) {}
  void Changed();

  TDBGrid* FGrid;
  std::string FFieldName;
  std::string FTitle;
  int32_t FWidth = 64;
  bool FVisible = true;
  bool FExpanded = false;
};

class TDBGridColumns {
 public:
  explicit TDBGridColumns(TDBGrid* Grid) : FGrid(Grid) {}
  TColumn& Add();
  TColumn& Add(const std::string& FieldName, const std::string& Title, int32_t Width);
  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  TColumn& Items(int32_t Index) const { return *FItems.at(Index); }
  TColumn& operator[](int32_t Index) const { return Items(Index); }
  void Clear();

 private:
  TDBGrid* FGrid;
  std::vector<std::unique_ptr<TColumn>> FItems;
};

class TDBGrid : public QTableView {
  Q_OBJECT

 public:
  explicit TDBGrid(QWidget* Parent = nullptr);
  ~TDBGrid() override;

  TDataSource* DataSource() const;
  void SetDataSource(TDataSource* Value);
  // Without persistent columns the grid shows every visible field.
  TDBGridColumns& Columns() { return FColumns; }
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value);

  // The row of the dataset's active record, -1 when there is none.
  int32_t CurrentRow() const;
  // Rows shown: the records of the dataset's window, at most VisibleRowCount().
  int32_t RowCount() const;
  // Whole rows that fit the grid's height below the titles.
  int32_t VisibleRowCount() const;
  // The text shown in a cell / in a row's indicator.
  QString CellText(int32_t Row, int32_t Column) const;
  QString IndicatorText(int32_t Row) const;

  // The columns or the dataset's fields changed: re-reads everything.
  void LayoutChanged();

 protected:
  void currentChanged(const QModelIndex& Current, const QModelIndex& Previous) override;
  void keyPressEvent(QKeyEvent* Event) override;
  void wheelEvent(QWheelEvent* Event) override;
  void resizeEvent(QResizeEvent* Event) override;

 private:
  friend class TGridDataLink;
  friend class TDBGridModel;
  friend class TGridDelegate;

  // Data link callbacks.
  void LinkActiveChanged();
  void LinkDataSetChanged();
  void LinkScrolled();
  void LinkEditingChanged();
  void LinkRecordChanged();
  void LinkUpdateData();
  // The user typed into a cell editor: the dataset starts its edit at once,
  // so any move of the dataset posts the typed text first.
  void EditorTextEdited();
  // Writes an open cell editor into its field and closes it.
  void CommitEditor();
  // Closes an open cell editor, dropping what it holds.
  void DropEditor();

  void MoveDataSetToRow(int32_t Row);
  // Moves the dataset by Distance records (a key or the wheel).
  void MoveDataSetBy(int32_t Distance);
  // The rows follow the dataset's window; the view's current cell its active record.
  void SyncView();
  void ShowCurrentRow();
  void ApplyColumnWidths();
  // Asks the dataset for as many records as rows fit.
  void UpdateBufferCount();

  TDBGridColumns FColumns{this};
  std::unique_ptr<TGridDataLink> FDataLink;
  TDBGridModel* FModel;      // owned by the view (QObject parent)
  TGridDelegate* FDelegate;  // owned by the view (QObject parent)
  bool FReadOnly = false;
  bool FSyncingView = false;  // the grid itself moves the view's current row
  int32_t FWheelDelta = 0;    // wheel turns short of one notch
};

}  // namespace qvn::platform
