#pragma once
// MIMETOBIN('base64 text'): the bytes the text encodes, as a BLOB value.

#include "engine/sql/expr/expr_node.h"

namespace qvn {

class TQVNExprNodeBlob final : public TQVNExprNode {
 public:
  TQVNExprNodeBlob(bool CaseInsensitive, bool PartialKey);

  TQVNVariant& GetDataValue() override;
  TQVNAdvancedFieldType GetDataType() override { return aftBlob; }
  int32_t GetDataSize() override { return 0; }
};

// Decodes Base64 (MIME) text; characters outside the alphabet (line breaks)
// are skipped and decoding stops at the first '='.
std::string DecodeMime64(std::string_view Text);

}  // namespace qvn
