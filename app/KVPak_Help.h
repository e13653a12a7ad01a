// The box of /? and /Help: the switches and the exit codes in two aligned columns, in a small window
// of the program's own (a message box cannot align columns in a proportional font).
#pragma once

#include <cstddef>
#include <vector>

#include "app/ui/Ui.h"

enum HelpControlId : int { idHelpPage = 200, idHelpOk, idHelpFirstRow };

// The rows of the box, laid out at 96 DPI.
std::vector<ui::ControlDef> HelpLayout();
inline constexpr int kHelpClientWidth = 520;
int HelpClientHeight();

class THelpBox : public ui::Form {
public:
    THelpBox();  // hidden, centred on the monitor under the mouse; OK, Enter and Escape close it

private:
    explicit THelpBox(const std::vector<ui::ControlDef>& rows);
};

// Shows the box until it is closed.
void ShowHelp();
