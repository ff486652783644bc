#!/usr/bin/env bash
# Checks that every C++ file under src/, tests/, fuzz/ and bench/ is formatted as .clang-format
# says. When some are not, lists them with the command that reformats them and fails.
# CLANG_FORMAT names another clang-format binary.
set -euo pipefail
cd "$(dirname "$0")/.."
clang_format=${CLANG_FORMAT:-clang-format}
if ! command -v "$clang_format" >/dev/null; then
    echo "check-format: $clang_format not found (scripts/deps.sh installs it)" >&2
    exit 2
fi

mapfile -t files < <(find src tests fuzz bench -type f \( -name '*.cpp' -o -name '*.h' \) |
                     LC_ALL=C sort)
if report=$("$clang_format" --dry-run -Werror "${files[@]}" 2>&1 >/dev/null); then
    exit 0
fi

# Each misformatted stretch is reported as
#   <file>:<line>:<column>: error: code should be clang-formatted [-Wclang-format-violations]
violation='^\(.*\):[0-9]*:[0-9]*: error: .*\[-Wclang-format-violations\]$'
mapfile -t unformatted < <(sed -n "s/$violation/\\1/p" <<<"$report" | LC_ALL=C sort -u)
if ((${#unformatted[@]} == 0)); then
    # Not a formatting difference (an unreadable file, a broken .clang-format): show it as is.
    echo "$report" >&2
    exit 2
fi
{
    echo "check-format: ${#unformatted[@]} file(s) differ from .clang-format" \
         "($("$clang_format" --version | sed 's/.*version //')):"
    printf '    %s\n' "${unformatted[@]}"
    echo "Reformat them with:"
    echo "    $clang_format -i ${unformatted[*]}"
} >&2
exit 1
