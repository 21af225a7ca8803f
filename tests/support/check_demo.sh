#!/usr/bin/env bash
# Runs scripts/demo.sh on an existing build without a display, as a
# newcomer on a headless machine would, and checks what it says at its end:
# that it skipped the window, and that its closing hint works after the
# demo has removed its samples (the hint's first command makes the
# old-format sample, which the command line then reports as one to convert).
# Usage: check_demo.sh SOURCE-FOLDER BUILD-FOLDER
set -euo pipefail
source_dir="$1"
build_dir="$2"
scratch="$(mktemp -d "${TMPDIR:-/tmp}/qscm-demo-check.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAILED: $*"; exit 1; }

out="$scratch/demo.out"
code=0
env -u DISPLAY TMPDIR="$scratch" QSCM_DEMO_SKIP_BUILD=1 QSCM_DEMO_BUILD_DIR="$build_dir" \
  "$source_dir/scripts/demo.sh" >"$out" 2>&1 || code=$?
[ "$code" -eq 0 ] || { cat "$out"; fail "the demo ended with exit code $code"; }

grep -q "the desktop window on" "$out" && grep -q "was skipped" "$out" || fail "the demo does not say that it skipped the window"

mapfile -t hints < <(sed -n 's/^  \$ //p' "$out")
[ "${#hints[@]}" -eq 2 ] || fail "expected two hint commands, found ${#hints[@]}"
for hint in "${hints[@]}"; do
  case "$hint" in
    *qscm-demo.*) fail "the hint names the removed sample folder: $hint" ;;
  esac
done
# The samples are gone, and the hint's folder is not there yet.
if compgen -G "$scratch/qscm-demo.*" >/dev/null; then fail "the demo left its samples"; fi
read -r -a make_sample <<<"${hints[0]}"
read -r -a open_window <<<"${hints[1]}"
[ ! -e "${open_window[1]}" ] || fail "the hint's folder was there before its command ran"
"${make_sample[@]}" >/dev/null || fail "the hint's first command failed: ${hints[0]}"
# What the second command opens in the window, the command line reads as a
# database that must be converted (exit code 1, and it says so).
code=0
report="$(cd "$scratch" && "${open_window[0]}" -a "${open_window[1]}" 2>&1)" || code=$?
[ "$code" -eq 1 ] || { echo "$report"; fail "analyzing the hint's folder ended with $code"; }
grep -qi "convert" <<<"$report" || { echo "$report"; fail "the hint's folder is not reported as one to convert"; }
echo "demo checked"
