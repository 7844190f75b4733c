#!/usr/bin/env bash
# Checks what users install, on the release build in build/:
#   1. `cmake --install` into a temporary prefix puts every file in place;
#   2. the embedding examples (examples/embed) build against that prefix
#      through find_package (shared and static) and through pkg-config, and
#      prints the same text as docsift;
#   3. every manual page renders without a groff warning;
#   4. the Debian packages hold what they should, depend on what their
#      binaries need, and the docsift unpacked from them runs; the example
#      also builds against the unpacked development package;
#   5. when build/ has the Python module: it imports from the prefix and
#      from its Debian package and extracts as docsift does.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "check-install: $*" >&2; exit 1; }

documents=(samples/sample.html tests/data/docx/pandoc_features.docx)
expected_text() { "$root/build/cli/docsift" "$1"; }
same_as_docsift() {  # PROGRAM...: runs PROGRAM on each document, compares
  for doc in "${documents[@]}"; do
    cmp -s <("$@" "$root/$doc") <(expected_text "$root/$doc") || fail "$* $doc differs from docsift"
  done
}

echo "-- cmake --install"
prefix=$work/prefix
cmake --install build --prefix "$prefix" >/dev/null
libdir=$(cd "$prefix" && dirname "$(find . -name 'libdocsift.a' | head -1)")
for f in bin/docsift share/man/man1/docsift.1 include/docsift/extract.h include/docsift/expected.h \
    include/docsift/export.h include/docsift/version.h include/docsift/config.h \
    "$libdir/libdocsift.a" "$libdir/libdocsift.so" "$libdir/pkgconfig/docsift.pc" \
    "$libdir/cmake/docsift/docsiftConfig.cmake" "$libdir/cmake/docsift/docsiftConfigVersion.cmake"; do
  [[ -e "$prefix/$f" ]] || fail "missing $f"
done
soname=$(objdump -p "$prefix/$libdir/libdocsift.so" | awk '/SONAME/ {print $2}')
[[ "$soname" =~ ^libdocsift\.so\.[0-9]+$ ]] || fail "soname is '$soname'"
# Only the API leaves the shared library.
exported=$(nm -DC --defined-only "$prefix/$libdir/libdocsift.so" | awk '$2 == "T" {$1 = $2 = ""; print}' |
  grep -v '^ *docsift::extract_' || true)
[[ -z "$exported" ]] || fail "exports more than the API: $exported"
same_as_docsift "$prefix/bin/docsift"
[[ "$("$prefix/bin/docsift" --version)" == "$(build/cli/docsift --version)" ]] || fail "--version differs"
# docsift-batch is installed beside it and gives the sample's text.
[[ -e "$prefix/share/man/man1/docsift-batch.1" ]] || fail "missing share/man/man1/docsift-batch.1"
"$prefix/bin/docsift-batch" --out "$work/batch-out" samples/sample.html 2>/dev/null ||
  fail "docsift-batch failed on the sample"
cmp -s "$work/batch-out/samples/sample.html.md" <(expected_text samples/sample.html) ||
  fail "docsift-batch's text of the sample differs from docsift"

python_module=0
grep -q '^DOCSIFT_PYTHON:BOOL=ON' build/CMakeCache.txt && python_module=1
# PYTHONDIR: runs the installed docsift.extract on each document, compares.
python_same_as_docsift() {
  local site=$1
  [[ "$(PYTHONPATH="$site" /usr/bin/python3 -c 'import docsift; print(docsift.__file__)')" == "$site"/docsift/* ]] ||
    fail "docsift is not imported from $site"
  same_as_docsift env PYTHONPATH="$site" /usr/bin/python3 -c \
    'import sys, docsift; sys.stdout.buffer.write(docsift.extract(sys.argv[1]).encode())'
}
if ((python_module)); then
  echo "-- the Python module from the prefix"
  python_same_as_docsift "$prefix/lib/python3/dist-packages"
fi

echo "-- the embedding example through find_package"
for linking in OFF ON; do
  cmake -S examples/embed -B "$work/embed-$linking" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
    -DDOCSIFT_STATIC=$linking -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
  cmake --build "$work/embed-$linking" >/dev/null
  same_as_docsift "$work/embed-$linking/embed"
done

echo "-- the embedding example through pkg-config"
PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig" g++ -std=c++23 -Wall -Wextra -Werror examples/embed/main.cpp \
  $(PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig" pkg-config --cflags --libs docsift) -o "$work/embed-pc"
LD_LIBRARY_PATH="$prefix/$libdir" same_as_docsift "$work/embed-pc"
# The README's short example.
g++ -std=c++23 -Wall -Wextra -Werror examples/embed/minimal.cpp \
  $(PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig" pkg-config --cflags --libs docsift) -o "$work/minimal"
docx=tests/data/docx/pandoc_features.docx
cmp -s <(LD_LIBRARY_PATH="$prefix/$libdir" "$work/minimal" "$docx") <(build/cli/docsift --service-limits "$docx") ||
  fail "the README's example differs from docsift"

echo "-- manual pages"
for page in "$prefix"/share/man/man1/*.1; do
  warnings=$(groff -man -ww -z "$page" 2>&1) || fail "groff failed on $page"
  [[ -z "$warnings" ]] || fail "groff warns on $page: $warnings"
done

echo "-- Debian packages"
if ((python_module)); then bash scripts/package.sh >/dev/null; else bash scripts/package.sh -DDOCSIFT_PYTHON=OFF >/dev/null; fi
deb() { ls build-deb/"$1"_*.deb; }
for package in docsift libdocsift0 libdocsift-dev; do
  file=$(deb "$package") || fail "no $package package"
  dpkg-deb -c "$file" >"$work/$package.contents"
  depends=$(dpkg-deb -f "$file" Depends)
  echo "$package: Depends: $depends"
  [[ -n "$(dpkg-deb -f "$file" Maintainer)" && -n "$(dpkg-deb -f "$file" Description)" ]] ||
    fail "$package has no maintainer or description"
done
grep -q ' ./usr/bin/docsift$' "$work/docsift.contents" || fail "docsift package has no program"
grep -q ' ./usr/bin/docsift-batch$' "$work/docsift.contents" || fail "docsift package has no docsift-batch"
grep -q ' ./usr/share/man/man1/docsift.1' "$work/docsift.contents" || fail "docsift package has no manual"
grep -q 'libdocsift.so.0' "$work/libdocsift0.contents" || fail "libdocsift0 has no shared library"
grep -q 'include/docsift/extract.h' "$work/libdocsift-dev.contents" || fail "libdocsift-dev has no header"
grep -q 'libdocsift.a' "$work/libdocsift-dev.contents" || fail "libdocsift-dev has no static library"
for package in docsift libdocsift0; do
  dpkg-deb -f "$(deb $package)" Depends | grep -q 'libc6' || fail "$package Depends lacks libc6"
done

unpacked=$work/unpacked
for package in docsift libdocsift0 libdocsift-dev; do dpkg-deb -x "$(deb "$package")" "$unpacked"; done
same_as_docsift "$unpacked/usr/bin/docsift"
pc_dir=$(dirname "$(find "$unpacked" -name docsift.pc)")
g++ -std=c++23 -Wall -Wextra -Werror examples/embed/main.cpp \
  $(PKG_CONFIG_PATH="$pc_dir" pkg-config --cflags --libs docsift) -o "$work/embed-deb"
LD_LIBRARY_PATH="$(dirname "$(find "$unpacked" -name 'libdocsift.so.*' | head -1)")" \
  same_as_docsift "$work/embed-deb"
if ((python_module)); then
  file=$(deb python3-docsift) || fail "no python3-docsift package"
  echo "python3-docsift: Depends: $(dpkg-deb -f "$file" Depends)"
  dpkg-deb -c "$file" >"$work/python3-docsift.contents"
  for f in __init__.py __init__.pyi py.typed _docsift.cpython-; do
    grep -q " ./usr/lib/python3/dist-packages/docsift/$f" "$work/python3-docsift.contents" ||
      fail "python3-docsift lacks $f"
  done
  dpkg-deb -x "$file" "$unpacked"
  python_same_as_docsift "$unpacked/usr/lib/python3/dist-packages"
fi
echo "install checks passed"
