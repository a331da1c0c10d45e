/*
 * Builds the main form in code: caption, font and size, then an action and a menu item tied to it.
 * Running the action calls actionLiveLogExecute, which shows the live log.
 */
#include "Unit10.h"

#include "lmLiveLog.h"

namespace tl {

using namespace vcl;

TMainForm::TMainForm(TComponent* owner) : TForm(owner) {
  SetCaption("Lumora Streamdeck Plugin");
  SetColor(clBtnFace);
  Font()->SetName("Tahoma");
  Font()->SetHeight(-11);
  SetClientWidth(303);
  SetClientHeight(296);

  // Each component gets the form as its owner. The action must exist before LiveLog1 is linked to
  // it.
  ActionManager1 = new TActionManager(this);
  ActionManager1->SetName("ActionManager1");
  ActionManager1->SetStyle("Platform Default");
  actionLiveLog = new TAction(this);
  actionLiveLog->SetName("actionLiveLog");
  actionLiveLog->SetCaption("Live Log...");
  actionLiveLog->SetActionList(ActionManager1);
  actionLiveLog->OnExecute = [this](TObject* s) { actionLiveLogExecute(s); };

  PopupMenu1 = new TPopupMenu(this);
  PopupMenu1->SetName("PopupMenu1");
  LiveLog1 = new TMenuItem(this);
  LiveLog1->SetName("LiveLog1");
  LiveLog1->SetAction(actionLiveLog);
  PopupMenu1->Items()->Add(LiveLog1);
}

void TMainForm::actionLiveLogExecute(TObject*) {
  lmLiveLog::ShowLiveLog();
}

}  // namespace tl
