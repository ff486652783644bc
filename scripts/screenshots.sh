#!/usr/bin/env bash
# Takes the screenshots in docs/screenshots/: the program under a virtual X server with a window
# manager, crawling a small site served on loopback, at normal density on a 1280 x 900 screen
# and at QT_SCALE_FACTOR=2 on a 1920 x 1080 screen (docs/screenshots/scale2/).
#
#   scripts/screenshots.sh [BUILD_DIR]      (default build/release; it must hold
#                                            tests/frame_screenshots)
#
# Needs: apt-get -y install xvfb openbox imagemagick python3 (optipng or pngquant shrink the
# files when present). Settings, bookmarks and downloads go to a temporary directory.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
tool=$build/tests/frame_screenshots
out=$root/docs/screenshots
[[ -x $tool ]] || { echo "no $tool: build the frame_screenshots target first" >&2; exit 1; }
for program in Xvfb openbox convert python3; do
    command -v "$program" >/dev/null || { echo "missing $program" >&2; exit 1; }
done

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# --- the site: a page of pictures, a page one click away, a page of frames, a version file
site=$work/site
mkdir -p "$site/gallery"
cp "$root"/tests/data/pictures/* "$site/gallery/"
picture() { # name, sky colours, sun x, hill colour
    convert -size 1600x1000 "gradient:$2" \
        -fill '#ffd746' -draw "circle $3,230 $(($3 + 110)),230" \
        -fill "$4" -draw 'polygon 0,1000 0,650 450,300 800,620 1050,420 1600,760 1600,1000' \
        -fill '#285032' -draw 'rectangle 0,850 1600,1000' \
        -quality 88 "$site/$1"
}
picture fjord.jpg '#4682c8-#bee1fa' 1200 '#3c8c46'
picture dusk.jpg '#2a2a6a-#f0a070' 400 '#4a5a3a'
picture noon.jpg '#3070d0-#d0e8ff' 800 '#5a9a40'
cat >"$site/index.html" <<'EOF'
<html><head><title>Landscapes</title></head><body>
<h1>Landscapes of the north</h1>
<p><img src="fjord.jpg" width="320" height="200"> <img src="dusk.jpg" width="320" height="200"></p>
<p><img src="noon.jpg" width="320" height="200"></p>
<p><a href="gallery/small.html">Small test pictures</a></p>
</body></html>
EOF
cat >"$site/gallery/small.html" <<'EOF'
<html><body><h2>Small pictures</h2>
<img src="small.jpg"> <img src="small.gif"> <img src="wide.jpg"> <img src="progressive-gray.jpg">
</body></html>
EOF
cat >"$site/menu.html" <<'EOF'
<html><body><h3>Galleries</h3>
<p><a href="index.html" target="main">Landscapes</a></p>
<p><a href="gallery/small.html" target="main">Small pictures</a></p>
</body></html>
EOF
cat >"$site/frames.html" <<'EOF'
<html><head><title>Galleries</title></head>
<frameset cols="30%,70%"><frame src="menu.html" name="menu"><frame src="index.html" name="main">
</frameset></html>
EOF
printf '2.1' >"$site/version21.txt"

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
python3 -m http.server "$port" --bind 127.0.0.1 --directory "$site" >"$work/http.log" 2>&1 &
pids+=($!)
url=http://127.0.0.1:$port/
for _ in $(seq 50); do python3 -c "import urllib.request; urllib.request.urlopen('$url')" 2>/dev/null && break; sleep 0.1; done

# --- one set: a fresh X server and window manager, a fresh settings key and start directory
shoot() { # screen size, scale factor, output directory
    local display=:$((90 + RANDOM % 100)) run=$work/run-$2
    mkdir -p "$run" "$3"
    Xvfb "$display" -screen 0 "$1x24" -nolisten tcp >"$work/xvfb.log" 2>&1 &
    local xvfb=$!
    pids+=("$xvfb")
    for _ in $(seq 50); do DISPLAY=$display xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
    DISPLAY=$display openbox >"$work/openbox.log" 2>&1 &
    local wm=$!
    pids+=("$wm")
    sleep 1
    (cd "$run" && DISPLAY=$display QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=$2 \
        VORNAK_REGISTRY=$run/settings.reg "$tool" "$3" "$url")
    kill "$wm" "$xvfb" 2>/dev/null || true
}

rm -f "$out"/*.png "$out"/scale2/*.png
shoot 1280x900 1 "$out"
shoot 1920x1080 2 "$out/scale2"

# --- smaller files, same pictures to the eye
if command -v pngquant >/dev/null; then
    find "$out" -name '*.png' -exec pngquant --force --skip-if-larger --quality 70-95 --ext .png {} +
fi
if command -v optipng >/dev/null; then
    find "$out" -name '*.png' -exec optipng -quiet -o2 {} +
fi
du -sh "$out"
