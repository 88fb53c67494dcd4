#pragma once
// TForm1: the payments window. It lists the pupils of table Ucenici in
// spisak.qvn (beside the executable) in a grid with a navigator, re-orders
// them by six indexes, filters them by one payment date and queries them
// between two dates. All data work is the components'; the window only builds
// a filter text and a query text.

#include <QWidget>
#include <string>

#include "engine/components/database.h"
#include "engine/components/query.h"
#include "engine/components/table.h"
#include "platform/data/component.h"
#include "platform/data/data_source.h"

class QLabel;
class QPushButton;

namespace qvn::platform {
class TDBGrid;
class TDBNavigator;
class TDateTimePicker;
}  // namespace qvn::platform

namespace qvn::app {

class TForm1 : public QWidget {
  Q_OBJECT

 public:
  // Builds the window as stored and runs FormCreate; an error of FormCreate
  // is shown by the application's handler and the window still opens.
  explicit TForm1(QWidget* Parent = nullptr);
  ~TForm1() override;

  // Handlers (the sender is the control that fired).
  void FormCreate(QObject* Sender);
  void Button1Click(QObject* Sender);
  void Button2Click(QObject* Sender);
  void Button3Click(QObject* Sender);
  void Button4Click(QObject* Sender);
  void Button35Click(QObject* Sender);
  void Button36Click(QObject* Sender);
  void Button37Click(QObject* Sender);
  void Button38Click(QObject* Sender);
  void Button39Click(QObject* Sender);

  // The path FormCreate opens: the executable's folder plus "spisak.qvn".
  static std::string DatabasePath();

  // Non-visual components; declared first so that they outlive nothing that
  // still points at them (the data source goes before the datasets).
  platform::TComponent Form1;
  TQVNDatabase QVNDatabase1{&Form1};
  TQVNTable QVNTable1{&Form1};
  TQVNQuery QVNQuery1{&Form1};
  platform::TDataSource DataSource1{&Form1};

  // Visual controls, in tab order.
  platform::TDBGrid* DBGrid1;
  platform::TDateTimePicker* DateTimePicker1;
  QPushButton* Button1;
  QPushButton* Button2;
  platform::TDBNavigator* DBNavigator1;
  QPushButton* Button3;
  QPushButton* Button4;
  QPushButton* Button35;
  QPushButton* Button36;
  QPushButton* Button37;
  QPushButton* Button38;
  QPushButton* Button39;
  platform::TDateTimePicker* DateTimePicker2;
  QLabel* Label4;
  QLabel* Label5;

 protected:
  void showEvent(QShowEvent* Event) override;

 private:
  void LoadComponents();
  void CreateControls();
  QPushButton* AddButton(const char* Name, const char* Caption, QRect Geometry,
                         void (TForm1::*Handler)(QObject*));
  void ShowDataSet(platform::TDataSet& DataSet);
  QLabel* AddLabel(const char* Name, const char* Caption, QRect Geometry);
  // The sort buttons: the table, unfiltered, in the named index.
  void ShowTableInIndex(const std::string& IndexName);

  bool FCentred = false;
};

// A text as an SQL string literal: in single quotes, inner quotes doubled.
std::string QuotedStr(const std::string& Text);

}  // namespace qvn::app
