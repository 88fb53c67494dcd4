#pragma once
// TQVNQuery: the dataset over the result of one SQL statement.
//
// The statement is kept as lines (SQL). Every change of the lines closes
// the query and parses its ":name" parameters again; parameters whose names
// survive keep their values.

#include <cstdint>
#include <string>

#include "engine/components/data_set.h"
#include "platform/data/params.h"
#include "platform/data/string_list.h"

namespace qvn {

class TQVNQuery : public TQVNDataSet {
 public:
  explicit TQVNQuery(platform::TComponent* AOwner = nullptr);
  ~TQVNQuery() override;

  platform::TStringList& SQL() { return FSQL; }
  // Replaces the lines (one change notification) when the text differs.
  void SetSQL(const std::vector<std::string>& Lines);
  // The statement text as last parsed.
  const std::string& Text() const { return FText; }
  platform::TParams& Params() { return FParams; }
  platform::TParam& ParamByName(const std::string& Name) { return FParams.ParamByName(Name); }
  int32_t ParamCount() const { return FParams.Count(); }
  bool ParamCheck() const { return FParamCheck; }
  void SetParamCheck(bool Value) { FParamCheck = Value; }
  bool RequestLive() const { return FRequestLive; }
  void SetRequestLive(bool Value) { FRequestLive = Value; }

 protected:
  std::unique_ptr<TQVNLocalCursor> CreateCursorHandle() override;

 private:
  void QueryChanged();

  platform::TStringList FSQL;
  platform::TParams FParams{this};
  std::string FText;
  bool FParamCheck = true;
  bool FRequestLive = false;
};

}  // namespace qvn
