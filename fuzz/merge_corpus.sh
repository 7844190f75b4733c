#!/usr/bin/env bash
# Minimizes the kept corpus of one harness together with what its last runs
# found:
#
#   fuzz/merge_corpus.sh NAME
#
# The candidates are fuzz/corpus/NAME and the work directories
# fuzz/corpus-work/NAME and NAME-nodict, less every input longer than 64 KiB
# and every input that is, or is mostly, a file of ../shared/corpus/public
# (select_candidates.py). libFuzzer's -merge=1 then keeps the smallest set of
# them that reaches every feature the candidates reach, trying smaller
# inputs first, and that set replaces fuzz/corpus/NAME. The seeds (fixtures
# and public documents) are never candidates, so the kept corpus holds only
# inputs the fuzzer wrote.
set -euo pipefail
cd "$(dirname "$0")/.."
name=$1
fuzzer=build-fuzz/fuzz/$name
kept=fuzz/corpus/$name
candidates=build-fuzz/merge/$name-candidates
merged=build-fuzz/merge/$name-merged
rm -rf "$candidates" "$merged"
mkdir -p "$candidates" "$merged" "$kept"
python3 fuzz/select_candidates.py --public ../shared/corpus/public --out "$candidates" \
  "$kept" "fuzz/corpus-work/$name" "fuzz/corpus-work/$name-nodict"
"$fuzzer" -merge=1 -max_len=65536 -timeout=10 -rss_limit_mb=2048 "$merged" "$candidates" \
  >"build-fuzz/merge/$name.log" 2>&1 || { tail -20 "build-fuzz/merge/$name.log"; exit 1; }
rm -rf "$kept"
mv "$merged" "$kept"
echo "$name: $(find "$kept" -type f | wc -l) inputs, $(du -sk "$kept" | cut -f1) KiB"
