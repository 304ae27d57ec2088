#!/usr/bin/env bash
# Checks that the C and C++ sources of every directory are formatted as
# clang-format formats them with the repository's .clang-format (xbm/include
# keeps its own layout, see xbm/include/.clang-format; a hand-aligned table
# stands between "// clang-format off" and "// clang-format on").
# Lists the files that are not and exits with 1. Fix them with:
#   clang-format -i FILE...
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang-format >/dev/null || { echo "check-format: clang-format is not installed" >&2; exit 2; }
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files -co --exclude-standard -- \
    'cmd/*.c' 'cmd/*.cpp' 'cmd/*.h' 'pkg/*.c' 'pkg/*.cpp' 'pkg/*.h' \
    'xbmetric/*.c' 'xbmetric/*.cpp' 'xbmetric/*.h' 'zarvo/*.c' 'zarvo/*.cpp' 'zarvo/*.h' \
    'xbm/*.c' 'xbm/*.cpp' 'xbm/*.h')
else
  mapfile -t files < <(find cmd pkg xbmetric zarvo xbm -name '*.c' -o -name '*.cpp' -o -name '*.h')
fi
out=$(clang-format --dry-run -Werror "${files[@]}" 2>&1) || true
mapfile -t bad < <(grep -o '^[^: ]*:[0-9]*:[0-9]*: error' <<<"$out" | cut -d: -f1 | sort -u)
if [[ ${#bad[@]} -gt 0 ]]; then
  echo "check-format: not formatted (clang-format -i FILE): ${bad[*]}" >&2
  exit 1
fi
echo "check-format: ${#files[@]} files formatted"
