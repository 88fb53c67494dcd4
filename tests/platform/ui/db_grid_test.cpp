/*
 * Drives TDBGrid bound through the fixture's TDataSource to a vector dataset of pupils. The tests
 * cover column setup, current-row sync in both directions, and the edit, insert and append states
 * shown in the indicator column. They also cover posting when the row changes, reading large
 * datasets a window at a time, and rebinding to other datasets. Each test fills Data first, then
 * calls Bind, then acts through the dataset or through real mouse, key and wheel events.
 * FGetRecordCalls and an AfterScroll counter measure how much reading and scrolling each action
 * costs.
 */
#include "platform/ui/db_grid.h"

#include <gtest/gtest.h>

#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTest>
#include <QWheelEvent>
#include <functional>

#include "platform/ui/qt_ui_service.h"
#include "tests/platform/ui/grid_fixture.h"

namespace qvn::platform {
namespace {

// Gets Data, Source, Grid and Navigator from GridFixture; the helpers here send input the way a
// user would.
class DBGridTest : public test::GridFixture, public ::testing::Test {
 protected:
  // A real mouse click on a cell.
  void ClickCell(int Row, int Column) {
    // visualRect is in viewport coordinates, so the click goes to the viewport rather than to the
    // grid widget.
    const QRect cell = Grid.visualRect(Grid.model()->index(Row, Column));
    QTest::mouseClick(Grid.viewport(), Qt::LeftButton, {}, cell.center());
  }
  // Opens the editor of a cell (closed editors go first: they linger until deleted).
  QLineEdit* OpenEditor(int Row, int Column) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    Grid.edit(Grid.model()->index(Row, Column));
    // findChild returns any matching child, so this relies on the flush above leaving only the
    // editor just opened.
    return Grid.viewport()->findChild<QLineEdit*>();
  }
  // One notch of the mouse wheel, turned toward the user.
  void WheelDown() {
    const QPointF at = Grid.viewport()->rect().center();
    // An angle delta of -120 in y is one standard wheel step in Qt's eighth-of-a-degree units;
    // negative means scrolling down.
    QWheelEvent wheel(at, Grid.viewport()->mapToGlobal(at), {}, {0, -120}, Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    // The event is delivered at once to the viewport, the widget that handles wheel scrolling in a
    // scroll area.
    QApplication::sendEvent(Grid.viewport(), &wheel);
  }
};

TEST_F(DBGridTest, ShowsColumnsAndRowsOfTheDataSet) {
  test::FillPupils(Data, 3);
  Bind();
  ASSERT_EQ(Grid.model()->columnCount(), 2);
  EXPECT_EQ(Grid.model()->headerData(0, Qt::Horizontal).toString(), "Ime i prezime ucenika");
  EXPECT_EQ(Grid.model()->headerData(1, Qt::Horizontal).toString(), "Iznos 1.");
  // Titles start at the column's left edge: a long one keeps its beginning.
  EXPECT_EQ(Grid.model()->headerData(0, Qt::Horizontal, Qt::TextAlignmentRole).toInt(),
            int(Qt::AlignLeft | Qt::AlignVCenter));
  EXPECT_EQ(Grid.horizontalHeader()->defaultAlignment(), Qt::AlignLeft | Qt::AlignVCenter);
  // Both widths come from the Columns().Add calls in the fixture.
  EXPECT_EQ(Grid.columnWidth(0), 140);
  EXPECT_EQ(Grid.columnWidth(1), 60);
  ASSERT_EQ(Grid.RowCount(), 3);
  EXPECT_EQ(Grid.CellText(0, 0), "Pupil1");
  // FillPupils stores i * 10, so the third pupil's amount shows as 30.
  EXPECT_EQ(Grid.CellText(2, 1), "30");
  // After binding, the grid stands on the dataset's current record, which FillPupils left at the
  // first.
  EXPECT_EQ(Grid.CurrentRow(), 0);
  EXPECT_EQ(Grid.currentIndex().row(), 0);
}

TEST_F(DBGridTest, CurrentRowFollowsTheDataSetAndMovesIt) {
  test::FillPupils(Data, 5);
  Bind();
  Data.Next();
  Data.Next();
  EXPECT_EQ(Grid.CurrentRow(), 2);
  EXPECT_EQ(Grid.currentIndex().row(), 2);
  Data.Last();
  EXPECT_EQ(Grid.CurrentRow(), 4);
  // The user picks a row in the grid: the dataset goes there.
  Grid.setCurrentIndex(Grid.model()->index(1, 1));
  EXPECT_EQ(Name(), "Pupil2");
  EXPECT_EQ(Grid.CurrentRow(), 1);
  // The indicator marks only the current browsing row; every other row shows an empty string.
  EXPECT_EQ(Grid.IndicatorText(1), QString::fromUtf8("\u25B6"));
  EXPECT_EQ(Grid.IndicatorText(0), "");
}

TEST_F(DBGridTest, EditingACellGoesThroughTheDataSetAndShowsTheState) {
  test::FillPupils(Data, 3);
  Bind();
  Data.Next();
  ASSERT_TRUE(Grid.model()->flags(Grid.model()->index(1, 0)) & Qt::ItemIsEditable);
  // setData on a cell puts the dataset into edit; it does not write straight to storage.
  EXPECT_TRUE(Grid.model()->setData(Grid.model()->index(1, 0), "Ana Anic"));
  EXPECT_EQ(Data.State(), dsEdit);
  // "I" is the indicator for a row in edit state.
  EXPECT_EQ(Grid.IndicatorText(1), "I");
  EXPECT_EQ(Grid.CellText(1, 0), "Ana Anic");  // the pending value
  Data.Post();
  EXPECT_EQ(Data.State(), dsBrowse);
  // After Post the stored value is what the grid shows, and the row does not move.
  EXPECT_EQ(Grid.CellText(1, 0), "Ana Anic");
  EXPECT_EQ(Grid.CurrentRow(), 1);
}

TEST_F(DBGridTest, MovingToAnotherRowPostsThePendingEdit) {
  test::FillPupils(Data, 3);
  Bind();
  ASSERT_TRUE(Grid.model()->setData(Grid.model()->index(0, 1), "99"));
  // Leaving row 0 posts its pending 99 before the dataset moves to row 2.
  Grid.setCurrentIndex(Grid.model()->index(2, 1));
  EXPECT_EQ(Data.State(), dsBrowse);
  EXPECT_EQ(Name(), "Pupil3");
  Data.First();
  // The edit really reached storage and was not kept only in the grid.
  EXPECT_EQ(Data.FieldByName("Iznos1Uplate")->AsInteger(), 99);
  EXPECT_EQ(Grid.CellText(0, 1), "99");
}

TEST_F(DBGridTest, AFailedPostKeepsTheRowAndTheEdit) {
  TQtUIService service;
  // In non-modal mode the post error is written to stderr and a box is left open, so the test does
  // not block.
  service.SetNonModal(true);
  TUIServiceInstaller installed(service);
  test::FillPupils(Data, 3);
  Bind();
  ASSERT_TRUE(Grid.model()->setData(Grid.model()->index(0, 1), "77"));
  // With FFailPosts at 1, the post that the row change triggers fails.
  Data.FFailPosts = 1;
  testing::internal::CaptureStderr();
  Grid.setCurrentIndex(Grid.model()->index(2, 0));
  EXPECT_FALSE(testing::internal::GetCapturedStderr().empty());
  EXPECT_EQ(Data.State(), dsEdit);
  // The dataset could not leave the row, so the grid stays on row 0 as well, both in CurrentRow
  // and in Qt's index.
  EXPECT_EQ(Grid.CurrentRow(), 0);
  EXPECT_EQ(Grid.currentIndex().row(), 0);
  Data.Cancel();
  // Cancel drops the pending 77 and brings back the stored 10.
  EXPECT_EQ(Grid.CellText(0, 1), "10");
  // These are the boxes that non-modal mode left open; they are closed so later tests do not find
  // them.
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->inherits("QMessageBox")) w->close();
  }
}

TEST_F(DBGridTest, InsertShowsANewRowBeforeTheCurrentOne) {
  test::FillPupils(Data, 3);
  Bind();
  Data.Next();
  // Insert on row 1 adds a blank row at index 1 and pushes Pupil2 down to index 2.
  Data.Insert();
  ASSERT_EQ(Grid.RowCount(), 4);
  EXPECT_EQ(Grid.CurrentRow(), 1);
  // "*" marks a row that is being inserted.
  EXPECT_EQ(Grid.IndicatorText(1), "*");
  EXPECT_EQ(Grid.CellText(1, 0), "");
  EXPECT_EQ(Grid.CellText(2, 0), "Pupil2");
  Data.FieldByName("ImeiPrezime")->SetAsString("New");
  Data.Post();
  EXPECT_EQ(Name(), "New");
  // Posting replaces the placeholder row, so the count stays at 4 rather than growing again.
  ASSERT_EQ(Grid.RowCount(), 4);
  EXPECT_EQ(Grid.CellText(1, 0), "New");
  EXPECT_EQ(Grid.CurrentRow(), 1);
  EXPECT_EQ(Grid.IndicatorText(1), QString::fromUtf8("\u25B6"));
}

TEST_F(DBGridTest, AppendShowsTheNewRowLastAndCancelRemovesIt) {
  test::FillPupils(Data, 3);
  Bind();
  // Append puts the new row after the last one, at index 3 of 4.
  Data.Append();
  ASSERT_EQ(Grid.RowCount(), 4);
  EXPECT_EQ(Grid.CurrentRow(), 3);
  EXPECT_EQ(Grid.IndicatorText(3), "*");
  // Cancel removes the placeholder row and returns to the last stored record.
  Data.Cancel();
  EXPECT_EQ(Grid.RowCount(), 3);
  EXPECT_EQ(Grid.CurrentRow(), 2);
  EXPECT_EQ(Name(), "Pupil3");
}

TEST_F(DBGridTest, InsertIntoAnEmptyDataSet) {
  Data.Open();
  Bind();
  EXPECT_EQ(Grid.RowCount(), 0);
  // An empty dataset has no current row, which is reported as -1.
  EXPECT_EQ(Grid.CurrentRow(), -1);
  Data.Insert();
  EXPECT_EQ(Grid.RowCount(), 1);
  EXPECT_EQ(Grid.CurrentRow(), 0);
  // Cell edits work on the only, inserted row of an empty dataset.
  ASSERT_TRUE(Grid.model()->setData(Grid.model()->index(0, 0), "First"));
  Data.Post();
  EXPECT_EQ(Grid.RowCount(), 1);
  EXPECT_EQ(Grid.CellText(0, 0), "First");
}

TEST_F(DBGridTest, DeleteRemovesTheRow) {
  test::FillPupils(Data, 3);
  Bind();
  Data.Next();
  // Deleting Pupil2 lets Pupil3 slide into row 1, and that row stays current.
  Data.Delete();
  ASSERT_EQ(Grid.RowCount(), 2);
  EXPECT_EQ(Grid.CellText(1, 0), "Pupil3");
  EXPECT_EQ(Grid.CurrentRow(), 1);
}

TEST_F(DBGridTest, EscapeCancelsThePendingEdit) {
  test::FillPupils(Data, 2);
  Bind();
  ASSERT_TRUE(Grid.model()->setData(Grid.model()->index(0, 0), "Changed"));
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  // Escape goes to the grid itself, which cancels the dataset edit and restores "Pupil1".
  QApplication::sendEvent(&Grid, &escape);
  EXPECT_EQ(Data.State(), dsBrowse);
  EXPECT_EQ(Grid.CellText(0, 0), "Pupil1");
}

// The grid shows the dataset's own window: a large table is read a window
// at a time, never walked.
TEST_F(DBGridTest, LargeDataSetsAreShownAWindowAtATime) {
  // FillPupils's own appends are not counted: the counter is reset after it.
  test::FillPupils(Data, 1000);
  Data.FGetRecordCalls = 0;
  Bind();
  const int rows = Grid.VisibleRowCount();
  ASSERT_GE(rows, 3);
  EXPECT_EQ(Grid.RowCount(), rows);
  // Binding reads about one screenful: the visible rows plus at most two more.
  EXPECT_LE(Data.FGetRecordCalls, rows + 2);
  EXPECT_EQ(Name(), "Pupil1");
  EXPECT_EQ(Grid.CellText(rows - 1, 0), QString("Pupil%1").arg(rows));

  Data.FGetRecordCalls = 0;
  // Jumping to the end reads a new window rather than walking the 1000 records.
  Data.Last();
  EXPECT_LE(Data.FGetRecordCalls, rows + 2);
  EXPECT_EQ(Grid.CurrentRow(), rows - 1);
  EXPECT_EQ(Grid.CellText(rows - 1, 0), "Pupil1000");
  // The window ends on the last record, so with 8 visible rows it runs from Pupil993 to Pupil1000.
  EXPECT_EQ(Grid.CellText(0, 0), QString("Pupil%1").arg(1001 - rows));

  // A taller grid shows more rows, reading only the records that now fit.
  Data.FGetRecordCalls = 0;
  // Adding two default row heights makes room for exactly two more rows.
  Grid.resize(Grid.width(), Grid.height() + 2 * Grid.verticalHeader()->defaultSectionSize());
  EXPECT_EQ(Grid.VisibleRowCount(), rows + 2);
  EXPECT_EQ(Grid.RowCount(), rows + 2);
  // Only the newly visible records are read, not the whole window again.
  EXPECT_LE(Data.FGetRecordCalls, 4);
  // The grown window still ends on Pupil1000, so it extends upward.
  EXPECT_EQ(Grid.CellText(rows + 1, 0), "Pupil1000");
}

// Clicks and keys move the dataset and keep the user's column; a plain
// re-read of the window leaves the model and the column alone.
TEST_F(DBGridTest, MovesKeepTheUsersColumn) {
  test::FillPupils(Data, 10);
  Bind();
  int resets = 0;
  // Counts model resets; moves and refreshes must update the model in place, and the test expects
  // none.
  QObject::connect(Grid.model(), &QAbstractItemModel::modelReset, [&resets] { ++resets; });
  ClickCell(4, 1);
  EXPECT_EQ(Name(), "Pupil5");
  EXPECT_EQ(Grid.currentIndex(), Grid.model()->index(4, 1));
  // Down arrows in column 1, on past the last row shown.
  for (int i = 0; i < 5; ++i) QTest::keyClick(&Grid, Qt::Key_Down);
  EXPECT_EQ(Name(), "Pupil10");
  EXPECT_EQ(Grid.currentIndex(), Grid.model()->index(Grid.CurrentRow(), 1));
  QTest::keyClick(&Grid, Qt::Key_Up);
  EXPECT_EQ(Name(), "Pupil9");
  EXPECT_EQ(Grid.currentIndex().column(), 1);
  Data.Edit();
  Data.FieldByName("Iznos1Uplate")->SetAsInteger(5);
  Data.Post();
  // Refresh re-reads the window after the post, and the grid keeps column 1 current.
  Data.Refresh();
  EXPECT_EQ(Grid.currentIndex(), Grid.model()->index(Grid.CurrentRow(), 1));
  EXPECT_EQ(Grid.CellText(Grid.CurrentRow(), 1), "5");
  // Ctrl+Home goes to the first record but keeps the user's column.
  QTest::keyClick(&Grid, Qt::Key_Home, Qt::ControlModifier);
  EXPECT_EQ(Name(), "Pupil1");
  EXPECT_EQ(Grid.currentIndex(), Grid.model()->index(0, 1));
  EXPECT_EQ(resets, 0);
}

// Every user move costs one scroll event and reads no more records than the
// grid shows.
// A move while a cell is being typed in posts the typed text, then moves.
TEST_F(DBGridTest, DownFromAnOpenCellEditorPostsTheTypedText) {
  test::FillPupils(Data, 3);
  Bind();
  Grid.activateWindow();
  // Key events reach the cell editor only once the window is active, so the test waits for that.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&Grid));
  QLineEdit* editor = OpenEditor(0, 0);
  ASSERT_NE(editor, nullptr);
  editor->selectAll();
  QTest::keyClicks(editor, "Typed");
  // The indicator switches to edit at the first keystroke, before anything is committed.
  EXPECT_EQ(Data.State(), dsEdit);  // typing starts the edit
  EXPECT_EQ(Grid.IndicatorText(0), "I");
  // Down inside the editor commits the typed text to the dataset, posts it and moves to the next
  // record.
  QTest::keyClick(editor, Qt::Key_Down);
  EXPECT_EQ(Data.State(), dsBrowse);
  EXPECT_EQ(Name(), "Pupil2");
  EXPECT_EQ(Grid.CellText(0, 0), "Typed");

  // The same when something else moves the dataset (the navigator).
  editor = OpenEditor(1, 0);
  ASSERT_NE(editor, nullptr);
  editor->selectAll();
  QTest::keyClicks(editor, "Second");
  // Here the dataset is moved from outside while the editor is open; the grid still posts "Second"
  // into Pupil2's row first.
  Data.Next();
  EXPECT_EQ(Name(), "Pupil3");
  EXPECT_EQ(Grid.CurrentRow(), 2);
  EXPECT_EQ(Grid.CellText(1, 0), "Second");
  Data.First();
  // Back at the first record, the name typed in the first half was stored.
  EXPECT_EQ(Name(), "Typed");
}

TEST_F(DBGridTest, AUserMoveReadsAtMostTheVisibleRowsAndScrollsOnce) {
  int scrolls = 0;
  // AfterScroll runs once for each dataset move, so the counter measures moves.
  Data.AfterScroll = [&scrolls](TDataSet&) { ++scrolls; };
  test::FillPupils(Data, 10);
  Bind();
  const int rows = Grid.VisibleRowCount();
  struct {
    const char* Move;
    std::function<void()> Action;
    // Lands is null where the record reached depends on how many rows fit.
    const char* Lands;
  } const kMoves[] = {
      {"click", [&] { ClickCell(3, 0); }, "Pupil4"},
      {"down", [&] { QTest::keyClick(&Grid, Qt::Key_Down); }, "Pupil5"},
      {"page down", [&] { QTest::keyClick(&Grid, Qt::Key_PageDown); }, "Pupil10"},
      {"page up", [&] { QTest::keyClick(&Grid, Qt::Key_PageUp); }, nullptr},
      {"wheel", [&] { WheelDown(); }, nullptr},
  };
  for (const auto& move : kMoves) {
    SCOPED_TRACE(move.Move);
    scrolls = 0;
    Data.FGetRecordCalls = 0;
    move.Action();
    // Each user action must cause exactly one dataset move, not one per row passed.
    EXPECT_EQ(scrolls, 1);
    EXPECT_LE(Data.FGetRecordCalls, rows);
    if (move.Lands != nullptr) {
      EXPECT_EQ(Name(), move.Lands);
    }
    // The grid's current row shows the dataset's current record, whatever the action.
    EXPECT_EQ(Grid.CellText(Grid.CurrentRow(), 0), QString::fromStdString(Name()));
  }
}

TEST_F(DBGridTest, APostDeepInALargeTableReadsOnlyTheWindow) {
  int scrolls = 0;
  Data.AfterScroll = [&scrolls](TDataSet&) { ++scrolls; };
  test::FillPupils(Data, 2000);
  Bind();
  const int rows = Grid.VisibleRowCount();
  scrolls = 0;
  Data.FGetRecordCalls = 0;
  // SetRecNo jumps straight to record 1500 and reads only the window around it.
  Data.SetRecNo(1500);
  EXPECT_LE(Data.FGetRecordCalls, rows + 2);
  ASSERT_EQ(Name(), "Pupil1500");
  Data.FGetRecordCalls = 0;
  Data.Edit();
  Data.FieldByName("Iznos1Uplate")->SetAsInteger(7);
  // Posting deep in the table re-reads only the window and counts as one scroll.
  Data.Post();
  EXPECT_LE(Data.FGetRecordCalls, rows + 2);
  EXPECT_EQ(scrolls, 1);
  EXPECT_EQ(Name(), "Pupil1500");
  EXPECT_EQ(Grid.CellText(Grid.CurrentRow(), 1), "7");
}

TEST_F(DBGridTest, SwitchingTheDataSourceBetweenDataSets) {
  test::TVectorDataSet other;
  test::DefinePupils(other);
  test::FillPupils(other, 2, "Other");
  test::FillPupils(Data, 4);
  Bind();
  ASSERT_EQ(Grid.RowCount(), 4);
  // Switching the source's dataset rebinds the grid to the other dataset's two rows.
  Source.SetDataSet(&other);
  ASSERT_EQ(Grid.RowCount(), 2);
  EXPECT_EQ(Grid.CellText(0, 0), "Other1");
  // The grid now follows moves of the new dataset.
  other.Next();
  EXPECT_EQ(Grid.CurrentRow(), 1);
  Source.SetDataSet(&Data);
  ASSERT_EQ(Grid.RowCount(), 4);
  EXPECT_EQ(Grid.CellText(3, 0), "Pupil4");
  // With no dataset, the grid shows no rows.
  Source.SetDataSet(nullptr);
  EXPECT_EQ(Grid.RowCount(), 0);
}

TEST_F(DBGridTest, SwitchingToAnEmptyDataSetThroughNoDataSet) {
  test::TVectorDataSet empty;
  test::DefinePupils(empty);
  empty.Open();
  test::FillPupils(Data, 3);
  Bind();
  Source.SetDataSet(nullptr);
  // Going through nullptr to an empty but open dataset leaves no stale rows or current row.
  Source.SetDataSet(&empty);
  EXPECT_EQ(Grid.RowCount(), 0);
  EXPECT_EQ(Grid.CurrentRow(), -1);
}

TEST_F(DBGridTest, ClosingAndReopeningTheDataSet) {
  test::FillPupils(Data, 3);
  Bind();
  // Closing the dataset empties the grid; reopening shows all rows from the first.
  Data.Close();
  EXPECT_EQ(Grid.RowCount(), 0);
  Data.Open();
  EXPECT_EQ(Grid.RowCount(), 3);
  EXPECT_EQ(Grid.CurrentRow(), 0);
}

TEST_F(DBGridTest, ReadOnlyDataSetsAreNotEditable) {
  // Read-only is lifted only around AppendRecord and set again before Bind, so the grid meets a
  // one-record read-only dataset.
  Data.SetReadOnly(true);
  test::FillPupils(Data, 0);
  Data.SetReadOnly(false);
  Data.AppendRecord({TVariant("A"), TVariant(1)});
  Data.SetReadOnly(true);
  Bind();
  EXPECT_FALSE(Grid.model()->flags(Grid.model()->index(0, 0)) & Qt::ItemIsEditable);
}

}  // namespace
}  // namespace qvn::platform
