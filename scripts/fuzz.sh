#!/usr/bin/env bash
# Builds the libFuzzer harnesses (clang, ASan + UBSan) and runs each of them.
#
#   scripts/fuzz.sh [-t SECONDS] [HARNESS...]
#
# -t is the time per harness (default 600). Without names, every harness in
# fuzz/ runs, one after the other. Each harness keeps its growing corpus in
# fuzz/corpus-work/NAME and starts from seeds taken from the test fixtures and
# ../shared/corpus/public; crashes, leaks and time-outs are written to
# fuzz/artifacts/ and make the script exit non-zero.
set -uo pipefail
cd "$(dirname "$0")/.."
seconds=600
if [[ "${1:-}" == "-t" ]]; then seconds=$2; shift 2; fi

bash scripts/install-deps.sh
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DDOCSIFT_FUZZ=ON >/dev/null || exit 1
cmake --build build-fuzz -j"$(nproc)" >/dev/null || { cmake --build build-fuzz 2>&1 | tail -30; exit 1; }

public=../shared/corpus/public
# Seeds for a harness: file patterns searched in the fixtures and the public corpus.
seed_patterns() {
  case "$1" in
    html_fuzz|utf8_fuzz) echo "*.html *.htm" ;;
    ipynb_fuzz) echo "*.ipynb" ;;
    rtf_fuzz) echo "*.rtf" ;;
    docx_fuzz) echo "*.docx" ;;
    xlsx_fuzz) echo "*.xlsx" ;;
    pptx_fuzz) echo "*.pptx" ;;
    epub_fuzz|xhtml_fuzz) echo "*.epub *.xhtml" ;;
    odt_fuzz) echo "*.odt" ;;
    zip_archive_fuzz|zip_entry_fuzz) echo "*.zip *.docx *.odt *.epub *.xlsx *.pptx" ;;
    deflate64_fuzz) echo "*.deflate64 *.d64" ;;
    ppmd_fuzz) echo "*.ppmd" ;;
    xml_reader_fuzz) echo "*.xml *.rels *.xhtml" ;;
    *) echo "" ;;
  esac
}

mkdir -p fuzz/artifacts
harnesses=("$@")
if ((${#harnesses[@]} == 0)); then
  for f in build-fuzz/fuzz/*_fuzz; do harnesses+=("$(basename "$f")"); done
fi

failed=()
for name in "${harnesses[@]}"; do
  work=fuzz/corpus-work/$name
  seeds=build-fuzz/seeds/$name
  mkdir -p "$work" "$seeds"
  for pattern in $(seed_patterns "$name"); do
    find tests/data "$public" -type f -name "$pattern" -size -2M 2>/dev/null |
      while read -r f; do cp -n "$f" "$seeds/$(echo "$f" | tr '/' '_')"; done
  done
  echo "== $name: ${seconds}s"
  if ! "build-fuzz/fuzz/$name" "$work" "$seeds" -max_total_time="$seconds" -timeout=20 \
      -rss_limit_mb=3072 -max_len=1048576 -artifact_prefix="fuzz/artifacts/$name-" \
      -print_final_stats=1 >"build-fuzz/$name.log" 2>&1; then
    failed+=("$name")
    tail -40 "build-fuzz/$name.log"
  else
    grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb|#[0-9]+ +DONE)' "build-fuzz/$name.log" | tr '\n' ' '
    echo
  fi
done

if ((${#failed[@]} > 0)); then
  echo "harnesses that found a problem: ${failed[*]}"
  exit 1
fi
echo "no harness found a problem"
