// The welcome page's line count and its accelerator prefixes, worked out as the window's text
// drawing does.
#include "builder/WelcomeFit.h"

#include <string_view>

#include "common/CodePage.h"
#include "common/WizardText.h"

using namespace wizard_text;

namespace {

int WidthOf(char16_t c)
{
    if (c >= 0x20 && c <= 0xFF) return kLatin1Widths[c - 0x20];
    for (const CharWidth& w : kOtherWidths)
        if (w.c == c) return w.width;
    return kOtherWidth;
}

// The text as drawn: an "&" before another character goes and the character stays.
std::u16string WithoutPrefixes(const std::u16string& text)
{
    std::u16string shown;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == u'&' && i + 1 < text.size()) ++i;
        shown += text[i];
    }
    return shown;
}

bool IsLineBreak(char16_t c)
{
    return c == u'\r' || c == u'\n';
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
    const std::u16string shown = WithoutPrefixes(text);
    WelcomeFit fit;
    fit.pageLines = kWelcomeHeight / kLineHeight;
    size_t start = 0;
    for (;;) {
        const size_t end = shown.find_first_of(u"\r\n", start);
        fit.lines += WrappedLines(std::u16string_view(shown).substr(start, end - start));
        if (end == std::u16string::npos) break;
        start = end + (shown.compare(end, 2, u"\r\n") == 0 ? 2 : 1);
        if (start == shown.size()) break;  // a line break at the end starts no line
    }
    return fit;
}

int FirstPrefixLine(const std::u16string& text)
{
    int line = 1;
    for (size_t i = 0; i < text.size(); ++i) {
        if (IsLineBreak(text[i]) && !(text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')) ++line;
        if (text[i] != u'&' || i + 1 == text.size()) continue;
        if (text[i + 1] != u'&') return line;
        ++i;  // "&&": one "&" shown
    }
    return 0;
}

std::string WelcomeWarnings(const std::string& stored, unsigned codePage)
{
    const std::u16string text = DecodeCodePage(stored, codePage).value_or(u"");
    std::string warnings;
    const WelcomeFit fit = MeasureWelcome(text);
    if (fit.lines > fit.pageLines)
        warnings += "kvpak: warning: the welcome text takes about " + std::to_string(fit.lines) +
                    " lines on its page, which shows " + std::to_string(fit.pageLines) +
                    " at 96 DPI; the installer cuts it off at the page's lower edge\n";
    if (const int line = FirstPrefixLine(text))
        warnings += "kvpak: warning: line " + std::to_string(line) +
                    " of the welcome text has a single \"&\": the installer does not show it but underlines the "
                    "character after it (write \"&&\" for an \"&\")\n";
    return warnings;
}
