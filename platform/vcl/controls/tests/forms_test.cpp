// Forms, the application, timers, popup menus with actions, and taking over
// a control's window method.
#include "vcl_fixture.h"

namespace vcl::testing_vcl {
namespace {

using FormsTest = VclTest;

// Each row gives the frame the style must add around the client area: a bsSizeable form with a 638
// by 431 client must become a 646 by 462 window. Starting from bounds smaller than the frame shows
// that the client setters do not rely on a usable client size beforehand.
TEST_F(FormsTest, BorderStyleDecidesTheFrameAroundTheClientSize) {
  struct Case {
    TFormBorderStyle style;
    int frame_w;  // window width minus client width
    int frame_h;
    win32::DWORD ex_style;
  };
  const Case cases[] = {
      {TFormBorderStyle::bsNone, 0, 0, 0},
      {TFormBorderStyle::bsSingle, 6, 29, 0},
      {TFormBorderStyle::bsSizeable, 8, 31, 0},
      {TFormBorderStyle::bsDialog, 6, 29, win32::WS_EX_DLGMODALFRAME},
      {TFormBorderStyle::bsToolWindow, 6, 29, win32::WS_EX_TOOLWINDOW},
      {TFormBorderStyle::bsSizeToolWin, 8, 31, win32::WS_EX_TOOLWINDOW},
  };
  for (const Case& c : cases) {
    TForm* form = MakeForm();
    form->SetBorderStyle(c.style);
    form->SetBounds(0, 0, 10, 10);  // smaller than its frame at first
    form->SetClientWidth(638);
    form->SetClientHeight(431);
    EXPECT_EQ(form->ClientWidth(), 638);
    EXPECT_EQ(form->ClientHeight(), 431);
    EXPECT_EQ(form->Width() - 638, c.frame_w) << static_cast<int>(c.style);
    EXPECT_EQ(form->Height() - 431, c.frame_h) << static_cast<int>(c.style);
    // Only the bits named by the row are compared, so a row with 0 asks nothing of the extended
    // style.
    EXPECT_EQ(static_cast<win32::DWORD>(win32::GetWindowLong(form->Handle(), win32::GWL_EXSTYLE)) &
                  c.ex_style,
              c.ex_style);
  }
}

TEST_F(FormsTest, CaptionAlwaysOnTopAndCentredOverTheMainForm) {
  TForm* main = nullptr;
  Application()->CreateForm(main);
  // CreateForm does not go through MakeForm, so the form is listed by hand for TearDown to free
  // it.
  owned_.push_back(main);
  ASSERT_EQ(Application()->MainForm(), main);
  main->SetCaption("Lumora Streamdeck Plugin");
  main->SetBounds(100, 200, 319, 335);
  EXPECT_EQ(win32::GetWindowText(main->Handle()), "Lumora Streamdeck Plugin");

  TForm* log = MakeForm();
  log->SetCaption("Lumora Live Log");
  log->SetBorderStyle(TFormBorderStyle::bsSizeToolWin);
  log->SetFormStyle(TFormStyle::fsStayOnTop);
  // Set before the client size on purpose: the position expected below belongs to the final window
  // of 646 by 462 (638 + 8, 431 + 31), not to the size the form has here.
  log->SetPosition(TPosition::poMainFormCenter);
  log->SetClientWidth(638);
  log->SetClientHeight(431);
  int created = 0;
  log->OnShow = [&](TObject*) { ++created; };
  log->Show();
  EXPECT_TRUE(log->Showing());
  EXPECT_FALSE(main->Showing());  // the main form stays hidden
  EXPECT_EQ(created, 1);
  // Centred: (319 - 646) / 2 + 100 = -63 -> kept on the screen at 0.
  EXPECT_EQ(log->Left(), 0);
  // The height gives (335 - 462) / 2 = -63, rounded towards zero, so the top is 137 and needs no
  // correction.
  EXPECT_EQ(log->Top(), 200 + (335 - 462) / 2);
  EXPECT_TRUE(win32::GetWindowLong(log->Handle(), win32::GWL_EXSTYLE) & win32::WS_EX_TOPMOST);
  TForm* plain = MakeForm();
  plain->Show();
  // The plain form was shown last and would otherwise be in front; the topmost style has to keep
  // the log ahead of it.
  EXPECT_EQ(win32::GetTopLevelWindows().front(), log->Handle());  // still above
}

TEST_F(FormsTest, CloseHidesOrFreesAsOnCloseDecides) {
  // Made with New and not with MakeForm, because caFree destroys the form during the test and
  // TearDown would free it a second time.
  auto* form = New<TForm>(nullptr);
  bool destroyed = false;
  form->OnDestroy = [&](TObject*) { destroyed = true; };
  form->Show();
  form->Close();  // hides by default
  EXPECT_FALSE(form->Visible());
  EXPECT_FALSE(destroyed);
  form->OnClose = [](TObject*, TCloseAction& a) { a = TCloseAction::caFree; };
  form->Show();
  // The handle is kept now because the form can no longer be asked for it once it is gone.
  win32::HWND h = form->Handle();
  // This time the close arrives as a posted message, so the form is freed while the pump runs and
  // not inside a call made on the form.
  win32::PostMessage(h, win32::WM_CLOSE, 0, 0);
  win32::PumpMessages();
  EXPECT_TRUE(destroyed);
  EXPECT_FALSE(win32::IsWindow(h));

  auto* keeper = New<TForm>(nullptr);
  owned_.push_back(keeper);
  // Refusing in OnCloseQuery keeps the form visible and alive, which is why this one is in owned_.
  keeper->OnCloseQuery = [](TObject*, bool& can) { can = false; };
  keeper->Show();
  keeper->Close();
  EXPECT_TRUE(keeper->Visible());
}

TEST_F(FormsTest, TimerFiresOnTheFakeClockWhileEnabled) {
  TForm* form = MakeForm();
  auto* timer = new TTimer(form);
  timer->SetEnabled(false);
  timer->SetInterval(20);
  int fired = 0;
  timer->SetOnTimer([&](TObject* sender) {
    ++fired;
    static_cast<TTimer*>(sender)->SetEnabled(false);  // one shot, as an update timer is used
  });
  // Five intervals pass while the timer is disabled, and none of them may be made up for later.
  FakeNow() += 100;
  win32::PumpMessages();
  EXPECT_EQ(fired, 0);
  timer->SetEnabled(true);
  // Enabled twice on purpose: the second call must not add another tick, as fired is expected to
  // be exactly 1 below.
  timer->SetEnabled(true);
  // 19 of the 20 units are not enough; the single step that follows completes the interval.
  FakeNow() += 19;
  win32::PumpMessages();
  EXPECT_EQ(fired, 0);
  FakeNow() += 1;
  win32::PumpMessages();
  EXPECT_EQ(fired, 1);
  // The handler disabled its own timer, so five more intervals bring no second call.
  FakeNow() += 100;
  win32::PumpMessages();
  EXPECT_EQ(fired, 1);
  // Freed with its owner: nothing fires afterwards.
  timer->SetEnabled(true);
  timer->Free();
  FakeNow() += 100;
  EXPECT_EQ(win32::PumpMessages(), 0);
}

// Checks that the item follows its action's caption and enabled state, and that the popup window
// runs the action by mouse.
TEST_F(FormsTest, PopupMenuRunsTheItemsAction) {
  TForm* form = MakeForm();
  auto* manager = new TActionManager(form);
  EXPECT_EQ(manager->Style(), "Platform Default");
  auto* action = new TAction(form);
  action->SetCaption("Live Log...");
  action->SetActionList(manager);
  int executed = 0;
  action->OnExecute = [&](TObject*) { ++executed; };
  auto* menu = new TPopupMenu(form);
  auto* item = new TMenuItem(form);
  item->SetAction(action);
  menu->Items()->Add(item);
  EXPECT_EQ(item->Caption(), "Live Log...");
  // The item must follow a caption changed after the two were linked, not just copy it once.
  action->SetCaption("Live log");
  EXPECT_EQ(item->Caption(), "Live log");

  item->Click();
  EXPECT_EQ(executed, 1);
  action->SetEnabled(false);
  item->Click();
  EXPECT_EQ(executed, 1);
  action->SetEnabled(true);

  // Shown as a window; a click on the item closes it and runs the action.
  menu->Popup(300, 300);
  // Kept in a local so that the window can still be checked after the menu has dropped it.
  win32::HWND w = menu->PopupWindow();
  ASSERT_NE(w, nullptr);
  win32::PumpMessages();
  // The point is 20 right of and 10 below the popup's corner, which puts it on the only item.
  win32::InjectMouse(win32::WM_MOUSEMOVE, {320, 310});
  win32::InjectMouse(win32::WM_LBUTTONDOWN, {320, 310});
  win32::InjectMouse(win32::WM_LBUTTONUP, {320, 310});
  win32::PumpMessages();
  // One run came from Click before and one from the mouse; the click on the disabled item added
  // none.
  EXPECT_EQ(executed, 2);
  EXPECT_EQ(menu->PopupWindow(), nullptr);
  EXPECT_FALSE(win32::IsWindow(w));

  // A press outside closes it without running anything; so does Escape.
  menu->Popup(300, 300);
  win32::InjectMouse(win32::WM_LBUTTONDOWN, {10, 10});
  win32::PumpMessages();
  EXPECT_EQ(menu->PopupWindow(), nullptr);
  menu->Popup(300, 300);
  win32::InjectKey(win32::VK_ESCAPE, true);
  win32::PumpMessages();
  EXPECT_EQ(menu->PopupWindow(), nullptr);
  EXPECT_EQ(executed, 2);

  // The action going leaves the item without one.
  action->Free();
  EXPECT_EQ(item->Action(), nullptr);
  EXPECT_EQ(manager->ActionCount(), 0);
}

// Takes over a control's window method and reserves a strip of the
// non-client area, as a skinned scroll bar does.
class Hook : public TComponent {
 public:
  // The new method captures this, so the hook has to stay alive until Unhook has put the saved
  // method back.
  Hook(TComponent* owner, TWinControl* target) : TComponent(owner), target_(target) {
    // Saved before the replacement; the other way round saved_ would hold the hook's own method
    // and call itself without end.
    saved_ = target->WindowProc;
    target->WindowProc = [this](TMessage& m) { Handle(m); };
  }
  void Unhook() { target_->WindowProc = saved_; }
  std::vector<UINT> seen;

 private:
  void Handle(TMessage& m) {
    seen.push_back(m.Msg);
    // With a nonzero WParam, LParam points to NCCALCSIZE_PARAMS; with zero it is a plain RECT,
    // which is passed on untouched.
    if (m.Msg == win32::WM_NCCALCSIZE && m.WParam) {
      // The saved method works out the client rectangle first, and the strip is then cut from its
      // result: 50 - 17 leaves the 33 checked in the test.
      saved_(m);
      reinterpret_cast<win32::NCCALCSIZE_PARAMS*>(m.LParam)->rgrc[0].bottom -= 17;
      return;
    }
    saved_(m);
  }
  TWinControl* target_;
  TWndMethod saved_;
};

TEST_F(FormsTest, WindowMethodCanBeTakenOverAndGivenBack) {
  TForm* form = MakeForm();
  auto* panel = new TPanel(form);
  panel->SetParent(form);
  panel->SetBounds(0, 0, 100, 50);
  auto* hook = new Hook(form, panel);
  EXPECT_EQ(panel->ClientHeight(), 50);  // nothing happens until the frame is recalculated
  win32::SetWindowPos(panel->Handle(), nullptr, 0, 0, 0, 0, 0x37);
  EXPECT_EQ(panel->ClientHeight(), 33);
  EXPECT_NE(std::find(hook->seen.begin(), hook->seen.end(), win32::WM_NCCALCSIZE),
            hook->seen.end());
  // Messages sent by Perform go the same way.
  hook->seen.clear();
  // Perform reaches the hook before any window is destroyed, so this message is recorded ahead of
  // those the recreation causes. The takeover belongs to the control and not to its window, so it
  // outlives the old handle.
  panel->Perform(CM_RECREATEWND, 0, 0);
  EXPECT_EQ(hook->seen.front(), CM_RECREATEWND);
  EXPECT_EQ(panel->ClientHeight(), 33);  // the new window went through the hook too
  hook->Unhook();
  // Giving the method back does not change the client area by itself; the frame has to be
  // calculated again.
  win32::SetWindowPos(panel->Handle(), nullptr, 0, 0, 0, 0, 0x37);
  EXPECT_EQ(panel->ClientHeight(), 50);
}

}  // namespace
}  // namespace vcl::testing_vcl

namespace vcl::testing_vcl {
namespace {

TEST(ApplicationTitleTest, ProgramNameCutAtTheFirstDotAndLowerCasedAfterItsFirstLetter) {
  EXPECT_EQ(DefaultTitle("C:\\Plugins\\TallylineStreamDeck.exe"), "Tallylinestreamdeck");
  EXPECT_EQ(DefaultTitle("/opt/deck/TallylineStreamDeck"), "Tallylinestreamdeck");
  EXPECT_EQ(DefaultTitle("/x/My.Tool.v2"), "My");
  EXPECT_EQ(DefaultTitle(""), "");
  // Depends on the test program being named vcl_forms_test. The lower-case v shows that the first
  // letter is kept as it is and not raised.
  EXPECT_EQ(Application()->Title(), "vcl_forms_test");
}

}  // namespace
}  // namespace vcl::testing_vcl
