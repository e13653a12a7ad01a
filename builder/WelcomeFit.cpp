// The welcome page's line count, worked out as the window's text drawing breaks lines.
#include "builder/WelcomeFit.h"

#include <algorithm>

#include "common/WizardText.h"
#include "common/CodePage.h"

using namespace wizard_text;

namespace {

int WidthOf(char16_t c)
{
    if (c >= 0x20 && c <= 0xFF) return kLatin1Widths[c - 0x20];
    for (const CharWidth& w : kOtherWidths)
        if (w.c == c) return w.width;
    return kOtherWidth;
}

// A line may break before a word: a character that follows a blank.
bool BreakBefore(std::u16string_view line, size_t i)
{
    return i > 0 && i < line.size() && line[i - 1] == u' ' && line[i] != u' ';
}

// The lines one line of the text (no line break in it) takes on the page.
int WrappedLines(std::u16string_view line)
{
    int lines = 1;
    size_t start = 0;
    for (;;) {
        int x = 0;
        size_t i = start;
        for (; i < line.size(); ++i) {
            const char16_t c = line[i];
            const int w = c == u'\t' ? kTabWidth - x % kTabWidth : WidthOf(c);
            if (c != u'\t' && x + w > kWelcomeWidth) break;
            x += w;
        }
        if (i == line.size()) return lines;
        // The next line starts with the word that does not fit (blanks that do not fit take their
        // word along); a word wider than the page stays whole and runs past its edge.
        size_t next = i;
        while (next > start && !BreakBefore(line, next)) --next;
        if (next == start) {
            next = i + 1;
            while (next < line.size() && !BreakBefore(line, next)) ++next;
        }
        if (next >= line.size()) return lines;
        start = next;
        ++lines;
    }
}

}  // namespace

WelcomeFit MeasureWelcome(const std::u16string& text)
{
    WelcomeFit fit;
    fit.pageLines = kWelcomeHeight / kLineHeight;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find_first_of(u"\r\n", start);
        fit.lines += WrappedLines(std::u16string_view(text).substr(start, end - start));
        if (end == std::u16string::npos) break;
        start = end + (text.compare(end, 2, u"\r\n") == 0 ? 2 : 1);
        if (start == text.size()) break;  // a line break at the end starts no line
    }
    return fit;
}

std::string WelcomeWarning(const std::string& stored, unsigned codePage)
{
    const WelcomeFit fit = MeasureWelcome(DecodeCodePage(stored, codePage).value_or(u""));
    if (fit.lines <= fit.pageLines) return "";
    return "kvpak: warning: the welcome text takes about " + std::to_string(fit.lines) +
           " lines on its page, which shows " + std::to_string(fit.pageLines) +
           " at 96 DPI; the installer shows the first " + std::to_string(fit.pageLines) +
           " and marks the cut with \"...\"\n";
}
