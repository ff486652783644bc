#pragma once
// Log and status lines as a person reads them. Much of what the crawl logs comes from strangers
// (link text, URLs, cookies, relocation targets, a server's reason phrase); written to a
// terminal as it came, an escape sequence in it could retitle or clear that terminal. So every
// line the engine shows goes through showable(): text stays as it is, control bytes do not.

#include <string>
#include <string_view>

namespace vornak::crawl {

// True when `text` needs no escaping at all (the usual line: printable ASCII).
bool isShowable(std::string_view text);

// `text` with valid UTF-8 kept as it is, and every byte of a C0 control (0x00-0x1F), DEL
// (0x7F), a C1 control (U+0080-U+009F) or a sequence that is not valid UTF-8 written as
// "\xHH" (upper-case hex), one per byte.
std::string showable(std::string_view text);

} // namespace vornak::crawl
