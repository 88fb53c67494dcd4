/*
 * Builds error texts prefixed with a component's name, using "Owner.Name" for a named
 * sub-component of a named owner, and throws them as EDatabaseError.
 */
#include "platform/data/database_error.h"

#include "platform/data/component.h"

namespace qvn::platform {

std::string DatabaseErrorMessage(const std::string& text, const TComponent* component) {
  // A null or unnamed component leaves the text bare.
  if (component == nullptr || component->Name().empty()) return text;
  const TComponent* owner = component->Owner();
  if (component->IsSubComponent() && owner != nullptr && !owner->Name().empty()) {
    return owner->Name() + "." + component->Name() + ": " + text;
  }
  return component->Name() + ": " + text;
}

void DatabaseError(const std::string& text, const TComponent* component) {
  throw EDatabaseError(DatabaseErrorMessage(text, component));
}

void Abort() { throw EAbort(); }

}  // namespace qvn::platform
