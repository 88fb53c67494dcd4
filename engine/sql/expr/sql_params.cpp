#include "engine/sql/expr/sql_params.h"

#include <stdexcept>

namespace qvn {
namespace {

bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

TQVNSQLParam* TQVNSQLParams::AddCreated() {
  FParamList.push_back(std::make_unique<TQVNSQLParam>());
  return FParamList.back().get();
}

TQVNSQLParam* TQVNSQLParams::GetValue(int32_t Index) const {
  if (Index < 0 || Index >= Count()) throw std::out_of_range("TQVNSQLParams index out of range");
  return FParamList[static_cast<size_t>(Index)].get();
}

void TQVNSQLParams::SetValue(int32_t Index, std::unique_ptr<TQVNSQLParam> Param) {
  if (Index < 0 || Index >= Count()) throw std::out_of_range("TQVNSQLParams index out of range");
  FParamList[static_cast<size_t>(Index)] = std::move(Param);
}

TQVNSQLParam* TQVNSQLParams::GetParamByName(std::string_view Name) const {
  for (const auto& param : FParamList) {
    if (SameNameIgnoringCase(param->Name, Name)) return param.get();
  }
  return nullptr;
}

}  // namespace qvn
