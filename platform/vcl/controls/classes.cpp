/*
 * Maintains the tree of owners and owned components, and the links that tell components about each
 * other's end. Free runs BeforeDestruction once and then deletes. That step marks the subtree as
 * going, tells linked components, frees owned ones and finally leaves the owner. Links are stored
 * on both sides, so each change to one list is mirrored in the other.
 */
#include "classes.h"

#include <algorithm>

namespace vcl {

TComponent::TComponent(TComponent* owner) {
  if (owner) owner->InsertComponent(this);
}

TComponent::~TComponent() {
  // Deleted without Free: do what Free would have done (the derived parts
  // are gone already, so only this class's share runs).
  if (!before_destruction_done_) {
    before_destruction_done_ = true;
    TComponent::BeforeDestruction();
  }
}

void TComponent::Free() {
  if (!before_destruction_done_) {
    // Set before the call, so that neither a nested Free nor the destructor runs these steps
    // again.
    before_destruction_done_ = true;
    BeforeDestruction();
  }
  delete this;
}

void TComponent::FreeAndNil(TComponent*& c) {
  TComponent* t = c;
  // The caller's pointer is null before Free starts, so handlers that run meanwhile do not find
  // the dying component through it.
  c = nullptr;
  if (t) t->Free();
}

void TComponent::SetState(TComponentState s, bool on) {
  if (on)
    state_ |= s;
  else
    state_ &= ~s;
}

void TComponent::Destroying() {
  if (InState(csDestroying)) return;
  state_ |= csDestroying;
  for (TComponent* c : components_) c->Destroying();
}

void TComponent::BeforeDestruction() {
  Destroying();
  RemoveNotifies();
  DestroyComponents();
  if (owner_) owner_->RemoveComponent(this);
}

void TComponent::RemoveNotifies() {
  // Both halves of the link are removed before the other component is told. The list is read
  // afresh each time, since its handler may drop further links.
  while (!free_notifies_.empty()) {
    TComponent* c = free_notifies_.back();
    free_notifies_.pop_back();
    auto& back = c->free_notifies_;
    back.erase(std::remove(back.begin(), back.end(), this), back.end());
    if (c->free_notifies_.empty()) c->state_ &= ~csFreeNotification;
    c->Notification(this, TOperation::opRemove);
  }
}

void TComponent::InsertComponent(TComponent* c) {
  if (!c || c->owner_ == this) return;
  // A component has one owner at a time, so it leaves the old one, with notification, before it
  // joins this one.
  if (c->owner_) c->owner_->RemoveComponent(c);
  components_.push_back(c);
  c->owner_ = this;
  Notification(c, TOperation::opInsert);
}

void TComponent::RemoveComponent(TComponent* c) {
  auto it = std::find(components_.begin(), components_.end(), c);
  if (it == components_.end()) return;
  Notification(c, TOperation::opRemove);
  // Searched again because the handlers may have changed the list and made the earlier iterator
  // invalid.
  components_.erase(std::find(components_.begin(), components_.end(), c));
  c->owner_ = nullptr;
}

void TComponent::FreeNotification(TComponent* c) {
  if (!c || c == this) return;
  // Components of one owner are told through the owner already.
  if (owner_ && c->owner_ == owner_) return;
  state_ |= csFreeNotification;
  c->state_ |= csFreeNotification;
  if (std::find(free_notifies_.begin(), free_notifies_.end(), c) == free_notifies_.end())
    free_notifies_.push_back(c);
  if (std::find(c->free_notifies_.begin(), c->free_notifies_.end(), this) ==
      c->free_notifies_.end())
    c->free_notifies_.push_back(this);
}

void TComponent::RemoveFreeNotification(TComponent* c) {
  if (!c) return;
  free_notifies_.erase(std::remove(free_notifies_.begin(), free_notifies_.end(), c),
                       free_notifies_.end());
  c->free_notifies_.erase(std::remove(c->free_notifies_.begin(), c->free_notifies_.end(), this),
                          c->free_notifies_.end());
  if (free_notifies_.empty()) state_ &= ~csFreeNotification;
  if (c->free_notifies_.empty()) c->state_ &= ~csFreeNotification;
}

void TComponent::DestroyComponents() {
  // Last created goes first; each removes itself from the list.
  while (!components_.empty()) {
    TComponent* c = components_.back();
    // Removal clears the owner link first, so the component's own BeforeDestruction does not come
    // back to this list.
    RemoveComponent(c);
    c->Free();
  }
}

void TComponent::Notification(TComponent* component, TOperation operation) {
  if (operation == TOperation::opRemove && component) {
    free_notifies_.erase(std::remove(free_notifies_.begin(), free_notifies_.end(), component),
                         free_notifies_.end());
  }
  // Copy: a handler may free components.
  std::vector<TComponent*> owned = components_;
  // Each entry of the copy is called only if it is still owned, which skips those an earlier
  // handler freed.
  for (TComponent* c : owned)
    if (std::find(components_.begin(), components_.end(), c) != components_.end())
      c->Notification(component, operation);
}

void TComponent::Loaded() {
  state_ &= ~csLoading;
}

}  // namespace vcl
