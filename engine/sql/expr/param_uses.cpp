/*
 * Keeps a list of constant nodes, each paired with the lexer copy it reads from. Add and Remove
 * follow constants as they come and go, and Refresh pushes each copy's current value into its
 * constants.
 */
#include "engine/sql/expr/param_uses.h"

#include <algorithm>

#include "engine/sql/expr/expr_node.h"

namespace qvn {

void TQVNParamUses::Add(TQVNExprNodeConst* Node, const TQVNVariant* Source) {
  FUses.push_back({Node, Source});
}

void TQVNParamUses::Remove(const TQVNExprNodeConst* Node) {
  // Drops every entry for the node, duplicates included.
  FUses.erase(std::remove_if(FUses.begin(), FUses.end(), [Node](const TUse& U) { return U.Node == Node; }),
              FUses.end());
}

void TQVNParamUses::Refresh() {
  for (const TUse& use : FUses) {
    TQVNVariant& value = use.Node->Value;
    // The type before the copy is restored with Cast afterwards, unless the new value is NULL, in
    // which case the constant stays NULL.
    const TQVNBaseFieldType held = value.DataType();
    value.Assign(*use.Source, true);
    if (!value.IsNull() && value.DataType() != held) value.Cast(held);
  }
}

}  // namespace qvn
