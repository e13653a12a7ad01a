// A thin window layer on user32/comctl32/gdi32: an application object with the message loop, a
// form built from a table of control definitions, and the few control kinds the wizard uses. A form
// is laid out for the pixels per inch (DPI) of its monitor, and again when it moves to a monitor of
// another DPI. Every failure is a value: a form that cannot be made, a loop that cannot go on.
#pragma once

#include <windows.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/ui/Gdi.h"
#include "app/ui/Layout.h"
#include "common/Status.h"
#include "common/Unique.h"

namespace ui {

// The DPI that layout tables are designed at.
constexpr int kDesignDpi = 96;

enum class Kind { Panel, Label, Button, Bevel, Image, ProgressBar };

enum Style : unsigned {
    sBold = 1 << 0,       // bold font
    sGreyText = 1 << 1,   // text drawn in RGB(128,128,128)
    sRightText = 1 << 2,  // text right-aligned
    sWordWrap = 1 << 3,   // label wraps its words
    sDisabled = 1 << 4,   // created disabled (a disabled label is drawn greyed)
    sHidden = 1 << 5,     // created hidden
    sWhite = 1 << 6,      // background always white (the header)
    sDefault = 1 << 7,    // the default button (Enter)
    sCancel = 1 << 8,     // the cancel button (Escape)
    sFormColor = 1 << 9,  // panel takes the window colour with visual styles, button face without
};

// One row of a form's layout. Placement is the design placement inside the parent's client area,
// in pixels at the design DPI.
struct ControlDef {
    int id;              // control id (GetDlgCtrlID); not 0, once per table
    const char* name;
    Kind kind;
    int parent;          // id of a panel of an earlier row, 0 for the form itself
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

class Form;
struct Scale;

// A control of a form. Labels, panels, bevels and images are windows of the layer's own classes;
// buttons and the progress bar are the system's. Every control answers WM_GETFONT with the font
// it draws its text in. A label draws its text as the system's labels do: a single "&" is not
// shown and underlines the character after it, "&&" shows one "&"; a text longer than the label
// is cut at its edges.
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
    void SetMax(int max);
    void SetPosition(int position);

private:
    friend class Form;
    friend class Application;
    [[nodiscard]] static Status RegisterClasses();  // the layer's own control classes
    // Window procedure of the layer's own classes (panel, label, bevel, image).
    static LRESULT CALLBACK Proc(HWND, UINT, WPARAM, LPARAM);
    [[nodiscard]] Status CreateWindowIn(HWND parent);  // the window for def_, hidden or shown as it says
    void Paint(HDC dc) const;
    HBRUSH BackBrush() const;
    HGDIOBJ Font() const;
    ControlDef def_{};
    Placement at_;  // the design placement scaled for the form's DPI
    HWND hwnd_ = nullptr;
    Form* form_ = nullptr;
    UniqueGdiObject picture_;        // an image's bitmap as stored
    UniqueGdiObject scaledPicture_;  // drawn in its place when the form is not at the design DPI
};

class Form {
public:
    Form();
    virtual ~Form();
    Form(const Form&) = delete;
    Form& operator=(const Form&) = delete;

    // Makes the window hidden, with its controls from the table, at the design client size, laid
    // out for the DPI of the monitor it is on; once, before anything else is asked of the form. The
    // table is checked first: every id other than 0 and once only, every parent a panel of an
    // earlier row. The first form sets up the common controls and the layer's window classes. On
    // failure no window is left.
    [[nodiscard]] Status Create(const char* caption, const ControlDef* defs, size_t count, int designClientWidth,
                                int designClientHeight);

    HWND Handle() const { return hwnd_; }
    // The control of an id of the table.
    Control& operator[](int id) { return *Find(id); }
    // The control of an id; null when the table has none.
    Control* Find(int id) const;

    // The outer size that the window has at the design DPI; re-lays every aligned and anchored
    // control. At another DPI the client area is scaled as the controls are, inside the system's
    // frame for that DPI, and the form keeps to this size when its DPI changes.
    void SetOuterSize(int width, int height);
    // The DPI the form is laid out for.
    int Dpi() const { return dpi_; }
    // Lays the form out again when its window is on a monitor of another DPI than the one it is
    // laid out for, as after a move that brought no WM_DPICHANGED (Dpi tells whether it did). On
    // failure the form stays laid out as it was.
    [[nodiscard]] Status FollowMonitorDpi();
    // Visual styles on: the footer and the pages show the window's colour; off: the button face.
    bool VisualStyles() const;

    void ShowAndBringToFront();
    // As the close box: the main form ends the application's loop and stays on screen until it is
    // destroyed; another form is destroyed.
    void Close();

    // Called with the button's id when it is clicked (BM_CLICK, mouse, Enter/Escape). A failure
    // it returns ends the application's loop, and Application::Run returns it.
    std::function<Status(int buttonId)> onClick;

    // The button that Enter clicks (the focused or the default one) and the one Escape clicks,
    // each only while visible and enabled; 0 when there is none.
    int EnterButton() const;
    int EscapeButton() const;

private:
    friend class Control;
    friend class Application;
    [[nodiscard]] static Status RegisterFormClass();  // the form's window class
    static LRESULT CALLBACK WndProc(HWND, UINT, WPARAM, LPARAM);
    [[nodiscard]] Status Build(const char* caption, const ControlDef* defs, size_t count);
    [[nodiscard]] Status CreateControl(const ControlDef& def);
    LRESULT HandleMessage(UINT msg, WPARAM wp, LPARAM lp);
    [[nodiscard]] Status ApplyDpi(int dpi);  // fonts, the controls' placement and pictures
    SIZE ClientSizeAt(const Scale& scale) const;         // the client area the layout is made for
    SIZE OuterSizeAt(int dpi, const Scale& scale) const;  // that area in the system's frame for a DPI
    void FitWindow();  // the window's size at the form's DPI, keeping its place
    void Layout(HWND parent);
    Control* FromHandle(HWND hwnd) const;
    HWND ParentHandle(const Control& control) const;
    void Click(int id);
    HWND hwnd_ = nullptr;
    HWND lastFocus_ = nullptr;  // given back when the window is activated again
    int designClientWidth_ = 0, designClientHeight_ = 0;  // at the design DPI
    int clientWidth_ = 0, clientHeight_ = 0;              // the same, scaled for the form's DPI
    SIZE outerSize_{};                                    // as set at the design DPI; 0 until set
    int dpi_ = kDesignDpi;
    std::vector<std::unique_ptr<Control>> controls_;  // in table order
    struct Resources;
    std::unique_ptr<Resources> res_;  // fonts and scale
};

class Application {
public:
    static Application& Instance();
    ~Application();

    // COM for the main thread (single-threaded apartment). The common controls and the window
    // classes wait for the first form, so that a run without a window never loads comctl32.
    [[nodiscard]] Status Initialize();
    void SetTitle(const std::string& title);  // the error box's caption
    const std::string& Title() const { return title_; }
    void SetMainForm(Form* form);             // closing the main form terminates the application
    Form* MainForm() const { return mainForm_; }

    // Message loop until Terminate; returns at once when Terminate was called before. Returns the
    // failure that ended it (see Fail), or success. The ending is the loop's: a later Run waits again.
    [[nodiscard]] Status Run();
    // Handles every waiting message and returns; a quit request met here sets Terminated.
    void ProcessMessages();
    // Queues the quit request: the loop ends at its next turn.
    void Terminate();
    bool Terminated() const { return terminated_; }

    // A failure met inside a window procedure: the first one is kept, and the loop ends so that
    // Run returns it.
    void Fail(Status failure);

private:
    friend class Form;
    Application();
    static Application instance_;  // not a local static: no thread-safe guard for one thread
    struct WindowSystem;
    // The common controls, the layer's window classes and the DPI functions; set up once.
    [[nodiscard]] Status SetUpWindows();
    const WindowSystem& Windows() const { return *windows_; }  // once set up
    void Dispatch(MSG& msg);
    std::string title_;
    Form* mainForm_ = nullptr;
    bool terminated_ = false;
    Status failure_;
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

}  // namespace ui
