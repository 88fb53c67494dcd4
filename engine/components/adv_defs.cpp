/*
 * Implements the two definition lists. Each owns its definitions through unique_ptr, appends a
 * default entry and fills it through setters, looks entries up by name with platform::SameText,
 * and copies another list definition by definition.
 */
#include "engine/components/adv_defs.h"

#include "platform/data/database_error.h"
#include "platform/os/locale.h"

namespace qvn {

namespace {

// Reports an index outside 0 to Count() - 1 through the platform's database error, quoting the
// index.
[[noreturn]] void OutOfBounds(int32_t Index) {
  platform::DatabaseError("List index out of bounds (" + std::to_string(Index) + ")");
}

}  // namespace

TQVNAdvFieldDef& TQVNAdvFieldDefs::Items(int32_t Index) const {
  if (Index < 0 || Index >= Count()) OutOfBounds(Index);
  // The definition lives on the heap, so this reference stays valid as the list grows, until that
  // entry is deleted or the list is cleared or reassigned.
  return *FItems[static_cast<size_t>(Index)];
}

TQVNAdvFieldDef& TQVNAdvFieldDefs::Add(const std::string& Name, TQVNAdvancedFieldType DataType, int32_t Size,
                                       bool Required, TQVNCompressionAlgorithm BLOBCompressionAlgorithm,
                                       uint8_t BLOBCompressionMode) {
  // Members not passed in (object ID, default, bounds, counter settings, block size) keep the
  // class defaults. Nothing checks for an existing name, so duplicates are possible, and Find and
  // DeleteFieldDef then act on the first.
  TQVNAdvFieldDef& def = AddFieldDef();
  def.SetName(Name);
  def.SetDataType(DataType);
  def.SetSize(Size);
  def.SetRequired(Required);
  def.SetBLOBCompressionAlgorithm(BLOBCompressionAlgorithm);
  def.SetBLOBCompressionMode(BLOBCompressionMode);
  return def;
}

TQVNAdvFieldDef& TQVNAdvFieldDefs::AddFieldDef() {
  FItems.push_back(std::make_unique<TQVNAdvFieldDef>());
  return *FItems.back();
}

void TQVNAdvFieldDefs::DeleteFieldDef(const std::string& FieldName) {
  for (auto it = FItems.begin(); it != FItems.end(); ++it) {
    if (platform::SameText((*it)->Name(), FieldName)) {
      // Only the first matching entry goes; the loop returns at once, so the erased iterator is
      // never advanced.
      FItems.erase(it);
      return;
    }
  }
  platform::DatabaseError("Field '" + FieldName + "' not found");
}

TQVNAdvFieldDef* TQVNAdvFieldDefs::Find(const std::string& Name) const {
  for (const auto& def : FItems)
    if (platform::SameText(def->Name(), Name)) return def.get();
  return nullptr;
}

void TQVNAdvFieldDefs::Assign(const TQVNAdvFieldDefs& Source) {
  // Without this guard, clearing FItems would destroy the definitions about to be copied.
  if (&Source == this) return;
  FItems.clear();
  // Each definition is copied into a new object, so the two lists share nothing afterwards.
  for (const auto& def : Source.FItems) FItems.push_back(std::make_unique<TQVNAdvFieldDef>(*def));
}

TQVNAdvIndexDef& TQVNAdvIndexDefs::Items(int32_t Index) const {
  if (Index < 0 || Index >= Count()) OutOfBounds(Index);
  return *FItems[static_cast<size_t>(Index)];
}

TQVNAdvIndexDef& TQVNAdvIndexDefs::Add(const std::string& Name, const std::string& Fields,
                                       platform::TIndexOptions Options, bool Temporary,
                                       const std::string& DescFields, const std::string& CaseInsFields,
                                       const std::string& MaxIndexedSizes) {
  TQVNAdvIndexDef& def = AddIndexDef();
  def.SetName(Name);
  def.SetFields(Fields);
  def.SetOptions(Options);
  def.SetTemporary(Temporary);
  def.SetDescFields(DescFields);
  def.SetCaseInsFields(CaseInsFields);
  def.SetMaxIndexedSizes(MaxIndexedSizes);
  return def;
}

TQVNAdvIndexDef& TQVNAdvIndexDefs::AddIndexDef() {
  FItems.push_back(std::make_unique<TQVNAdvIndexDef>());
  return *FItems.back();
}

void TQVNAdvIndexDefs::DeleteIndexDef(const std::string& IndexName) {
  for (auto it = FItems.begin(); it != FItems.end(); ++it) {
    if (platform::SameText((*it)->Name(), IndexName)) {
      FItems.erase(it);
      return;
    }
  }
  platform::DatabaseError("Index '" + IndexName + "' not found");
}

TQVNAdvIndexDef* TQVNAdvIndexDefs::Find(const std::string& Name) const {
  for (const auto& def : FItems)
    if (platform::SameText(def->Name(), Name)) return def.get();
  return nullptr;
}

void TQVNAdvIndexDefs::Assign(const TQVNAdvIndexDefs& Source, bool SkipTemporaryIndexes) {
  if (&Source == this) return;
  FItems.clear();
  for (const auto& def : Source.FItems) {
    // Temporary definitions are dropped only when SkipTemporaryIndexes is set.
    if (SkipTemporaryIndexes && def->Temporary()) continue;
    FItems.push_back(std::make_unique<TQVNAdvIndexDef>(*def));
  }
}

}  // namespace qvn
