/*
 * Relays a dataset's events to controls. The dataset calls a source's DataEvent; the source
 * mirrors the dataset state and passes the event to each of its links. Each link keeps a window of
 * BufferCount rows, starting at FFirstRecord, around the active record and turns events into
 * virtual callbacks. The master link resolves its field names while active and fires
 * OnMasterChange or OnMasterDisable for the detail dataset. Adding or removing a link, or changing
 * a link's BufferCount, asks the dataset to recompute its buffer count.
 */
#include "platform/data/data_source.h"

#include <algorithm>

#include "platform/data/database_error.h"

namespace qvn::platform {

// ---- data source ----

TDataSource::TDataSource(TComponent* AOwner) : TComponent(AOwner) {}

TDataSource::~TDataSource() {
  // Set first so that the state change caused by detaching below still reaches the links but skips
  // the OnStateChange and OnDataChange handlers.
  FDestroying = true;
  // Iterates a copy because SetDataSource(nullptr) removes the link from FDataLinks.
  for (TDataLink* link : std::vector<TDataLink*>(FDataLinks)) link->SetDataSource(nullptr);
  SetDataSet(nullptr);
}

void TDataSource::SetDataSet(TDataSet* Value) {
  if (Value == FDataSet) return;
  // Rejects a dataset whose chain of master sources leads back here, such as a detail whose master
  // source is this source.
  if (Value != nullptr && IsLinkedTo(Value)) DatabaseError("Circular datalinks are not allowed", this);
  if (FDataSet != nullptr) {
    // The links must see the old dataset go even when the new one is in the
    // same state: a grid would otherwise keep showing the old rows.
    FDataSet->RemoveDataSource(this);
    FDataSet = nullptr;
    UpdateState();
  }
  FDataSet = Value;
  if (FDataSet != nullptr) FDataSet->AddDataSource(this);
  UpdateState();
}

void TDataSource::SetEnabled(bool Value) {
  FEnabled = Value;
  UpdateState();
}

void TDataSource::Edit() {
  if (FAutoEdit && FState == dsBrowse && FDataSet != nullptr) FDataSet->Edit();
}

bool TDataSource::IsLinkedTo(const TDataSet* ADataSet) const {
  while (ADataSet != nullptr) {
    const TDataSource* source = ADataSet->GetDataSource();
    if (source == nullptr) return false;
    if (source == this) return true;
    ADataSet = source->DataSet();
  }
  return false;
}

void TDataSource::UpdateState() {
  // A disabled source, or one without a dataset, reports dsInactive whatever state the dataset is
  // in.
  SetState(FEnabled && FDataSet != nullptr ? FDataSet->State() : dsInactive);
}

void TDataSource::SetState(TDataSetState Value) {
  if (FState == Value) return;
  const TDataSetState prior = FState;
  FState = Value;
  NotifyDataLinks(deUpdateState, 0);
  if (FDestroying) return;
  if (OnStateChange) OnStateChange(*this);
  // Leaving dsInactive also counts as a data change, so handlers refresh once the dataset opens.
  if (prior == dsInactive && OnDataChange) OnDataChange(*this, nullptr);
}

void TDataSource::DataEvent(TDataEvent Event, intptr_t Info) {
  if (Event == deUpdateState) {
    UpdateState();
    return;
  }
  // deUpdateState is handled above so that an inactive source can become active; every other event
  // is dropped while inactive.
  if (FState == dsInactive) return;
  NotifyDataLinks(Event, Info);
  switch (Event) {
    case deFieldChange:
    case deRecordChange:
      // For field and record changes Info carries the changed TField pointer, or zero for the
      // whole record.
      if (OnDataChange) OnDataChange(*this, reinterpret_cast<TField*>(Info));
      break;
    case deDataSetChange:
    case deDataSetScroll:
    case deLayoutChange:
      if (OnDataChange) OnDataChange(*this, nullptr);
      break;
    case deUpdateRecord:
      if (OnUpdateData) OnUpdateData(*this);
      break;
    default:
      break;
  }
}

void TDataSource::NotifyDataLinks(TDataEvent Event, intptr_t Info) {
  // A link may detach itself while handling an event.
  for (TDataLink* link : std::vector<TDataLink*>(FDataLinks)) {
    if (std::find(FDataLinks.begin(), FDataLinks.end(), link) != FDataLinks.end())
      link->DataEvent(Event, Info);
  }
}

void TDataSource::AddDataLink(TDataLink* DataLink) {
  FDataLinks.push_back(DataLink);
  // The dataset's buffer count depends on its links' BufferCount, so it is recomputed before the
  // new link reads its state.
  if (FDataSet != nullptr) FDataSet->UpdateBufferCount();
  // Syncs the new link at once, so a link added to an open dataset becomes active without waiting
  // for an event.
  DataLink->UpdateState();
}

void TDataSource::RemoveDataLink(TDataLink* DataLink) {
  FDataLinks.erase(std::remove(FDataLinks.begin(), FDataLinks.end(), DataLink), FDataLinks.end());
  if (FDataSet != nullptr) FDataSet->UpdateBufferCount();
}

// ---- data link ----

TDataLink::~TDataLink() {
  if (FDataSource != nullptr) {
    FDataSource->RemoveDataLink(this);
    FDataSource = nullptr;
  }
}

void TDataLink::SetDataSource(TDataSource* Value) {
  if (Value == FDataSource) return;
  if (FDataSource != nullptr) {
    FDataSource->RemoveDataLink(this);
    FDataSource = nullptr;
    // The link sees itself go inactive before joining the new source; AddDataLink then reads the
    // new source's state.
    UpdateState();
  }
  FDataSource = Value;
  if (FDataSource != nullptr) FDataSource->AddDataLink(this);
}

TDataSet* TDataLink::DataSet() const { return FDataSource != nullptr ? FDataSource->DataSet() : nullptr; }

void TDataLink::UpdateState() {
  const TDataSetState state = FDataSource != nullptr ? FDataSource->State() : dsInactive;
  SetActive(state != dsInactive);
  // Editing needs an active link that is not read-only and a dataset in dsEdit, dsInsert or
  // dsSetKey.
  SetEditing(FActive && !FReadOnly && (state == dsEdit || state == dsInsert || state == dsSetKey));
}

void TDataLink::SetActive(bool Value) {
  if (FActive == Value) return;
  FActive = Value;
  // The window restarts at 0 and is clamped by UpdateRange before ActiveChanged, so the callback
  // sees a valid range.
  FFirstRecord = 0;
  if (Value) UpdateRange();
  ActiveChanged();
}

void TDataLink::SetEditing(bool Value) {
  if (FEditing == Value) return;
  FEditing = Value;
  EditingChanged();
}

void TDataLink::SetReadOnly(bool Value) {
  if (FReadOnly == Value) return;
  FReadOnly = Value;
  UpdateState();
}

int32_t TDataLink::ActiveRecord() const {
  TDataSet* dataSet = DataSet();
  // In dsSetKey the link shows a single key row, so the index stays 0.
  if (!FActive || dataSet == nullptr || dataSet->State() == dsSetKey) return 0;
  // Dataset buffer index minus the window start: active 7 with first row 5 gives row 2.
  return dataSet->ActiveRecord() - FFirstRecord;
}

void TDataLink::SetActiveRecord(int32_t Value) {
  TDataSet* dataSet = DataSet();
  if (FActive && dataSet != nullptr && dataSet->State() != dsSetKey)
    dataSet->SetActiveRecord(Value + FFirstRecord);
}

void TDataLink::SetBufferCount(int32_t Value) {
  // Values below 1 become 1.
  Value = std::max(Value, 1);
  if (FBufferCount == Value) return;
  FBufferCount = Value;
  if (TDataSet* dataSet = DataSet(); dataSet != nullptr) dataSet->UpdateBufferCount();
  if (FActive) UpdateRange();
}

int32_t TDataLink::RecordCount() const {
  TDataSet* dataSet = DataSet();
  if (!FActive || dataSet == nullptr) return 0;
  if (dataSet->State() == dsSetKey) return 1;
  // With 10 records in the window, first row 8 and BufferCount 5, two rows show; a first row past
  // the window gives 0.
  return std::clamp(dataSet->WindowRecordCount() - FFirstRecord, 0, FBufferCount);
}

bool TDataLink::Edit() {
  if (!FReadOnly && FDataSource != nullptr) FDataSource->Edit();
  return FEditing;
}

void TDataLink::UpdateRecord() {
  FUpdating = true;
  // FUpdating keeps RecordChanged from firing for changes UpdateData itself causes. It is reset on
  // both paths so that an exception does not leave the link deaf.
  try {
    UpdateData();
  } catch (...) {
    FUpdating = false;
    throw;
  }
  FUpdating = false;
}

bool TDataLink::Bof() const { return DataSet() == nullptr || DataSet()->BOF(); }

bool TDataLink::Eof() const { return DataSet() == nullptr || DataSet()->Eof(); }

int32_t TDataLink::MoveBy(int32_t Distance) { return DataSet() != nullptr ? DataSet()->MoveBy(Distance) : 0; }

// Keeps the active record among this link's rows, moving the rows as little
// as possible.
void TDataLink::UpdateRange() {
  TDataSet* dataSet = DataSet();
  if (dataSet == nullptr) return;
  const int32_t active = dataSet->ActiveRecord();
  // low keeps the active record at or above the link's last row; high keeps the link's rows inside
  // the dataset's buffers without passing the active record. With active 7, BufferCount 5 and 10
  // dataset buffers: low 3, high 5, so a first row of 0 becomes 3 and one of 6 becomes 5.
  const int32_t low = std::max(0, active - FBufferCount + 1);
  const int32_t high = std::max(low, std::min(active, std::max(0, dataSet->BufferCount() - FBufferCount)));
  FFirstRecord = std::clamp(FFirstRecord, low, high);
}

void TDataLink::DataEvent(TDataEvent Event, intptr_t Info) {
  if (Event == deUpdateState) {
    UpdateState();
    return;
  }
  if (!FActive) return;
  switch (Event) {
    case deFieldChange:
    case deRecordChange:
      if (!FUpdating) RecordChanged(reinterpret_cast<TField*>(Info));
      break;
    case deDataSetChange:
    case deDataSetScroll:
    case deLayoutChange: {
      // Where the old first row is now, after the window moved.
      const int32_t shift = Event == deDataSetScroll ? static_cast<int32_t>(Info) : 0;
      // For scrolls Info is how many rows the dataset window moved. Subtracting it keeps
      // FFirstRecord on the same records before UpdateRange clamps it.
      FFirstRecord -= shift;
      const int32_t oldFirst = FFirstRecord;
      UpdateRange();
      if (Event == deDataSetScroll) {
        // Reports only how far the clamp moved the link's rows: after a scroll of 1 from first row
        // 0, FFirstRecord is -1, clamps to 0, and the distance is 1.
        DataSetScrolled(FFirstRecord - oldFirst);
      } else if (Event == deLayoutChange) {
        LayoutChanged();
      } else {
        DataSetChanged();
      }
      break;
    }
    case deUpdateRecord:
      UpdateRecord();
      break;
    case deCheckBrowseMode:
      CheckBrowseMode();
      break;
    case deFocusControl:
      FocusControl(reinterpret_cast<TField**>(Info));
      break;
    default:
      break;
  }
}

// ---- master link ----

void TMasterDataLink::SetFieldNames(const std::string& Value) {
  if (FFieldNames == Value) return;
  FFieldNames = Value;
  ActiveChanged();
}

void TMasterDataLink::ActiveChanged() {
  FFields.clear();
  // Names are resolved only while the link is active; an inactive link keeps an empty field list.
  if (Active()) FFields = DataSet()->GetFieldList(FFieldNames);
  if (FDetail == nullptr || !FDetail->Active()) return;
  // Only an open detail is told anything. An active link with resolved fields reports a master
  // change; otherwise, including an active link with no fields, it reports disable.
  if (Active() && !FFields.empty()) {
    if (OnMasterChange) OnMasterChange();
  } else if (OnMasterDisable) {
    OnMasterDisable();
  }
}

void TMasterDataLink::CheckBrowseMode() {
  if (FDetail != nullptr && FDetail->Active()) FDetail->CheckBrowseMode();
}

void TMasterDataLink::RecordChanged(TField* Field) {
  if (DataSource() == nullptr || DataSource()->State() == dsSetKey) return;
  if (FDetail == nullptr || !FDetail->Active() || FFields.empty()) return;
  // A field change matters only for one of the master fields; a null Field, as for a record move,
  // always counts.
  if (Field != nullptr && std::find(FFields.begin(), FFields.end(), Field) == FFields.end()) return;
  if (OnMasterChange) OnMasterChange();
}

}  // namespace qvn::platform
