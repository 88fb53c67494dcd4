/*
 * Keeps each component's list of owned children and a two-way free-notification list. Construction
 * registers a component with its owner. Destruction tells every notification partner and then the
 * owner through Notification(opRemove), and detaches children without deleting them.
 */
#include "platform/data/component.h"

#include <algorithm>

#include "platform/os/locale.h"

namespace qvn::platform {

namespace {

void Erase(std::vector<TComponent*>& list, TComponent* item) {
  list.erase(std::remove(list.begin(), list.end(), item), list.end());
}

}  // namespace

TComponent::TComponent(TComponent* AOwner) {
  // Runs inside the base constructor, so the owner's Notification(opInsert) sees a component whose
  // derived parts are not built yet.
  if (AOwner != nullptr) AOwner->InsertComponent(this);
}

TComponent::~TComponent() {
  // Copies: a notified component may remove itself from the lists.
  const std::vector<TComponent*> notifies = FFreeNotifies;
  FFreeNotifies.clear();
  for (TComponent* other : notifies) {
    // The partner's entry is erased before its Notification runs, so it cannot later reach this
    // half-destroyed component.
    Erase(other->FFreeNotifies, this);
    other->Notification(this, opRemove);
  }
  // Children outlive their owner; clearing FOwner keeps them from calling RemoveComponent on it
  // when they are destroyed.
  for (TComponent* child : FComponents) child->FOwner = nullptr;
  FComponents.clear();
  if (FOwner != nullptr) FOwner->RemoveComponent(this);
}

void TComponent::SetName(const std::string& Value) { FName = Value; }

TComponent* TComponent::FindComponent(const std::string& AName) const {
  // An empty name never matches, even when unnamed children exist.
  if (AName.empty()) return nullptr;
  for (TComponent* child : FComponents) {
    if (SameText(child->FName, AName)) return child;
  }
  return nullptr;
}

void TComponent::FreeNotification(TComponent* AComponent) {
  // Registration goes both ways and holds no duplicates: calling it twice, or from either side,
  // leaves one entry in each list.
  if (AComponent == nullptr || AComponent == this) return;
  if (std::find(FFreeNotifies.begin(), FFreeNotifies.end(), AComponent) == FFreeNotifies.end()) {
    FFreeNotifies.push_back(AComponent);
  }
  if (std::find(AComponent->FFreeNotifies.begin(), AComponent->FFreeNotifies.end(), this) ==
      AComponent->FFreeNotifies.end()) {
    AComponent->FFreeNotifies.push_back(this);
  }
}

void TComponent::RemoveFreeNotification(TComponent* AComponent) {
  if (AComponent == nullptr) return;
  Erase(FFreeNotifies, AComponent);
  Erase(AComponent->FFreeNotifies, this);
}

void TComponent::Notification(TComponent*, TOperation) {}

void TComponent::InsertComponent(TComponent* AComponent) {
  FComponents.push_back(AComponent);
  AComponent->FOwner = this;
  Notification(AComponent, opInsert);
}

void TComponent::RemoveComponent(TComponent* AComponent) {
  Erase(FComponents, AComponent);
  AComponent->FOwner = nullptr;
  Notification(AComponent, opRemove);
}

}  // namespace qvn::platform
