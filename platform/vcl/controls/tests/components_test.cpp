// Components: ownership, free notification and the removal messages.
#include "vcl_fixture.h"

namespace vcl::testing_vcl {
namespace {

// Records every notification it receives.
class Watcher : public TComponent {
 public:
  using TComponent::TComponent;
  struct Note {
    TComponent* component;
    TOperation operation;
  };
  std::vector<Note> notes;
  TComponent* target = nullptr;
  void Notification(TComponent* c, TOperation op) override {
    TComponent::Notification(c, op);
    notes.push_back({c, op});
    if (op == TOperation::opRemove && c == target) target = nullptr;
  }
};

class Tracked : public TComponent {
 public:
  Tracked(TComponent* owner, int* destroyed) : TComponent(owner), destroyed_(destroyed) {}
  ~Tracked() override { ++*destroyed_; }

 private:
  int* destroyed_;
};

using ComponentsTest = VclTest;

TEST_F(ComponentsTest, OwnerFreesWhatItOwnsAndTellsTheOthers) {
  int destroyed = 0;
  auto* owner = new Watcher(nullptr);
  auto* watcher = new Watcher(owner);
  auto* a = new Tracked(owner, &destroyed);
  auto* b = new Tracked(owner, &destroyed);
  watcher->target = a;
  EXPECT_EQ(owner->ComponentCount(), 3);
  EXPECT_EQ(a->Owner(), owner);
  // Insertion is announced to the owner and its components.
  ASSERT_FALSE(owner->notes.empty());
  EXPECT_EQ(owner->notes.back().component, b);
  EXPECT_EQ(owner->notes.back().operation, TOperation::opInsert);

  a->Free();
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(watcher->target, nullptr);  // a sibling heard of the removal
  EXPECT_EQ(owner->ComponentCount(), 2);

  owner->Free();
  EXPECT_EQ(destroyed, 2);
}

TEST_F(ComponentsTest, FreeNotificationCrossesOwners) {
  auto* left_owner = new Watcher(nullptr);
  auto* right_owner = new Watcher(nullptr);
  auto* watcher = new Watcher(left_owner);
  auto* target = new Watcher(right_owner);
  watcher->target = target;
  target->FreeNotification(watcher);
  EXPECT_TRUE(target->InState(csFreeNotification));
  target->Free();
  EXPECT_EQ(watcher->target, nullptr);

  // Taking the request back stops the message.
  auto* other = new Watcher(right_owner);
  other->FreeNotification(watcher);
  other->RemoveFreeNotification(watcher);
  watcher->notes.clear();
  other->Free();
  EXPECT_TRUE(watcher->notes.empty());

  // A watcher that goes first is forgotten by what it watched.
  auto* third = new Watcher(right_owner);
  third->FreeNotification(watcher);
  watcher->Free();
  third->Free();
  left_owner->Free();
  right_owner->Free();
}

TEST_F(ComponentsTest, DestroyingStateIsSetBeforeOwnedComponentsGo) {
  struct Probe : TComponent {
    Probe(TComponent* owner, bool* seen) : TComponent(owner), seen_(seen) {}
    void BeforeDestruction() override {
      *seen_ = InState(csDestroying);  // the owner marked it
      TComponent::BeforeDestruction();
    }
    bool* seen_;
  };
  bool owner_was_destroying = false;
  auto* owner = new TComponent(nullptr);
  new Probe(owner, &owner_was_destroying);
  owner->Free();
  EXPECT_TRUE(owner_was_destroying);
}

}  // namespace
}  // namespace vcl::testing_vcl

namespace vcl::testing_vcl {
namespace {

TEST_F(ComponentsTest, DeletingAControlDirectlyLeavesNoDanglingChild) {
  TForm* form = MakeForm();
  auto* outer = new TPanel(nullptr);
  auto* inner = new TPanel(nullptr);
  outer->SetParent(form);
  inner->SetParent(outer);
  delete outer;  // not Free: the parent and the child must still let go
  EXPECT_EQ(form->ControlCount(), 0);
  EXPECT_EQ(inner->Parent(), nullptr);
  delete inner;
}

}  // namespace
}  // namespace vcl::testing_vcl
