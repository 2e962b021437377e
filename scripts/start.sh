#!/usr/bin/env bash
# Installs what is needed, builds everything and starts the application.
# Run as root on Debian 12. Idempotent.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build --parallel "$(nproc)"

app=$(find build -type f -name Dravel -perm -u+x -path '*Dravel_artefacts*' | head -n 1)
if [ -z "$app" ]; then
  echo "Built the engine and its tests; the application does not exist yet."
  exit 0
fi
exec "$app"
