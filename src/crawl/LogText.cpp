#include "crawl/LogText.h"

namespace vornak::crawl {

namespace {

bool continuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

// The length of the valid UTF-8 sequence of a printable character at the start of `text`,
// 0 when it is a control or not valid UTF-8 (an overlong form, a surrogate, past U+10FFFF,
// cut short).
std::size_t printableSequence(std::string_view text) {
    const auto at = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = at(0);
    if (lead < 0x80) return lead >= 0x20 && lead != 0x7F ? 1 : 0;
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF; // the allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;  // overlong
        if (lead == 0xED) high = 0x9F; // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;  // overlong
        if (lead == 0xF4) high = 0x8F; // past U+10FFFF
    } else {
        return 0;
    }
    if (text.size() < length || at(1) < low || at(1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (!continuation(at(i))) return 0;
    // U+0080-U+009F, the C1 controls, are C2 80 to C2 9F.
    if (lead == 0xC2 && at(1) <= 0x9F) return 0;
    return length;
}

} // namespace

bool isShowable(std::string_view text) {
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c >= 0x7F) return false;
    }
    return true;
}

std::string showable(std::string_view text) {
    if (isShowable(text)) return std::string(text);
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() + 16);
    while (!text.empty()) {
        const std::size_t n = printableSequence(text);
        if (n > 0) {
            out.append(text.substr(0, n));
            text.remove_prefix(n);
            continue;
        }
        const auto c = static_cast<unsigned char>(text[0]);
        out += "\\x";
        out += hex[c >> 4];
        out += hex[c & 15];
        text.remove_prefix(1);
    }
    return out;
}

} // namespace vornak::crawl
