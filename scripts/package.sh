#!/usr/bin/env bash
# Builds the Debian packages into build-deb/:
#   docsift_VERSION-1_ARCH.deb        the programs and their manual pages
#   libdocsift0_VERSION-1_ARCH.deb    the shared library
#   libdocsift-dev_VERSION-1_ARCH.deb headers, static library, CMake and
#                                     pkg-config files
#   python3-docsift_VERSION-1_ARCH.deb the Python module (-DDOCSIFT_PYTHON=OFF
#                                     leaves it out)
# The packages install under /usr (libraries in Debian's multiarch folder),
# so they are built in a tree of their own, configured for that prefix.
#   scripts/package.sh [extra cmake -D options...]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build-deb -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DDOCSIFT_BUILD_TESTS=OFF -DDOCSIFT_PYTHON=ON "$@" >/dev/null
cmake --build build-deb -j"$(nproc)"
(cd build-deb && rm -f ./*.deb && cpack -G DEB >/dev/null)
ls build-deb/*.deb
