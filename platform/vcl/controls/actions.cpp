/*
 * Keeps the clients of a command in step with its caption and state, and runs the command. Setters
 * that really change a value go through Change, which calls ActionChanged on the registered
 * clients. Execute offers the action to its list first and falls back to the action's own handler.
 * Actions and lists undo their links to each other before their base class is torn down.
 */
#include "actions.h"

#include <algorithm>

namespace vcl {

void TBasicAction::BeforeDestruction() {
  Destroying();
  std::vector<TActionClient*> clients;
  // Clients may unregister while being told; with the list swapped out, that cannot disturb the
  // loop.
  clients.swap(clients_);
  for (TActionClient* c : clients) c->ActionChanged(nullptr);
  TComponent::BeforeDestruction();
}

bool TBasicAction::Execute() {
  if (!OnExecute) return false;
  OnExecute(this);
  return true;
}

void TBasicAction::RegisterClient(TActionClient* client) {
  if (std::find(clients_.begin(), clients_.end(), client) == clients_.end())
    clients_.push_back(client);
}

void TBasicAction::UnregisterClient(TActionClient* client) {
  clients_.erase(std::remove(clients_.begin(), clients_.end(), client), clients_.end());
}

void TBasicAction::Change() {
  // Loops over a copy, because a client may register or unregister from inside ActionChanged.
  for (TActionClient* c : std::vector<TActionClient*>(clients_)) c->ActionChanged(this);
}

void TAction::BeforeDestruction() {
  SetActionList(nullptr);
  TBasicAction::BeforeDestruction();
}

void TAction::SetCaption(const std::string& c) {
  if (c == caption_) return;
  caption_ = c;
  Change();
}

void TAction::SetEnabled(bool v) {
  if (v == enabled_) return;
  enabled_ = v;
  Change();
}

void TAction::SetVisible(bool v) {
  if (v == visible_) return;
  visible_ = v;
  Change();
}

void TAction::SetActionList(TCustomActionList* list) {
  if (list == list_) return;
  if (list_)
    list_->actions_.erase(std::remove(list_->actions_.begin(), list_->actions_.end(), this),
                          list_->actions_.end());
  list_ = list;
  if (list_) list_->actions_.push_back(this);
}

bool TAction::Execute() {
  if (!enabled_) return false;
  if (list_ && list_->ExecuteAction(this)) return true;
  return TBasicAction::Execute();
}

void TCustomActionList::BeforeDestruction() {
  Destroying();
  while (!actions_.empty()) actions_.back()->SetActionList(nullptr);
  TComponent::BeforeDestruction();
}

bool TCustomActionList::ExecuteAction(TBasicAction* action) {
  bool handled = false;
  if (OnExecute) OnExecute(action, handled);
  return handled;
}

}  // namespace vcl
