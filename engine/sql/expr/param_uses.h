#pragma once
// What a parse made of the parameter values a lexer bound, so that a parsed
// command can run again with new values without being parsed again.
//
// A parameter used as a plain value becomes a constant node that reads the
// lexer's copy of the value; the constant is listed here while it lives, and
// Refresh gives every listed constant the value its copy holds now. A
// parameter the parse read for anything else (a table name, a row count, a
// LIKE pattern it rewrote, an escape character) shaped the command itself:
// MarkShaping records that, and such a command must be parsed again for new
// values.

#include <memory>
#include <vector>

namespace qvn {

class TQVNExprNodeConst;
class TQVNVariant;

class TQVNParamUses {
 public:
  // Source is the lexer's copy the constant was made from.
  void Add(TQVNExprNodeConst* Node, const TQVNVariant* Source);
  void Remove(const TQVNExprNodeConst* Node);
  void MarkShaping() { FShaping = true; }
  bool Shaping() const { return FShaping; }
  // Copies each source into its constants, in the type the constant holds
  // now (a text constant the parse narrowed to 8-bit characters stays so).
  void Refresh();

 private:
  struct TUse {
    TQVNExprNodeConst* Node;
    const TQVNVariant* Source;
  };
  std::vector<TUse> FUses;
  bool FShaping = false;
};

}  // namespace qvn
