// The virtual string tree: offset clamping and scrolling arithmetic, then a
// real tree on a form driven through its messages and checked by its pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "app.h"
#include "forms.h"
#include "gdi.h"
#include "virtual_string_tree.h"

namespace vcl {
namespace {

using namespace win32;

TEST(RowLayoutTest, OffsetIsClampedToTheContent) {
  struct Case {
    unsigned rows;
    int client;
    std::int64_t wanted;
    int expected;
  };
  const Case cases[] = {
      {100, 221, -2147483647, 221 - 1800},  // far below: the lowest valid offset
      {100, 221, -500, -500},
      {100, 221, 40, 0},         // above the first row
      {5, 221, -2147483647, 0},  // everything fits: no scrolling
      {0, 221, -10, 0},
      {13, 234, -1, 0},  // exactly fits
      {14, 234, -2147483647, -18},
  };
  for (const Case& c : cases) {
    TVTRowLayout layout;
    layout.SetClientHeight(c.client);
    layout.SetRowCount(c.rows);
    layout.SetOffsetY(c.wanted);
    EXPECT_EQ(layout.OffsetY(), c.expected) << c.rows << " rows, wanted " << c.wanted;
  }
}

TEST(RowLayoutTest, ShrinkingContentOrGrowingViewPullsTheOffsetBack) {
  TVTRowLayout layout;
  layout.SetClientHeight(100);
  layout.SetRowCount(50);  // 900 pixels
  layout.SetOffsetY(-800);
  EXPECT_EQ(layout.OffsetY(), -800);
  layout.SetRowCount(20);  // 360: lowest offset -260
  EXPECT_EQ(layout.OffsetY(), -260);
  layout.SetClientHeight(300);
  EXPECT_EQ(layout.OffsetY(), -60);
  layout.SetRowCount(0);
  EXPECT_EQ(layout.OffsetY(), 0);
}

TEST(RowLayoutTest, RowsUnderPointsAndVisibleRange) {
  TVTRowLayout layout;
  layout.SetClientHeight(100);
  layout.SetRowCount(10);
  layout.SetOffsetY(-20);
  EXPECT_EQ(layout.RowAt(0), 1);  // row 1 spans content 18..35, client -2..15
  EXPECT_EQ(layout.RowAt(15), 1);
  EXPECT_EQ(layout.RowAt(16), 2);
  EXPECT_EQ(layout.RowAt(-1), -1);
  EXPECT_EQ(layout.RowAt(100), -1);
  EXPECT_EQ(layout.FirstVisibleRow(), 1u);
  EXPECT_EQ(layout.EndVisibleRow(), 7u);  // row 6 spans client 88..105
  layout.SetRowCount(3);
  EXPECT_EQ(layout.OffsetY(), 0);
  EXPECT_EQ(layout.RowAt(60), -1);  // below the last row
  EXPECT_EQ(layout.EndVisibleRow(), 3u);
}

TEST(RowLayoutTest, ScrollCodesWheelAndScrollIntoView) {
  TVTRowLayout layout;
  layout.SetClientHeight(100);
  layout.SetRowCount(100);  // 1800 pixels, lowest offset -1700
  EXPECT_TRUE(layout.ScrollCode(SB_LINEDOWN, 0));
  EXPECT_EQ(layout.OffsetY(), -TVTRowLayout::kVerticalIncrement);
  layout.ScrollCode(SB_PAGEDOWN, 0);
  EXPECT_EQ(layout.OffsetY(), -120);
  layout.ScrollCode(SB_THUMBTRACK, 700);
  EXPECT_EQ(layout.OffsetY(), -700);
  EXPECT_FALSE(layout.ScrollCode(SB_ENDSCROLL, 0));
  layout.ScrollCode(SB_BOTTOM, 0);
  EXPECT_EQ(layout.OffsetY(), -1700);
  EXPECT_FALSE(layout.ScrollCode(SB_LINEDOWN, 0));
  layout.ScrollCode(SB_TOP, 0);
  EXPECT_EQ(layout.OffsetY(), 0);
  EXPECT_FALSE(layout.ScrollCode(SB_PAGEUP, 0));

  EXPECT_TRUE(layout.Wheel(-WHEEL_DELTA));  // towards the user: down 3 rows
  EXPECT_EQ(layout.OffsetY(), -54);
  layout.Wheel(2 * WHEEL_DELTA);
  EXPECT_EQ(layout.OffsetY(), 0);

  SCROLLINFO info = layout.ScrollInfo();
  EXPECT_EQ(info.nMin, 0);
  EXPECT_EQ(info.nMax, 1799);
  EXPECT_EQ(info.nPage, 100u);
  layout.SetOffsetY(-300);
  EXPECT_EQ(layout.ScrollInfo().nPos, 300);

  EXPECT_TRUE(layout.ScrollIntoView(30));  // row 30 at 540..557: bottom to 100
  EXPECT_EQ(layout.OffsetY(), -458);
  EXPECT_TRUE(layout.ScrollIntoView(2));
  EXPECT_EQ(layout.OffsetY(), -36);
  EXPECT_FALSE(layout.ScrollIntoView(3));
}

constexpr TColor kRowColor = 0xC2C2C2;
constexpr TColor kTreeColor = 0xA6A6A6;
constexpr TColor kGridColor = 0xD6D6D6;
constexpr TColor kColumnFace = 0x204060;
constexpr TColor kRestFace = 0x604020;

// A borderless form at the screen's origin filled by a tree with two
// columns, a flat raised bevel and an owner-drawn header background.
class TreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetTimerClock([] { return DWORD{1000}; });
    form_ = New<TForm>(nullptr);
    form_->SetBorderStyle(TFormBorderStyle::bsNone);
    form_->SetBounds(0, 0, 320, 240);
    tree_ = new TVirtualStringTree(form_);
    tree_->SetParent(form_);
    tree_->SetAlign(TAlign::alClient);
    tree_->SetColor(kTreeColor);
    tree_->SetBevel(TBevelCut::bvNone, TBevelCut::bvRaised, TBevelKind::bkFlat);
    tree_->Colors().GridLineColor = kGridColor;
    tree_->SetPaintOptions(toShowHorzGridLines | toAlwaysHideSelection | toHideFocusRect);
    tree_->SetSelectionOptions(toFullRowSelect);
    tree_->Header()->Columns().Add("One", 100);
    tree_->Header()->Columns().Add("Two", 150);
    tree_->Header()->SetOptions(hoVisible | hoOwnerDraw);
    tree_->OnGetText = [this](TVirtualStringTree*, PVirtualNode node, TColumnIndex column,
                              std::string& text) {
      asked_.insert(node->Index);
      text = "r" + std::to_string(node->Index) + "c" + std::to_string(column);
    };
    tree_->OnBeforeItemErase = [](TVirtualStringTree*, TCanvas*, PVirtualNode, const RECT&,
                                  TColor& color, TItemEraseAction& action) {
      color = kRowColor;
      action = TItemEraseAction::eaColor;
    };
    tree_->OnHeaderDrawQueryElements = [](TVTHeader*, THeaderPaintInfo&,
                                          THeaderPaintElements& elements) {
      elements = hpeBackground;
    };
    tree_->OnAdvancedHeaderDraw = [](TVTHeader*, THeaderPaintInfo& info,
                                     THeaderPaintElements elements) {
      ASSERT_EQ(elements, hpeBackground);
      info.TargetCanvas->Brush()->SetColor(info.Column ? kColumnFace : kRestFace);
      info.TargetCanvas->FillRect(info.PaintRectangle);
    };
    form_->Show();
    PumpMessages();
  }
  void TearDown() override {
    form_->Free();
    PumpMessages();
    SetTimerClock(nullptr);
  }
  // What the screen shows of the form.
  Surface Screen() {
    PumpMessages();
    Surface s;
    RenderWindow(form_->Handle(), s);
    return s;
  }
  // The client area starts inside the bevel, below the header.
  static constexpr int kClientX = 1;
  static constexpr int kClientY = 1 + 17;

  TForm* form_ = nullptr;
  TVirtualStringTree* tree_ = nullptr;
  std::set<unsigned> asked_;
};

TEST_F(TreeTest, TextsAreAskedForVisibleRowsOnly) {
  tree_->SetRootNodeCount(100);
  asked_.clear();
  Screen();
  RECT client = tree_->ClientRect();
  EXPECT_EQ(client.right, 320 - 2 - GetSystemMetrics(SM_CXVSCROLL));
  EXPECT_EQ(client.bottom, 240 - 2 - 17);
  ASSERT_FALSE(asked_.empty());
  EXPECT_EQ(*asked_.begin(), 0u);
  EXPECT_EQ(*asked_.rbegin(), 12u);  // 221 pixels: rows 0..12

  tree_->SetOffsetY(-2147483647);
  EXPECT_EQ(tree_->OffsetY(), 221 - 1800);
  asked_.clear();
  Screen();
  EXPECT_EQ(*asked_.begin(), 87u);
  EXPECT_EQ(*asked_.rbegin(), 99u);
}

TEST_F(TreeTest, PaintsHeaderRowsGridLinesAndBackground) {
  tree_->SetRootNodeCount(3);
  Surface s = Screen();
  EXPECT_EQ(s.At(0, 0), ResolveColor(clBtnShadow));  // flat bevel
  EXPECT_EQ(s.At(319, 239), ResolveColor(clBtnShadow));
  EXPECT_EQ(s.At(1 + 2, 1 + 1), kColumnFace);     // header, column 0
  EXPECT_EQ(s.At(1 + 249, 1 + 16), kColumnFace);  // column 1's last pixel
  EXPECT_EQ(s.At(1 + 250, 1 + 1), kRestFace);     // right of the last column
  EXPECT_EQ(s.At(318, 1 + 8), kRestFace);         // over the scroll bar too
  for (int row = 0; row < 3; ++row) {
    const int top = kClientY + row * 18;
    EXPECT_EQ(s.At(kClientX + 280, top), kRowColor) << row;        // full width
    EXPECT_EQ(s.At(kClientX + 280, top + 17), kGridColor) << row;  // grid line
    EXPECT_EQ(s.At(kClientX + 2, top + 8), kRowColor) << row;      // left margin
  }
  EXPECT_EQ(s.At(kClientX + 5, kClientY + 3 * 18 + 1), kTreeColor);  // below the rows
  EXPECT_EQ(s.At(kClientX + 5, 240 - 2), kTreeColor);

  // Text sits in each cell after the margins, in the font's colour.
  auto dark_in = [&](int left, int right, int top) {
    for (int y = top; y < top + 17; ++y)
      for (int x = left; x < right; ++x)
        if (s.At(x, y) != kRowColor && s.At(x, y) != kGridColor) return x;
    return -1;
  };
  const int first_text = dark_in(kClientX, kClientX + 100, kClientY);
  EXPECT_GE(first_text, kClientX + 8);
  EXPECT_LT(first_text, kClientX + 14);  // a glyph may start a pixel or two in
  const int second_text = dark_in(kClientX + 100, kClientX + 250, kClientY);
  EXPECT_GE(second_text, kClientX + 108);
}

TEST_F(TreeTest, WheelKeysScrollBarAndClicksMoveTheView) {
  tree_->SetRootNodeCount(100);
  tree_->SetFocus();
  PumpMessages();
  ASSERT_EQ(GetFocus(), tree_->Handle());

  InjectMouse(WM_MOUSEWHEEL, POINT{50, 50}, -WHEEL_DELTA);
  PumpMessages();
  EXPECT_EQ(tree_->OffsetY(), -54);
  SCROLLINFO info;
  info.fMask = SIF_ALL;
  ASSERT_TRUE(GetScrollInfo(tree_->Handle(), SB_VERT, &info));
  EXPECT_EQ(info.nPos, 54);
  EXPECT_EQ(info.nMax, 1799);
  EXPECT_EQ(info.nPage, 221u);

  SendMessage(tree_->Handle(), WM_VSCROLL, MAKEWPARAM(SB_THUMBTRACK, 500), 0);
  EXPECT_EQ(tree_->OffsetY(), -500);
  SendMessage(tree_->Handle(), WM_VSCROLL, MAKEWPARAM(SB_PAGEUP, 0), 0);
  EXPECT_EQ(tree_->OffsetY(), -279);

  InjectKey(VK_END, true);
  InjectKey(VK_END, false);
  PumpMessages();
  ASSERT_NE(tree_->FocusedNode(), nullptr);
  EXPECT_EQ(tree_->FocusedNode()->Index, 99u);
  EXPECT_EQ(tree_->OffsetY(), 221 - 1800);
  InjectKey(VK_UP, true);
  PumpMessages();
  EXPECT_EQ(tree_->FocusedNode()->Index, 98u);
  EXPECT_EQ(tree_->OffsetY(), 221 - 1800);  // still in view
  InjectKey(VK_HOME, true);
  PumpMessages();
  EXPECT_EQ(tree_->FocusedNode()->Index, 0u);
  EXPECT_EQ(tree_->OffsetY(), 0);

  // A click anywhere in a row selects the whole row.
  InjectMouse(WM_LBUTTONDOWN, POINT{kClientX + 200, kClientY + 3 * 18 + 4});
  InjectMouse(WM_LBUTTONUP, POINT{kClientX + 200, kClientY + 3 * 18 + 4});
  PumpMessages();
  EXPECT_EQ(tree_->FocusedNode()->Index, 3u);
  EXPECT_TRUE(tree_->Selected(tree_->Node(3)));

  // Fewer rows pull the view back and drop a focus beyond them.
  tree_->SetOffsetY(-1000);
  tree_->SetRootNodeCount(2);
  EXPECT_EQ(tree_->OffsetY(), 0);
  EXPECT_EQ(tree_->FocusedNode(), nullptr);
}

// Presses and drags in the header through the window layer's input (screen
// coordinates: the form sits at the origin, the header's row at y 1..17).
class HeaderTest : public TreeTest {
 protected:
  static constexpr int kHeaderY = 1 + 8;
  static constexpr TColor kFaceOfColumn1 = 0x406020;
  void SetUp() override {
    TreeTest::SetUp();
    tree_->Header()->SetOptions(hoVisible | hoOwnerDraw | hoColumnResize | hoDrag);
    // Each column's face tells which column it is.
    tree_->OnAdvancedHeaderDraw = [](TVTHeader*, THeaderPaintInfo& info, THeaderPaintElements) {
      const TColor face = !info.Column           ? kRestFace
                          : info.Column->Index() ? kFaceOfColumn1
                                                 : kColumnFace;
      info.TargetCanvas->Brush()->SetColor(face);
      info.TargetCanvas->FillRect(info.PaintRectangle);
    };
    tree_->SetRootNodeCount(3);
    Screen();
  }
  static void Drag(int from_x, int to_x) {
    InjectMouse(WM_MOUSEMOVE, POINT{from_x, kHeaderY});
    InjectMouse(WM_LBUTTONDOWN, POINT{from_x, kHeaderY});
    InjectMouse(WM_MOUSEMOVE, POINT{(from_x + to_x) / 2, kHeaderY});
    InjectMouse(WM_MOUSEMOVE, POINT{to_x, kHeaderY});
    InjectMouse(WM_LBUTTONUP, POINT{to_x, kHeaderY});
    PumpMessages();
  }
  TVirtualTreeColumn* Column(int index) { return tree_->Header()->Columns().Items(index); }
};

TEST_F(HeaderTest, DraggingADividerResizesTheColumn) {
  // Column 0's right edge is at header x 100, screen x 101; the grip
  // reaches a few pixels either side.
  Drag(1 + 100 - 2, 1 + 140 - 2);
  EXPECT_EQ(Column(0)->Width(), 140);
  EXPECT_EQ(Column(1)->Left(), 140);
  EXPECT_EQ(Column(1)->Width(), 150);
  Surface s = Screen();
  EXPECT_EQ(s.At(1 + 139, kHeaderY), kColumnFace);
  EXPECT_EQ(s.At(1 + 140, kHeaderY), kFaceOfColumn1);
  EXPECT_EQ(s.At(1 + 289, kHeaderY), kFaceOfColumn1);
  EXPECT_EQ(s.At(1 + 290, kHeaderY), kRestFace);
  EXPECT_EQ(GetCapture(), nullptr);

  // Never narrower than the least width, however far it is dragged.
  Drag(1 + 140, 1 - 50);
  EXPECT_EQ(Column(0)->Width(), TVirtualTreeColumn::kMinWidth);
  // Without the option the edge stays put, and the press moves nothing.
  tree_->Header()->SetOptions(hoVisible | hoOwnerDraw);
  Drag(1 + 10, 1 + 80);
  EXPECT_EQ(Column(0)->Width(), TVirtualTreeColumn::kMinWidth);
  EXPECT_EQ(Column(0)->Position(), 0);
}

TEST_F(HeaderTest, DraggingACellMovesTheColumnWhereItIsDropped) {
  // The rows' texts follow their column: row 0's first text starts in the
  // cell that is now leftmost.
  std::vector<std::pair<TColumnIndex, int>> cells;
  tree_->OnGetText = [&](TVirtualStringTree*, PVirtualNode node, TColumnIndex column,
                         std::string& text) {
    text = "r" + std::to_string(node->Index) + "c" + std::to_string(column);
    if (node->Index == 0) cells.emplace_back(column, Column(column)->Left());
  };
  Drag(1 + 50, 1 + 200);  // column 0 dropped on column 1
  EXPECT_EQ(Column(0)->Position(), 1);
  EXPECT_EQ(Column(1)->Position(), 0);
  EXPECT_EQ(Column(1)->Left(), 0);
  EXPECT_EQ(Column(0)->Left(), 150);
  EXPECT_EQ(Column(0)->Width(), 100);  // moved, not resized
  Surface s = Screen();
  EXPECT_EQ(s.At(1 + 5, kHeaderY), kFaceOfColumn1);
  EXPECT_EQ(s.At(1 + 155, kHeaderY), kColumnFace);
  EXPECT_EQ(s.At(1 + 251, kHeaderY), kRestFace);
  EXPECT_EQ(std::count(cells.begin(), cells.end(), std::pair<TColumnIndex, int>{1, 0}), 1);
  EXPECT_EQ(std::count(cells.begin(), cells.end(), std::pair<TColumnIndex, int>{0, 150}), 1);

  // A press and release on the same cell moves nothing; dropped right of
  // every column, it goes last.
  Drag(1 + 20, 1 + 30);
  EXPECT_EQ(Column(1)->Position(), 0);
  Drag(1 + 20, 1 + 300);
  EXPECT_EQ(Column(1)->Position(), 1);
  EXPECT_EQ(Column(0)->Left(), 0);
  tree_->OnGetText = nullptr;  // `cells` goes with this scope
}

}  // namespace
}  // namespace vcl
