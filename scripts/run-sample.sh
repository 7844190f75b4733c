#!/usr/bin/env bash
# Quick start: installs what is missing, builds, and extracts the sample
# document shipped in samples/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
./build/cli/docsift samples/sample.html
echo
