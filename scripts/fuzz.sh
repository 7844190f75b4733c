#!/usr/bin/env bash
# Builds the libFuzzer harnesses (clang, ASan + UBSan), runs them and, for a
# campaign, merges what they found into the kept corpora.
#
#   scripts/fuzz.sh [-t SECONDS] [-j JOBS] [--no-dict] [--keep | --log] [HARNESS...]
#   scripts/fuzz.sh --merge-only [HARNESS...]
#
# -t is the time per harness (default 600), -j how many harnesses run at once
# (default 1; each is one single-threaded process). Without names, every
# harness in fuzz/ runs. --no-dict runs without the harness's dictionary (to
# measure what the dictionary brings). --keep is for campaigns: it logs each
# run in fuzz/campaigns.tsv and merges what the runs found into the kept
# corpora; without it (a smoke run) nothing in fuzz/ changes but the work
# directories. --log logs the runs but leaves the merge for later (campaigns
# made of several invocations), and --merge-only runs nothing and merges the
# work directories left by earlier runs.
#
# Each run starts from the kept corpus fuzz/corpus/NAME, the harness's
# regression inputs, and seeds taken from the test fixtures and
# ../shared/corpus/public. New inputs go to fuzz/corpus-work/NAME (not kept in
# git; runs without the dictionary use NAME-nodict, so that one of each can
# run side by side). The merge step (fuzz/merge_corpus.sh) then minimizes
# the kept corpus and the work directories into a new fuzz/corpus/NAME within
# its size budget. Crashes, leaks,
# time-outs and out-of-memory inputs are written to fuzz/artifacts/ and make
# the script exit non-zero. With --keep or --log, every run appends one line to
# fuzz/campaigns.tsv: date, harness, seconds it ran, dictionary used,
# executions, edges (cov), features (ft), outcome.
set -uo pipefail
cd "$(dirname "$0")/.."
seconds=600
jobs=1
use_dict=1
merge=0
log=0
run=1
while (($# > 0)); do
  case "$1" in
    -t) seconds=$2; shift 2 ;;
    -j) jobs=$2; shift 2 ;;
    --no-dict) use_dict=0; shift ;;
    --keep) merge=1; log=1; shift ;;
    --log) log=1; shift ;;
    --merge-only) run=0; merge=1; shift ;;
    *) break ;;
  esac
done

if [[ ! -x build-fuzz/fuzz/utf8_fuzz || "${DOCSIFT_FUZZ_NO_BUILD:-0}" != 1 ]]; then
  bash scripts/install-deps.sh
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DDOCSIFT_FUZZ=ON >/dev/null || exit 1
  cmake --build build-fuzz -j4 >/dev/null || { cmake --build build-fuzz 2>&1 | tail -30; exit 1; }
fi

public=../shared/corpus/public
# Seeds for a harness: file patterns searched in the fixtures and the public corpus.
seed_patterns() {
  case "$1" in
    html_fuzz|utf8_fuzz) echo "*.html *.htm" ;;
    ipynb_fuzz|ipynb_json_fuzz) echo "*.ipynb" ;;
    rtf_fuzz) echo "*.rtf" ;;
    docx_fuzz) echo "*.docx" ;;
    xlsx_fuzz) echo "*.xlsx" ;;
    pptx_fuzz) echo "*.pptx" ;;
    epub_fuzz|xhtml_fuzz) echo "*.epub *.xhtml" ;;
    odt_fuzz) echo "*.odt" ;;
    zip_archive_fuzz|zip_entry_fuzz|zip_libzip_fuzz) echo "*.zip *.docx *.odt *.epub *.xlsx *.pptx" ;;
    deflate64_fuzz) echo "*.deflate64 *.d64" ;;
    ppmd_fuzz) echo "*.ppmd" ;;
    xml_reader_fuzz|xml_libxml2_fuzz) echo "*.xml *.rels *.xhtml" ;;
    *) echo "" ;;
  esac
}

# The dictionary of a harness: these pieces of fuzz/dict/, joined.
dict_pieces() {
  case "$1" in
    docx_fuzz) echo "xml docx zip" ;;
    odt_fuzz) echo "xml odt zip" ;;
    epub_fuzz) echo "xml epub xhtml entities zip" ;;
    pptx_fuzz) echo "xml pptx zip" ;;
    xlsx_fuzz) echo "xml xlsx zip" ;;
    xhtml_fuzz) echo "xml xhtml entities" ;;
    xml_reader_fuzz|xml_libxml2_fuzz) echo "xml entities" ;;
    html_fuzz) echo "html entities" ;;
    rtf_fuzz) echo "rtf" ;;
    ipynb_fuzz|ipynb_json_fuzz) echo "json" ;;
    zip_archive_fuzz|zip_libzip_fuzz) echo "zip" ;;
    zip_entry_fuzz|inflate_fuzz) echo "codecs" ;;
    utf8_fuzz) echo "utf8" ;;
    command_line_fuzz) echo "command_line" ;;
    *) echo "" ;;
  esac
}

harnesses=("$@")
if ((${#harnesses[@]} == 0)); then
  for f in build-fuzz/fuzz/*_fuzz; do harnesses+=("$(basename "$f")"); done
fi
mkdir -p fuzz/artifacts build-fuzz/logs build-fuzz/dict

# Runs one harness for $seconds; the outcome is its log and one line of
# fuzz/campaigns.tsv.
run_one() {
  local name=$1
  local suffix=""
  ((use_dict)) || suffix=-nodict
  local work=fuzz/corpus-work/$name$suffix seeds=build-fuzz/seeds/$name kept=fuzz/corpus/$name
  local regressions=fuzz/regressions/$name logfile=build-fuzz/logs/$name$suffix.log
  mkdir -p "$work" "$seeds" "$kept" "$regressions"
  for pattern in $(seed_patterns "$name"); do
    find tests/data "$public" -type f -name "$pattern" -size -64k 2>/dev/null |
      while read -r f; do cp -n "$f" "$seeds/$(echo "$f" | tr '/' '_')" 2>/dev/null; done
  done
  if [[ "$name" == xml_* ]]; then
    # The XML parts of the fixtures' packages (not of the public documents:
    # what the fuzzer derives from those could not be told apart from them).
    python3 - "$seeds" <<'PY'
import glob, hashlib, os, sys, zipfile
for path in glob.glob("tests/data/**/*", recursive=True):
    try:
        archive = zipfile.ZipFile(path)
        for info in archive.infolist():
            if info.filename.endswith((".xml", ".rels", ".xhtml", ".opf")) and info.file_size <= 65536:
                data = archive.read(info)
                with open(os.path.join(sys.argv[1], hashlib.sha1(data).hexdigest()), "wb") as f:
                    f.write(data)
    except Exception:
        continue
PY
  fi
  local dict_option=() dict_used=no
  local pieces
  pieces=$(dict_pieces "$name")
  if ((use_dict)) && [[ -n "$pieces" ]]; then
    local dict=build-fuzz/dict/$name.dict
    for piece in $pieces; do cat "fuzz/dict/$piece.dict"; done >"$dict"
    dict_option=(-dict="$dict")
    dict_used=yes
  fi
  local status=0 started=$SECONDS
  "build-fuzz/fuzz/$name" "$work" "$kept" "$regressions" "$seeds" "${dict_option[@]}" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
    -artifact_prefix="fuzz/artifacts/$name-" -print_final_stats=1 >"$logfile" 2>&1 || status=$?
  local elapsed=$((SECONDS - started)) execs cov ft outcome=ok
  execs=$(grep -oP '^stat::number_of_executed_units: \K[0-9]+' "$logfile" | tail -1)
  cov=$(grep -oP '^#[0-9]+.*\bcov: \K[0-9]+' "$logfile" | tail -1)
  ft=$(grep -oP '^#[0-9]+.*\bft: \K[0-9]+' "$logfile" | tail -1)
  if ((status != 0)); then
    outcome=$(grep -oP '(?<=Test unit written to ).*' "$logfile" | tail -1)
    outcome="finding:${outcome:-status $status}"
  fi
  ((log)) && printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$(date -u +%Y-%m-%dT%H:%MZ)" "$name" "$elapsed" "$dict_used" \
    "${execs:-?}" "${cov:-?}" "${ft:-?}" "$outcome" >>fuzz/campaigns.tsv
  echo "== $name: ${elapsed}s dict=$dict_used execs=${execs:-?} cov=${cov:-?} ft=${ft:-?} $outcome"
  ((status == 0))
}

failed=()
if ((run)); then
  running=0
  declare -A pid_of=()
  for name in "${harnesses[@]}"; do
    while ((running >= jobs)); do wait -n; running=$((running - 1)); done
    run_one "$name" &
    pid_of[$name]=$!
    running=$((running + 1))
  done
  for name in "${harnesses[@]}"; do
    wait "${pid_of[$name]}" || failed+=("$name")
  done
fi

if ((merge)); then
  for name in "${harnesses[@]}"; do bash fuzz/merge_corpus.sh "$name" || failed+=("$name (merge)"); done
  du -sh --apparent-size fuzz/corpus
fi

if ((${#failed[@]} > 0)); then
  echo "harnesses that found a problem: ${failed[*]} (inputs in fuzz/artifacts/, logs in build-fuzz/logs/)"
  exit 1
fi
echo "no harness found a problem"
