// A thin window layer on user32/comctl32/gdi32: an application object, a form built from a
// table of control definitions, and the few control kinds the wizard uses. A form is laid out for
// the pixels per inch (DPI) of its monitor, and again when it moves to a monitor of another DPI.
#pragma once

#include <windows.h>

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/Unique.h"

namespace ui {

// The DPI that layout tables are designed at.
constexpr int kDesignDpi = 96;

enum class Kind { Panel, Label, Button, Bevel, Image, ProgressBar };

// How a control follows its parent: docked to an edge or filling what is left (processed in the
// order Top, Bottom, Left, Right, Client, each group in table order), or kept by its anchors.
enum class Align { None, Top, Bottom, Left, Right, Client };

enum Anchor : unsigned { akLeft = 1, akTop = 2, akRight = 4, akBottom = 8 };

enum Style : unsigned {
    sBold = 1 << 0,         // bold font
    sGreyText = 1 << 1,     // text drawn in RGB(128,128,128)
    sRightText = 1 << 2,    // text right-aligned
    sWordWrap = 1 << 3,     // label wraps its words
    sDisabled = 1 << 4,     // created disabled (a disabled label is drawn greyed)
    sHidden = 1 << 5,       // created hidden
    sWhite = 1 << 6,        // background always white (the header)
    sDefault = 1 << 7,      // the default button (Enter)
    sCancel = 1 << 8,       // the cancel button (Escape)
    sFormColor = 1 << 9,    // panel takes the window colour with visual styles, button face without
    sNoPrefix = 1 << 10,    // label draws its text as it is: "&" is no accelerator prefix
};

struct Margins {
    int left = 0, top = 0, right = 0, bottom = 0;
};

// One row of a form's layout. Placement is the design placement inside the parent's client area,
// in pixels at the design DPI.
struct ControlDef {
    int id;              // control id (GetDlgCtrlID); 0 is not allowed
    const char* name;
    Kind kind;
    int parent;          // id of the parent control, 0 for the form itself
    int left, top, width, height;
    Align align;
    unsigned anchors;    // Anchor bits, used when align is None
    unsigned style;      // Style bits
    int tabOrder;        // among siblings
    const char* text;
    Margins margins{};   // space kept around an aligned control
    Margins padding{};   // inner border of a panel, kept free for aligned children
    int resourceId = 0;  // bitmap resource of an Image
};

// Device contexts of the screen (released) and in memory (deleted), and an object selected into a
// device context for a while (the previous one is put back).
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

// Placement at the form's DPI.
struct Placement {
    int left = 0, top = 0, width = 0, height = 0;
    Margins margins, padding;
};

class Form;

// A control of a form. Labels, panels, bevels and images are windows of the layer's own classes;
// buttons and the progress bar are the system's. Every control answers WM_GETFONT with the font
// it draws its text in.
class Control {
public:
    HWND Handle() const { return hwnd_; }
    int Id() const { return def_.id; }
    // The table's row; its alignment is the one last set.
    const ControlDef& Def() const { return def_; }

    void SetText(const std::string& text);  // caption of a label, button or panel
    std::string Text() const;
    void SetVisible(bool visible);
    bool Visible() const;
    void SetEnabled(bool enabled);
    bool Enabled() const;
    void SetAlign(Align align);  // the parent re-lays its children

    // Progress bars: range minimum 0.
    //
    // A control that is not on screen (a hidden page, or a silent run where the form never shows)
    // asks nothing of the system when it changes: a status line and a progress position are set
    // once per installed file, and each system call there is a round trip through the window
    // system. A bar keeps its position and a control of the layer's own classes its caption
    // until it is shown; the layer's own controls always answer WM_GETTEXT from their own copy.
    void SetMax(int max);
    void SetPosition(int position);

private:
    friend class Form;
    // Window procedure of the layer's own classes (panel, label, bevel, image).
    static LRESULT CALLBACK Proc(HWND, UINT, WPARAM, LPARAM);
    bool OwnClass() const { return def_.kind != Kind::Button && def_.kind != Kind::ProgressBar; }
    void ApplyPendingPosition();
    void BeforeShow();  // hands the system what was kept while hidden
    ControlDef def_{};
    Placement at_;  // the design placement scaled for the form's DPI
    HWND hwnd_ = nullptr;
    Form* form_ = nullptr;
    std::string text_;               // caption of the layer's own classes
    bool systemTextStale_ = false;   // the system's copy of that caption is older
    int pendingPosition_ = -1;
    UniqueGdiObject picture_;        // an image's bitmap as stored
    UniqueGdiObject scaledPicture_;  // drawn in its place when the form is not at the design DPI
};

class Form {
public:
    // Creates the window hidden, with its controls from the table, at the design client size,
    // laid out for the DPI of the monitor it is on. The first form sets up the common controls and
    // the layer's window classes.
    Form(const char* caption, const ControlDef* defs, size_t count, int designClientWidth,
         int designClientHeight);
    virtual ~Form();
    Form(const Form&) = delete;
    Form& operator=(const Form&) = delete;

    HWND Handle() const { return hwnd_; }
    Control& operator[](int id);

    // The outer size that the window has at the design DPI; re-lays every aligned and anchored
    // control. At another DPI the client area is scaled as the controls are, inside the system's
    // frame for that DPI, and the form keeps to this size when its DPI changes.
    void SetOuterSize(int width, int height);
    // The DPI the form is laid out for.
    int Dpi() const { return dpi_; }
    // Lays the form out again when its window is on a monitor of another DPI than the one it is
    // laid out for, as after a move that brought no WM_DPICHANGED. Returns whether it did.
    bool FollowMonitorDpi();
    // Visual styles on: the footer and the pages show the window's colour; off: the button face.
    bool VisualStyles() const;

    void ShowAndBringToFront();
    // As the close box: the main form ends the application's loop and stays on screen until it is
    // destroyed; another form is destroyed.
    void Close();

    // Called with the button's id when it is clicked (BM_CLICK, mouse, Enter/Escape). A failure
    // escaping it cannot cross the window procedure: it ends the application's loop, and
    // Application::Run raises it.
    std::function<void(int buttonId)> onClick;

    // The button that Enter clicks (the focused or the default one) and the one Escape clicks,
    // each only while visible and enabled; 0 when there is none.
    int EnterButton() const;
    int EscapeButton() const;

private:
    friend class Control;
    friend class Application;
    static void RegisterClasses();  // the form's and the layer's own control classes
    static LRESULT CALLBACK WndProc(HWND, UINT, WPARAM, LPARAM);
    LRESULT HandleMessage(UINT msg, WPARAM wp, LPARAM lp);
    void ApplyDpi(int dpi);  // fonts, the controls' placement and pictures
    SIZE ClientSizeAt(int dpi) const;  // the client area the layout is made for at a DPI
    SIZE OuterSizeAt(int dpi) const;   // that area in the system's frame for the DPI
    void FitWindow();        // the window's size at the form's DPI, keeping its place
    void Layout(HWND parent);
    void BeforeShow();  // every control hands over what it kept while hidden
    void CreateControl(const ControlDef& def);
    Control* Find(int id) const;
    Control* FromHandle(HWND hwnd) const;
    HWND ParentHandle(const Control& control) const;
    HBRUSH BackBrush(const Control& control) const;
    HGDIOBJ FontOf(const Control& control) const;
    void Paint(const Control& control, HDC dc) const;
    void Click(int id);
    HWND hwnd_ = nullptr;
    HWND lastFocus_ = nullptr;  // given back when the window is activated again
    int designClientWidth_ = 0, designClientHeight_ = 0;  // at the design DPI
    int clientWidth_ = 0, clientHeight_ = 0;              // the same, scaled for the form's DPI
    SIZE outerSize_{};                                    // as set at the design DPI; 0 until set
    int dpi_ = kDesignDpi;
    std::vector<std::unique_ptr<Control>> controls_;  // in table order
    struct Resources;
    std::unique_ptr<Resources> res_;  // fonts, scale, colour mode
};

class Application {
public:
    static Application& Instance();
    ~Application();

    // COM for the main thread (single-threaded apartment). The common controls and the window
    // classes wait for the first form, so that a run without a window never loads comctl32.
    void Initialize();
    void SetTitle(const std::string& title);  // the error box's caption
    const std::string& Title() const { return title_; }
    void SetMainForm(Form* form);             // closing the main form terminates the application
    Form* MainForm() const { return mainForm_; }

    // Message loop until Terminate; returns at once when Terminate was called before. Raises the
    // failure that ended it, if any (see Fail). The ending is the loop's: a later Run waits again.
    void Run();
    // Handles every waiting message and returns; a quit request met here sets Terminated.
    void ProcessMessages();
    // Queues the quit request: the loop ends at its next turn.
    void Terminate();
    bool Terminated() const { return terminated_; }

    // A failure met inside a window procedure: kept, and the loop ends so that Run raises it.
    void Fail(std::exception_ptr failure);

private:
    friend class Form;
    Application();
    static Application instance_;  // not a local static: no thread-safe guard for one thread
    struct WindowSystem;
    // The common controls, the layer's window classes and the DPI functions; set up once.
    const WindowSystem& Windows();
    void Dispatch(MSG& msg);
    std::string title_;
    Form* mainForm_ = nullptr;
    bool terminated_ = false;
    std::exception_ptr failure_;
    std::unique_ptr<WindowSystem> windows_;
};

// The error box for a failure that ends the program: error icon, OK, the application's title as
// caption, the failure's text with a full stop appended when its last character is above '.'.
void ShowErrorBox(const std::string& text);

// The text with the error box's full-stop rule applied.
std::string WithFullStop(const std::string& text);

// A label's text as drawn: a carriage return alone becomes CR LF, since DrawText does not break
// on a lone CR everywhere. The label keeps its text exactly as set.
std::string WithLineBreaks(const std::string& text);

// A word-wrapped text as it is drawn in a rectangle of height lines (DrawText's flags, DT_WORDBREAK
// among them, and the device context's font): whole, when it fits; otherwise cut after the last
// whole line that fits, ending with "..." so that the cut shows.
std::string FittedText(HDC dc, const std::string& text, int width, int height, UINT flags);

}  // namespace ui
