#!/usr/bin/env bash
# Builds Vistrel and its tests with the address and undefined-behaviour
# sanitizers in build-asan/ and runs the whole test suite there. A sanitizer
# report ends its program with status 86, which no test expects, so a report
# can never pass for an expected failure (status 1 or 2). The end-to-end tests
# run the sanitized Vistrel, which inherits these settings from CTest.
# Extra arguments go to cmake's configure step (e.g. -DVISTREL_DATA_DIR=DIR).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-asan"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVISTREL_SANITIZE=ON "$@" >/dev/null
cmake --build "$build" -j "$(nproc)"
export ASAN_OPTIONS=exitcode=86:detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:exitcode=86:print_stacktrace=1
cd "$build"
# The cluster tests run the built programs through shell scripts and a real
# scheduler; the plain suite covers them, and here they would only double the time.
# The install and package tests build and run a program outside the sanitized
# tree, which cannot link the instrumented libraries; the plain suite runs them.
ctest --output-on-failure -j "$(nproc)" -LE 'cluster|packaging'
