// Stand-in for the host application: a window titled "Kavinto Keyboard" that logs its start and
// its close request, one line each ("start", "close" or "close-ignored", ending with "\n"),
// to host.log in its own folder. An ignore-close file in that folder makes it refuse to close; a
// slow-close file makes it take 1.5 s over closing, as a host saving its settings does.
#include "common/Unique.h"
#include "hostenv/HostNames.h"

#include <windows.h>

#include <string>

namespace {

constexpr char kWindowClass[] = "KavintoFakeHost";
constexpr char kLogName[] = "host.log";
constexpr char kIgnoreCloseName[] = "ignore-close";
constexpr char kSlowCloseName[] = "slow-close";
constexpr DWORD kSlowCloseMs = 1500;

std::string ExeFolder()
{
    char path[MAX_PATH];
    DWORD length = ::GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string folder(path, length);
    return folder.substr(0, folder.find_last_of('\\') + 1);
}

// Opened and closed per line, so that a test sees each line as soon as it is written.
void AppendLog(const std::string& line)
{
    UniqueFile log(::CreateFileA((ExeFolder() + kLogName).c_str(), FILE_APPEND_DATA,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!log) return;
    std::string text = line + "\n";
    DWORD written = 0;
    ::WriteFile(log.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

bool HasFile(const char* name)
{
    return ::GetFileAttributesA((ExeFolder() + name).c_str()) != INVALID_FILE_ATTRIBUTES;
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_CLOSE:
        if (HasFile(kIgnoreCloseName)) {
            AppendLog("close-ignored");
            return 0;
        }
        AppendLog("close");
        if (HasFile(kSlowCloseName)) ::Sleep(kSlowCloseMs);
        ::DestroyWindow(window);
        return 0;
    case WM_DESTROY:
        ::PostQuitMessage(0);
        return 0;
    default:
        return ::DefWindowProcA(window, message, wParam, lParam);
    }
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int showCommand)
{
    AppendLog("start");
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hInstance = instance;
    windowClass.hCursor = ::LoadCursor(nullptr, IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    windowClass.lpszClassName = kWindowClass;
    if (!::RegisterClassA(&windowClass)) return 1;
    HWND window = ::CreateWindowExA(0, kWindowClass, host::kMainWindowTitle, WS_OVERLAPPEDWINDOW, 0, 0, 240, 80,
                                    nullptr, nullptr, instance, nullptr);
    if (!window) return 1;
    ::ShowWindow(window, showCommand);

    MSG message;
    while (::GetMessageA(&message, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&message);
        ::DispatchMessageA(&message);
    }
    return 0;
}
