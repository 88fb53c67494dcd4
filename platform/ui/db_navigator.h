#pragma once
// TDBNavigator: a bar of buttons that move through and edit a data source's
// dataset. Each button is enabled only where its action makes sense: moving
// back at the first record, starting an edit while editing or posting while
// browsing are not offered. Delete asks for confirmation first.

#include <QWidget>
#include <array>
#include <memory>

#include "platform/data/data_source.h"

class QPushButton;

namespace qvn::platform {

class TNavDataLink;

enum TNavigateBtn : uint8_t {
  nbFirst,
  nbPrior,
  nbNext,
  nbLast,
  nbInsert,
  nbDelete,
  nbEdit,
  nbPost,
  nbCancel,
  nbRefresh,
};
inline constexpr int kNavigateBtnCount = nbRefresh + 1;

class TDBNavigator : public QWidget {
  Q_OBJECT

 public:
  explicit TDBNavigator(QWidget* Parent = nullptr);
  ~TDBNavigator() override;

  TDataSource* DataSource() const;
  void SetDataSource(TDataSource* Value);
  bool ConfirmDelete() const { return FConfirmDelete; }
  void SetConfirmDelete(bool Value) { FConfirmDelete = Value; }

  QPushButton* Buttons(TNavigateBtn Button) const { return FButtons[Button]; }
  // Does what pressing the button does (errors propagate to the caller).
  void BtnClick(TNavigateBtn Button);

 protected:
  void resizeEvent(QResizeEvent* Event) override;

 private:
  friend class TNavDataLink;
  void ActiveChanged();
  void DataChanged();
  void EditingChanged();
  void LayoutButtons();

  std::array<QPushButton*, kNavigateBtnCount> FButtons{};
  std::unique_ptr<TNavDataLink> FDataLink;
  bool FConfirmDelete = true;
};

}  // namespace qvn::platform
