#!/usr/bin/env bash
# The recipe for a corpus bigger than one machine, on this one: GNU parallel
# hands the document list, a few paths at a time, to docsift-batch processes
# in two local slots (--sshlogin 2/: instead of hosts over ssh); the merged
# output must be one run's, but for the timings.
#
# usage: parallel_recipe.sh DOCSIFT-BATCH FOLDER...
set -euo pipefail
batch=$1
shift
if ! command -v parallel >/dev/null; then
  echo "GNU parallel is not installed (scripts/install-deps.sh installs it): skipped"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
without_ms() { sed -E 's/,"ms":[0-9.e+-]+}$/}/' "$1"; }

"$batch" "$@" >"$work/one.jsonl" 2>/dev/null || true
"$batch" --list "$@" |
  parallel --will-cite --pipe -N3 --keep-order --sshlogin 2/: "$batch" --files-from - \
    >"$work/merged.jsonl" 2>/dev/null || true
[[ -s "$work/one.jsonl" ]] || { echo "no output from one run"; exit 1; }
if ! cmp -s <(without_ms "$work/one.jsonl") <(without_ms "$work/merged.jsonl"); then
  echo "the merged output of the parallel recipe differs from one run's:"
  diff <(without_ms "$work/one.jsonl" | cut -c1-120) <(without_ms "$work/merged.jsonl" | cut -c1-120) | head -20
  exit 1
fi
echo "parallel recipe: $(wc -l <"$work/one.jsonl") documents, same output as one run"
