// How the wizard draws its texts at 96 pixels per inch: the window's font, the room the welcome
// page gives its text, and the advance widths of the font as drawn. The window takes its font from
// here; kvpak estimates from the rest whether a welcome text fits its page, and the window tests
// hold the figures to the real window, so that the two cannot drift apart.
#pragma once

namespace wizard_text {

inline constexpr char kFontFace[] = "Tahoma";
inline constexpr int kFontPoints = 8;

// The welcome text's room: lWelcome in the 377 x 265 window, in pixels.
inline constexpr int kWelcomeWidth = 361;
inline constexpr int kWelcomeHeight = 109;
// The height of a line of text, and the tab stops (every 8 average character widths).
inline constexpr int kLineHeight = 13;
inline constexpr int kTabWidth = 8 * 6;

// Advance widths in pixels of the characters U+0020 to U+00FF, measured where the tests run (Wine
// without Tahoma draws it with DejaVu Sans, a little wider: the estimate errs towards a warning).
// clang-format off
inline constexpr unsigned char kLatin1Widths[0x100 - 0x20] = {
    4,4,5,9,7,10,9,3,4,4,6,9,4,4,4,4,      7,7,7,7,7,7,7,7,7,7,4,4,9,9,9,6,
    11,8,8,8,8,7,6,9,8,3,3,7,6,9,8,9,      7,9,8,7,7,8,8,11,8,7,8,4,4,4,9,6,
    6,7,7,6,7,7,4,7,7,3,3,6,3,11,7,7,      7,7,5,6,4,7,7,9,7,7,6,7,4,7,9,7,
    7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,       7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,7,
    4,4,7,7,7,7,4,6,6,11,5,7,9,4,11,6,     6,9,4,4,6,7,7,4,6,4,5,7,11,11,11,6,
    8,8,8,8,8,8,11,8,7,7,7,7,3,3,3,3,      9,8,9,9,9,9,9,9,9,8,8,8,8,7,7,7,
    7,7,7,7,7,7,11,6,7,7,7,7,3,3,3,3,      7,7,7,7,7,7,7,9,7,7,7,7,7,7,7,7,
};
// clang-format on

// The characters of code page 1252 outside Latin-1.
struct CharWidth {
    char16_t c;
    unsigned char width;
};
inline constexpr CharWidth kOtherWidths[] = {
    {u'\u20AC', 7}, {u'\u201A', 4}, {u'\u0192', 4}, {u'\u201E', 6},  {u'\u2026', 11}, {u'\u2020', 6},
    {u'\u2021', 6}, {u'\u02C6', 6}, {u'\u2030', 15}, {u'\u0160', 7}, {u'\u2039', 4},  {u'\u0152', 12},
    {u'\u017D', 8}, {u'\u2018', 4}, {u'\u2019', 4},  {u'\u201C', 6}, {u'\u201D', 6},  {u'\u2022', 6},
    {u'\u2013', 6}, {u'\u2014', 11}, {u'\u02DC', 6}, {u'\u2122', 11}, {u'\u0161', 6}, {u'\u203A', 4},
    {u'\u0153', 11}, {u'\u017E', 6}, {u'\u0178', 7},
};
// Any other character is taken as wide as a full-width ideograph at this size.
inline constexpr int kOtherWidth = 11;

}  // namespace wizard_text
