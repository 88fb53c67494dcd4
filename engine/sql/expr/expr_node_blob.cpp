/*
 * Decodes Base64 text into bytes for MIMETOBIN. A helper maps each character to its 6-bit digit,
 * the decoder packs the digits into bytes, and the node wraps the result as a BLOB.
 */
#include "engine/sql/expr/expr_node_blob.h"

#include <cstdint>

namespace qvn {
namespace {

int Mime64Digit(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string DecodeMime64(std::string_view Text) {
  std::string bytes;
  uint32_t bits = 0;
  int count = 0;
  for (char c : Text) {
    if (c == '=') break;
    int d = Mime64Digit(c);
    if (d < 0) continue;
    // Example "TWE=": T and W give byte 77, E gives byte 97, and '=' stops; leftover bits under 8
    // are dropped.
    bits = (bits << 6) | static_cast<uint32_t>(d);
    count += 6;
    if (count >= 8) {
      count -= 8;
      bytes.push_back(static_cast<char>((bits >> count) & 0xFF));
    }
  }
  return bytes;
}

TQVNExprNodeBlob::TQVNExprNodeBlob(bool CaseInsensitive, bool PartialKey)
    : TQVNExprNode(doMIMETOBIN, CaseInsensitive, PartialKey) {}

TQVNVariant& TQVNExprNodeBlob::GetDataValue() {
  TQVNVariant& text = Children[0]->GetDataValue();
  if (text.IsNull()) {
    Value.Clear(bftBlob);
    return Value;
  }
  std::string bytes = DecodeMime64(text.AsAnsiString());
  // Empty or undecodable text gives a NULL BLOB, not an empty one.
  if (bytes.empty()) {
    Value.Clear(bftBlob);
  } else {
    Value.SetAsBlob(bytes);
  }
  return Value;
}

}  // namespace qvn
