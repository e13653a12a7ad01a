// The box of /? and /Help, built from the help texts: a line per switch and per exit code.
#include "app/KVPak_Help.h"

#include <iterator>

#include "app/run/Messages.h"
#include "common/WizardText.h"
#include "hostenv/Misc.h"

using namespace ui;

namespace {
constexpr int kMargin = 12;
constexpr int kTermWidth = 124;   // the widest switch with room to spare at every DPI
constexpr int kGap = 8;
constexpr int kLineHeight = wizard_text::kLineHeight;
constexpr int kRowStep = 15;
constexpr int kUsageIndent = 24;  // the command line's second line
constexpr int kFullWidth = kHelpClientWidth - 2 * kMargin;
constexpr int kMeaningLeft = kMargin + kTermWidth + kGap;
constexpr int kMeaningWidth = kHelpClientWidth - kMargin - kMeaningLeft;
constexpr int kButtonWidth = 75, kButtonHeight = 23;
constexpr unsigned kTopLeft = akLeft | akTop;

// The rows' places, top to bottom.
constexpr int kUsageTop = kMargin + kLineHeight + 8;
constexpr int kSwitchesTop = kUsageTop + kRowStep + kLineHeight + 10;
constexpr int kCodesTitleTop = kSwitchesTop + static_cast<int>(std::size(msg::kHelpSwitches)) * kRowStep + 6;
constexpr int kCodesTop = kCodesTitleTop + kRowStep;
constexpr int kButtonTop = kCodesTop + static_cast<int>(std::size(msg::kHelpCodes)) * kRowStep + 8;
}  // namespace

int HelpClientHeight()
{
    return kButtonTop + kButtonHeight + kMargin;
}

std::vector<ControlDef> HelpLayout()
{
    std::vector<ControlDef> rows;
    int id = idHelpFirstRow;
    auto line = [&](int left, int top, int width, const char* text) {
        rows.push_back({id++, "lHelp", Kind::Label, idHelpPage, left, top, width, kLineHeight, Align::None, kTopLeft, 0,
                        0, text});
    };
    rows.push_back({idHelpPage, "pHelp", Kind::Panel, 0, 0, 0, kHelpClientWidth, HelpClientHeight(), Align::Client,
                    kTopLeft, sFormColor, 0, ""});
    line(kMargin, kMargin, kFullWidth, msg::kHelpIntro);
    line(kMargin, kUsageTop, kFullWidth, msg::kHelpUsage);
    line(kMargin + kUsageIndent, kUsageTop + kRowStep, kFullWidth - kUsageIndent, msg::kHelpUsageMore);
    int top = kSwitchesTop;
    for (const msg::HelpRow& row : msg::kHelpSwitches) {
        line(kMargin, top, kTermWidth, row.term);
        line(kMeaningLeft, top, kMeaningWidth, row.meaning);
        top += kRowStep;
    }
    line(kMargin, kCodesTitleTop, kFullWidth, msg::kHelpExitCodes);
    top = kCodesTop;
    for (const msg::HelpRow& row : msg::kHelpCodes) {
        line(kMargin, top, kTermWidth, row.term);
        line(kMeaningLeft, top, kMeaningWidth, row.meaning);
        top += kRowStep;
    }
    rows.push_back({idHelpOk, "bOk", Kind::Button, idHelpPage, kHelpClientWidth - kMargin - kButtonWidth, kButtonTop,
                    kButtonWidth, kButtonHeight, Align::None, kTopLeft, sDefault | sCancel, 0, msg::kHelpOk});
    return rows;
}

Status THelpBox::Create()
{
    // The form copies each row: the table is needed only while it is made.
    const std::vector<ControlDef> rows = HelpLayout();
    Status made = Form::Create(msg::kAppTitle, rows.data(), rows.size(), kHelpClientWidth, HelpClientHeight());
    if (!made) return made;
    onClick = [this](int) {
        Close();
        return Status();
    };
    const int madeAt = Dpi();
    if (Status centred = CenterOnCursorMonitor(Handle()); !centred) return centred;
    // Centred on a monitor of another DPI, it is laid out for that one (by the move's WM_DPICHANGED
    // or here) and centred again.
    if (Status followed = FollowMonitorDpi(); !followed) return followed;
    if (Dpi() != madeAt) return CenterOnCursorMonitor(Handle());
    return {};
}

Status ShowHelp()
{
    Application& app = Application::Instance();
    THelpBox box;
    if (Status made = box.Create(); !made) return made;
    app.SetMainForm(&box);
    box.ShowAndBringToFront();
    return app.Run();
}
