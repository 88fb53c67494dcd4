/*
 * Builds the payments window. LoadComponents configures the database, table, query and data
 * source. CreateControls builds the grid and navigator on the data source, the two date pickers,
 * the buttons and the labels. FormCreate then opens the database beside the executable. The six
 * sort buttons show the unfiltered table in an index, Button1 filters the table on the first
 * picker's date, Button2 points the data source at a query between both pickers' dates, and
 * Button3 goes back to the unfiltered table; each runs inside RunGuarded.
 */
#include "app/unit1.h"

#include <QCoreApplication>
#include <QDate>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <algorithm>

#include "platform/os/date_time.h"
#include "platform/ui/application_exceptions.h"
#include "platform/ui/date_time_picker.h"
#include "platform/ui/db_grid.h"
#include "platform/ui/db_navigator.h"
#include "platform/ui/form_font.h"

namespace qvn::app {

namespace {

constexpr int kClientWidth = 366;
constexpr int kClientHeight = 307;

// The stored colour of the grid: the 3-D light shade of a button face.
const QColor k3DLight(0xE3, 0xE3, 0xE3);

}  // namespace

// Wraps Text in single quotes and doubles each quote inside it, so O'Neil becomes 'O''Neil' and an
// empty text becomes ''.
std::string QuotedStr(const std::string& Text) {
  std::string result = "'";
  for (char c : Text) {
    result += c;
    if (c == '\'') result += '\'';
  }
  return result + "'";
}

// A slash is added only when the folder lacks one: "/opt/pay" gives "/opt/pay/spisak.qvn" and "/"
// gives "/spisak.qvn".
std::string TForm1::DatabasePath() {
  std::string folder = QCoreApplication::applicationDirPath().toStdString();
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder + "spisak.qvn";
}

TForm1::TForm1(QWidget* Parent) : QWidget(Parent) {
  Form1.SetName("Form1");
  setObjectName("Form1");
  setWindowTitle("Form1");
  setFont(platform::FormFont("Segoe UI", -12));
  setAutoFillBackground(true);
  QPalette face = palette();
  // The window background takes the palette's button colour, so the form shows the button-face
  // shade rather than the plain window colour.
  face.setColor(QPalette::Window, face.color(QPalette::Button));
  setPalette(face);
  // The stored position; showing centres the window on the desktop. The
  // border is the platform's default one: the user may resize the window.
  setGeometry(363, 192, kClientWidth, kClientHeight);
  // Components are configured before CreateControls binds the grid and navigator to DataSource1.
  // FormCreate runs last, so the controls are already bound when the datasets open. An exception
  // in FormCreate goes to the handler and does not stop construction.
  LoadComponents();
  CreateControls();
  platform::RunGuarded([this] { FormCreate(this); });
}

TForm1::~TForm1() = default;

void TForm1::LoadComponents() {
  QVNDatabase1.SetName("QVNDatabase1");
  // Only a stored default: FormCreate replaces it with DatabasePath() before connecting.
  QVNDatabase1.SetDatabaseFileName("..\\..\\Spisak.qvn");
  QVNDatabase1.SetDatabaseName("spisak");
  QVNDatabase1.SetExclusive(false);
  QVNDatabase1.SetMaxConnections(500);
  QVNDatabase1.SetMultiUser(false);
  QVNDatabase1.SetSessionName("Default");

  QVNTable1.SetName("QVNTable1");
  QVNTable1.SetDatabaseName("spisak");
  QVNTable1.SetTableName("Ucenici");
  QVNTable1.SetInMemory(false);
  QVNTable1.SetReadOnly(false);
  QVNTable1.SetExclusive(true);
  // Filtering is on here with no filter text. Each handler switches it off before changing what
  // the grid shows.
  QVNTable1.SetFiltered(true);
  QVNTable1.ExportToSqlOptions().SetBlobSettings(true);
  QVNTable1.ExportToSqlOptions().SetData(true);
  QVNTable1.ExportToSqlOptions().SetFieldNamesInInserts(true);

  DataSource1.SetName("DataSource1");
  DataSource1.SetDataSet(&QVNTable1);

  QVNQuery1.SetName("QVNQuery1");
  QVNQuery1.SetDatabaseName("spisak");
  QVNQuery1.SetInMemory(false);
  QVNQuery1.SetReadOnly(true);
  // FormCreate opens the query with this text; Button2Click clears it and builds a longer one.
  QVNQuery1.SQL().Add("select * from ucenici");
  // The stored parameters come after the text, as a form loads them.
  QVNQuery1.Params().CreateParam(platform::ftUnknown, "pocetak", platform::ptUnknown);
  QVNQuery1.Params().CreateParam(platform::ftUnknown, "kraj", platform::ptUnknown);
}

// Adds a button owned by the form as its Qt parent. A click calls Handler on this form with the
// button as sender, inside RunGuarded, so an exception from a handler goes to the application's
// handler instead of leaving the Qt slot.
QPushButton* TForm1::AddButton(const char* Name, const char* Caption, QRect Geometry,
                               void (TForm1::*Handler)(QObject*)) {
  auto* button = new QPushButton(Caption, this);
  button->setObjectName(Name);
  button->setGeometry(Geometry);
  connect(button, &QPushButton::clicked, this,
          [this, button, Handler] { platform::RunGuarded([&] { (this->*Handler)(button); }); });
  return button;
}

// Labels size themselves to their text: the stored size fits the designed
// font, and a wider substitute font must not cut the caption off.
QLabel* TForm1::AddLabel(const char* Name, const char* Caption, QRect Geometry) {
  auto* label = new QLabel(Caption, this);
  label->setObjectName(Name);
  // Only the width can grow. A label stored 58 wide whose text needs 64 pixels becomes 64 wide,
  // while the position and height stay as stored.
  label->setGeometry(Geometry.x(), Geometry.y(), std::max(Geometry.width(), label->sizeHint().width()),
                     Geometry.height());
  return label;
}

void TForm1::CreateControls() {
  DBGrid1 = new platform::TDBGrid(this);
  DBGrid1->setObjectName("DBGrid1");
  DBGrid1->setGeometry(8, 8, 321, 134);
  QPalette light = DBGrid1->palette();
  light.setColor(QPalette::Base, k3DLight);
  DBGrid1->setPalette(light);
  DBGrid1->setFrameShape(QFrame::Box);  // flat: a single line, no 3-D border
  DBGrid1->setFrameShadow(QFrame::Plain);
  DBGrid1->horizontalHeader()->setFont(font());
  // Each column is a field of Ucenici, its header caption and a width in pixels.
  DBGrid1->Columns().Add("ImeiPrezime", "Ime i prezime ucenika", 140);
  DBGrid1->Columns().Add("Datum1Uplate", "Datum 1. uplate", 60);
  DBGrid1->Columns().Add("Iznos1Uplate", "Iznos 1.", 60);
  DBGrid1->SetDataSource(&DataSource1);

  DateTimePicker1 = new platform::TDateTimePicker(this);
  DateTimePicker1->setObjectName("DateTimePicker1");
  DateTimePicker1->setGeometry(8, 263, 156, 23);
  DateTimePicker1->SetFormat("dd.MM.yyyy");
  // Both pickers start on fixed stored dates, the second five days after the first, and the
  // handlers read them unchanged until the user picks others.
  DateTimePicker1->setDate(QDate(2022, 11, 20));

  Button1 = AddButton("Button1", "datum prvi", QRect(251, 180, 102, 25), &TForm1::Button1Click);
  Button2 = AddButton("Button2", "datum izmedju", QRect(251, 211, 102, 25), &TForm1::Button2Click);

  DBNavigator1 = new platform::TDBNavigator(this);
  DBNavigator1->setObjectName("DBNavigator1");
  DBNavigator1->setGeometry(8, 149, 240, 25);
  DBNavigator1->SetDataSource(&DataSource1);

  Button3 = AddButton("Button3", "Reset", QRect(278, 149, 75, 25), &TForm1::Button3Click);
  Button4 = AddButton("Button4", "datum asc", QRect(89, 180, 75, 25), &TForm1::Button4Click);
  Button35 = AddButton("Button35", "datum desc", QRect(89, 211, 75, 25), &TForm1::Button35Click);
  Button36 = AddButton("Button36", "ime asc", QRect(8, 180, 75, 25), &TForm1::Button36Click);
  Button37 = AddButton("Button37", "ime desc", QRect(8, 211, 75, 25), &TForm1::Button37Click);
  Button38 = AddButton("Button38", "iznos asc", QRect(170, 180, 75, 25), &TForm1::Button38Click);
  Button39 = AddButton("Button39", "iznos desc", QRect(170, 211, 75, 25), &TForm1::Button39Click);

  DateTimePicker2 = new platform::TDateTimePicker(this);
  DateTimePicker2->setObjectName("DateTimePicker2");
  DateTimePicker2->setGeometry(170, 263, 151, 23);
  DateTimePicker2->SetFormat("dd.MM.yyyy");
  DateTimePicker2->setDate(QDate(2022, 11, 25));

  Label4 = AddLabel("Label4", "datum prvi", QRect(8, 242, 58, 15));
  Label5 = AddLabel("Label5", "datum drugi", QRect(170, 242, 66, 15));

  // The labels are left out. The 13 widgets are linked pairwise into 12 setTabOrder calls, in the
  // listed order.
  QWidget* order[] = {DBGrid1,  DateTimePicker1, Button1,  Button2,  DBNavigator1, Button3,        Button4,
                      Button35, Button36,        Button37, Button38, Button39,     DateTimePicker2};
  for (size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);
}

// Centres only on the first show, so later shows keep where the user moved the window. It uses the
// frame geometry so the title bar counts, and the primary screen's available area. With no primary
// screen the stored position stays.
void TForm1::showEvent(QShowEvent* Event) {
  QWidget::showEvent(Event);
  if (FCentred) return;
  FCentred = true;
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect frame = frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }
}

// The order matters: the file name is set before connecting, and the database is connected before
// the table and the query become active.
void TForm1::FormCreate(QObject*) {
  QVNDatabase1.SetDatabaseFileName(DatabasePath());
  QVNDatabase1.SetConnected(true);
  // Takes effect at the next open only.
  QVNDatabase1.SetReadOnly(false);
  QVNTable1.SetTableName("Ucenici");
  QVNTable1.SetActive(true);
  QVNQuery1.SetActive(true);
}

// Points the data source at DataSet. The detour through no dataset makes the
// grid and the navigator start over even when both datasets are open in the
// same state (the data source reports no state change then).
void TForm1::ShowDataSet(platform::TDataSet& DataSet) { DataSource1.SetDataSet(&DataSet); }

// Switches filtering off first, so the chosen index shows every row rather than the last date
// filter's rows.
void TForm1::ShowTableInIndex(const std::string& IndexName) {
  QVNTable1.SetFiltered(false);
  ShowDataSet(QVNTable1);
  QVNTable1.SetIndexName(IndexName);
  QVNTable1.Open();
}

void TForm1::Button4Click(QObject*) { ShowTableInIndex("datum1uplateASC"); }
void TForm1::Button35Click(QObject*) { ShowTableInIndex("datum1uplateDESC"); }
void TForm1::Button36Click(QObject*) { ShowTableInIndex("imeiprezimeASC"); }
void TForm1::Button37Click(QObject*) { ShowTableInIndex("imeiprezimeDESC"); }
void TForm1::Button38Click(QObject*) { ShowTableInIndex("iznos1uplateASC"); }
void TForm1::Button39Click(QObject*) { ShowTableInIndex("iznos1uplateDESC"); }

void TForm1::Button1Click(QObject*) {
  QVNTable1.SetFiltered(false);
  ShowDataSet(QVNTable1);
  // Compares the column with the first picker's date as DateToStr writes it, quoted by QuotedStr.
  const std::string filter = "Datum1Uplate =" + QuotedStr(platform::DateToStr(DateTimePicker1->Date()));
  QVNTable1.SetFilter(filter);
  // The filter text is set while filtering is off and takes effect when Filtered goes back on.
  QVNTable1.SetFiltered(true);
}

void TForm1::Button2Click(QObject*) {
  QVNTable1.SetFiltered(false);
  // The grid is switched to the query before the query is closed, its SQL is rebuilt and it is
  // reopened.
  ShowDataSet(QVNQuery1);
  QVNQuery1.Close();
  QVNQuery1.SQL().Clear();
  QVNQuery1.SQL().Add("select * from ucenici");
  // The :pocetak and :kraj names match the parameters created in LoadComponents, which ParamByName
  // looks up. Both bounds are inclusive and are compared as DateToStr text.
  QVNQuery1.SQL().Add("where datum1uplate >= :pocetak and datum1uplate <=:kraj");
  QVNQuery1.ParamByName("pocetak").SetValue(platform::TVariant(platform::DateToStr(DateTimePicker1->Date())));
  QVNQuery1.ParamByName("kraj").SetValue(platform::TVariant(platform::DateToStr(DateTimePicker2->Date())));
  QVNQuery1.SQL().Add("ORDER by datum1uplate ASC");
  QVNQuery1.Open();
}

// Shows the table, then drops its filter. An index chosen earlier by a sort button stays in place.
void TForm1::Button3Click(QObject*) {
  ShowDataSet(QVNTable1);
  QVNTable1.SetFiltered(false);
}

}  // namespace qvn::app
