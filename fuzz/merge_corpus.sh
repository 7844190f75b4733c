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
#
# Each kept corpus has a budget, FUZZ_CORPUS_BUDGET_KB (default 640 KiB of
# file contents), so that all of them together stay near 12 MiB: when the
# merged set is larger, the merge is made again from the candidates of at most half the
# length, down to 2 KiB.
set -euo pipefail
cd "$(dirname "$0")/.."
name=$1
budget_kb=${FUZZ_CORPUS_BUDGET_KB:-640}
fuzzer=build-fuzz/fuzz/$name
kept=fuzz/corpus/$name
candidates=build-fuzz/merge/$name-candidates
merged=build-fuzz/merge/$name-merged
mkdir -p "$kept"
for max_bytes in 65536 32768 16384 8192 4096 2048; do
  rm -rf "$candidates" "$merged"
  mkdir -p "$candidates" "$merged"
  python3 fuzz/select_candidates.py --public ../shared/corpus/public --out "$candidates" --max-bytes "$max_bytes" \
    "$kept" "fuzz/corpus-work/$name" "fuzz/corpus-work/$name-nodict"
  "$fuzzer" -merge=1 -max_len="$max_bytes" -timeout=10 -rss_limit_mb=2048 "$merged" "$candidates" \
    >"build-fuzz/merge/$name.log" 2>&1 || { tail -20 "build-fuzz/merge/$name.log"; exit 1; }
  size_kb=$(du -sk --apparent-size "$merged" | cut -f1)
  ((size_kb <= budget_kb)) && break
  echo "$name: ${size_kb} KiB from inputs up to $max_bytes bytes is over the budget; merging shorter inputs"
done
rm -rf "$kept"
mv "$merged" "$kept"
echo "$name: $(find "$kept" -type f | wc -l) inputs, $(du -sk --apparent-size "$kept" | cut -f1) KiB"
