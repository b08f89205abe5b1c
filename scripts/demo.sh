#!/usr/bin/env bash
# The main job: builds the updater and shows it on a simulated device.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default
echo "built: $(pwd)/build/default/src/update"
