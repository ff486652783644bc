#pragma once
// The progress label of a download, as every window and the terminal show it.

#include <cstdint>
#include <string>

namespace vornak::net {

// The label for `received` of `length` body bytes: "24% of 20 Kb" (the size in Kb, integer
// division by 1024, above 9999 bytes, in bytes otherwise); empty once everything has arrived;
// "(Unknown size)" when the length is not known (below 0). The percentage is truncated, and
// is 0 for an announced length of 0 however much a server sends past it. Made without
// formatting machinery: it runs for every piece of every body.
std::string ProgressLabel(std::int64_t received, std::int64_t length);

} // namespace vornak::net
