// Controls: alignment, inherited colour and font, the component messages,
// painting through a Canvas, mouse events, enter/leave, keys and focus.
#include "vcl_fixture.h"

namespace vcl::testing_vcl {
namespace {

using ControlsTest = VclTest;

RECT Bounds(TControl* c) {
  return c->BoundsRect();
}
bool Same(RECT a, RECT b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

TEST_F(ControlsTest, AlignedChildrenShareTheClientArea) {
  TForm* form = MakeForm();
  // Without a border the client area equals the bounds, 300 by 200, so the expected rectangles can
  // be worked out directly from the sizes set here.
  form->SetBorderStyle(TFormBorderStyle::bsNone);
  form->SetBounds(0, 0, 300, 200);
  auto* top = new TPanel(form);
  auto* bottom = new TPanel(form);
  auto* left = new TPanel(form);
  auto* right = new TPanel(form);
  auto* client = new TPanel(form);
  for (TControl* c : std::vector<TControl*>{top, bottom, left, right, client}) c->SetParent(form);
  top->SetHeight(20);
  top->SetAlign(TAlign::alTop);
  bottom->SetHeight(27);
  bottom->SetAlign(TAlign::alBottom);
  left->SetWidth(30);
  left->SetAlign(TAlign::alLeft);
  right->SetWidth(40);
  right->SetAlign(TAlign::alRight);
  client->SetAlign(TAlign::alClient);
  EXPECT_TRUE(Same(Bounds(top), {0, 0, 300, 20}));
  EXPECT_TRUE(Same(Bounds(bottom), {0, 173, 300, 200}));
  // Top and bottom take the full width first, which leaves the side panels the rows from 20 to 200
  // - 27 = 173. The client panel then gets what lies between them, from 30 to 300 - 40 = 260.
  EXPECT_TRUE(Same(Bounds(left), {0, 20, 30, 173}));
  EXPECT_TRUE(Same(Bounds(right), {260, 20, 300, 173}));
  EXPECT_TRUE(Same(Bounds(client), {30, 20, 260, 173}));

  // Resizing the parent realigns; hiding a child gives its room away.
  form->SetBounds(0, 0, 400, 300);
  EXPECT_TRUE(Same(Bounds(bottom), {0, 273, 400, 300}));
  // The fixed sizes hold and the client panel takes the difference: its right edge is 400 - 40 =
  // 360, its bottom 300 - 27 = 273.
  EXPECT_TRUE(Same(Bounds(client), {30, 20, 360, 273}));
  left->SetVisible(false);
  EXPECT_TRUE(Same(Bounds(client), {0, 20, 360, 273}));

  // Two bottom controls: the lower one stays at the edge.
  auto* lower = new TPanel(form);
  lower->SetParent(form);
  // The bottom edges decide which panel is lower: 296 + 5 = 301 lies beyond the other's 300. The
  // new panel therefore gets 295 to 300 and pushes the older one up to 268 to 295.
  lower->SetBounds(0, 296, 400, 5);  // its bottom edge passes the other one's
  lower->SetAlign(TAlign::alBottom);
  EXPECT_TRUE(Same(Bounds(lower), {0, 295, 400, 300}));
  EXPECT_TRUE(Same(Bounds(bottom), {0, 268, 400, 295}));
}

TEST_F(ControlsTest, MarginsAndPanelBevelsShrinkTheAlignedArea) {
  TForm* form = MakeForm();
  auto* panel = new TPanel(form);
  panel->SetParent(form);
  panel->SetBounds(0, 0, 200, 27);  // raised bevel of 1: children inside it
  auto* pause = new TPanel(panel);
  pause->SetParent(panel);
  pause->SetWidth(150);
  pause->SetAlign(TAlign::alRight);
  auto* clear = new TPanel(panel);
  clear->SetParent(panel);
  clear->SetAlignWithMargins(true);
  clear->SetMargins(TMargins{0, 0, 1, 0});
  clear->SetAlign(TAlign::alClient);
  // The bevel leaves 1 to 199 across and 1 to 26 down. The right panel starts at 199 - 150 = 49,
  // and the client panel ends at 48 because its right margin of 1 comes off the 49.
  EXPECT_TRUE(Same(Bounds(pause), {49, 1, 199, 26}));
  EXPECT_TRUE(Same(Bounds(clear), {1, 1, 48, 26}));
  // Dropping the bevel must realign the children by itself: the area grows to 0 to 200, so the
  // right panel moves to 50 and the client panel ends at 49.
  panel->SetBevelOuter(TBevelCut::bvNone);
  EXPECT_TRUE(Same(Bounds(pause), {50, 0, 200, 27}));
  EXPECT_TRUE(Same(Bounds(clear), {0, 0, 49, 27}));
}

// Counts the component messages it receives.
class Probe : public TCustomControl {
 public:
  using TCustomControl::TCustomControl;
  // Component messages in order of arrival, repeats included; tests clear it to count from a
  // chosen point.
  std::vector<UINT> seen;
  int paints = 0;
  TColor paint_color = 0x00123456;
  // Notes a message before the base class handles it, so recording changes nothing in the
  // control's behaviour. The one user message is answered here with the sum of its parameters and
  // goes no further.
  void Dispatch(TMessage& m) override {
    if (m.Msg >= CM_BASE && m.Msg < CM_BASE + 0x100) seen.push_back(m.Msg);
    if (m.Msg == win32::WM_USER + 1) {
      m.Result = static_cast<LRESULT>(m.WParam + m.LParam);
      return;
    }
    TCustomControl::Dispatch(m);
  }
  int Count(UINT msg) const { return static_cast<int>(std::count(seen.begin(), seen.end(), msg)); }

 protected:
  // Fills just a 5 by 5 corner, so the rest of the control still shows the erased background and a
  // test can tell the two apart.
  void Paint() override {
    ++paints;
    Canvas()->Brush()->SetColor(paint_color);
    Canvas()->FillRect(RECT{0, 0, 5, 5});
  }
};

TEST_F(ControlsTest, ColourFontAndTextTravelAsComponentMessages) {
  TForm* form = MakeForm();
  auto* probe = new Probe(form);
  probe->SetParentColor(true);
  probe->SetParent(form);
  EXPECT_EQ(probe->Color(), clBtnFace);
  // Perform hands back the Result that Dispatch stored, here 2 + 3.
  EXPECT_EQ(probe->Perform(win32::WM_USER + 1, 2, 3), 5);

  // Drops what the set-up above caused, so that the counts cover the form's colour change alone.
  probe->seen.clear();
  form->SetColor(0x00A6A6A6);
  EXPECT_EQ(probe->Color(), 0x00A6A6A6u);
  // The parent's change arrives as one message and the control's own resulting change as another,
  // once each.
  EXPECT_EQ(probe->Count(CM_PARENTCOLORCHANGED), 1);
  EXPECT_EQ(probe->Count(CM_COLORCHANGED), 1);
  // An own colour cuts the link to the parent.
  probe->SetColor(clRed);
  EXPECT_FALSE(probe->ParentColor());
  form->SetColor(clWhite);
  EXPECT_EQ(probe->Color(), clRed);

  EXPECT_TRUE(probe->ParentFont());
  form->Font()->SetName("DejaVu Sans");
  EXPECT_EQ(probe->Font()->Name(), "DejaVu Sans");
  EXPECT_TRUE(probe->ParentFont());
  // Changing the font in place is enough to cut the link to the parent. The name taken over
  // earlier stays, so the form's later switch to Tahoma does not reach the control.
  probe->Font()->SetSize(12);
  EXPECT_FALSE(probe->ParentFont());
  form->Font()->SetName("Tahoma");
  EXPECT_EQ(probe->Font()->Name(), "DejaVu Sans");

  probe->seen.clear();
  probe->SetCaption("Pause");
  // Setting the same caption again must send nothing, hence the count of 1 below.
  probe->SetCaption("Pause");
  probe->SetEnabled(false);
  EXPECT_EQ(probe->Count(CM_TEXTCHANGED), 1);
  EXPECT_EQ(probe->Count(CM_ENABLEDCHANGED), 1);
  // Caption and enabling must reach the real window as well as the control's fields.
  EXPECT_EQ(win32::GetWindowText(probe->Handle()), "Pause");
  EXPECT_FALSE(win32::IsWindowEnabled(probe->Handle()));
}

TEST_F(ControlsTest, CustomControlPaintsOnItsCanvasAndErasesWithItsColour) {
  TForm* form = MakeForm();
  form->SetBorderStyle(TFormBorderStyle::bsNone);
  form->SetBounds(10, 10, 100, 80);
  auto* probe = new Probe(form);
  probe->SetParent(form);
  probe->SetBounds(20, 30, 40, 20);
  probe->SetColor(0x00010203);
  form->Show();
  win32::PumpMessages();
  EXPECT_EQ(probe->paints, 1);
  win32::Surface shot;
  win32::RenderWindow(form->Handle(), shot);
  // The probe sits at (20, 30) in the form, so this is its own top-left pixel, inside the painted
  // corner. The next point is (10, 10) within the control, outside that corner, and (5, 5) lies on
  // the form itself.
  EXPECT_EQ(shot.At(20, 30), 0x00123456u);          // painted
  EXPECT_EQ(shot.At(30, 40), 0x00010203u);          // erased with the control's colour
  EXPECT_EQ(shot.At(5, 5), ColorToRGB(clBtnFace));  // the form's face

  // Invalidate + the pump paints again; Repaint at once.
  probe->Invalidate();
  win32::PumpMessages();
  EXPECT_EQ(probe->paints, 2);
  probe->Repaint();
  EXPECT_EQ(probe->paints, 3);

  // WM_PAINT with a device context paints into that context.
  win32::HDC mem = win32::CreateCompatibleDC(nullptr);
  win32::HBITMAP bmp = win32::CreateCompatibleBitmap(nullptr, 10, 10);
  win32::HGDIOBJ old = win32::SelectObject(mem, bmp);
  probe->Perform(win32::WM_PAINT, reinterpret_cast<WPARAM>(mem), 0);
  EXPECT_EQ(win32::GetPixel(mem, 1, 1), 0x00123456u);
  // A bitmap cannot be deleted while it is selected into a device context, so the old one goes
  // back first.
  win32::SelectObject(mem, old);
  win32::DeleteObject(bmp);
  win32::DeleteDC(mem);
}

TEST_F(ControlsTest, MouseBecomesEventsClicksAndEnterLeave) {
  TForm* form = MakeForm();
  form->SetBorderStyle(TFormBorderStyle::bsNone);
  form->SetBounds(0, 0, 200, 100);
  auto* a = new Probe(form);
  a->SetParent(form);
  a->SetBounds(10, 10, 50, 30);
  auto* b = new Probe(form);
  b->SetParent(form);
  b->SetBounds(100, 10, 50, 30);
  form->Show();
  win32::PumpMessages();
  int clicks = 0;
  std::vector<std::string> events;
  a->OnClick = [&](TObject*) { ++clicks; };
  a->OnMouseDown = [&](TObject*, TMouseButton b, TShiftState s, int x, int y) {
    events.push_back("down " + std::to_string(static_cast<int>(b)) + " " + std::to_string(x) + "," +
                     std::to_string(y) + ((s & ssLeft) ? " left" : ""));
  };
  a->OnMouseUp = [&](TObject*, TMouseButton, TShiftState, int x, int y) {
    events.push_back("up " + std::to_string(x) + "," + std::to_string(y));
  };

  win32::InjectMouse(win32::WM_MOUSEMOVE, At(a, 5, 5));
  win32::InjectMouse(win32::WM_LBUTTONDOWN, At(a, 5, 5));
  // Press and release at different points still make a click as long as both fall on the control.
  win32::InjectMouse(win32::WM_LBUTTONUP, At(a, 6, 7));
  win32::PumpMessages();
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(events, (std::vector<std::string>{"down 0 5,5 left", "up 6,7"}));
  EXPECT_EQ(a->Count(CM_MOUSEENTER), 1);

  // Released outside: the capture brings the release back, but no click.
  win32::InjectMouse(win32::WM_LBUTTONDOWN, At(a, 5, 5));
  win32::InjectMouse(win32::WM_MOUSEMOVE, At(b, 5, 5));
  win32::InjectMouse(win32::WM_LBUTTONUP, At(b, 5, 5));
  win32::PumpMessages();
  EXPECT_EQ(clicks, 1);
  // The release keeps the coordinates of the control that holds the capture: b starts at 100 and a
  // at 10, so x is 100 + 5 - 10 = 95, while y stays 5 as both have the same top.
  EXPECT_EQ(events.back(), "up 95,5");

  // Moving over b: a hears it left, b that it was entered; the form hears
  // of both with the child named.
  win32::InjectMouse(win32::WM_MOUSEMOVE, At(b, 6, 6));
  win32::PumpMessages();
  // The list is not cleared in this test, so the single leave counts the earlier drag over b as
  // well.
  EXPECT_EQ(a->Count(CM_MOUSELEAVE), 1);
  EXPECT_EQ(b->Count(CM_MOUSEENTER), 1);
  // Off our windows altogether: b is left too.
  win32::InjectMouseLeave();
  win32::PumpMessages();
  EXPECT_EQ(b->Count(CM_MOUSELEAVE), 1);
  EXPECT_EQ(TApplication::MouseControl(), nullptr);
}

TEST_F(ControlsTest, KeysGoToTheFocusedControlAndDialogKeysToTheForm) {
  TForm* form = MakeForm();
  auto* a = new Probe(form);
  a->SetParent(form);
  a->SetTabStop(true);
  auto* b = new Probe(form);
  b->SetParent(form);
  // Both controls are tab stops, so that Tab has somewhere to go from a.
  b->SetTabStop(true);
  form->Show();
  win32::PumpMessages();
  a->SetFocus();
  EXPECT_TRUE(a->Focused());
  EXPECT_EQ(form->ActiveControl(), a);
  EXPECT_EQ(b->Count(CM_FOCUSCHANGED), 1);  // broadcast to every control

  std::vector<std::uint16_t> keys;
  std::string chars;
  a->OnKeyDown = [&](TObject*, std::uint16_t& k, TShiftState) { keys.push_back(k); };
  a->OnKeyPress = [&](TObject*, char& c) { chars += c; };
  win32::InjectKey('X', true, 'x');
  win32::InjectKey('X', false);
  win32::PumpMessages();
  // One press gives one key-down and one character; the release adds nothing to either list.
  EXPECT_EQ(keys, (std::vector<std::uint16_t>{'X'}));
  EXPECT_EQ(chars, "x");

  // Tab is a dialog key: the form moves the focus; the control never sees it.
  win32::InjectKey(win32::VK_TAB, true);
  win32::InjectKey(win32::VK_TAB, false);
  win32::PumpMessages();
  EXPECT_TRUE(b->Focused());
  EXPECT_EQ(keys.size(), 1u);
  // Enter goes round the controls as CM_DIALOGKEY.
  a->seen.clear();
  win32::InjectKey(win32::VK_RETURN, true);
  win32::PumpMessages();
  // The focus is on b by now, so a gets this message through the form's round and not as the
  // focused control.
  EXPECT_EQ(a->Count(CM_DIALOGKEY), 1);
}

TEST_F(ControlsTest, AccelFindsTheCharacterAfterTheAmpersand) {
  // Case is ignored: 'p' matches the marked P.
  EXPECT_TRUE(IsAccel('p', "&Pause"));
  // Being the first letter of the caption does not count once another letter is marked.
  EXPECT_TRUE(IsAccel('C', "Cl&ear") == false);
  EXPECT_TRUE(IsAccel('e', "Cl&ear"));
  // A doubled ampersand stands for a literal one and marks no letter.
  EXPECT_FALSE(IsAccel('a', "A&&B"));
  EXPECT_FALSE(IsAccel('x', "Plain"));
}

}  // namespace
}  // namespace vcl::testing_vcl

namespace vcl::testing_vcl {
namespace {

TEST_F(ControlsTest, OnResizeFollowsSizeChangesOnly) {
  TForm* form = MakeForm();
  // With the form's window already there, SetParent below creates the panel's window at once,
  // which the assertion checks.
  form->HandleNeeded();
  auto* panel = new TPanel(form);
  int resized = 0;
  panel->OnResize = [&](TObject*) { ++resized; };
  panel->SetParent(form);
  ASSERT_TRUE(panel->HandleAllocated());
  // Sizing during creation may have called the handler, so the count starts afresh here.
  resized = 0;
  panel->SetLeft(30);
  EXPECT_EQ(resized, 0);
  EXPECT_EQ(panel->Left(), 30);
  panel->SetWidth(100);
  EXPECT_EQ(resized, 1);
  // Aligned to the bottom of a resized parent: one resize for the new width.
  panel->SetAlign(TAlign::alBottom);
  // Aligning can itself change the panel's width, so that resize is left out of the count.
  resized = 0;
  // Ten pixels more of client width must reach the panel in one step, without a call for an
  // intermediate size.
  form->SetClientWidth(form->ClientWidth() + 10);
  EXPECT_EQ(resized, 1);
  EXPECT_EQ(panel->Width(), form->ClientWidth());
}

}  // namespace
}  // namespace vcl::testing_vcl
