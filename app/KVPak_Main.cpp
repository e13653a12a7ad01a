// The wizard form: its creation, its pages and buttons, and the run's status and endings.
#include "app/KVPak_Main.h"

#include <windows.h>

#include "app/KVPak_Layout.h"
#include "app/run/Messages.h"
#include "hostenv/Misc.h"

namespace {
constexpr int kOuterWidth = 377;
constexpr int kOuterHeight = 265;
// Waiting messages are processed when the last turn is this old: often enough to keep the window
// painted and answering (also inside one large entry), rarely enough that many small entries do
// not pay a message round each.
constexpr DWORD kPumpIntervalMs = 50;
}  // namespace

TfKVPak_Main::TfKVPak_Main()
    : ui::Form(kFormCaption, kMainFormLayout, kMainFormLayoutCount, kDesignClientWidth, kDesignClientHeight),
      lTitle2((*this)[idlTitle2]),
      bInstall((*this)[idbInstall]),
      bCancel((*this)[idbCancel]),
      pWelcome((*this)[idpWelcome]),
      lWelcome((*this)[idlWelcome]),
      pError((*this)[idpError]),
      lError((*this)[idlError]),
      pStatus((*this)[idpStatus]),
      lStatus((*this)[idlStatus]),
      ProgressBar((*this)[idProgressBar])
{
    onClick = [this](int id) {
        if (id == idbInstall) bInstallClick();
        if (id == idbCancel) bCancelClick();
    };
    FormCreate();
}

void TfKVPak_Main::FormCreate()
{
    SetOuterSize(kOuterWidth, kOuterHeight);  // as at 96 DPI: the form scales it for its monitor
    const int madeAt = Dpi();
    CenterOnCursorMonitor(Handle());
    // Centred on a monitor of another DPI than the one it was made on, the window is laid out for
    // that monitor (by the move's WM_DPICHANGED, or here when a hidden window got none) and then
    // centred at its new size.
    FollowMonitorDpi();
    if (Dpi() != madeAt) CenterOnCursorMonitor(Handle());
    for (ui::Control* page : {&pError, &pWelcome, &pStatus}) page->SetAlign(ui::Align::Client);
}

void TfKVPak_Main::bInstallClick()
{
    if (onInstall) onInstall();
}

void TfKVPak_Main::bCancelClick()
{
    Close();
}

void TfKVPak_Main::SetWelcome(const std::string& text)
{
    lWelcome.SetText(text);
}

void TfKVPak_Main::ShowPage(Page page)
{
    pError.SetVisible(page == pgMessage);
    pWelcome.SetVisible(page == pgWelcome);
    pStatus.SetVisible(page == pgStatus);
    ShowAndBringToFront();
}

void TfKVPak_Main::BeginInstall()
{
    bCancel.SetEnabled(false);
    bInstall.SetVisible(false);
    lTitle2.SetText(msg::kTitleInstalling);
}

void TfKVPak_Main::SetProgressMax(int max)
{
    ProgressBar.SetMax(max);
}

void TfKVPak_Main::SetStatus(const std::string& text, int position)
{
    lStatus.SetText(text);
    ProgressBar.SetPosition(position);
    KeepResponsive();
}

void TfKVPak_Main::KeepResponsive()
{
    const DWORD now = ::GetTickCount();
    if (now - lastPump_ < kPumpIntervalMs) return;
    lastPump_ = now;
    ui::Application::Instance().ProcessMessages();
}

void TfKVPak_Main::ShowCompleted(const std::string& message)
{
    lTitle2.SetText(msg::kTitleCompleted);
    lError.SetText(message);
    bCancel.SetText(msg::kCloseCaption);
    bCancel.SetEnabled(true);
    ShowPage(pgMessage);
}

void TfKVPak_Main::ShowFailure(const std::string& message)
{
    lTitle2.SetText(msg::kTitleFailed);
    lError.SetText(message);
    bInstall.SetVisible(false);
    bCancel.SetEnabled(true);
    ShowPage(pgMessage);
}
