// The settings key-file reader on any text. Whatever parses must come back unchanged through
// serialize and parse again (a value that cannot be written back would be lost at the next
// save).
#include "platform/KeyFile.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

using vornak::platform::KeyFile;

namespace {

void check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "key_file_fuzzer: %s\n", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto values = KeyFile::parse(text);
    if (!values) return 0;

    const std::string again = KeyFile::serialize(*values);
    const auto reread = KeyFile::parse(again);
    check(reread.has_value(), "a serialized key does not parse");
    check(reread->size() == values->size(), "the number of values changed");
    for (std::size_t i = 0; i < values->size(); ++i) {
        const KeyFile::Value& a = (*values)[i];
        const KeyFile::Value& b = (*reread)[i];
        check(a.name == b.name && a.type == b.type, "a name or type changed");
        if (a.type == KeyFile::Type::Text)
            check(a.text == b.text, "a text value changed");
        else
            check(a.integer == b.integer, "an integer value changed");
    }
    check(KeyFile::serialize(*reread) == again, "serialize is not stable");
    return 0;
}
