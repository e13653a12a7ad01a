// The wizard form: its creation, its pages and buttons, and the run's status and endings.
#include "app/KVPak_Main.h"

#include <windows.h>

#include <string>
#include <utility>

#include "app/KVPak_Layout.h"
#include "app/run/Messages.h"
#include "hostenv/Misc.h"

namespace {
constexpr int kOuterWidth = 377;
constexpr int kOuterHeight = 265;
// Progress inside a step is shown, and waiting messages processed, when the last turn is this
// old: often enough to keep the window painted and answering (also inside one large entry),
// rarely enough that many small entries do not pay a paint and a message round each.
constexpr DWORD kPumpIntervalMs = 50;
}  // namespace

Status TfKVPak_Main::Create()
{
    Status made =
        ui::Form::Create(kFormCaption, kMainFormLayout, kMainFormLayoutCount, kDesignClientWidth, kDesignClientHeight);
    if (!made) return made;
    // The controls the form works with, each looked up once.
    const std::pair<int, ui::Control**> bound[] = {
        {idlTitle2, &lTitle2}, {idbInstall, &bInstall}, {idbCancel, &bCancel}, {idpWelcome, &pWelcome},
        {idlWelcome, &lWelcome}, {idpError, &pError}, {idlError, &lError}, {idpStatus, &pStatus},
        {idlStatus, &lStatus}, {idProgressBar, &ProgressBar}, {idLabel3, &Label3},
    };
    for (const auto& [id, control] : bound) {
        *control = Find(id);
        if (!*control) return Status(Fault::System, 0, "no control with id " + std::to_string(id));
    }
    onClick = [this](int id) -> Status {
        if (id == idbInstall) return bInstallClick();
        if (id == idbCancel) bCancelClick();
        return {};
    };
    return FormCreate();
}

Status TfKVPak_Main::FormCreate()
{
    SetOuterSize(kOuterWidth, kOuterHeight);  // as at 96 DPI: the form scales it for its monitor
    const int madeAt = Dpi();
    if (Status centred = CenterOnCursorMonitor(Handle()); !centred) return centred;
    // Centred on a monitor of another DPI than the one it was made on, the window is laid out for
    // that monitor (by the move's WM_DPICHANGED, or here when a hidden window got none) and then
    // centred at its new size.
    if (Status followed = FollowMonitorDpi(); !followed) return followed;
    if (Dpi() != madeAt)
        if (Status centred = CenterOnCursorMonitor(Handle()); !centred) return centred;
    for (ui::Control* page : {pError, pWelcome, pStatus}) page->SetAlign(ui::Align::Client);
    return {};
}

Status TfKVPak_Main::bInstallClick()
{
    return onInstall ? onInstall() : Status();
}

void TfKVPak_Main::bCancelClick()
{
    Close();
}

void TfKVPak_Main::SetWelcome(const std::string& text)
{
    lWelcome->SetText(text);
}

void TfKVPak_Main::UseRemovalTexts()
{
    removal_ = true;
    bInstall->SetText(msg::kRemoveCaption);
    Label3->SetText(msg::kRemoveHint);
}

void TfKVPak_Main::ShowPage(Page page)
{
    pError->SetVisible(page == pgMessage);
    pWelcome->SetVisible(page == pgWelcome);
    pStatus->SetVisible(page == pgStatus);
    ShowAndBringToFront();
}

void TfKVPak_Main::BeginInstall()
{
    bCancel->SetEnabled(false);
    bInstall->SetVisible(false);
    lTitle2->SetText(removal_ ? msg::kTitleRemoving : msg::kTitleInstalling);
}

void TfKVPak_Main::SetProgressMax(int max)
{
    ProgressBar->SetMax(max);
}

void TfKVPak_Main::SetStatus(const std::string& text, int position)
{
    statusText_ = text;
    statusPosition_ = position;
    ShowStatus();
}

void TfKVPak_Main::ShowProgress(const std::string& text, int position)
{
    statusText_ = text;
    ShowProgress(position);
}

void TfKVPak_Main::ShowProgress(int position)
{
    statusPosition_ = position;
    if (::GetTickCount() - lastTurn_ >= kPumpIntervalMs) ShowStatus();
}

void TfKVPak_Main::ShowStatus()
{
    lastTurn_ = ::GetTickCount();
    if (lStatus->Text() != statusText_) lStatus->SetText(statusText_);
    ProgressBar->SetPosition(statusPosition_);
    // Painted before the run goes on: the next step may keep the loop from turning for a while.
    ::RedrawWindow(Handle(), nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
    ui::Application::Instance().ProcessMessages();
}

void TfKVPak_Main::ShowCompleted(const std::string& message)
{
    lTitle2->SetText(msg::kTitleCompleted);
    lError->SetText(message);
    bCancel->SetText(msg::kCloseCaption);
    bCancel->SetEnabled(true);
    ShowPage(pgMessage);
}

void TfKVPak_Main::ShowFailure(const std::string& message)
{
    lTitle2->SetText(removal_ ? msg::kTitleRemovalFailed : msg::kTitleFailed);
    lError->SetText(message);
    bInstall->SetVisible(false);
    bCancel->SetEnabled(true);
    ShowPage(pgMessage);
}
