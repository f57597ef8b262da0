#!/usr/bin/env bash
# Builds the libFuzzer targets with clang++ in build-fuzz/ and runs each on its
# seed corpus, fuzz/corpus/<target>/, one after the other.
#
# Usage: scripts/fuzz.sh [--seconds N | --runs N] [TARGET...]
#   --seconds N  run each target for N seconds (default 30)
#   --runs N     run each target for N inputs instead
#   TARGET...    only these targets (default: every folder of fuzz/corpus/)
#
# The seeds in the repository stay as committed: new inputs go to
# build-fuzz/corpus/<target>/ and a crashing input to build-fuzz/crashes/.
# A crash ends the script with libFuzzer's non-zero status after the last lines
# of its log.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-fuzz"
limit="-max_total_time=30"
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) limit="-max_total_time=$2"; shift 2 ;;
    --runs) limit="-runs=$2"; shift 2 ;;
    -*) echo "fuzz.sh: unknown option $1" >&2; exit 2 ;;
    *) targets+=("$1"); shift ;;
  esac
done
if [ "${#targets[@]}" -eq 0 ]; then
  for dir in "$root"/fuzz/corpus/*/; do targets+=("$(basename "$dir")"); done
fi

# libFuzzer comes with clang and its runtime libraries.
packages=(clang libclang-rt-14-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  echo "fuzz: installing ${missing[*]}"
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
fi

cmake -S "$root" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Release \
  -DVISTREL_FUZZ=ON -DVISTREL_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"

mkdir -p "$build/crashes"
for t in "${targets[@]}"; do
  mkdir -p "$build/corpus/$t"
  log="$build/$t.log"
  echo "fuzz: $t ($limit)"
  if ! "$build/fuzz/$t" "$limit" -timeout=25 -print_final_stats=1 \
      -artifact_prefix="$build/crashes/$t-" "$build/corpus/$t" "$root/fuzz/corpus/$t" \
      >"$log" 2>&1; then
    tail -n 60 "$log"
    echo "fuzz: $t failed; the input is in $build/crashes/ (whole log: $log)" >&2
    exit 1
  fi
  grep -E "^Done |stat::number_of_executed_units|stat::peak_rss_mb" "$log"
done
