#pragma once
// Data sources and data links: how controls and detail datasets follow a
// dataset.
//
// A data source points at one dataset (which may change: the window switches
// its grid between a table and a query); data links attach to a data source
// and receive the dataset's notifications through their virtual callbacks.
// A link asks for BufferCount records around the active one; the dataset
// keeps as many as its most demanding link wants.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/data/component.h"
#include "platform/data/dataset.h"

namespace qvn::platform {

class TDataLink;

class TDataSource : public TComponent {
 public:
  using TNotifyEvent = std::function<void(TDataSource& Sender)>;
  using TDataChangeEvent = std::function<void(TDataSource& Sender, TField* Field)>;

  explicit TDataSource(TComponent* AOwner = nullptr);
  ~TDataSource() override;

  TDataSet* DataSet() const { return FDataSet; }
  // "Circular datalinks are not allowed" when the dataset is linked back to
  // this source through master sources.
  void SetDataSet(TDataSet* Value);
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool Value);
  // Controls start an edit when the user types (default true).
  bool AutoEdit() const { return FAutoEdit; }
  void SetAutoEdit(bool Value) { FAutoEdit = Value; }
  // The dataset's state while enabled, else dsInactive.
  TDataSetState State() const { return FState; }
  // Puts the dataset into edit state when AutoEdit allows it.
  void Edit();
  // Does following the master sources of `ADataSet` lead back to this source?
  // (Pointing this source at it would then make a circle.)
  bool IsLinkedTo(const TDataSet* ADataSet) const;
  int32_t DataLinkCount() const { return static_cast<int32_t>(FDataLinks.size()); }
  TDataLink* DataLinks(int32_t Index) const { return FDataLinks.at(Index); }

  TNotifyEvent OnStateChange;
  TDataChangeEvent OnDataChange;
  TNotifyEvent OnUpdateData;

 private:
  friend class TDataSet;
  friend class TDataLink;

  void DataEvent(TDataEvent Event, intptr_t Info);
  void NotifyDataLinks(TDataEvent Event, intptr_t Info);
  void SetState(TDataSetState Value);
  void UpdateState();
  void AddDataLink(TDataLink* DataLink);
  void RemoveDataLink(TDataLink* DataLink);

  TDataSet* FDataSet = nullptr;
  bool FEnabled = true;
  bool FAutoEdit = true;
  TDataSetState FState = dsInactive;
  bool FDestroying = false;  // no events from the destructor
  std::vector<TDataLink*> FDataLinks;
};

class TDataLink {
 public:
  TDataLink() = default;
  virtual ~TDataLink();
  TDataLink(const TDataLink&) = delete;
  TDataLink& operator=(const TDataLink&) = delete;

  TDataSource* DataSource() const { return FDataSource; }
  void SetDataSource(TDataSource* Value);
  // The data source's dataset, or nullptr.
  TDataSet* DataSet() const;
  // Attached to an enabled source whose dataset is open.
  bool Active() const { return FActive; }
  // Index of the active record within this link's rows.
  int32_t ActiveRecord() const;
  // Makes row `Value` of this link the dataset's active buffer (drawing a
  // grid row); restore the old value afterwards.
  void SetActiveRecord(int32_t Value);
  int32_t BufferCount() const { return FBufferCount; }
  void SetBufferCount(int32_t Value);
  // Rows this link can show now (at most BufferCount).
  int32_t RecordCount() const;
  bool Editing() const { return FEditing; }
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value);
  // Puts the dataset into edit state when allowed; answers Editing().
  bool Edit();
  // Writes the control's pending edit (UpdateData) while not reporting the
  // resulting field change back to this link.
  void UpdateRecord();
  bool Bof() const;
  bool Eof() const;
  int32_t MoveBy(int32_t Distance);

 protected:
  // Callbacks, called by the data source.
  virtual void ActiveChanged() {}
  virtual void CheckBrowseMode() {}
  virtual void DataSetChanged() { RecordChanged(nullptr); }
  // Distance: rows the visible contents moved (positive: toward later rows).
  virtual void DataSetScrolled(int32_t) { DataSetChanged(); }
  virtual void EditingChanged() {}
  virtual void FocusControl(TField** /*Field*/) {}
  virtual void LayoutChanged() { DataSetChanged(); }
  virtual void RecordChanged(TField*) {}
  virtual void UpdateData() {}
  // The dataset whose master this link is, if any (for circular checks).
  virtual TDataSet* GetDetailDataSet() const { return nullptr; }

 private:
  friend class TDataSource;
  void DataEvent(TDataEvent Event, intptr_t Info);
  void SetActive(bool Value);
  void SetEditing(bool Value);
  void UpdateState();
  void UpdateRange();

  TDataSource* FDataSource = nullptr;
  int32_t FFirstRecord = 0;  // index of this link's first row in the dataset window
  int32_t FBufferCount = 1;
  bool FActive = false;
  bool FEditing = false;
  bool FReadOnly = false;
  bool FUpdating = false;
};

// The link of a detail dataset to its master's data source.
class TDetailDataLink : public TDataLink {
 public:
  TDataSet* DetailDataSet() const { return GetDetailDataSet(); }
};

// The master-detail link: tells the detail dataset when the master's record,
// or one of the master fields, changes.
class TMasterDataLink : public TDetailDataLink {
 public:
  using TNotifyEvent = std::function<void()>;

  explicit TMasterDataLink(TDataSet* ADataSet) : FDetail(ADataSet) {}

  // The master fields, ";"-separated; resolved to Fields() while active.
  const std::string& FieldNames() const { return FFieldNames; }
  void SetFieldNames(const std::string& Value);
  const std::vector<TField*>& Fields() const { return FFields; }

  // The master moved to another record or changed a master field (not while
  // the master edits a key).
  TNotifyEvent OnMasterChange;
  // The master closed or the link was disabled.
  TNotifyEvent OnMasterDisable;

 protected:
  void ActiveChanged() override;
  void CheckBrowseMode() override;
  void LayoutChanged() override { ActiveChanged(); }
  void RecordChanged(TField* Field) override;
  TDataSet* GetDetailDataSet() const override { return FDetail; }

 private:
  TDataSet* FDetail;
  std::string FFieldNames;
  std::vector<TField*> FFields;
};

}  // namespace qvn::platform
