#!/usr/bin/env bash
# clang's thread-safety analysis over the server's own folders, syntax only:
# an access to a QV_GUARDED_BY field without its QvMutex, or a call of a
# QV_REQUIRES function without it, fails the build's checks.
set -euo pipefail
cd "$(dirname "$0")/.."
gen=${1:-build/test}  # for the generated parser headers
# The folders that declare or use annotated mutexes. A unity build's batches
# (each several files that compile as one) are read once for their files,
# which parses the shared headers once per batch; the files no batch holds
# are read alone.
folders="server storage trans catalog"
batches=() batched=()
for f in $folders; do
  for u in "$gen/$f/CMakeFiles/qv_$f.dir/Unity/"unity_*_cxx.cxx; do
    [ -f "$u" ] || continue
    batches+=("$u")
    batched+=($(sed -n 's|^#include "\(.*\)"$|\1|p' "$u"))
  done
done
files=("${batches[@]}")
for src in $(ls $(for f in $folders; do echo "$f/*.cpp"; done)); do
  case " ${batched[*]} " in *" $PWD/$src "*) ;; *) files+=("$src") ;; esac
done
printf '%s\n' "${files[@]}" |
  xargs -P "$(nproc)" -n 4 clang++ -std=c++20 -fsyntax-only -I. -I"$gen" \
    -Wno-everything -Wthread-safety -Werror=thread-safety
