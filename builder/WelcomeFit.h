// What the installer's window makes of a welcome text: the lines it breaks it into at 96 DPI,
// estimated from the window font's widths, against the whole lines the page shows; and the "&"
// it takes as an accelerator prefix, as the system's labels do.
#pragma once

#include <string>

struct WelcomeFit {
    int lines = 0;      // the lines the text takes
    int pageLines = 0;  // the whole lines its page shows
};

// The text as the window gets it: line breaks CR, LF or CR LF; an "&" before another character is
// not drawn ("&&" draws one "&"); lines broken before the word that does not fit, a word wider than
// the page left whole; tabs to the next tab stop. Lines break only at blanks here, where the window
// may also break at dashes or between ideographs: the estimate errs towards more lines.
WelcomeFit MeasureWelcome(const std::u16string& text);

// The line (counted from 1) of the text's first single "&", which the window does not show but
// takes as the mark of the character after it, drawn underlined; 0 when there is none. "&&" is one
// "&" shown; an "&" that ends the text is shown as it is.
int FirstPrefixLine(const std::u16string& text);

// kvpak's warnings for a welcome text stored in a code page, a line each; empty when it fits its
// page and shows every "&" it holds.
std::string WelcomeWarnings(const std::string& stored, unsigned codePage);
