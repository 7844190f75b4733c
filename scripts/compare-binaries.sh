#!/usr/bin/env bash
# Runs two docsift binaries over the same inputs and reports every input on
# which their standard output, standard error or exit status differ: the
# check that a change which must not alter behaviour (a refactoring, a speed
# change) keeps every byte.
#
# usage: scripts/compare-binaries.sh OLD NEW [PATH...]
#
# Each PATH is a file or a folder searched for files; without any, the
# inputs are the test fixtures (tests/data), the public corpus beside the
# project (../shared/corpus/public, when present) and the benchmark inputs
# (bench/make_inputs.py, generated into a temporary folder at scale
# ${DOCSIFT_COMPARE_SCALE:-1.0}). Every input runs with the default limits
# and with --service-limits; an input whose extension names no format runs
# once per format, given with --format. Prints one line per difference and a
# summary; exits 1 when anything differs.
set -euo pipefail

if [[ $# -lt 2 ]]; then
  sed -n '7p' "$0" | sed 's/^# //'
  exit 2
fi
old=$(realpath "$1")
new=$(realpath "$2")
shift 2
cd "$(dirname "$0")/.."

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

inputs=("$@")
if [[ ${#inputs[@]} -eq 0 ]]; then
  inputs=(tests/data)
  [[ -d ../shared/corpus/public ]] && inputs+=(../shared/corpus/public)
  mkdir "$work/bench"
  /usr/bin/python3 bench/make_inputs.py "$work/bench" --scale "${DOCSIFT_COMPARE_SCALE:-1.0}" >/dev/null
  inputs+=("$work/bench")
fi

FORMATS=(docx odt epub xlsx pptx rtf html ipynb)
runs=0
files=0
differences=0

# Runs both binaries with the same arguments and compares all they produce.
compare() {
  local label=$1
  shift
  local status_old=0 status_new=0
  "$old" "$@" >"$work/old.out" 2>"$work/old.err" || status_old=$?
  "$new" "$@" >"$work/new.out" 2>"$work/new.err" || status_new=$?
  runs=$((runs + 1))
  if [[ $status_old != "$status_new" ]] || ! cmp -s "$work/old.out" "$work/new.out" ||
     ! cmp -s "$work/old.err" "$work/new.err"; then
    differences=$((differences + 1))
    echo "DIFFERS: $label (status $status_old -> $status_new)"
  fi
}

while IFS= read -r -d '' file; do
  files=$((files + 1))
  extension=${file##*.}
  extension=${extension,,}
  formats=("")
  case " ${FORMATS[*]} htm " in
    *" $extension "*) ;;
    *) formats=("${FORMATS[@]}") ;;
  esac
  for format in "${formats[@]}"; do
    format_args=()
    [[ -n $format ]] && format_args=(--format "$format")
    compare "$file ${format_args[*]}" "${format_args[@]}" "$file"
    compare "$file ${format_args[*]} --service-limits" "${format_args[@]}" --service-limits "$file"
  done
done < <(find "${inputs[@]}" -type f -print0 | sort -z)

echo "compared $files inputs in $runs runs: $differences differ"
[[ $differences -eq 0 ]]
