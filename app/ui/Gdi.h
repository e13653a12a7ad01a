// Device contexts of the screen (released) and in memory (deleted), and an object selected into a
// device context for a while (the previous one is put back): what the layer and its tests draw with.
#pragma once

#include <windows.h>

#include "common/Unique.h"

namespace ui {

struct ScreenDcTraits {
    static HDC invalid() { return nullptr; }
    static void close(HDC dc) { ::ReleaseDC(nullptr, dc); }
};
struct MemoryDcTraits {
    static HDC invalid() { return nullptr; }
    static void close(HDC dc) { ::DeleteDC(dc); }
};
using UniqueScreenDc = Unique<HDC, ScreenDcTraits>;
using UniqueMemoryDc = Unique<HDC, MemoryDcTraits>;

class Selection {
public:
    Selection(HDC dc, HGDIOBJ object) : dc_(dc), previous_(::SelectObject(dc, object)) {}
    ~Selection() { ::SelectObject(dc_, previous_); }
    Selection(const Selection&) = delete;
    Selection& operator=(const Selection&) = delete;

private:
    HDC dc_;
    HGDIOBJ previous_;
};

}  // namespace ui
