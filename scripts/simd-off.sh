#!/usr/bin/env bash
# Builds the tree without vector code (-DVISTREL_SIMD=OFF) in build-simd-off/
# and runs there the dispatch test and the identity test (a few frames of each
# sample clip under VISTREL_CPU=plain and the library's dispatch levels); then,
# when build/Vistrel exists, requires that build and this one to write the
# same bytes on the first frames of each clip. Only the targets these need are
# built. Extra arguments go to cmake's configure step.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-simd-off"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVISTREL_SIMD=OFF -DVISTREL_PYTHON=OFF \
  "$@" > /dev/null
cmake --build "$build" -j "$(nproc)" --target simd_test identity_test
(cd "$build" && ctest --output-on-failure -j "$(nproc)" -R '^(Dispatch|VectorForms|Identity)\.')
if [ -x "$root/build/Vistrel" ]; then
  out=$(mktemp -d)
  trap 'rm -rf "$out"' EXIT
  # Both in one folder, one after the other: the summaries name the gaze folder.
  for b in build build-simd-off; do
    "$root/scripts/identity-check.sh" --frames 2 --settings normal --vistrel "$root/$b/Vistrel" \
      --keep "$out/run" > /dev/null
    find "$out/run" -name metrics.json -exec sed -i '/"wall_seconds"/d' {} +
    mv "$out/run" "$out/$b"
  done
  if ! diff -r -x log.txt "$out/build" "$out/build-simd-off" > /dev/null; then
    diff -rq -x log.txt "$out/build" "$out/build-simd-off" | head -20 >&2
    echo "simd-off: the build without vector code writes other bytes than build/" >&2
    exit 1
  fi
  echo "simd-off: build/ and build-simd-off/ wrote the same bytes"
fi
