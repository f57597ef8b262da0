#!/usr/bin/env bash
# Installs what is missing, builds, and runs Vistrel with default settings on
# the sample clip. Leaves demo/Megamind_output.avi and demo/AUC/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" --target Vistrel
mkdir -p "$root/demo"
cp "$root/data/Megamind.avi" "$root/demo/"
cd "$root/demo"
"$root/build/Vistrel" -p Megamind.avi "$@"
echo "demo: output video $root/demo/Megamind_output.avi, evaluation in $root/demo/AUC/"
