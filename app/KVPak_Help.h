// The box of /? and /Help: the switches and the exit codes in two aligned columns, in a small window
// of the program's own (a message box cannot align columns in a proportional font).
#pragma once

#include <cstddef>
#include <vector>

#include "app/ui/Ui.h"
#include "common/Status.h"

enum HelpControlId : int { idHelpPage = 200, idHelpOk, idHelpFirstRow };

// The rows of the box, laid out at 96 DPI.
std::vector<ui::ControlDef> HelpLayout();
inline constexpr int kHelpClientWidth = 520;
int HelpClientHeight();

class THelpBox : public ui::Form {
public:
    // Makes the box hidden, centred on the monitor under the mouse; OK, Enter and Escape close it.
    [[nodiscard]] Status Create();
};

// Shows the box until it is closed; returns the failure that kept it from showing or ended it.
[[nodiscard]] Status ShowHelp();
