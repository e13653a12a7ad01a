// The application object: COM, the window system's parts set up for the first form, the message
// loop and the failure that ends it, and the error box.
#include <windows.h>
#include <commctrl.h>
#include <shlwapi.h>

#include <utility>

#include "app/ui/Internal.h"
#include "common/SystemLibrary.h"

namespace ui {
namespace {

// Visual styles need both the version 6 common controls (the manifest) and an active theme.
// uxtheme is loaded from the system folder only, as it does not exist on every system.
bool VisualStylesOn(HMODULE comctl)
{
    auto getVersion = BindProc<DLLGETVERSIONPROC>(comctl, "DllGetVersion");
    DLLVERSIONINFO info{};
    info.cbSize = sizeof info;
    if (!getVersion || FAILED(getVersion(&info)) || info.dwMajorVersion < 6) return false;
    const UniqueLibrary uxtheme = LoadSystemLibrary("uxtheme.dll");
    auto isAppThemed = BindProc<BOOL(WINAPI*)()>(uxtheme.get(), "IsAppThemed");
    return isAppThemed && isAppThemed();
}

}  // namespace

HINSTANCE Module()
{
    return ::GetModuleHandleA(nullptr);
}

Application Application::instance_;

Application::Application() = default;
Application::~Application() = default;

Application& Application::Instance()
{
    return instance_;
}

Status Application::Initialize()
{
    const HRESULT hr = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(hr)) return Status(Fault::System, static_cast<unsigned long>(hr), "CoInitializeEx");
    return {};
}

Status Application::SetUpWindows()
{
    if (windows_) return {};
    auto windows = std::make_unique<WindowSystem>();
    // By name, not by path: the manifest's dependency then selects the version 6 controls. The
    // search itself is confined to the system folder since the program's start (HardenDllSearch).
    windows->comctl32.reset(::LoadLibraryA("comctl32.dll"));
    if (!windows->comctl32) {
        const DWORD error = ::GetLastError();
        return Status(Fault::System, error, "comctl32.dll");
    }
    auto initCommonControls =
        BindProc<BOOL(WINAPI*)(const INITCOMMONCONTROLSEX*)>(windows->comctl32.get(), "InitCommonControlsEx");
    if (!initCommonControls) {
        const DWORD error = ::GetLastError();
        return Status(Fault::System, error, "InitCommonControlsEx");
    }
    const INITCOMMONCONTROLSEX icc{sizeof icc, ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
    if (!initCommonControls(&icc)) {
        const DWORD error = ::GetLastError();
        return Status(Fault::System, error, "InitCommonControlsEx");
    }
    if (Status registered = Form::RegisterFormClass(); !registered) return registered;
    if (Status registered = Control::RegisterClasses(); !registered) return registered;
    windows->visualStyles = VisualStylesOn(windows->comctl32.get());

    const HMODULE user32 = ::GetModuleHandleA("user32.dll");
    windows->getDpiForWindow = BindProc<decltype(windows->getDpiForWindow)>(user32, "GetDpiForWindow");
    windows->adjustWindowRectExForDpi =
        BindProc<decltype(windows->adjustWindowRectExForDpi)>(user32, "AdjustWindowRectExForDpi");
    if (!windows->getDpiForWindow) {
        windows->shcore = LoadSystemLibrary("shcore.dll");
        windows->getDpiForMonitor =
            BindProc<decltype(windows->getDpiForMonitor)>(windows->shcore.get(), "GetDpiForMonitor");
    }
    windows_ = std::move(windows);
    return {};
}

void Application::SetTitle(const std::string& title)
{
    title_ = title;
}

void Application::SetMainForm(Form* form)
{
    mainForm_ = form;
}

void Application::Dispatch(MSG& msg)
{
    // Tab, Enter and Escape in the main form work as in a dialog box.
    if (mainForm_ && mainForm_->Handle() && ::IsDialogMessageA(mainForm_->Handle(), &msg)) return;
    ::TranslateMessage(&msg);
    ::DispatchMessageA(&msg);
}

Status Application::Run()
{
    while (!terminated_) {
        MSG msg;
        const BOOL got = ::GetMessageA(&msg, nullptr, 0, 0);
        if (got == -1) {
            const DWORD error = ::GetLastError();
            if (failure_.Ok()) failure_ = Status(Fault::System, error, "GetMessage");
            break;
        }
        if (got == 0) break;
        Dispatch(msg);
    }
    terminated_ = false;  // this loop has taken the ending up: a later Run waits for another
    return std::exchange(failure_, Status());
}

void Application::ProcessMessages()
{
    MSG msg;
    while (::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            terminated_ = true;
            return;
        }
        Dispatch(msg);
    }
}

void Application::Terminate()
{
    terminated_ = true;
    ::PostQuitMessage(0);
}

void Application::Fail(Status failure)
{
    if (failure_.Ok()) failure_ = std::move(failure);
    Terminate();
}

std::string WithFullStop(const std::string& text)
{
    if (!text.empty() && static_cast<unsigned char>(text.back()) > '.') return text + '.';
    return text;
}

void ShowErrorBox(const std::string& text)
{
    ::MessageBoxA(nullptr, WithFullStop(text).c_str(), Application::Instance().Title().c_str(), MB_OK | MB_ICONERROR);
}

}  // namespace ui
