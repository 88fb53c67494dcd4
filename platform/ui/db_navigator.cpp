/*
 * Shows the buttons of a navigator bar and ties them to the dataset of a data source through a
 * data link. The link's callbacks re-run the enabling logic: ActiveChanged turns every button off
 * when there is nothing to act on, and otherwise hands over to DataChanged, which sets the moving
 * and Delete buttons, and EditingChanged, which sets the editing and Refresh buttons. A click runs
 * BtnClick, which calls the matching dataset method. LayoutButtons splits the widget's width among
 * the buttons on each resize.
 */
#include "platform/ui/db_navigator.h"

#include <QPushButton>

#include "platform/data/ui_service.h"
#include "platform/ui/application_exceptions.h"

namespace qvn::platform {

namespace {

struct TButtonInfo {
  const char* Name;
  const char* Glyph;
  const char* Hint;
};

// Entries follow the TNavigateBtn order, because the constructor turns each index straight into
// the button it stands for.
constexpr TButtonInfo kButtons[kNavigateBtnCount] = {
    {"First", "|\u25C0", "First record"}, {"Prior", "\u25C0", "Prior record"},
    {"Next", "\u25B6", "Next record"},    {"Last", "\u25B6|", "Last record"},
    {"Insert", "+", "Insert record"},     {"Delete", "\u2212", "Delete record"},
    {"Edit", "\u25B2", "Edit record"},    {"Post", "\u2714", "Post edit"},
    {"Cancel", "\u2716", "Cancel edit"},  {"Refresh", "\u21BB", "Refresh data"},
};

}  // namespace

class TNavDataLink : public TDataLink {
 public:
  explicit TNavDataLink(TDBNavigator& Navigator) : FNavigator(Navigator) {}

 protected:
  void ActiveChanged() override { FNavigator.ActiveChanged(); }
  void DataSetChanged() override { FNavigator.DataChanged(); }
  void DataSetScrolled(int32_t) override { FNavigator.DataChanged(); }
  void EditingChanged() override { FNavigator.EditingChanged(); }

 private:
  TDBNavigator& FNavigator;
};

TDBNavigator::TDBNavigator(QWidget* Parent)
    : QWidget(Parent), FDataLink(std::make_unique<TNavDataLink>(*this)) {
  for (int i = 0; i < kNavigateBtnCount; ++i) {
    auto* button = new QPushButton(QString::fromUtf8(kButtons[i].Glyph), this);
    button->setObjectName(QString("nb") + kButtons[i].Name);
    button->setAccessibleName(kButtons[i].Hint);
    // With no focus policy, clicking a button leaves keyboard focus on whatever widget had it.
    button->setFocusPolicy(Qt::NoFocus);
    const auto which = static_cast<TNavigateBtn>(i);
    connect(button, &QPushButton::clicked, this, [this, which] { RunGuarded([&] { BtnClick(which); }); });
    FButtons[i] = button;
  }
  // Runs before any data source is set, so the link is inactive and every button starts disabled.
  ActiveChanged();
}

// Detaches the link, whose callbacks reach this navigator by reference, from its data source
// before the navigator is destroyed.
TDBNavigator::~TDBNavigator() { FDataLink->SetDataSource(nullptr); }

TDataSource* TDBNavigator::DataSource() const { return FDataLink->DataSource(); }

void TDBNavigator::SetDataSource(TDataSource* Value) {
  FDataLink->SetDataSource(Value);
  ActiveChanged();
}

void TDBNavigator::BtnClick(TNavigateBtn Button) {
  TDataSet* ds = FDataLink->DataSet();
  // Does nothing without a dataset or while the data source is inactive, so a call through
  // Buttons() or a stale click cannot act.
  if (ds == nullptr || DataSource()->State() == dsInactive) return;
  switch (Button) {
    case nbFirst:
      ds->First();
      break;
    case nbPrior:
      ds->Prior();
      break;
    case nbNext:
      ds->Next();
      break;
    case nbLast:
      ds->Last();
      break;
    case nbInsert:
      ds->Insert();
      break;
    case nbDelete:
      // The record is deleted unless the answer is mrCancel. A non-modal UI service answers mbOK |
      // mbCancel with mrCancel, so nothing is deleted there.
      if (!FConfirmDelete ||
          UIService().MessageDlg("Delete record?", mtConfirmation, mbOK | mbCancel) != mrCancel)
        ds->Delete();
      break;
    case nbEdit:
      ds->Edit();
      break;
    case nbPost:
      ds->Post();
      break;
    case nbCancel:
      ds->Cancel();
      break;
    case nbRefresh:
      ds->Refresh();
      break;
  }
}

void TDBNavigator::ActiveChanged() {
  // A disabled navigator or an inactive link leaves every button off; otherwise both setters below
  // run and between them set each button.
  if (!isEnabled() || !FDataLink->Active()) {
    for (QPushButton* button : FButtons) button->setEnabled(false);
    return;
  }
  DataChanged();
  EditingChanged();
}

void TDBNavigator::DataChanged() {
  const bool active = FDataLink->Active();
  TDataSet* ds = FDataLink->DataSet();
  // At the first record BOF() is true, so First and Prior go off. At the last record Eof() does
  // the same to Next and Last.
  const bool up = active && !ds->BOF();
  const bool down = active && !ds->Eof();
  FButtons[nbFirst]->setEnabled(up);
  FButtons[nbPrior]->setEnabled(up);
  FButtons[nbNext]->setEnabled(down);
  FButtons[nbLast]->setEnabled(down);
  // An empty dataset is at BOF and Eof at once, so Delete is off.
  FButtons[nbDelete]->setEnabled(active && ds->CanModify() && !(ds->BOF() && ds->Eof()));
}

void TDBNavigator::EditingChanged() {
  const bool active = FDataLink->Active();
  const bool canModify = active && FDataLink->DataSet()->CanModify();
  const bool editing = FDataLink->Editing();
  FButtons[nbInsert]->setEnabled(canModify);
  FButtons[nbEdit]->setEnabled(canModify && !editing);
  FButtons[nbPost]->setEnabled(canModify && editing);
  FButtons[nbCancel]->setEnabled(canModify && editing);
  FButtons[nbRefresh]->setEnabled(active);
  // Deleting depends on the state too (an empty dataset may start an insert).
  if (active) DataChanged();
}

void TDBNavigator::resizeEvent(QResizeEvent* Event) {
  QWidget::resizeEvent(Event);
  LayoutButtons();
}

// The buttons share the width equally; the remainder goes to the first ones.
void TDBNavigator::LayoutButtons() {
  // Example: at a width of 105, base is 10 and extra is 5, so the first five buttons get 11 pixels
  // and the last five get 10, which adds up to exactly 105.
  const int count = kNavigateBtnCount;
  const int base = width() / count;
  int extra = width() % count;
  int x = 0;
  for (QPushButton* button : FButtons) {
    const int w = base + (extra > 0 ? 1 : 0);
    if (extra > 0) --extra;
    button->setGeometry(x, 0, w, height());
    x += w;
  }
}

}  // namespace qvn::platform
