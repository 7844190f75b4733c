#!/usr/bin/python3
"""Times the Python module docsift: one thread, extract_many, a thread pool,
the cost of a call beyond the extraction, and the Python peers.

Inputs (made once into --inputs with make_inputs.py's generators): 1,000
small documents, 125 of each of the eight formats (3 to 40 KiB), and 10
large ones (all eight formats, DOCX and HTML twice; 1 to 9 MiB).

Measured, as documents per second (best of --runs, wall time):
  - docsift.extract in one thread, on paths;
  - docsift.extract_many(jobs=J) for J = 1, 2 and the usable CPUs;
  - docsift.extract in a ThreadPoolExecutor of 2 and of the usable CPUs;
  - the per-call overhead: the time of extract() on each small document
    (from bytes and from a path) less the same extraction timed in C++
    (docsift._docsift._native_seconds), and the docsift program's wall time
    per small document for comparison;
  - the Python peers installable from Debian, on the formats they cover:
    python3-docx (paragraph texts), openpyxl (cell values, read-only mode),
    zipfile + ElementTree (the a:t texts of every slide), html2text and
    nbconvert's MarkdownExporter.

usage: python_bench.py [--inputs DIR] [--runs N] [--docsift build/cli/docsift] [--no-peers]
Run with PYTHONPATH pointing at the package (build/python in the build tree).
"""
import argparse
import concurrent.futures
import io
import os
import pathlib
import random
import statistics
import subprocess
import sys
import time
import zipfile
import warnings
import xml.etree.ElementTree as ET

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import make_inputs  # noqa: E402

import docsift  # noqa: E402

KIB = 1 << 10
MIB = 1 << 20


def small_makers():
    return {
        "html": lambda p, r: make_inputs.make_html(p, r.randint(4, 40) * KIB, r),
        "rtf": lambda p, r: make_inputs.make_rtf(p, r.randint(4, 40) * KIB, r),
        "ipynb": lambda p, r: make_inputs.make_ipynb(p, r.randint(4, 40) * KIB, r),
        "docx": lambda p, r: make_inputs.make_docx(p, r.randint(8, 80) * KIB, r),
        "xlsx": lambda p, r: make_inputs.make_xlsx(p, 1, r.randint(10, 60), 8, r),
        "pptx": lambda p, r: make_inputs.make_pptx(p, r.randint(1, 6), r),
        "epub": lambda p, r: make_inputs.make_epub(p, r.randint(1, 3), 8 * KIB, r),
        "odt": lambda p, r: make_inputs.make_odt(p, r.randint(8, 80) * KIB, r),
    }


def large_makers():
    return {
        "large1.html": lambda p, r: make_inputs.make_html(p, 8 * MIB, r),
        "large2.html": lambda p, r: make_inputs.make_html(p, 8 * MIB, r),
        "large.rtf": lambda p, r: make_inputs.make_rtf(p, 6 * MIB, r),
        "large.ipynb": lambda p, r: make_inputs.make_ipynb(p, 8 * MIB, r),
        "large1.docx": lambda p, r: make_inputs.make_docx(p, 24 * MIB, r),
        "large2.docx": lambda p, r: make_inputs.make_docx(p, 24 * MIB, r),
        "large.xlsx": lambda p, r: make_inputs.make_xlsx(p, 10, 1000, 20, r),
        "large.pptx": lambda p, r: make_inputs.make_pptx(p, 400, r),
        "large.epub": lambda p, r: make_inputs.make_epub(p, 300, 50 * KIB, r),
        "large.odt": lambda p, r: make_inputs.make_odt(p, 24 * MIB, r),
    }


def make_inputs_into(root):
    small_dir, large_dir = root / "small", root / "large"
    small_dir.mkdir(parents=True, exist_ok=True)
    large_dir.mkdir(parents=True, exist_ok=True)
    small = []
    for fmt, make in small_makers().items():
        for i in range(125):
            path = small_dir / f"doc{i:03d}.{fmt}"
            if not path.exists():
                make(str(path), random.Random(f"{fmt}{i}"))
            small.append(path)
    large = []
    for name, make in large_makers().items():
        path = large_dir / name
        if not path.exists():
            make(str(path), random.Random(name))
        large.append(path)
    return small, large


def best_seconds(run, runs):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        run()
        times.append(time.perf_counter() - start)
    return min(times)


def one_thread(paths):
    for p in paths:
        docsift.extract(p)


def many(paths, jobs):
    for _, result in docsift.extract_many(paths, jobs=jobs):
        if not isinstance(result, str):
            raise result


def pool(paths, threads):
    with concurrent.futures.ThreadPoolExecutor(max_workers=threads) as executor:
        list(executor.map(docsift.extract, paths))


def overhead_table(small, runs, program):
    """Per-call overhead in microseconds, median over the small documents."""
    from_bytes, from_path, native_us, program_ms = [], [], [], []
    repeat = 20
    for path in small[::5]:  # 200 documents, every format
        fmt = path.suffix[1:]
        data = path.read_bytes()
        native = min(docsift._docsift._native_seconds(data, fmt, repeat) for _ in range(runs)) / repeat
        by_bytes = best_seconds(lambda: [docsift.extract(data, format=fmt) for _ in range(repeat)], runs) / repeat
        by_path = best_seconds(lambda: [docsift.extract(path) for _ in range(repeat)], runs) / repeat
        native_us.append(native * 1e6)
        from_bytes.append((by_bytes - native) * 1e6)
        from_path.append((by_path - native) * 1e6)
    for path in small[::25]:  # 40 runs of the program
        program_ms.append(best_seconds(lambda: subprocess.run([program, path], stdout=subprocess.DEVNULL,
                                                              check=True), runs) * 1e3)
    return {
        "native extraction, median us": statistics.median(native_us),
        "extract(bytes) overhead, median us": statistics.median(from_bytes),
        "extract(bytes) overhead, 90th percentile us": statistics.quantiles(from_bytes, n=10)[-1],
        "extract(path) overhead incl. reading the file, median us": statistics.median(from_path),
        "docsift program per document, median ms": statistics.median(program_ms),
    }


# --- peers ------------------------------------------------------------------

def peer_docx(path):
    import docx
    return "\n".join(p.text for p in docx.Document(path).paragraphs)


def peer_xlsx(path):
    import openpyxl
    book = openpyxl.load_workbook(path, read_only=True, data_only=True)
    out = []
    for sheet in book.worksheets:
        for row in sheet.iter_rows(values_only=True):
            out.append("\t".join("" if v is None else str(v) for v in row))
    book.close()
    return "\n".join(out)


def peer_pptx(path):
    out = []
    with zipfile.ZipFile(path) as z:
        for name in sorted(n for n in z.namelist() if n.startswith("ppt/slides/slide") and n.endswith(".xml")):
            root = ET.fromstring(z.read(name))
            out.extend(e.text or "" for e in root.iter("{http://schemas.openxmlformats.org/drawingml/2006/main}t"))
    return "\n".join(out)


def peer_html(path):
    import html2text
    return html2text.html2text(pathlib.Path(path).read_text(encoding="utf-8", errors="replace"))


def peer_ipynb(path):
    import nbconvert
    import nbformat
    warnings.filterwarnings("ignore", module="nbformat")  # the generated cells have no ids
    return nbconvert.MarkdownExporter().from_notebook_node(nbformat.read(path, as_version=4))[0]


PEERS = {
    "docx": ("python3-docx", peer_docx),
    "xlsx": ("openpyxl (read-only)", peer_xlsx),
    "pptx": ("zipfile + ElementTree", peer_pptx),
    "html": ("html2text", peer_html),
    "ipynb": ("nbconvert MarkdownExporter", peer_ipynb),
}


def peer_rows(small, large, runs, limit_seconds=120):
    rows = []
    for fmt, (name, peer) in PEERS.items():
        try:
            peer(next(p for p in small if p.suffix == "." + fmt))
        except ImportError as missing:
            rows.append((fmt, name, f"not installed ({missing.name})", "", ""))
            continue
        smalls = [p for p in small if p.suffix == "." + fmt]
        larges = [p for p in large if p.suffix == "." + fmt]
        ours_small = best_seconds(lambda: one_thread(smalls), runs)
        ours_large = best_seconds(lambda: one_thread(larges), runs)
        start = time.perf_counter()
        theirs_small = best_seconds(lambda: [peer(p) for p in smalls], 1)
        theirs_large = None
        if time.perf_counter() - start < limit_seconds:
            theirs_large = best_seconds(lambda: [peer(p) for p in larges], 1)
        rows.append((fmt, name,
                     f"{len(smalls) / theirs_small:.0f} vs {len(smalls) / ours_small:.0f} "
                     f"({theirs_small / ours_small:.0f}x)",
                     (f"{len(larges) / theirs_large:.2f} vs {len(larges) / ours_large:.2f} "
                      f"({theirs_large / ours_large:.0f}x)") if theirs_large else "skipped",
                     ""))
    return rows


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--inputs", type=pathlib.Path, default=pathlib.Path("/tmp/docsift-python-bench"))
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--docsift", default=str(HERE.parent / "build" / "cli" / "docsift"))
    parser.add_argument("--no-peers", action="store_true")
    args = parser.parse_args()
    small, large = make_inputs_into(args.inputs)
    cpus = len(os.sched_getaffinity(0))
    small_bytes = sum(p.stat().st_size for p in small)
    large_bytes = sum(p.stat().st_size for p in large)
    print(f"docsift {docsift.__version__}, {cpus} usable CPUs; {len(small)} small documents "
          f"({small_bytes / MIB:.1f} MiB), {len(large)} large ({large_bytes / MIB:.1f} MiB)\n")

    print("| how | small docs/s | large docs/s | large vs 1 thread |")
    print("|---|---:|---:|---:|")
    base_large = None
    for label, run in [
        ("extract, one thread", one_thread),
        ("extract_many(jobs=1)", lambda ps: many(ps, 1)),
        ("extract_many(jobs=2)", lambda ps: many(ps, 2)),
        (f"extract_many(jobs={cpus})", lambda ps: many(ps, cpus)),
        ("ThreadPoolExecutor(2)", lambda ps: pool(ps, 2)),
        (f"ThreadPoolExecutor({cpus})", lambda ps: pool(ps, cpus)),
    ]:
        s = best_seconds(lambda: run(small), args.runs)
        l = best_seconds(lambda: run(large), args.runs)
        base_large = base_large or l
        print(f"| {label} | {len(small) / s:.0f} | {len(large) / l:.2f} | {base_large / l:.2f}x |")

    print("\n| per-call cost | value |")
    print("|---|---:|")
    for key, value in overhead_table(small, args.runs, args.docsift).items():
        print(f"| {key} | {value:.1f} |")

    if not args.no_peers:
        print("\n| format | peer | small docs/s, peer vs docsift | large docs/s, peer vs docsift |")
        print("|---|---|---:|---:|")
        for fmt, name, small_cell, large_cell, _ in peer_rows(small, large, args.runs):
            print(f"| {fmt} | {name} | {small_cell} | {large_cell} |")


if __name__ == "__main__":
    main()
