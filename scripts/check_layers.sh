#!/bin/sh
# Refuses an include that runs against the virtual board's layers:
#   scripts/check_layers.sh RULES ROOT FOLDER...
# RULES has one line per folder, "vboard/FOLDER: the folders it may include
# from besides its own" (the build writes it from the layer table in
# vboard/CMakeLists.txt). Each FOLDER (relative to the project's ROOT) is
# checked against its line. An include counts when it names a file of the
# project: vboard/LAYER/..., or another folder at the root (platform/...,
# firmware/...); a quoted one is first looked up beside the file that
# includes it, as the compiler does, so "../x/y.h" cannot slip past. Each
# include that breaks its folder's rule is one line; the status is then 1.
set -eu

if [ $# -lt 3 ] || [ ! -f "$1" ] || [ ! -d "$2" ]; then
  echo "usage: scripts/check_layers.sh RULES ROOT FOLDER... (RULES from the build, ROOT the project)" >&2
  exit 2
fi
rules=$1
root=$2
shift 2
cd "$root"

# The project's own top folders: an include starting with one names a project file.
project=""
for dir in */; do
  project="$project ${dir%/}"
done

status=0
for folder in "$@"; do
  allowed=$(awk -v folder="$folder:" '$1 == folder { $1 = ""; print; found = 1 } END { exit !found }' \
    "$rules") || {
    echo "$folder: no row for it in the layer table (vboard/CMakeLists.txt)" >&2
    status=2
    continue
  }
  files=$(find "$folder" -maxdepth 1 -type f \( -name '*.h' -o -name '*.cpp' \) | sort)
  [ -n "$files" ] || continue
  # shellcheck disable=SC2086 # one argument per file: the names have no blanks
  awk -v folder="$folder" -v allowed="$allowed" -v project="$project" '
    function normalise(path,    n, part, i, out, depth, kept) {
      n = split(path, part, "/")
      depth = 0
      for (i = 1; i <= n; i++) {
        if (part[i] == "" || part[i] == ".") continue
        if (part[i] == ".." && depth > 0 && kept[depth] != "..") { depth--; continue }
        kept[++depth] = part[i]
      }
      out = ""
      for (i = 1; i <= depth; i++) out = out (i > 1 ? "/" : "") kept[i]
      return out
    }
    function exists(path,    line, found) {
      found = (getline line < path) >= 0
      close(path)
      return found
    }
    BEGIN {
      n = split(allowed, list, " ")
      for (i = 1; i <= n; i++) may[list[i]] = 1
      may[folder] = 1
      said = "only from itself"
      for (i = 1; i <= n; i++) said = said (i == n ? " and " : ", ") list[i]
      n = split(project, list, " ")
      for (i = 1; i <= n; i++) top[list[i]] = 1
    }
    /^[ \t]*#[ \t]*include[ \t]*[<"][^>"]*[>"]/ {
      written = $0
      sub(/^[ \t]*#[ \t]*include[ \t]*/, "", written)
      closing = index(substr(written, 2), substr(written, 1, 1) == "<" ? ">" : "\"")
      written = substr(written, 1, closing + 1)
      name = substr(written, 2, length(written) - 2)
      path = normalise(name)
      if (substr(written, 1, 1) == "\"") {
        here = FILENAME
        sub(/\/[^\/]*$/, "", here)
        beside = normalise(here "/" name)
        if (exists(beside)) path = beside
      }
      n = split(path, part, "/")
      if (n < 2) next
      if (part[1] == "vboard") {
        if (n < 3) next
        owner = "vboard/" part[2]
      } else if (part[1] in top) {
        owner = part[1]
      } else {
        next
      }
      if (owner in may) next
      printf "%s:%d: #include %s: %s is not below %s, which may include %s\n",
             FILENAME, FNR, written, owner, folder, said | "cat 1>&2"
      bad = 1
    }
    END { exit bad }
  ' $files || status=1
done
exit $status
