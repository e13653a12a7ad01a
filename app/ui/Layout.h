// Where a parent's children go: docked to an edge, filling what is left, or kept by their anchors.
// A pure function of sizes, so that the rules can be checked without a window.
#pragma once

#include <optional>
#include <vector>

namespace ui {

// How a control follows its parent: docked to an edge or filling what is left (processed in the
// order Top, Bottom, Left, Right, Client, each group in the children's order), or kept by its anchors.
enum class Align { None, Top, Bottom, Left, Right, Client };

enum Anchor : unsigned { akLeft = 1, akTop = 2, akRight = 4, akBottom = 8 };

struct Margins {
    int left = 0, top = 0, right = 0, bottom = 0;
};

struct Rect {
    int left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const Rect&) const = default;
};

// A control's placement as designed, scaled for the form's DPI: left, top, width and height inside
// its parent's client area; the room kept around it when docked; the inner border it keeps free
// for its own docked children.
struct Placement {
    int left = 0, top = 0, width = 0, height = 0;
    Margins margins, padding;
};

struct LayoutParent {
    int width = 0, height = 0;              // its client area as it is now
    int designWidth = 0, designHeight = 0;  // that area as designed (scaled like the placements)
    Margins padding;                        // kept free of docked children
};

struct LayoutChild {
    Placement at;
    Align align = Align::None;
    unsigned anchors = 0;  // Anchor bits, used when align is None
    bool visible = true;
};

// Each child's rectangle in its parent's client area, in the children's order. A docked child keeps
// its designed size across the edge it is docked to and takes its room, with its margins, from
// what is left of the parent's area inside the padding; a hidden docked child takes none and is
// not placed (no rectangle). An anchored child keeps its distance to each anchored edge of the
// whole client area: both anchors of an axis stretch it, the far one alone moves it. No size is
// below zero.
std::vector<std::optional<Rect>> LayOut(const LayoutParent& parent, const std::vector<LayoutChild>& children);

}  // namespace ui
