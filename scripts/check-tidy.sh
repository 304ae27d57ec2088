#!/usr/bin/env bash
# Runs clang-tidy with the repository's .clang-tidy over C and C++ sources and
# prints each finding once (a header's finding appears once however many
# sources include it), then a count by check. Exits with 1 on any finding,
# on a source clang cannot compile, or on a clang-tidy failure.
#
#   scripts/check-tidy.sh [-j N] [-p BUILD_DIR] [--base REV | --all] [-- PATH...]
#
# Which sources: by default those changed against the merge base with
# origin/main, or, with no origin/main or on it, those of the last commit;
# --base REV compares with REV instead; --all takes every source. PATHs
# (files or directories) narrow the choice; by default every directory of
# the project's own code. A changed header stands for its source beside it,
# or else for one source that includes it. With nothing to check it says so
# and passes. Benchmarks and fuzz targets are not in the test build's
# database, and so not checked.
#
# clang-tidy needs a compile database and the generated headers: BUILD_DIR's
# (default build/asan) if it has one, else build/tidy, configured here; only
# the generated headers are built.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

jobs=$(nproc)
build=build/asan
base=
all=0
while [[ $# -gt 0 ]]; do
  case $1 in
    -j) jobs=$2; shift 2 ;;
    -p) build=$2; shift 2 ;;
    --base) base=$2; shift 2 ;;
    --all) all=1; shift ;;
    --) shift; break ;;
    *) echo "usage: scripts/check-tidy.sh [-j N] [-p BUILD_DIR] [--base REV | --all] [-- PATH...]" >&2
       exit 2 ;;
  esac
done
paths=("$@")
[[ ${#paths[@]} -gt 0 ]] || paths=(cmd pkg xbmetric zarvo xbm)
# Findings are reported in the top directories of the paths (as "a|b").
tops=$(printf '%s\n' "${paths[@]%%/*}" | sort -u | paste -sd '|')

tidy=$(command -v clang-tidy-14 || command -v clang-tidy || true)
[[ -n $tidy ]] || { echo "check-tidy: clang-tidy is not installed" >&2; exit 2; }

sources=('*.c' '*.cpp')
headers=('*.h')
pathspecs() {  # pathspecs PATTERN... : the patterns under each of the paths
  local p s
  for p in "${paths[@]}"; do
    for s in "$@"; do printf '%s\n' ":(glob)${p%/}/**/$s" ":(glob)${p%/}/$s"; done
    [[ -d $p ]] || printf '%s\n' "$p"
  done
}

# The files to check, relative to the top.
if [[ $all -eq 1 ]]; then
  mapfile -t changed < <(pathspecs "${sources[@]}" | xargs -d '\n' git ls-files --)
else
  if [[ -z $base ]]; then
    if git rev-parse -q --verify origin/main >/dev/null 2>&1; then
      base=$(git merge-base origin/main HEAD 2>/dev/null || true)
    fi
    # With no origin/main, or on it (the merge base is HEAD): the last
    # commit's files.
    if [[ -z $base || $base == "$(git rev-parse HEAD 2>/dev/null)" ]]; then
      if ! base=$(git rev-parse -q --verify HEAD^ 2>/dev/null); then
        echo "check-tidy: no parent commit to compare with (a first commit or a shallow clone); nothing checked"
        exit 0
      fi
    fi
  fi
  mapfile -t changed < <(pathspecs "${sources[@]}" "${headers[@]}" |
    xargs -d '\n' git diff --name-only --diff-filter=d "$base" --)
fi
if [[ ${#changed[@]} -eq 0 ]]; then
  echo "check-tidy: no C or C++ file to check"
  exit 0
fi

# The compile database, and the generated headers it needs.
if [[ ! -f $build/compile_commands.json ]]; then
  build=build/tidy
  if [[ ! -f $build/compile_commands.json ]]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DXB_TESTS=ON -DXB_WERROR=ON \
      -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
  fi
fi
mapfile -t generated < <(ninja -C "$build" -t targets all 2>/dev/null |
  sed -n 's/^\([^/][^:]*\.h\): CUSTOM_COMMAND$/\1/p')
if [[ ${#generated[@]} -gt 0 ]]; then
  ninja -C "$build" "${generated[@]}" >/dev/null
fi
mapfile -t known < <(/usr/bin/python3 -c '
import json, os, sys
for e in json.load(open(sys.argv[1])):
    print(os.path.relpath(os.path.join(e["directory"], e["file"]), sys.argv[2]))
' "$build/compile_commands.json" "$root" | sort -u)

# Each file becomes a source of the database; a header its sibling source or
# the first source that includes it (one of its own top directory first).
declare -A inDb=() units=()
for f in "${known[@]}"; do inDb[$f]=1; done
for f in "${changed[@]}"; do
  unit=
  case $f in
    *.h)
      for s in "${f%.h}.cpp" "${f%.h}.c"; do [[ -n ${inDb[$s]:-} ]] && { unit=$s; break; }; done
      if [[ -z $unit ]]; then
        while read -r s; do
          [[ -n ${inDb[$s]:-} ]] && { unit=$s; break; }
        done < <(git grep -l -F "$(basename "$f")\"" -- "${f%%/*}/*.c" "${f%%/*}/*.cpp" || true
                 git grep -l -F "$(basename "$f")\"" -- '*.c' '*.cpp' || true)
      fi ;;
    *) [[ -n ${inDb[$f]:-} ]] && unit=$f ;;
  esac
  if [[ -n $unit ]]; then
    units[$unit]=1
  else
    echo "check-tidy: $f is in no source of the compile database ($build); not checked"
  fi
done
if [[ ${#units[@]} -eq 0 ]]; then
  echo "check-tidy: no source of the compile database to check"
  exit 0
fi

# One clang-tidy per source, in parallel; each writes its own output file.
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
escaped=$(sed 's/[][\.*^$+?(){}|/]/\\&/g' <<<"$root")
export tidy build out
export filter="^$escaped/($tops)/"
# A finding is a diagnostic naming its check (clang-tidy exits non-zero on
# those too: a failure is an exit with none).
export finding='^[^ ].*:[0-9]+:[0-9]+: (warning|error): .* \[[A-Za-z0-9,._-]+\]$'
printf '%s\n' "${!units[@]}" | sort | xargs -d '\n' -P "$jobs" -n 1 bash -c '
  log=$out/$(tr / _ <<<"$1")
  "$tidy" -p "$build" --quiet --header-filter="$filter" \
    --extra-arg=-Wno-unknown-warning-option "$1" >"$log" 2>&1 ||
    grep -qE "$finding" "$log" || echo "$1" >"$log.failed"
' _

# Each finding once: the path relative to the top, "dir/../dir" spellings of
# a header folded.
findings=$(cat "$out"/* 2>/dev/null | grep -E "$finding" |
  sed -e "s|^$root/||" -e 's|,-warnings-as-errors\]$|]|' -e ':a' -e 's|[^/:]*/\.\./||' -e 'ta' |
  grep -E "^(/|($tops)/)" | sort -u || true)
failed=$(cat "$out"/*.failed 2>/dev/null || true)
checked=${#units[@]}
if [[ -z $findings && -z $failed ]]; then
  echo "check-tidy: $checked sources, no findings"
  exit 0
fi
if [[ -n $findings ]]; then
  printf '%s\n' "$findings"
  echo "check-tidy: $(wc -l <<<"$findings") findings in $checked sources, by check:"
  grep -oE '\[[A-Za-z0-9,._-]+\]$' <<<"$findings" | sort | uniq -c | sort -rn
fi
if [[ -n $failed ]]; then
  for f in $failed; do
    [[ -n $findings ]] || cat "$out/$(tr / _ <<<"$f")"
  done
  echo "check-tidy: clang-tidy failed on: $(tr '\n' ' ' <<<"$failed")"
fi
exit 1
