#!/usr/bin/env bash
# Shows every dialog of the desktop toolkit on an X screen of its own (Xvfb,
# Qt's real X platform) and writes one PNG per dialog, so that they can be
# looked at as a user would see them: clipped text, overlapping widgets,
# wrong sizes. Usage: scripts/screenshots.sh [OUTPUT-FOLDER]
# (default build/screenshots). QSCM_SCREENSHOTS_BUILD_DIR picks the build
# folder (default build/release).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/install-deps.sh"

build="${QSCM_SCREENSHOTS_BUILD_DIR:-$root/build/release}"
out="${1:-$root/build/screenshots}"
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQSCM_BUILD_TESTS=OFF -DQSCM_BUILD_BENCH=OFF
fi
cmake --build "$build" -j"$(nproc)" --target qscmguitour

mkdir -p "$out"
rm -f "$out"/*.png
# A screen of 1280 x 1024 without a window manager: windows have no title
# bars, so each picture shows a dialog's own area.
export QT_QPA_PLATFORM=xcb
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}"
xvfb-run --auto-servernum --server-args="-screen 0 1280x1024x24" \
  "$build/gui/qscmguitour" "$out"
