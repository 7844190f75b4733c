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
  # deflate through ISA-L (amd64 and arm64; the build falls back to zlib without it)
  libisal-dev
  # docsift-batch: worker pool, formatting
  libtbb-dev libfmt-dev
  # tests
  libgtest-dev libgmock-dev
  # the several-machine recipe of docsift-batch
  parallel
  # fuzz harnesses' differential oracles (also built into the replay tests)
  libxml2-dev libzip-dev
  # manual pages, install and Debian package checks
  scdoc groff-base dpkg-dev file binutils
  # the Python module (pybind11, for Debian's python3), its tests and the Dask example
  pybind11-dev python3-dev python3-pytest python3-mypy python3-distributed python3-dask
  # fuzzing (libFuzzer comes with clang's runtime)
  clang libclang-rt-14-dev libfuzzer-14-dev
)
if [[ "${1:-}" == "--bench" ]]; then
  packages+=(
    libbenchmark-dev libpugixml-dev time python3 zip unzip 7zip zstd xz-utils
    isal linux-perf hyperfine
    html2text w3m unrtf jupyter-nbconvert pandoc docx2txt odt2txt xlsx2csv
    # Python peers of the Python module's benchmark
    python3-docx python3-openpyxl python3-html2text python3-nbconvert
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
