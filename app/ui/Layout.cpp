// The layout rules: docking in its fixed order, then anchors.
#include "app/ui/Layout.h"

#include <algorithm>

namespace ui {
namespace {

Rect At(int x, int y, int width, int height)
{
    return {x, y, x + std::max(width, 0), y + std::max(height, 0)};
}

// Docks one child in what is left of its parent's area and takes its room from that area.
Rect Dock(const LayoutChild& child, Rect& area)
{
    const Margins& m = child.at.margins;
    const int width = child.at.width, height = child.at.height;
    const int fullWidth = area.right - area.left - m.left - m.right;
    const int fullHeight = area.bottom - area.top - m.top - m.bottom;
    Rect placed;
    switch (child.align) {
    case Align::Top:
        placed = At(area.left + m.left, area.top + m.top, fullWidth, height);
        area.top += m.top + height + m.bottom;
        break;
    case Align::Bottom:
        placed = At(area.left + m.left, area.bottom - m.bottom - height, fullWidth, height);
        area.bottom -= m.top + height + m.bottom;
        break;
    case Align::Left:
        placed = At(area.left + m.left, area.top + m.top, width, fullHeight);
        area.left += m.left + width + m.right;
        break;
    case Align::Right:
        placed = At(area.right - m.right - width, area.top + m.top, width, fullHeight);
        area.right -= m.left + width + m.right;
        break;
    case Align::Client:
    case Align::None:
        placed = At(area.left + m.left, area.top + m.top, fullWidth, fullHeight);
        break;
    }
    return placed;
}

// One axis of an anchored child: both anchors stretch it, the far anchor alone moves it, and
// otherwise it keeps its near distance.
void Anchor1D(bool nearAnchor, bool farAnchor, int designParent, int parent, int& pos, int& size)
{
    const int farDistance = designParent - pos - size;
    if (nearAnchor && farAnchor)
        size = parent - pos - farDistance;
    else if (farAnchor)
        pos = parent - farDistance - size;
}

}  // namespace

std::vector<std::optional<Rect>> LayOut(const LayoutParent& parent, const std::vector<LayoutChild>& children)
{
    std::vector<std::optional<Rect>> placed(children.size());
    const Margins& p = parent.padding;
    Rect area{p.left, p.top, parent.width - p.right, parent.height - p.bottom};
    for (Align align : {Align::Top, Align::Bottom, Align::Left, Align::Right, Align::Client})
        for (size_t i = 0; i < children.size(); ++i)
            if (children[i].align == align && children[i].visible) placed[i] = Dock(children[i], area);
    for (size_t i = 0; i < children.size(); ++i) {
        const LayoutChild& c = children[i];
        if (c.align != Align::None) continue;
        int x = c.at.left, y = c.at.top, width = c.at.width, height = c.at.height;
        Anchor1D(c.anchors & akLeft, c.anchors & akRight, parent.designWidth, parent.width, x, width);
        Anchor1D(c.anchors & akTop, c.anchors & akBottom, parent.designHeight, parent.height, y, height);
        placed[i] = At(x, y, width, height);
    }
    return placed;
}

}  // namespace ui
