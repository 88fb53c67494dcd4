#pragma once
// Leaf pages: entries are keys with the key reference's references (record ids
// in a record index), and every operation ends here.

#include "engine/btree/btree_page_controller.h"

namespace qvn {

class TQVNBTreeLeafController final : public TQVNBTreePageController {
 public:
  using TQVNBTreePageController::TQVNBTreePageController;

  // Equal keys are ordered by reference; without one they stay equal.
  int CompareEntryAt(int32_t SessionID, const uint8_t* Key, const uint8_t* Reference, int32_t Position,
                     bool MayUseFullKeys) override;
  void InsertLeafEntry(int32_t SessionID, const uint8_t* Key, TQVNKeyPath& KeyPath,
                       const uint8_t* Reference) override;
  bool DeleteLeafEntry(int32_t SessionID, const uint8_t* Key, TQVNKeyPath& KeyPath,
                       const uint8_t* Reference) override;
  void FreeAllPages(int32_t SessionID, bool KeepRootPage) override;
  void CheckIntegrity(int32_t SessionID, TQVNKeyPath& KeyPath, TQVNBTreeCheckState& State) override;
  bool FindEntry(int32_t SessionID, const uint8_t* Key, TQVNKeyPath& KeyPath,
                 const uint8_t* Reference) override;
  bool GetFirstPosition(int32_t SessionID, TQVNKeyPath& KeyPath) override;
  bool GetLastPosition(int32_t SessionID, TQVNKeyPath& KeyPath) override;
  bool FindByCondition(int32_t SessionID, bool First, TQVNKeyPath& KeyPath, TQVNSearchCondition Operator,
                       const uint8_t* Key) override;
  bool GetFirstKey(int32_t SessionID, uint8_t* Key) override;
  bool GetLastKey(int32_t SessionID, uint8_t* Key) override;
  bool GetFirstEntry(int32_t SessionID, uint8_t* Key, uint8_t* Reference) override;
  bool GetLastEntry(int32_t SessionID, uint8_t* Key, uint8_t* Reference) override;

 private:
  void CopyEntry(int32_t Position, uint8_t* Key, uint8_t* Reference) const;
  // The position the condition picks on this page, or -1.
  int32_t ConditionPosition(int32_t SessionID, bool First, TQVNSearchCondition Operator, const uint8_t* Key);
};

}  // namespace qvn
