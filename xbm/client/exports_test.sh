#!/usr/bin/env bash
# The client library exports exactly the verbs of xbm.h and nothing else
# (no C++ symbol that could clash with an application's).
set -euo pipefail
lib=$1
expected="XBBACK XBBEGIN XBCB XBCLOSE XBCMIT XBCONNX XBCRTMH XBCTL XBDISC XBDLTMH XBDLTMP XBGET XBINQ XBINQMP XBOPEN XBPUT XBPUT1 XBSET XBSETMP XBSTAT XBSUB XBSUBRQ"
actual=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TDBRVWiu]$/ {print $3}' | sed 's/@.*//' | sort | tr '\n' ' ' | sed 's/ $//')
if [[ "$actual" != "$expected" ]]; then
  echo "exported: $actual" >&2
  echo "expected: $expected" >&2
  exit 1
fi
echo "exports ok"
