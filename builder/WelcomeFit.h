// Whether a welcome text fits its page: the lines the installer's window breaks it into at 96 DPI,
// estimated from the window font's widths, against the whole lines the page shows.
#pragma once

#include <string>

struct WelcomeFit {
    int lines = 0;      // the lines the text takes
    int pageLines = 0;  // the whole lines its page shows
};

// The text as the window gets it: line breaks CR, LF or CR LF; lines broken before the word that
// does not fit, a word wider than the page left whole; tabs to the next tab stop. Lines break only
// at blanks here, where the window may also break at dashes or between ideographs: the estimate
// errs towards more lines.
WelcomeFit MeasureWelcome(const std::u16string& text);

// kvpak's warning for a welcome text stored in a code page, with its line end; empty when it fits.
std::string WelcomeWarning(const std::string& stored, unsigned codePage);
