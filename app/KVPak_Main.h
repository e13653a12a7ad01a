// The wizard form: the one window, with its three pages, showing what the installation run does.
#pragma once

#include <functional>
#include <string>

#include "app/run/RunView.h"
#include "app/ui/Ui.h"

class TfKVPak_Main : public ui::Form, public RunView {
public:
    // Builds the window from its layout, hidden, and runs FormCreate.
    TfKVPak_Main();

    // What the Install button starts.
    std::function<void()> onInstall;

    void SetWelcome(const std::string& text) override;
    void ShowPage(Page page) override;
    void BeginInstall() override;
    void SetProgressMax(int max) override;
    void SetStatus(const std::string& text, int position) override;
    void ShowProgress(const std::string& text, int position) override;
    void ShowProgress(int position) override;
    void ShowCompleted(const std::string& message) override;
    void ShowFailure(const std::string& message) override;

    void bCancelClick();
    void bInstallClick();

private:
    void FormCreate();

    ui::Control& lTitle2;
    ui::Control& bInstall;
    ui::Control& bCancel;
    ui::Control& pWelcome;
    ui::Control& lWelcome;
    ui::Control& pError;
    ui::Control& lError;
    ui::Control& pStatus;
    ui::Control& lStatus;
    ui::Control& ProgressBar;

    // The status line and the position last asked for, and when the window last showed them.
    void ShowStatus();
    std::string statusText_;
    int statusPosition_ = 0;
    unsigned long lastTurn_ = 0;
};
