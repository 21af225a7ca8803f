#!/usr/bin/env bash
# Shows every dialog of the desktop toolkit and every state of the
# analyzer's window (no database, each kind of directory, the options, a
# run in progress, a cancelled and a finished run, each dialog, the help
# viewer), the embedded images with the large toolbar pictures, and the
# client menus built on a test window, on an X screen of its own (Xvfb,
# Qt's real X platform) and writes one PNG each, so that they can be looked
# at as a user would see them: clipped text, overlapping widgets, wrong
# sizes.
# Usage: scripts/screenshots.sh [OUTPUT-FOLDER] (default build/screenshots).
# QSCM_SCREENSHOTS_BUILD_DIR picks the build folder (default build/release);
# QSCM_SCREENSHOTS_PLATFORM=offscreen draws without a screen (as ctest runs
# the tours), and QSCM_SCREENSHOTS_SKIP_BUILD=1 uses that build as it is.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

build="${QSCM_SCREENSHOTS_BUILD_DIR:-$root/build/release}"
out="${1:-$root/build/screenshots}"
if [ -z "${QSCM_SCREENSHOTS_SKIP_BUILD:-}" ]; then
  "$root/scripts/install-deps.sh"
  if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQSCM_BUILD_TESTS=OFF -DQSCM_BUILD_BENCH=OFF
  fi
  cmake --build "$build" -j"$(nproc)" --target qscmguitour qscmfrontendtour scmhelpbrowser
fi

mkdir -p "$out"
rm -f "$out"/*.png
# The platform plugin keeps its screens to the end of the process; the leak
# check would report them, so it is off for the tour whatever the caller set.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
tours=("$build/gui/qscmguitour" "$build/frontend/qscmfrontendtour")
if [ "${QSCM_SCREENSHOTS_PLATFORM:-xcb}" = offscreen ]; then
  export QT_QPA_PLATFORM=offscreen
  for tour in "${tours[@]}"; do
    "$tour" "$out"
  done
else
  # A screen of 1280 x 1024 without a window manager: windows have no title
  # bars, so each picture shows a window's own area.
  export QT_QPA_PLATFORM=xcb
  for tour in "${tours[@]}"; do
    xvfb-run --auto-servernum --server-args="-screen 0 1280x1024x24" "$tour" "$out"
  done
fi
