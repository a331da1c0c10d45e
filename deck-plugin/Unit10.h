// The plug-in's main form: created at start as the application's main form
// and never shown. It carries the popup menu and the action that open the
// live-log window; nothing attaches the menu to a control.
#pragma once

#include "actions.h"
#include "forms.h"
#include "menus.h"

namespace tl {

class TMainForm : public vcl::TForm {
 public:
  explicit TMainForm(vcl::TComponent* owner);

  vcl::TPopupMenu* PopupMenu1;
  vcl::TMenuItem* LiveLog1;
  vcl::TActionManager* ActionManager1;
  vcl::TAction* actionLiveLog;

  void actionLiveLogExecute(vcl::TObject* sender);
};

}  // namespace tl
