#!/usr/bin/python3
"""Checks that the build keeps the library's layers apart.

usage: check-layers.py BUILD_DIR

For every layer of extractor_core (see extractor_core/README.md), a one-line
probe file that includes a header the layer may use must compile with the
flags of the layer's own sources, and one that includes a header the layer
must not use must fail with "No such file". The flags come from the build's
compile_commands.json. Exits 1 and names the probe when either fails.
"""
import json
import os
import shlex
import subprocess
import sys

# layer folder below extractor_core/src: (a header it may include, headers it
# must not reach)
PROBES = {
    "common": ("common/utf8.h", ["docsift/extract.h", "zip_formats/xml/xml_reader.h"]),
    "zip_formats/codecs": ("common/types.h", ["docsift/extract.h", "zip_formats/zip/zip_archive.h"]),
    "zip_formats/zip": ("zip_formats/codecs/zip_methods.h",
                        ["docsift/extract.h", "zip_formats/xml/xml_reader.h",
                         "zip_formats/package/zip_entry_reader.h"]),
    "zip_formats/xml": ("common/utf8.h", ["docsift/extract.h", "zip_formats/zip/zip_archive.h"]),
    "zip_formats/package": ("zip_formats/xml/xml_text.h", ["zip_formats/docx/docx_walker.h"]),
    "zip_formats/docx": ("zip_formats/package/opc.h",
                         ["zip_formats/codecs/zip_decoders.h", "zip_formats/epub/xhtml_converter.h"]),
    "zip_formats/odt": ("zip_formats/package/zip_entry_reader.h", ["zip_formats/docx/docx_walker.h"]),
    "zip_formats/epub": ("zip_formats/epub/xhtml_converter.h", ["zip_formats/xlsx/xlsx_extractor.h"]),
    "zip_formats/pptx": ("zip_formats/package/opc.h", ["zip_formats/docx/docx_walker.h"]),
    "zip_formats/xlsx": ("zip_formats/xlsx/xlsx_extractor.h", ["zip_formats/epub/epub_extractor.h"]),
    "rtf": ("common/text_output.h", ["zip_formats/zip/zip_archive.h", "zip_formats/xml/xml_reader.h"]),
    "html_ipynb": ("docsift/extract.h",
                   ["zip_formats/xml/xml_reader.h", "zip_formats/epub/xhtml_converter.h"]),
}


def layer_flags(commands, source_root, folder):
    """The compile command of one source of `folder`, as arguments, without
    its source and output."""
    prefix = os.path.join(source_root, folder) + os.sep
    for entry in commands:
        path = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
        if os.path.dirname(path) + os.sep != prefix:
            continue
        args = entry.get("arguments") or shlex.split(entry["command"])
        kept = []
        skip = False
        for arg in args:
            if skip:
                skip = False
            elif arg in ("-o", "-c", "-MF", "-MT", "-MQ"):
                skip = arg != "-c"
            elif arg in ("-MD", "-MMD") or os.path.normpath(os.path.join(entry["directory"], arg)) == path:
                pass
            else:
                kept.append(arg)
        return entry["directory"], kept
    return None


def compiles(directory, flags, header):
    probe = f'#include "{header}"\n'
    result = subprocess.run(flags + ["-fsyntax-only", "-x", "c++", "-"], cwd=directory, input=probe,
                            capture_output=True, text=True)
    return result.returncode == 0, result.stderr


def main():
    build = os.path.abspath(sys.argv[1])
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    source_root = os.path.join(root, "extractor_core", "src")
    with open(os.path.join(build, "compile_commands.json")) as f:
        commands = json.load(f)
    failures = 0
    for folder, (allowed, forbidden) in PROBES.items():
        found = layer_flags(commands, source_root, folder)
        if found is None:
            print(f"{folder}: no source in compile_commands.json")
            failures += 1
            continue
        directory, flags = found
        ok, errors = compiles(directory, flags, allowed)
        if not ok:
            print(f"{folder}: may include {allowed}, but it does not compile:\n{errors}")
            failures += 1
        for header in forbidden:
            ok, errors = compiles(directory, flags, header)
            if ok or "No such file" not in errors:
                print(f"{folder}: must not reach {header}, but " +
                      ("it compiles" if ok else f"it fails otherwise:\n{errors}"))
                failures += 1
    print(f"{len(PROBES)} layers checked: {failures} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
