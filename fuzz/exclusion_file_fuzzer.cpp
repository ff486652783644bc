// The exclusion-file reader on any file contents. Entries never hold a line break, and a list
// saved and loaded again is the same list (the editor saves what it loaded).
#include "crawl/ExclusionList.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

using vornak::crawl::ExclusionList;

namespace {

// Set once by LLVMFuzzerInitialize; every input reuses the same two file names in it, so each run
// overwrites the last run's files.
std::string g_dir;

void check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "exclusion_file_fuzzer: %s\n", what);
        std::abort();
    }
}

void writeFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    check(f != nullptr, "cannot write the input file");
    // An empty input skips fwrite, and "wb" has already truncated the file, so the loader sees an
    // empty file.
    if (size > 0) check(std::fwrite(data, 1, size, f) == size, "short write of the input file");
    std::fclose(f);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vornak-exclusion-fuzz-XXXXXX";
    // mkdtemp rewrites the XXXXXX in the buffer itself, so g_dir is copied from pattern only after
    // it succeeds.
    check(::mkdtemp(pattern.data()) != nullptr, "cannot create a scratch directory");
    g_dir = pattern;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input = g_dir + "/excluded.txt";
    const std::string saved = g_dir + "/saved.txt";
    writeFile(input, data, size);

    ExclusionList list;
    std::string error;
    // Any bytes at all must load, because the file exists and is readable; the error text is never
    // inspected.
    check(list.load(input, &error), "an existing readable file did not load");
    for (const std::string& entry : list.entries)
        check(entry.find_first_of("\r\n") == std::string::npos, "an entry holds a line break");

    check(list.save(saved, &error), "the list could not be saved");
    ExclusionList again;
    check(again.load(saved, &error), "the saved list did not load");
    // Comparing the whole vectors also catches reordered, dropped or duplicated entries.
    check(again.entries == list.entries, "a saved list loads differently");
    return 0;
}
