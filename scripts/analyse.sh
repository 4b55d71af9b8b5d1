#!/bin/sh
# Static analysers on the project's own sources, with zero findings allowed:
#   scripts/analyse.sh cppcheck   BUILD_DIR
#   scripts/analyse.sh clang-tidy BUILD_DIR
# BUILD_DIR is a configured host build (its compile_commands.json). A finding
# that is not a fault is suppressed where it occurs, with the reason beside it.
set -eu

tool=${1:-}
build=${2:-}
if [ -z "$tool" ] || [ -z "$build" ] || [ ! -f "$build/compile_commands.json" ]; then
  echo "usage: scripts/analyse.sh cppcheck|clang-tidy BUILD_DIR (a configured host build)" >&2
  exit 2
fi
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM

# The project's own translation units (not the build tree's generated ones),
# with the GCC-only flags clang does not know removed.
mkdir -p "$work/db"
sed -e 's/ -fno-gnu-unique//g' "$build/compile_commands.json" > "$work/db/compile_commands.json"
grep -o '"file": *"[^"]*"' "$work/db/compile_commands.json" | sed 's/.*"file": *"\(.*\)"/\1/' |
  grep "^$root/" | grep -v "^$root/build" | sort -u > "$work/files"
count=$(wc -l < "$work/files")

case "$tool" in
  cppcheck)
    command -v cppcheck >/dev/null || { echo "analyse: cppcheck is not installed" >&2; exit 2; }
    if cppcheck --project="$work/db/compile_commands.json" --library=googletest \
        --enable=warning,performance,portability --inline-suppr --quiet \
        -j "$(nproc)" -i "$root/build" --error-exitcode=1 \
        --template='{file}:{line}: {severity}: {message} [{id}]' 2> "$work/out"; then
      echo "cppcheck: $count files, no findings"
    else
      sort -u "$work/out" | grep -E '^\S+:[0-9]+: ' >&2 || cat "$work/out" >&2
      echo "cppcheck: $(sort -u "$work/out" | grep -cE '^\S+:[0-9]+: ') findings" >&2
      exit 1
    fi
    ;;
  clang-tidy)
    command -v clang-tidy >/dev/null || { echo "analyse: clang-tidy is not installed" >&2; exit 2; }
    # The shipped code: firmware, platform, virtual board and tools (the
    # tests' own sources are left to cppcheck, which reads them in seconds).
    grep -E "^$root/(firmware|platform|vboard|tools)/" "$work/files" > "$work/shipped" || true
    mv "$work/shipped" "$work/files"
    count=$(wc -l < "$work/files")
    # One file per call, all cores; findings are errors (.clang-tidy).
    if xargs -P "$(nproc)" -n 1 clang-tidy -p "$work/db" --quiet < "$work/files" \
        > "$work/out" 2> /dev/null; then
      echo "clang-tidy: $count files, no findings"
    else
      grep -E '(warning|error):' "$work/out" | sort -u >&2
      echo "clang-tidy: $(grep -E '(warning|error):' "$work/out" | sort -u | wc -l) findings" >&2
      exit 1
    fi
    ;;
  *)
    echo "analyse: unknown tool $tool (cppcheck or clang-tidy)" >&2
    exit 2
    ;;
esac
