// Components: the owner that frees what it owns, the component state and
// the free notification that tells components when another one goes.
//
// A component is freed with Free() (or by its owner). Free runs
// BeforeDestruction while the whole object is still alive, so the removal
// notifications reach fully working objects, and then deletes it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vcl {

class TObject {
 public:
  virtual ~TObject() = default;
};

using TNotifyEvent = std::function<void(TObject* sender)>;

// Component state bits.
using TComponentState = std::uint32_t;
constexpr TComponentState csLoading = 1u << 0;
constexpr TComponentState csReading = 1u << 1;
constexpr TComponentState csWriting = 1u << 2;
constexpr TComponentState csDestroying = 1u << 3;
constexpr TComponentState csDesigning = 1u << 4;
constexpr TComponentState csAncestor = 1u << 5;
constexpr TComponentState csUpdating = 1u << 6;
constexpr TComponentState csFixups = 1u << 7;
constexpr TComponentState csFreeNotification = 1u << 8;

enum class TOperation { opInsert, opRemove };

class TComponent : public TObject {
 public:
  explicit TComponent(TComponent* owner);
  ~TComponent() override;
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  // Frees the component: notifications first, then deletion.
  void Free();
  // Frees `c` when it is not null.
  static void FreeAndNil(TComponent*& c);

  TComponent* Owner() const { return owner_; }
  const std::string& Name() const { return name_; }
  void SetName(const std::string& name) { name_ = name; }
  int ComponentCount() const { return static_cast<int>(components_.size()); }
  TComponent* Components(int i) const { return components_.at(static_cast<std::size_t>(i)); }
  TComponentState ComponentState() const { return state_; }
  bool InState(TComponentState s) const { return (state_ & s) != 0; }

  void InsertComponent(TComponent* c);
  void RemoveComponent(TComponent* c);
  // `c` is told (Notification with opRemove) when this component goes, and
  // this one when `c` goes.
  void FreeNotification(TComponent* c);
  void RemoveFreeNotification(TComponent* c);
  void DestroyComponents();

  // Called when a component is inserted into or removed from the owner,
  // and on free notification. The base passes it on to every owned
  // component.
  virtual void Notification(TComponent* component, TOperation operation);
  // Called once the component's properties are all set (after loading).
  virtual void Loaded();
  // Runs before deletion while the object is whole; overrides call the
  // base last.
  virtual void BeforeDestruction();
  // Runs after construction; New<T> calls it.
  virtual void AfterConstruction() {}

 protected:
  void SetState(TComponentState s, bool on);
  // Marks the component (and what it owns) as going.
  void Destroying();

 private:
  void RemoveNotifies();

  TComponent* owner_ = nullptr;
  std::string name_;
  std::vector<TComponent*> components_;
  std::vector<TComponent*> free_notifies_;
  TComponentState state_ = 0;
  bool before_destruction_done_ = false;
};

// Constructs a component and runs its AfterConstruction.
template <class T, class... Args>
T* New(Args&&... args) {
  T* c = new T(std::forward<Args>(args)...);
  c->AfterConstruction();
  return c;
}

}  // namespace vcl
