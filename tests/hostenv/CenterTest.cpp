// Centring a window on the work area of the monitor under the mouse cursor.
#include "hostenv/Misc.h"

#include "common/Unique.h"

#include <gtest/gtest.h>

namespace {

struct WindowTraits {
    static HWND invalid() { return nullptr; }
    static void close(HWND w) { ::DestroyWindow(w); }
};
using UniqueWindow = Unique<HWND, WindowTraits>;

// A hidden popup: popups are not clamped to the screen, so a window larger than it keeps its size.
UniqueWindow MakeWindow(int width, int height)
{
    return UniqueWindow(::CreateWindowExA(0, "STATIC", "centre", WS_POPUP, 5, 7, width, height, nullptr, nullptr,
                                          nullptr, nullptr));
}

RECT WorkAreaAt(POINT point)
{
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    EXPECT_TRUE(::GetMonitorInfoA(::MonitorFromPoint(point, MONITOR_DEFAULTTONEAREST), &monitor));
    return monitor.rcWork;
}

TEST(CenterOnCursorMonitor, CentresOnTheWorkAreaTruncatingTowardZero)
{
    POINT cursor{100, 120};
    ASSERT_TRUE(::SetCursorPos(cursor.x, cursor.y));
    RECT work = WorkAreaAt(cursor);
    int workWidth = work.right - work.left;
    int workHeight = work.bottom - work.top;

    struct Case {
        int width, height;
        int wantLeft, wantTop;
    };
    const Case kCases[] = {
        {workWidth - 100, workHeight - 60, work.left + 50, work.top + 30},
        {workWidth - 101, workHeight - 61, work.left + 50, work.top + 30},  // odd spare pixels
        {workWidth, workHeight, work.left, work.top},
        {workWidth + 1, workHeight + 1, work.left, work.top},               // -1 / 2 is 0, not -1
        {workWidth + 25, workHeight + 25, work.left - 12, work.top - 12},   // 12 pixels, not 13
    };
    for (const Case& c : kCases) {
        UniqueWindow window = MakeWindow(c.width, c.height);
        ASSERT_TRUE(window);
        ASSERT_TRUE(CenterOnCursorMonitor(window.get()).Ok());
        RECT placed;
        ASSERT_TRUE(::GetWindowRect(window.get(), &placed));
        EXPECT_EQ(placed.left, c.wantLeft) << c.width << "x" << c.height;
        EXPECT_EQ(placed.top, c.wantTop) << c.width << "x" << c.height;
        EXPECT_EQ(placed.right - placed.left, c.width);  // the size is left alone
        EXPECT_EQ(placed.bottom - placed.top, c.height);
    }
}

TEST(CenterOnCursorMonitor, TheInstallerWindowFitsInsideTheWorkArea)
{
    POINT cursor{300, 200};
    ASSERT_TRUE(::SetCursorPos(cursor.x, cursor.y));
    RECT work = WorkAreaAt(cursor);
    UniqueWindow window = MakeWindow(377, 265);
    ASSERT_TRUE(window);
    ASSERT_TRUE(CenterOnCursorMonitor(window.get()).Ok());
    RECT placed;
    ASSERT_TRUE(::GetWindowRect(window.get(), &placed));
    // Equal margins, within the one pixel that an odd spare width leaves.
    EXPECT_LE(std::abs((placed.left - work.left) - (work.right - placed.right)), 1);
    EXPECT_LE(std::abs((placed.top - work.top) - (work.bottom - placed.bottom)), 1);
    EXPECT_GE(placed.left, work.left);
    EXPECT_GE(placed.top, work.top);
}

}  // namespace
