// The wizard form: the one window, with its three pages, showing what the installation run does.
#pragma once

#include <functional>
#include <string>

#include "app/run/RunView.h"
#include "app/ui/Ui.h"
#include "common/Status.h"

class TfKVPak_Main : public ui::Form, public RunView {
public:
    // Builds the window from its layout, hidden, and runs FormCreate; once, before anything else.
    [[nodiscard]] Status Create();

    // What the Install button starts. A failure it returns ends the application's loop, and
    // Application::Run returns it.
    std::function<Status()> onInstall;

    void SetWelcome(const std::string& text) override;
    void UseRemovalTexts() override;
    void ShowPage(Page page) override;
    void BeginInstall() override;
    void SetProgressMax(int max) override;
    void SetStatus(const std::string& text, int position) override;
    void ShowProgress(const std::string& text, int position) override;
    void ShowProgress(int position) override;
    void ShowCompleted(const std::string& message) override;
    void ShowFailure(const std::string& message) override;

    void bCancelClick();
    [[nodiscard]] Status bInstallClick();

private:
    [[nodiscard]] Status FormCreate();

    // The controls the form works with, found in its table by Create.
    ui::Control* lTitle2 = nullptr;
    ui::Control* bInstall = nullptr;
    ui::Control* bCancel = nullptr;
    ui::Control* pWelcome = nullptr;
    ui::Control* lWelcome = nullptr;
    ui::Control* pError = nullptr;
    ui::Control* lError = nullptr;
    ui::Control* pStatus = nullptr;
    ui::Control* lStatus = nullptr;
    ui::Control* ProgressBar = nullptr;
    ui::Control* Label3 = nullptr;
    bool removal_ = false;  // the titles of a removal

    // The status line and the position last asked for, and when the window last showed them.
    void ShowStatus();
    std::string statusText_;
    int statusPosition_ = 0;
    unsigned long lastTurn_ = 0;
};
