/* The start-up reference: a Windows program that only shows a window and closes it. */
#include <windows.h>

int WINAPI WinMain(HINSTANCE instance, HINSTANCE prev, LPSTR cmdLine, int show)
{
    HWND window;
    MSG msg;
    (void)prev;
    (void)cmdLine;
    window = CreateWindowExA(0, "STATIC", "kvwindow", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, 320, 200,
                             NULL, NULL, instance, NULL);
    if (!window) return 1;
    ShowWindow(window, show);
    UpdateWindow(window);
    while (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    DestroyWindow(window);
    return 0;
}
