#!/usr/bin/env bash
# Installs, idempotently, every Debian 12 package that building and testing
# docsift needs. Run as root. Packages already present are left alone, and
# the package lists are refreshed only when something has to be installed.
#
#   scripts/install-deps.sh          build, tests, sanitizer and fuzz builds
#   scripts/install-deps.sh --bench  also the benchmark libraries and the peer
#                                    programs the benchmark compares against
set -euo pipefail

packages=(
  # toolchain
  g++ cmake ninja-build pkg-config make
  # libraries
  zlib1g-dev libbz2-dev liblzma-dev libzstd-dev libcli11-dev nlohmann-json3-dev
  # tests
  libgtest-dev libgmock-dev
  # fuzz harnesses' differential oracles (also built into the replay tests)
  libxml2-dev libzip-dev
  # manual pages, install and Debian package checks
  scdoc groff-base dpkg-dev file binutils
  # fuzzing (libFuzzer comes with clang's runtime)
  clang libclang-rt-14-dev libfuzzer-14-dev
)
if [[ "${1:-}" == "--bench" ]]; then
  packages+=(
    libbenchmark-dev libpugixml-dev time python3 zip unzip 7zip zstd xz-utils
    html2text w3m unrtf jupyter-nbconvert pandoc docx2txt odt2txt xlsx2csv
  )
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]} > 0)); then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
