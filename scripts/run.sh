#!/usr/bin/env bash
# Builds Vornak (installing missing Debian packages first) and runs it with the given
# arguments. Without arguments it opens the desktop program (it needs a display); with
#   scripts/run.sh crawl http://127.0.0.1:8080/ --depth 2
# it crawls without a window.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/deps.sh"
cmake -S "$here" -B "$here/build/release" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# vornak is the command; without one it starts vornak-desktop, the windows, beside it.
ninja -C "$here/build/release" vornak vornak-desktop >&2
exec "$here/build/release/src/cli/vornak" "$@"
