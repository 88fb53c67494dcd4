#pragma once
// A small component base: a name, an owner, and free notification.
//
// The owner only knows its components (Components, FindComponent); it does not
// delete them: whoever created a component owns it. When a component is
// destroyed, its owner and every component that asked for free notification
// receive Notification(component, opRemove), so they drop their references.

#include <cstdint>
#include <string>
#include <vector>

namespace qvn::platform {

enum TOperation : uint8_t { opInsert, opRemove };

class TComponent {
 public:
  explicit TComponent(TComponent* AOwner = nullptr);
  virtual ~TComponent();
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  const std::string& Name() const { return FName; }
  virtual void SetName(const std::string& Value);
  TComponent* Owner() const { return FOwner; }

  // A sub-component belongs to its owner's interface (a table's master link,
  // a query's parameter list): its errors are named "Owner.Name".
  bool IsSubComponent() const { return FSubComponent; }
  void SetSubComponent(bool Value) { FSubComponent = Value; }

  int32_t ComponentCount() const { return static_cast<int32_t>(FComponents.size()); }
  TComponent* Components(int32_t Index) const { return FComponents.at(Index); }
  // Case-insensitive, nullptr when no owned component has that name.
  TComponent* FindComponent(const std::string& AName) const;

  // Asks for Notification(this, opRemove) on `AComponent` when this component
  // is destroyed (and the other way round).
  void FreeNotification(TComponent* AComponent);
  void RemoveFreeNotification(TComponent* AComponent);

 protected:
  // Called when a component this one refers to goes away (or is added to this
  // owner, with opInsert). Overrides drop their references and call the base.
  virtual void Notification(TComponent* AComponent, TOperation Operation);

 private:
  void InsertComponent(TComponent* AComponent);
  void RemoveComponent(TComponent* AComponent);

  std::string FName;
  TComponent* FOwner = nullptr;
  bool FSubComponent = false;
  std::vector<TComponent*> FComponents;    // owned (known) components, in creation order
  std::vector<TComponent*> FFreeNotifies;  // components told when this one goes
};

}  // namespace qvn::platform
