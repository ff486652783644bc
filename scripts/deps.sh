#!/usr/bin/env bash
# Installs the Debian 12 packages Vornak needs to build, run and test, if any are missing.
set -euo pipefail
packages=(
    build-essential cmake ninja-build pkg-config
    qt6-base-dev qt6-multimedia-dev fonts-dejavu-core
    # Qt Multimedia's GStreamer back end hangs while creating a player without these.
    gstreamer1.0-plugins-base gstreamer1.0-plugins-good
    libjpeg62-turbo-dev libgif-dev libssl-dev openssl zlib1g-dev libsqlite3-dev libnghttp2-dev
    libgtest-dev googletest
    nginx-light apache2-utils
    clang libclang-rt-14-dev clang-format
)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}" >&2
    SUDO=""
    [ "$(id -u)" -ne 0 ] && SUDO=sudo
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
