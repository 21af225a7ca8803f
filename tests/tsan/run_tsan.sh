#!/usr/bin/env bash
# Builds the ThreadSanitizer programs of tests/tsan with g++ and
# -fsanitize=thread, outside the suite's own build (which uses
# AddressSanitizer, and the two cannot be mixed), and runs them.
# The core and records sources are compiled into archives from which the
# link takes what a program needs; of the domain records only the files the
# programs reach are compiled. The table layer's files include the xBase
# kit's header; the programs reach none of them, so the kit is not built.
# Usage: tests/tsan/run_tsan.sh [build directory]
# Exit code 0 only when every program ran clean.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$root/build/tsan}"
cxx=(g++)
if command -v ccache >/dev/null 2>&1; then
  cxx=(ccache g++)
fi
mkdir -p "$build/core" "$build/records" "$build/scm"

flags=(-std=c++20 -O1 -g -fno-omit-frame-pointer -fsanitize=thread
       -I"$root/core" -I"$root/records" -I"$root/platform/xbase" -I"$root/userdir" -I"$root/scm")

# compile DIRECTORY SOURCE...: one object per source, in parallel; false
# when any source fails to compile.
compile() {
  local dir="$1"
  shift
  printf '%s\n' "$@" | xargs -P "$(nproc)" -I{} bash -c \
    'o="$0/$(basename "{}" .cpp).o"; exec "${@}" -c "{}" -o "$o"' "$dir" "${cxx[@]}" "${flags[@]}"
}

# Core without the Qt conversions, the records layer, and the domain files
# the e-mail action reaches.
compile "$build/core" $(grep -L '#include <Q' "$root"/core/*.cpp)
compile "$build/records" "$root"/records/*.cpp
compile "$build/scm" "$root"/scm/{SCMTriggerAction,SCMCustomFieldValue,SCMCustomField}.cpp
for lib in core records scm; do
  rm -f "$build/$lib.a"
  ar rcs "$build/$lib.a" "$build/$lib"/*.o
done

status=0
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1 second_deadlock_stack=1}"
for program in "$root"/tests/tsan/*.cpp; do
  name="$(basename "$program" .cpp)"
  "${cxx[@]}" "${flags[@]}" "$program" "$build/scm.a" "$build/records.a" "$build/core.a" -lz -lpthread \
    -o "$build/$name"
  echo "== $name"
  "$build/$name" || status=1
done
exit "$status"
