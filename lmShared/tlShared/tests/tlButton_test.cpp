// The owner-drawn button through messages: faces, clicks, hot tracking,
// keys, default and cancel, groups and caption placement.
#include "tlButton.h"

#include <algorithm>
#include <string>

#include "controls_fixture.h"
#include "tlHSLUtils.h"

namespace tl::testing_controls {
namespace {

constexpr int W = 75, H = 25;
constexpr TColor kFormColor = 0x00405060;

class ButtonTest : public ControlsTest {
 protected:
  void SetUp() override {
    ControlsTest::SetUp();
    form_ = MakeForm(300, 100);
    form_->SetColor(kFormColor);
    btn_ = MakeButton(10, 10);
    btn_->OnClick = [this](vcl::TObject*) { ++clicks_; };
  }
  TtlButton* MakeButton(int x, int y) {
    auto* b = new TtlButton(form_);
    b->SetParent(form_);
    b->SetBounds(x, y, W, H);
    b->SetCaption("Pause");
    return b;
  }
  // The button's face column at x = 2 (left of the caption), rows 1..H-2.
  void ExpectFace(TtlButton* b, TColor top, TColor bottom, const char* what) {
    win32::Surface s = Shot(b);
    for (int y = 1; y < H - 1; ++y) {
      ASSERT_EQ(s.At(2, y), GradientRow(top, bottom, H, y))
          << what << " row " << y << " got " << std::hex << s.At(2, y);
    }
  }
  bool Dirty(TtlButton* b) {
    return win32::GetUpdateRect(b->Handle(), nullptr, win32::FALSE) != win32::FALSE;
  }

  vcl::TForm* form_ = nullptr;
  TtlButton* btn_ = nullptr;
  int clicks_ = 0;
};

TEST_F(ButtonTest, ConstructionValues) {
  auto* b = new TtlButton(nullptr);
  EXPECT_EQ(b->Width(), 76);
  EXPECT_EQ(b->Height(), 24);
  EXPECT_EQ(b->ControlStyle(), 0x48A2u);
  EXPECT_TRUE(b->TabStop());
  EXPECT_TRUE(b->HotTrack());
  EXPECT_TRUE(b->FocusEnabled());
  EXPECT_TRUE(b->ParentColor());
  EXPECT_EQ(b->Color(), vcl::clBtnFace);
  EXPECT_EQ(b->BorderColor(), 5723991u);
  EXPECT_EQ(b->GradientTop(), 13750737u);
  EXPECT_EQ(b->GradientBottom(), 9605778u);
  EXPECT_EQ(b->DownGradientTop(), 9605778u);
  EXPECT_EQ(b->DownGradientBottom(), 13750737u);
  EXPECT_EQ(b->DownFontColor(), 0u);
  EXPECT_EQ(b->TextShadowDepth(), 2);
  EXPECT_EQ(b->TextShadowColor(), vcl::clBtnShadow);
  EXPECT_EQ(b->TextHighlightColor(), vcl::clBtnHighlight);
  EXPECT_EQ(b->AlignmentVertical(), TAlignmentVertical::avCenter);
  EXPECT_EQ(b->Alignment(), vcl::TAlignment::taCenter);
  EXPECT_TRUE(b->ShowDownPattern());
  EXPECT_TRUE(b->DropDownOnEnter());
  EXPECT_FALSE(b->ShowFocusRect());
  EXPECT_EQ(b->ParentCol(), 0xB2B2B2u);
  b->Free();
}

// The faces with the default colours (greys by channel value), the border,
// the corners and the focus ring.
TEST_F(ButtonTest, FacesBorderCornersAndFocusRing) {
  Show(form_);
  ExpectFace(btn_, Grey(209), Grey(146), "normal");
  win32::Surface s = Shot(btn_);
  EXPECT_EQ(s.At(0, 12), Grey(87));
  EXPECT_EQ(s.At(30, 0), Grey(87));
  EXPECT_EQ(s.At(W - 1, 12), Grey(87));
  EXPECT_EQ(s.At(30, H - 1), Grey(87));
  // Corners keep 0xB2B2B2: ParentColor was already on when it was placed.
  for (auto [x, y] : {std::pair{0, 0}, {0, H - 1}, {W - 1, 0}, {W - 1, H - 1}})
    EXPECT_EQ(s.At(x, y), 0xB2B2B2u) << x << "," << y;
  // Only the corner pixel is rounded off: the pixel inside it is face.
  EXPECT_EQ(s.At(1, 1), GradientRow(Grey(209), Grey(146), H, 1));

  // Hot: the pointer over the button.
  win32::InjectMouse(win32::WM_MOUSEMOVE, At(btn_, 5, 5));
  win32::PumpMessages();
  EXPECT_TRUE(btn_->MouseOverButton());
  ExpectFace(btn_, Grey(241), Grey(146), "hot");
  // Pressed (no down gradient).
  win32::InjectMouse(win32::WM_LBUTTONDOWN, At(btn_, 5, 5));
  win32::PumpMessages();
  ExpectFace(btn_, Grey(124), Grey(199), "pressed");
  btn_->SetUseDownGradient(true);
  ExpectFace(btn_, Grey(146), Grey(209), "pressed, down gradient");
  win32::InjectMouse(win32::WM_LBUTTONUP, At(btn_, 5, 5));
  win32::PumpMessages();
  ExpectFace(btn_, Grey(241), Grey(146), "hot again");
  // Disabled overrides hot.
  btn_->SetEnabled(false);
  ExpectFace(btn_, Grey(199), Grey(146), "disabled");
  btn_->SetEnabled(true);

  // The focus ring, when shown, inside the border.
  btn_->SetFocus();
  s = Shot(btn_);
  EXPECT_EQ(s.At(1, 12), GradientRow(Grey(241), Grey(146), H, 12));
  btn_->SetShowFocusRect(true);
  s = Shot(btn_);
  EXPECT_EQ(s.At(1, 12), Grey(130));
  EXPECT_EQ(s.At(30, 1), Grey(130));
  EXPECT_EQ(s.At(W - 2, 12), Grey(130));
  EXPECT_EQ(s.At(0, 12), Grey(87));
}

TEST_F(ButtonTest, WithoutHotTrackTheFaceNeverChangesButTheCaptionMoves) {
  btn_->SetHotTrack(false);
  btn_->Font()->SetColor(vcl::clBlack);
  Show(form_);
  const win32::RECT area{3, 3, W - 3, H - 3};
  auto ink = [&] {
    win32::Surface s = Shot(btn_);
    std::vector<TColor> face;
    for (int y = 0; y < H; ++y) face.push_back(GradientRow(Grey(209), Grey(146), H, y));
    return InkBox(s, area, face);
  };
  const win32::RECT normal = ink();
  win32::InjectMouse(win32::WM_MOUSEMOVE, At(btn_, 5, 5));
  win32::InjectMouse(win32::WM_LBUTTONDOWN, At(btn_, 5, 5));
  win32::PumpMessages();
  ExpectFace(btn_, Grey(209), Grey(146), "pressed without hot tracking");
  const win32::RECT down = ink();
  EXPECT_EQ(down.left, normal.left + 1);
  EXPECT_EQ(down.top, normal.top + 1);
  win32::InjectMouse(win32::WM_LBUTTONUP, At(btn_, 5, 5));
  btn_->SetEnabled(false);
  ExpectFace(btn_, Grey(209), Grey(146), "disabled without hot tracking");
}

TEST_F(ButtonTest, ClickRules) {
  Show(form_);
  // Press and release inside.
  Click(btn_, 5, 5);
  EXPECT_EQ(clicks_, 1);
  EXPECT_TRUE(btn_->Focused());

  // Released outside: no click; the pressed look goes while outside.
  win32::InjectMouse(win32::WM_LBUTTONDOWN, At(btn_, 5, 5));
  win32::PumpMessages();
  EXPECT_TRUE(btn_->ShowDownVersion());
  win32::InjectMouse(win32::WM_MOUSEMOVE, At(btn_, W + 20, 5));
  win32::PumpMessages();
  EXPECT_FALSE(btn_->ShowDownVersion());
  win32::InjectMouse(win32::WM_LBUTTONUP, At(btn_, W + 20, 5));
  win32::PumpMessages();
  EXPECT_EQ(clicks_, 1);

  // Out and back in before the release clicks; (W, y) is already outside.
  win32::InjectMouse(win32::WM_LBUTTONDOWN, At(btn_, 5, 5));
  win32::InjectMouse(win32::WM_MOUSEMOVE, At(btn_, W, 5));
  win32::PumpMessages();
  EXPECT_FALSE(btn_->ShowDownVersion());
  win32::InjectMouse(win32::WM_MOUSEMOVE, At(btn_, W - 1, H - 1));
  win32::PumpMessages();
  EXPECT_TRUE(btn_->ShowDownVersion());
  win32::InjectMouse(win32::WM_LBUTTONUP, At(btn_, W - 1, H - 1));
  win32::PumpMessages();
  EXPECT_EQ(clicks_, 2);
  EXPECT_FALSE(btn_->ShowDownVersion());

  // Right button: no press.
  win32::InjectMouse(win32::WM_RBUTTONDOWN, At(btn_, 5, 5));
  win32::InjectMouse(win32::WM_RBUTTONUP, At(btn_, 5, 5));
  win32::PumpMessages();
  EXPECT_EQ(clicks_, 2);

  // Clicking sets the form's ModalResult, also to 0.
  form_->SetModalResult(vcl::mrCancel);
  Click(btn_, 5, 5);
  EXPECT_EQ(form_->ModalResult(), vcl::mrNone);
  btn_->SetModalResult(vcl::mrOk);
  Click(btn_, 5, 5);
  EXPECT_EQ(form_->ModalResult(), vcl::mrOk);
  EXPECT_EQ(clicks_, 4);
}

TEST_F(ButtonTest, PressIgnoredWhenTheFocusCannotBeTaken) {
  TtlButton* other = MakeButton(100, 10);
  Show(form_);
  other->SetFocus();
  // The focused control takes the focus back while losing it.
  other->OnExit = [other](vcl::TObject*) { win32::SetFocus(other->Handle()); };
  Click(btn_, 5, 5);
  EXPECT_FALSE(btn_->Focused());
  EXPECT_EQ(clicks_, 0);
  EXPECT_FALSE(btn_->ShowDownVersion());
  other->OnExit = nullptr;

  // A button that does not take the focus presses without it.
  btn_->SetFocusEnabled(false);
  Click(btn_, 5, 5);
  EXPECT_EQ(clicks_, 1);
  EXPECT_TRUE(other->Focused());
  // Without FocusEnabled it never hears of the focus either.
  EXPECT_EQ(btn_->Perform(win32::WM_SETFOCUS, 0, 0), 0);
}

TEST_F(ButtonTest, HotTrackingFollowsThePointer) {
  TtlButton* other = MakeButton(100, 10);
  Show(form_);
  std::vector<std::string> events;
  btn_->OnMouseEnter = [&](vcl::TObject*) { events.push_back("enter"); };
  btn_->OnMouseLeave = [&](vcl::TObject*) { events.push_back("leave"); };
  win32::InjectMouse(win32::WM_MOUSEMOVE, At(btn_, 3, 3));
  win32::PumpMessages();
  EXPECT_TRUE(btn_->MouseOverButton());
  // Entering invalidates the hot-track rectangle without erasing.
  win32::InjectMouse(win32::WM_MOUSEMOVE, At(other, 3, 3));
  EXPECT_FALSE(Dirty(btn_));
  win32::PumpMessages();
  EXPECT_FALSE(btn_->MouseOverButton());
  EXPECT_TRUE(other->MouseOverButton());
  EXPECT_EQ(events, (std::vector<std::string>{"enter", "leave"}));
  ExpectFace(btn_, Grey(209), Grey(146), "left");
  btn_->Perform(vcl::CM_MOUSEENTER, 0, 0);
  EXPECT_TRUE(Dirty(btn_));
  ExpectFace(btn_, Grey(241), Grey(146), "entered");
}

TEST_F(ButtonTest, SpaceKey) {
  TtlButton* other = MakeButton(100, 10);
  Show(form_);
  btn_->SetFocus();
  Key(win32::VK_SPACE, true);
  EXPECT_TRUE(btn_->ShowDownVersion());
  ExpectFace(btn_, Grey(124), Grey(199), "space held");
  Key(win32::VK_SPACE, false);
  EXPECT_EQ(clicks_, 1);
  EXPECT_FALSE(btn_->ShowDownVersion());

  // A second key-up whose key-down went nowhere does not click again.
  btn_->Perform(win32::WM_KEYUP, win32::VK_SPACE, 0);
  EXPECT_EQ(clicks_, 1);

  // Alt+space does not press.
  Key(win32::VK_MENU, true);
  Key(win32::VK_SPACE, true);
  EXPECT_FALSE(btn_->ShowDownVersion());
  Key(win32::VK_SPACE, false);
  Key(win32::VK_MENU, false);
  EXPECT_EQ(clicks_, 1);

  // Space held while the focus leaves: released look, and the key-up that
  // reaches the button after it comes back does not click.
  Key(win32::VK_SPACE, true);
  other->SetFocus();
  EXPECT_FALSE(btn_->ShowDownVersion());
  btn_->SetFocus();
  Key(win32::VK_SPACE, false);
  EXPECT_EQ(clicks_, 1);
}

TEST_F(ButtonTest, EnterClicksTheActiveButtonAndEscapeTheCancelButton) {
  TtlButton* ok = btn_;
  TtlButton* other = MakeButton(100, 10);
  TtlButton* cancel = MakeButton(200, 10);
  auto* edit = new vcl::TCustomControl(form_);  // a focusable non-button
  edit->SetParent(form_);
  edit->SetBounds(0, 50, 50, 20);
  int other_clicks = 0, cancel_clicks = 0;
  other->OnClick = [&](vcl::TObject*) { ++other_clicks; };
  cancel->OnClick = [&](vcl::TObject*) { ++cancel_clicks; };
  ok->SetDefault(true);
  cancel->SetCancel(true);
  Show(form_);
  auto press = [&](win32::UINT vk) {
    Key(vk, true);
    Key(vk, false);
  };

  // A non-button has the focus: the default button is active.
  edit->SetFocus();
  EXPECT_TRUE(ok->Active());
  EXPECT_FALSE(other->Active());
  press(win32::VK_RETURN);
  EXPECT_EQ(clicks_, 1);
  // Another button has the focus: it answers Enter instead.
  other->SetFocus();
  EXPECT_FALSE(ok->Active());
  EXPECT_TRUE(other->Active());
  press(win32::VK_RETURN);
  EXPECT_EQ(clicks_, 1);
  EXPECT_EQ(other_clicks, 1);
  // Escape clicks the cancel button wherever the focus is.
  press(win32::VK_ESCAPE);
  EXPECT_EQ(cancel_clicks, 1);
  // Nothing with a shift key held.
  for (win32::UINT shift : {win32::VK_SHIFT, win32::VK_CONTROL}) {
    Key(shift, true);
    press(win32::VK_RETURN);
    press(win32::VK_ESCAPE);
    Key(shift, false);
  }
  EXPECT_EQ(other_clicks, 1);
  EXPECT_EQ(cancel_clicks, 1);
  // Back on the non-button: the default answers again.
  edit->SetFocus();
  press(win32::VK_RETURN);
  EXPECT_EQ(clicks_, 2);
  // Switching Default off while a non-button is focused leaves no button
  // active.
  ok->SetDefault(false);
  EXPECT_FALSE(ok->Active());
  press(win32::VK_RETURN);
  EXPECT_EQ(clicks_, 2);
  // A button that cannot take the focus does not answer.
  cancel->SetEnabled(false);
  press(win32::VK_ESCAPE);
  EXPECT_EQ(cancel_clicks, 1);

  // The KeyWasPressed flag is up only during a key click with
  // DropDownOnEnter off.
  bool seen = false;
  cancel->SetEnabled(true);
  cancel->SetDropDownOnEnter(false);
  cancel->OnClick = [&](vcl::TObject*) { seen = cancel->KeyWasPressed(); };
  press(win32::VK_ESCAPE);
  EXPECT_TRUE(seen);
  EXPECT_FALSE(cancel->KeyWasPressed());
}

TEST_F(ButtonTest, AcceleratorClicks) {
  btn_->SetCaption("&Pause");
  Show(form_);
  EXPECT_EQ(form_->Perform(vcl::CM_DIALOGCHAR, 'p', 0), 1);
  EXPECT_EQ(form_->Perform(vcl::CM_DIALOGCHAR, 'a', 0), 0);
  EXPECT_EQ(clicks_, 1);
}

TEST_F(ButtonTest, Groups) {
  TtlButton* b[3] = {btn_, MakeButton(100, 10), MakeButton(200, 10)};
  for (TtlButton* x : b) x->SetGroupIndex(1);
  Show(form_);
  auto downs = [&] {
    std::string s;
    for (TtlButton* x : b) s += x->Down() ? '1' : '0';
    return s;
  };
  Click(b[0], 5, 5);
  EXPECT_EQ(downs(), "100");
  EXPECT_EQ(b[0]->State(), TButtonState::bsExclusive);
  ExpectFace(b[0], Grey(124), Grey(199), "down");
  Click(b[1], 5, 5);
  EXPECT_EQ(downs(), "010");
  EXPECT_EQ(b[0]->State(), TButtonState::bsUp);
  // The down button cannot release itself.
  Click(b[1], 5, 5);
  EXPECT_EQ(downs(), "010");
  // Key clicks fire OnClick without toggling.
  b[2]->SetDefault(true);
  b[2]->SetFocus();
  Key(win32::VK_RETURN, true);
  Key(win32::VK_RETURN, false);
  EXPECT_EQ(downs(), "010");

  // AllowAllUp is copied from the last sender.
  b[2]->SetAllowAllUp(true);
  EXPECT_TRUE(b[1]->AllowAllUp());
  EXPECT_TRUE(b[0]->AllowAllUp());
  Click(b[1], 5, 5);
  EXPECT_EQ(downs(), "000");

  // Another group is not touched.
  b[2]->SetGroupIndex(2);
  b[0]->SetDown(true);
  b[2]->SetDown(true);
  EXPECT_EQ(downs(), "101");

  // Group 0 never goes down.
  btn_->SetGroupIndex(0);
  btn_->SetDown(false);
  btn_->SetDown(true);
  EXPECT_FALSE(btn_->Down());
}

TEST_F(ButtonTest, ParentColorCopiesTheParentsColourOnlyWhenSwitchedOn) {
  Show(form_);
  EXPECT_EQ(Shot(btn_).At(0, 0), 0xB2B2B2u);
  btn_->SetParentColor(false);
  btn_->SetParentColor(true);
  EXPECT_EQ(btn_->ParentCol(), kFormColor);
  EXPECT_EQ(Shot(btn_).At(0, 0), kFormColor);
  EXPECT_EQ(btn_->Color(), vcl::clBtnFace);  // its own colour is untouched
}

// Caption placement, checked by the ink's bounding box so that glyph shapes
// do not matter.
TEST_F(ButtonTest, CaptionPlacement) {
  btn_->Font()->SetColor(vcl::clBlack);
  Show(form_);
  auto ink = [&] {
    win32::Surface s = Shot(btn_);
    std::vector<TColor> face;
    for (int y = 0; y < H; ++y) face.push_back(GradientRow(Grey(209), Grey(146), H, y));
    return InkBox(s, {2, 2, W - 2, H - 2}, face);
  };
  const win32::RECT centre = ink();
  ASSERT_GT(centre.right, centre.left);
  EXPECT_LE(std::abs(centre.left - (W - centre.right)), 2);
  btn_->SetAlignment(vcl::TAlignment::taLeftJustify);
  const win32::RECT left = ink();
  EXPECT_GE(left.left, 5);  // the caption rectangle's left, plus the glyph's bearing
  EXPECT_LE(left.left, 6);
  btn_->SetAlignment(vcl::TAlignment::taRightJustify);
  const win32::RECT right2 = ink();
  btn_->SetTextShadowDepth(0);
  const win32::RECT right0 = ink();
  EXPECT_GE(right0.right, W - 6);
  EXPECT_LE(right0.right, W - 5);
  EXPECT_EQ(right0.right - right2.right, 2);  // TextShadowDepth pixels left
  btn_->SetAlignment(vcl::TAlignment::taCenter);
  // Right-to-left reading adds DT_RIGHT: a left-justified caption goes to
  // the right, a centred one stays centred (centring wins) but is moved by
  // TextShadowDepth like any right-aligned caption.
  btn_->SetBiDiMode(vcl::TBiDiMode::bdRightToLeft);
  EXPECT_EQ(ink().right, centre.right);  // depth 0
  btn_->SetTextShadowDepth(2);
  EXPECT_EQ(ink().right, centre.right - 2);
  btn_->SetAlignment(vcl::TAlignment::taLeftJustify);
  EXPECT_EQ(ink().right, right2.right);
  btn_->SetAlignment(vcl::TAlignment::taCenter);
  btn_->SetBiDiMode(vcl::TBiDiMode::bdLeftToRight);

  // Vertical placement in the caption rectangle (5, 5, W - 5, H - 5) from
  // the measured text height h: top at 5, (H - h) / 2, or H - 5 - h - 1.
  vcl::TBitmap measure;
  measure.SetSize(1, 1);
  measure.Canvas()->SetFont(*btn_->Font());
  win32::RECT calc{5, 5, W - 5, H - 5};
  const int h = win32::DrawText(measure.Canvas()->Handle(), "Pause", -1, &calc, 0x455);
  ASSERT_GT(h, 0);
  btn_->SetAlignmentVertical(TAlignmentVertical::avTop);
  const win32::RECT top = ink();
  btn_->SetAlignmentVertical(TAlignmentVertical::avBottom);
  const win32::RECT bottom = ink();
  EXPECT_EQ(centre.top - top.top, (H - h) / 2 - 5);
  EXPECT_EQ(bottom.top - top.top, (H - 5 - h - 1) - 5);

  // A caption taller than the button stays centred on it.
  btn_->SetAlignmentVertical(TAlignmentVertical::avCenter);
  btn_->SetCaption("A\nB\nC\nD");
  const win32::RECT tall = ink();
  EXPECT_GT(tall.right, tall.left);
}

TEST_F(ButtonTest, DisabledCaptionIsDrawnTwice) {
  btn_->Font()->SetColor(vcl::clBlack);
  Show(form_);
  std::vector<TColor> face;
  for (int y = 0; y < H; ++y) face.push_back(GradientRow(Grey(209), Grey(146), H, y));
  const win32::RECT on = InkBox(Shot(btn_), {2, 2, W - 2, H - 2}, face);
  btn_->SetEnabled(false);
  face.clear();
  for (int y = 0; y < H; ++y) face.push_back(GradientRow(Grey(199), Grey(146), H, y));
  const win32::Surface s = Shot(btn_);
  const win32::RECT off = InkBox(s, {2, 2, W - 2, H - 2}, face);
  EXPECT_EQ(off.left, on.left);
  EXPECT_EQ(off.top, on.top);
  EXPECT_EQ(off.right, on.right + 1);
  EXPECT_EQ(off.bottom, on.bottom + 1);
}

TEST_F(ButtonTest, SettersRepaintOnlyOnChange) {
  Show(form_);
  struct Case {
    const char* name;
    std::function<void()> set;
    bool repaints;
  } cases[] = {
      {"GradientTop same", [&] { btn_->SetGradientTop(btn_->GradientTop()); }, false},
      {"GradientTop", [&] { btn_->SetGradientTop(0x00FF0000); }, true},
      {"BorderColor", [&] { btn_->SetBorderColor(0x00FF0000); }, true},
      {"AlignmentVertical same", [&] { btn_->SetAlignmentVertical(TAlignmentVertical::avCenter); },
       false},
      {"HotTrack same (always repaints)", [&] { btn_->SetHotTrack(true); }, true},
      {"TextShadowDepth", [&] { btn_->SetTextShadowDepth(3); }, true},
      {"Caption", [&] { btn_->SetCaption("Resume"); }, false},  // repainted at once
  };
  for (const Case& c : cases) {
    win32::PumpMessages();
    ASSERT_FALSE(Dirty(btn_)) << c.name;
    c.set();
    EXPECT_EQ(Dirty(btn_), c.repaints) << c.name;
  }
  EXPECT_EQ(btn_->Perform(win32::WM_ERASEBKGND, 0, 0), 1);
}

TEST_F(ButtonTest, DownPattern) {
  vcl::TBitmap bmp;
  btn_->SetColor(0x00112233);
  btn_->CreateDownPattern(&bmp);
  ASSERT_EQ(bmp.Width(), 8);
  const win32::Surface* px = bmp.Pixels();
  EXPECT_EQ(px->At(0, 0), vcl::clSilver);
  EXPECT_EQ(px->At(1, 1), vcl::clSilver);
  EXPECT_EQ(px->At(1, 0), 0x00112233u);
  btn_->SetColor(vcl::clSilver);
  btn_->CreateDownPattern(&bmp);
  EXPECT_EQ(bmp.Pixels()->At(2, 4), vcl::clGray);
}

}  // namespace
}  // namespace tl::testing_controls
