#pragma once
// Query parameters: named values handed to the lexer, which copies each value
// into the token that names it.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/types/variant.h"

namespace qvn {

class TQVNSQLParam : public TQVNVariant {
 public:
  std::string Name;
};

class TQVNSQLParams {
 public:
  TQVNSQLParams() = default;
  TQVNSQLParams(const TQVNSQLParams&) = delete;
  TQVNSQLParams& operator=(const TQVNSQLParams&) = delete;

  void Clear() { FParamList.clear(); }
  // Appends a new parameter of unknown type and returns it (owned by the list).
  TQVNSQLParam* AddCreated();
  int32_t Count() const { return static_cast<int32_t>(FParamList.size()); }
  TQVNSQLParam* GetValue(int32_t Index) const;
  // Replaces (and frees) the parameter at Index.
  void SetValue(int32_t Index, std::unique_ptr<TQVNSQLParam> Param);
  // The first parameter whose name equals Name ignoring case, else null.
  TQVNSQLParam* GetParamByName(std::string_view Name) const;

 private:
  std::vector<std::unique_ptr<TQVNSQLParam>> FParamList;
};

}  // namespace qvn
