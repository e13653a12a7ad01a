// Program entry: the application object, the wizard form and the message loop.
#include <windows.h>

#include "app/KVPak_Main.h"
#include "app/Messages.h"
#include "hostenv/Misc.h"
#include "pack/PackCommon.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    // The installer runs elevated from folders such as Downloads: no DLL is taken from there.
    HardenDllSearch();
    PackCommonInitialize();

    auto& app = ui::Application::Instance();
    app.Initialize();  // COM for this thread; the main window carries the taskbar button
    app.SetTitle(msg::kAppTitle);
    ExitCode result;
    {
        // The form is created hidden: it shows itself only when a page is shown.
        TfKVPak_Main form;
        app.SetMainForm(&form);
        app.Run();
        result = form.Result();
    }
    PackCommonFinalize();
    return static_cast<int>(result);
}
