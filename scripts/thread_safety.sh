#!/usr/bin/env bash
# clang's thread-safety analysis over the server's own folders, syntax only:
# an access to a QV_GUARDED_BY field without its QvMutex, or a call of a
# QV_REQUIRES function without it, fails the build's checks.
set -euo pipefail
cd "$(dirname "$0")/.."
gen=${1:-build/test}  # for the generated parser headers
# The folders that declare or use annotated mutexes.
ls server/*.cpp storage/*.cpp trans/*.cpp catalog/*.cpp |
  xargs -P "$(nproc)" -n 12 clang++ -std=c++20 -fsyntax-only -I. -I"$gen" \
    -Wno-everything -Wthread-safety -Werror=thread-safety
