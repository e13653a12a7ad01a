// The layout rules without a window: docking order, margins and padding, hidden docked children,
// anchors, and sizes that cannot go below zero.
#include <optional>
#include <ostream>
#include <vector>

#include <gtest/gtest.h>

#include "app/ui/Layout.h"

namespace ui {
// Found by argument-dependent lookup, so it must stay in Rect's own namespace; without it a failed
// comparison would print the rectangle as raw bytes.
void PrintTo(const Rect& r, std::ostream* os)
{
    *os << "(" << r.left << "," << r.top << ")-(" << r.right << "," << r.bottom << ")";
}
}  // namespace ui

namespace {

using ui::Align;
using ui::LayoutChild;
using ui::LayoutParent;
using ui::Margins;
using ui::Rect;
using Placed = std::optional<Rect>;

// Holds position and size whatever the parent's size: the child at 5,6 of 7 x 8 stays
// (5,6)-(12,14), the same result as with no anchors at all.
constexpr unsigned kTopLeft = ui::akLeft | ui::akTop;
// Opposite anchors stretch: when the parent grows from 200 x 200 to 300 x 250, a 7 x 8 child
// becomes 107 x 58.
constexpr unsigned kAll = ui::akLeft | ui::akTop | ui::akRight | ui::akBottom;

// The position is left at zero because docking decides it. Only the size across the docked side
// counts: a Top child 10 wide still spans 4 to 296.
LayoutChild Docked(Align align, int width, int height, Margins margins = {}, bool visible = true)
{
    return {{0, 0, width, height, margins, {}}, align, 0, visible};
}

// Unlike a docked child, a hidden anchored one is still placed: with only akBottom, its top moves
// from 6 to 56 as the parent grows by 50.
LayoutChild Anchored(int left, int top, int width, int height, unsigned anchors, bool visible = true)
{
    return {{left, top, width, height, {}, {}}, Align::None, anchors, visible};
}

TEST(Layout, PlacesEachChildByItsAlignmentOrAnchors)
{
    const struct {
        const char* name;
        // Current width and height, then the design width and height that anchor distances are
        // measured from, then the padding.
        LayoutParent parent;
        std::vector<LayoutChild> children;
        // One entry per child, in the children's order and not the docking order; nullopt means
        // not placed. Margins run left, top, right, bottom: with the right edge at 296, a Right
        // child 30 wide with margins {1, 2, 3, 4} spans 263 to 293, and Client ends at 262.
        std::vector<Placed> want;
    } cases[] = {
        {"docked in the order Top, Bottom, Left, Right, Client, not in the children's order; padding and "
         "margins kept free",
         {300, 150, 200, 100, {4, 4, 4, 4}},
         {Docked(Align::Client, 10, 10), Docked(Align::Right, 30, 10, {1, 2, 3, 4}), Docked(Align::Left, 20, 10),
          Docked(Align::Top, 10, 15)},
         {Rect{24, 19, 262, 146}, Rect{263, 21, 293, 142}, Rect{4, 19, 24, 146}, Rect{4, 4, 296, 19}}},
        {"two of a side stack in the children's order; Bottom before Left takes its room first",
         {100, 100, 100, 100, {}},
         {Docked(Align::Left, 10, 0), Docked(Align::Top, 0, 10), Docked(Align::Top, 0, 20), Docked(Align::Bottom, 0, 5),
          Docked(Align::Bottom, 0, 7, {0, 1, 0, 2})},
         {Rect{0, 30, 10, 85}, Rect{0, 0, 100, 10}, Rect{0, 10, 100, 30}, Rect{0, 95, 100, 100}, Rect{0, 86, 100, 93}}},
        {"a hidden docked child takes no room and is not placed",
         {300, 150, 200, 100, {4, 4, 4, 4}},
         {Docked(Align::Top, 10, 15, {}, false), Docked(Align::Left, 20, 10), Docked(Align::Client, 0, 0, {}, false)},
         {std::nullopt, Rect{4, 4, 24, 146}, std::nullopt}},
        {"the wizard's welcome page: its text above the grey line, inside the page's padding",
         {371, 132, 194, 311, {5, 5, 5, 5}},
         {Docked(Align::Client, 184, 288), Docked(Align::Bottom, 184, 13)},
         {Rect{5, 5, 366, 114}, Rect{5, 114, 366, 127}}},
        {"anchors keep the distance to each anchored edge of the whole client area, padding or not",
         {300, 250, 200, 200, {4, 4, 4, 4}},
         {Anchored(10, 110, 180, 20, ui::akLeft | ui::akRight | ui::akTop),
          Anchored(150, 150, 40, 30, ui::akRight | ui::akBottom), Anchored(5, 6, 7, 8, kTopLeft),
          Anchored(5, 6, 7, 8, kAll), Anchored(5, 6, 7, 8, 0), Anchored(5, 6, 7, 8, ui::akBottom, false)},
         {Rect{10, 110, 290, 130}, Rect{250, 200, 290, 230}, Rect{5, 6, 12, 14}, Rect{5, 6, 112, 64},
          Rect{5, 6, 12, 14}, Rect{5, 56, 12, 64}}},
        {"docked and anchored children together: anchors ignore the room the docked ones took",
         {120, 80, 100, 60, {}},
         {Docked(Align::Top, 0, 30), Anchored(90, 10, 10, 10, ui::akRight | ui::akTop)},
         {Rect{0, 0, 120, 30}, Rect{110, 10, 120, 20}}},
        {"a parent too small leaves sizes at zero, never below",
         {10, 10, 100, 100, {}},
         {Docked(Align::Client, 0, 0, {8, 8, 8, 8}), Docked(Align::Left, 20, 0, {0, 0, 0, 0}),
          Anchored(0, 0, 50, 50, kAll)},
         {Rect{28, 8, 28, 8}, Rect{0, 0, 20, 10}, Rect{0, 0, 0, 0}}},
    };
    for (const auto& c : cases) EXPECT_EQ(ui::LayOut(c.parent, c.children), c.want) << c.name;
}

}  // namespace
