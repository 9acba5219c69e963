#!/usr/bin/env bash
# The main job: build the tools and extract an entry of a sample archive.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake --preset native >/dev/null
cmake --build build/native -j"$(nproc)" --target kiv-unzip >/dev/null
sample=build/native/sample
mkdir -p "$sample"
printf 'Bonjour de KIV.\n' > "$sample/bonjour.txt"
(cd "$sample" && rm -f sample.zip && zip -q -X -0 sample.zip bonjour.txt)
build/native/tools/kiv-unzip --entry 0 --out "$PWD/$sample/out/bonjour.txt" "$sample/sample.zip"
cat "$sample/out/bonjour.txt"
