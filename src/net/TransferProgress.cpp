/*
 * Builds a download's progress label from two byte counts with std::to_chars.
 */
#include "net/TransferProgress.h"

#include <charconv>

namespace vornak::net {

std::string ProgressLabel(std::int64_t received, std::int64_t length) {
    if (length < 0) return "(Unknown size)";
    // 0 of 0 ends here too: equal counts give an empty label before any division.
    if (received == length) return {};
    // 5000 of 20480: 5000*100/20480 = 24.4, truncated to 24. Since 20480 is above 9999, it becomes
    // 20480/1024 = 20, giving "24% of 20 Kb".
    const long long percent = length == 0
                                  ? 0
                                  : static_cast<long long>(static_cast<double>(received) * 100.0 /
                                                           static_cast<double>(length));
    std::string label;
    auto put = [&label](long long value) {
        char digits[24];
        label.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
    };
    const bool inKb = length > 9999;
    put(percent);
    label += "% of ";
    put(inKb ? length / 1024 : length);
    label += inKb ? " Kb" : " bytes";
    return label;
}

} // namespace vornak::net
