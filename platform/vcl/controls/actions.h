// Actions: a command with a caption and an OnExecute handler that menu items
// (its clients) follow, kept in an action list or action manager.
#pragma once

#include <string>
#include <vector>

#include "classes.h"

namespace vcl {

class TBasicAction;
class TCustomActionList;

// Something that shows an action (a menu item): told when the action
// changes or goes.
class TActionClient {
 public:
  virtual ~TActionClient() = default;
  virtual void ActionChanged(TBasicAction* action) = 0;
};

class TBasicAction : public TComponent {
 public:
  explicit TBasicAction(TComponent* owner) : TComponent(owner) {}
  void BeforeDestruction() override;
  // Runs the action; false when nothing handled it.
  virtual bool Execute();
  TNotifyEvent OnExecute;

  void RegisterClient(TActionClient* client);
  void UnregisterClient(TActionClient* client);

 protected:
  void Change();

 private:
  std::vector<TActionClient*> clients_;
};

class TAction : public TBasicAction {
 public:
  explicit TAction(TComponent* owner) : TBasicAction(owner) {}
  void BeforeDestruction() override;

  const std::string& Caption() const { return caption_; }
  void SetCaption(const std::string& c);
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool v);
  bool Visible() const { return visible_; }
  void SetVisible(bool v);
  TCustomActionList* ActionList() const { return list_; }
  void SetActionList(TCustomActionList* list);
  // Disabled actions do not run. The list's OnExecute may handle the action
  // first; otherwise OnExecute runs.
  bool Execute() override;

 private:
  std::string caption_;
  bool enabled_ = true;
  bool visible_ = true;
  TCustomActionList* list_ = nullptr;
};

using TActionEvent = std::function<void(TBasicAction* action, bool& handled)>;

class TCustomActionList : public TComponent {
 public:
  explicit TCustomActionList(TComponent* owner) : TComponent(owner) {}
  void BeforeDestruction() override;
  int ActionCount() const { return static_cast<int>(actions_.size()); }
  TAction* Actions(int i) const { return actions_.at(static_cast<std::size_t>(i)); }
  // True when OnExecute handled the action.
  bool ExecuteAction(TBasicAction* action);
  TActionEvent OnExecute;

 private:
  friend class TAction;
  std::vector<TAction*> actions_;
};

class TActionList : public TCustomActionList {
 public:
  explicit TActionList(TComponent* owner) : TCustomActionList(owner) {}
};

class TActionManager : public TCustomActionList {
 public:
  explicit TActionManager(TComponent* owner) : TCustomActionList(owner) {}
  // The look of the bars and menus built from the actions.
  const std::string& Style() const { return style_; }
  void SetStyle(const std::string& s) { style_ = s; }

 private:
  std::string style_ = "Platform Default";
};

}  // namespace vcl
