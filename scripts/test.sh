#!/usr/bin/env bash
# Installs what is missing (the Python module's packages too), builds, and runs
# every test: the Python module's, the install and the Debian package tests among them.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh" --python
bash "$root/scripts/build.sh"
cd "$root/build"
ctest --output-on-failure -j "$(nproc)"
