#pragma once
// Date functions: SYSDATE, CURRENT_DATE, CURRENT_TIME, TODATE, TOSTRING and
// EXTRACT.

#include <memory>
#include <string>

#include "engine/sql/expr/expr_node.h"

namespace qvn {

class TDateFormater;

class TQVNExprNodeDateFunction final : public TQVNExprNode {
 public:
  TQVNExprNodeDateFunction(TQVNDataOperator Operator, bool CaseInsensitive, bool PartialKey);
  ~TQVNExprNodeDateFunction() override;

  // TODATE and TOSTRING: the date format pattern.
  void SetDateFormat(const std::string& Format);
  // EXTRACT: the part taken.
  void SetExtractField(TQVNDateTimeExtractField Field) { ExtractDateTimeField = Field; }
  TQVNDateTimeExtractField ExtractField() const { return ExtractDateTimeField; }

  TQVNVariant& GetDataValue() override;
  TQVNAdvancedFieldType GetDataType() override;
  int32_t GetDataSize() override;

 private:
  void EvaluateToDate();
  void EvaluateToString();
  void EvaluateExtract();

  std::unique_ptr<TDateFormater> DateFormater;
  TQVNDateTimeExtractField ExtractDateTimeField = dtefYear;
};

}  // namespace qvn
