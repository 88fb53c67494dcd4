/*
 * Owns an ordered list of parameters through unique_ptr, so pointers handed out by AddCreated,
 * GetValue and GetParamByName stay valid until Clear, or until SetValue replaces that slot. Access
 * by index checks the index and throws on a bad one, while lookup by name returns null.
 */
#include "engine/sql/expr/sql_params.h"

#include "engine/base/base_errors.h"
#include "engine/base/name_compare.h"
#include "engine/errors/exceptions.h"

namespace qvn {

TQVNSQLParam* TQVNSQLParams::AddCreated() {
  FParamList.push_back(std::make_unique<TQVNSQLParam>());
  return FParamList.back().get();
}

TQVNSQLParam* TQVNSQLParams::GetValue(int32_t Index) const {
  if (Index < 0 || Index >= Count())
    throw EQVNException(QVNErrListIndexOutOfBounds, "List index out of bounds (%d)", {Index});
  return FParamList[static_cast<size_t>(Index)].get();
}

void TQVNSQLParams::SetValue(int32_t Index, std::unique_ptr<TQVNSQLParam> Param) {
  if (Index < 0 || Index >= Count())
    throw EQVNException(QVNErrListIndexOutOfBounds, "List index out of bounds (%d)", {Index});
  // The previous parameter is freed here, so pointers to it no longer refer to a live parameter.
  FParamList[static_cast<size_t>(Index)] = std::move(Param);
}

TQVNSQLParam* TQVNSQLParams::GetParamByName(std::string_view Name) const {
  for (const auto& param : FParamList) {
    // A linear search; when two parameters share a name, the earlier one wins.
    if (QVNSameName(param->Name, Name)) return param.get();
  }
  return nullptr;
}

}  // namespace qvn
