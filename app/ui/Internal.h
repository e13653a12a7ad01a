// What the window layer's files share and its users do not see: the system's parts it sets up once,
// a form's fonts and scale.
#pragma once

#include <windows.h>
#include <shellscalingapi.h>

#include "app/ui/Ui.h"
#include "common/Unique.h"

namespace ui {

// The program's module: the classes' owner, where the pictures are.
HINSTANCE Module();

// The layout is designed at 96 pixels per inch with a text height of 13 pixels. At another setting
// the fonts grow with the DPI and the controls with the text height of the scaled font, as the
// form designer's toolkit does, so that every text keeps the room it was designed with.
struct Scale {
    int num = 1, den = 1;
    bool Identity() const { return num == den; }
    int operator()(int v) const { return Identity() ? v : ::MulDiv(v, num, den); }
    Margins operator()(const Margins& m) const
    {
        return {(*this)(m.left), (*this)(m.top), (*this)(m.right), (*this)(m.bottom)};
    }
};

// What the layer takes from the system at run time, once, when the first form is made: comctl32
// is not imported, so that a run without a window never loads it; the DPI functions are missing
// from older systems.
struct Application::WindowSystem {
    UniqueLibrary comctl32;
    UniqueLibrary shcore;  // only where user32 cannot tell a window's DPI (Windows 8.1)
    bool visualStyles = false;
    // Windows 10 1607 and later
    UINT(WINAPI* getDpiForWindow)(HWND) = nullptr;
    BOOL(WINAPI* adjustWindowRectExForDpi)(RECT*, DWORD, BOOL, DWORD, UINT) = nullptr;
    // Windows 8.1 and later
    HRESULT(WINAPI* getDpiForMonitor)(HMONITOR, MONITOR_DPI_TYPE, UINT*, UINT*) = nullptr;

    // The DPI of the monitor a window is on; older systems have one DPI, the system's.
    int WindowDpi(HWND hwnd) const;
    // The form's frame around its client area at a DPI.
    SIZE FrameAt(int dpi) const;
};

struct Form::Resources {
    UniqueGdiObject font;
    UniqueGdiObject boldFont;
    Scale scale;
};

}  // namespace ui
