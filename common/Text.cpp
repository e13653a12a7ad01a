// Small text helpers shared by every part.
#include "common/Text.h"

// Builds and compares texts without printf or the locale: FormatText takes arguments already
// turned into text, PaddedNumber makes digits from a number, and the case helpers leave bytes
// outside a to z alone.
std::string FormatText(std::string_view format, std::initializer_list<std::string_view> args)
{
    std::string out;
    auto next = args.begin();
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size() && (format[i + 1] == 's' || format[i + 1] == 'd') &&
            next != args.end()) {
            // The argument is not scanned again, so a "%s" inside a path stays as it is.
            out += *next++;
            ++i;
        } else {
            out += format[i];
        }
    }
    return out;
}

std::string PaddedNumber(unsigned long long value, int width, unsigned base)
{
    std::string digits;
    do {
        digits.insert(digits.begin(), "0123456789ABCDEF"[value % base]);
        value /= base;
    } while (value > 0);
    // width is a minimum: at width 2, 7 gives "07" and 123 stays "123".
    if (static_cast<int>(digits.size()) < width) digits.insert(0, static_cast<size_t>(width) - digits.size(), '0');
    return digits;
}

std::string UpperAscii(std::string text)
{
    for (char& c : text) c = UpperAscii(c);
    return text;
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
    return true;
}
