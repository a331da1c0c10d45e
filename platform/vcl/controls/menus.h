// Menu items and the popup menu: a list of items shown in a small topmost
// window at a screen point; a click on an item closes the menu and runs the
// item (its action, or its OnClick).
#pragma once

#include <string>
#include <vector>

#include "actions.h"
#include "controls.h"

namespace vcl {

class TMenuItem : public TComponent, public TActionClient {
 public:
  explicit TMenuItem(TComponent* owner) : TComponent(owner) {}
  void BeforeDestruction() override;

  const std::string& Caption() const { return caption_; }
  void SetCaption(const std::string& c) { caption_ = c; }
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool v) { enabled_ = v; }
  bool Visible() const { return visible_; }
  void SetVisible(bool v) { visible_ = v; }
  // The item takes caption, enabling and visibility from its action and
  // runs it when clicked.
  TBasicAction* Action() const { return action_; }
  void SetAction(TBasicAction* action);

  void Add(TMenuItem* item);
  void Remove(TMenuItem* item);
  int Count() const { return static_cast<int>(items_.size()); }
  TMenuItem* Items(int i) const { return items_.at(static_cast<std::size_t>(i)); }
  TMenuItem* Parent() const { return parent_; }

  TNotifyEvent OnClick;
  virtual void Click();

  void ActionChanged(TBasicAction* action) override;

 private:
  std::string caption_;
  bool enabled_ = true;
  bool visible_ = true;
  TBasicAction* action_ = nullptr;
  std::vector<TMenuItem*> items_;
  TMenuItem* parent_ = nullptr;
};

class TPopupMenu : public TComponent {
 public:
  explicit TPopupMenu(TComponent* owner);
  void BeforeDestruction() override;

  TMenuItem* Items() { return items_; }
  bool AutoPopup() const { return auto_popup_; }
  void SetAutoPopup(bool v) { auto_popup_ = v; }
  TComponent* PopupComponent() const { return popup_component_; }
  void SetPopupComponent(TComponent* c) { popup_component_ = c; }
  TNotifyEvent OnPopup;

  // Shows the visible items with the top-left corner at (x, y), on the
  // screen.
  virtual void Popup(int x, int y);
  void ClosePopup();
  // The window of the shown menu, or nullptr.
  win32::HWND PopupWindow() const { return window_; }
  // Height of one item row in pixels.
  static constexpr int kItemHeight = 22;

 private:
  void HandleMessage(TMessage& m);
  void PaintList(win32::HDC dc);
  int ItemAt(int y) const;
  std::vector<TMenuItem*> Shown() const;

  TMenuItem* items_;
  bool auto_popup_ = true;
  TComponent* popup_component_ = nullptr;
  win32::HWND window_ = nullptr;
  int hot_ = -1;
};

}  // namespace vcl
