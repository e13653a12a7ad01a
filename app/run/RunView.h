// What the installation run shows, and the view that shows nothing (silent runs).
#pragma once

#include <string>

enum Page : int { pgMessage = 0, pgWelcome = 1, pgStatus = 2 };

class RunView {
public:
    virtual ~RunView() = default;
    virtual void SetWelcome(const std::string& text) = 0;
    // The run takes a package off (/Uninstall): the button, the hint and the titles say so.
    virtual void UseRemovalTexts() = 0;
    // Shows a page, bringing the window up the first time.
    virtual void ShowPage(Page page) = 0;
    // The run has begun: Install goes, Cancel is disabled, the title says so.
    virtual void BeginInstall() = 0;
    virtual void SetProgressMax(int max) = 0;
    // A step of the run begins: its status line and the progress position are on screen when this
    // returns, since the step may keep the window from being painted for a while (closing the
    // host, putting the files in place, starting the host).
    virtual void SetStatus(const std::string& text, int position) = 0;
    // Progress inside a step: the status line (an entry's name) and the position, or the position
    // alone. Shown with the window's next turn, taken at most every 50 ms, so that many small
    // entries do not each pay for a paint; the window then also handles what is waiting.
    virtual void ShowProgress(const std::string& text, int position) = 0;
    virtual void ShowProgress(int position) = 0;
    // The final pages. The run has released the package before either is called.
    virtual void ShowCompleted(const std::string& message) = 0;
    virtual void ShowFailure(const std::string& message) = 0;
};

class SilentView : public RunView {
public:
    void SetWelcome(const std::string&) override {}
    void UseRemovalTexts() override {}
    void ShowPage(Page) override {}
    void BeginInstall() override {}
    void SetProgressMax(int) override {}
    void SetStatus(const std::string&, int) override {}
    void ShowProgress(const std::string&, int) override {}
    void ShowProgress(int) override {}
    void ShowCompleted(const std::string&) override {}
    void ShowFailure(const std::string&) override {}
};
