#!/usr/bin/python3
"""Times docsift against the programs people would otherwise run.

For every format it generates (once) a large input with make_inputs.py,
then runs docsift, each installed peer and the bare work under it (the
decompression of the entries docsift reads; for HTML, RTF and notebooks
one `wc -l` pass over the file), several times each, and prints a Markdown table of
median wall time, best and median CPU time (user + system; steadier than
wall time on a busy machine), throughput and peak memory (the child's
maximum resident set size, as `/usr/bin/time -v` reports it). Ratios
compare the best CPU time: on a shared virtual machine, interference only
ever adds time, and it comes and goes between runs. After each format a
line gives docsift's best CPU time over the bare work's.

usage: run_benchmarks.py [--docsift build/cli/docsift] [--inputs DIR]
                         [--runs N] [--scale S] [--only html,rtf,...]
                         [--no-peers]
Peers are installed by `scripts/install-deps.sh --bench`; missing ones are
left out of the table.
"""
import argparse
import fnmatch
import os
import shutil
import statistics
import subprocess
import sys
import time
import zipfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def measure(cmd, runs, stdout_path=os.devnull, timeout=None):
    """Median wall seconds, best and median CPU seconds (user + system) and
    max peak RSS (KiB) over `runs` runs; None when a run fails, "timeout"
    when one takes longer than `timeout` seconds."""
    times, cpus, peaks = [], [], []
    for _ in range(runs):
        with open(stdout_path, "wb") as out:
            start = time.perf_counter()
            proc = subprocess.Popen(cmd, stdout=out, stderr=subprocess.DEVNULL, shell=isinstance(cmd, str),
                                    start_new_session=True)
            while True:
                pid, status, usage = os.wait4(proc.pid, os.WNOHANG)
                if pid != 0:
                    break
                if timeout and time.perf_counter() - start > timeout:
                    os.killpg(proc.pid, 9)
                    os.wait4(proc.pid, 0)
                    return "timeout"
                time.sleep(0.005)
            elapsed = time.perf_counter() - start
        if os.waitstatus_to_exitcode(status) != 0:
            return None
        times.append(elapsed)
        cpus.append(usage.ru_utime + usage.ru_stime)
        peaks.append(usage.ru_maxrss)
    return statistics.median(times), min(cpus), statistics.median(cpus), max(peaks)


PPTX_TEXT_DUMP = """
import re, sys, zipfile
import xml.etree.ElementTree as ET
A = "{http://schemas.openxmlformats.org/drawingml/2006/main}t"
with zipfile.ZipFile(sys.argv[1]) as z:
    for name in z.namelist():
        if re.fullmatch(r"ppt/slides/slide[0-9]+[.]xml", name):
            for element in ET.fromstring(z.read(name)).iter(A):
                print(element.text or "")
"""


# The entries docsift reads, as the unzip rows name them (None: all).
ENTRIES = {"docx": "word/document.xml", "xlsx": "xl/*", "pptx": "ppt/*", "epub": None, "odt": "content.xml"}


def gzip_members(path, pattern, tmp):
    """Writes each deflated entry of `path` whose name matches `pattern` as a
    gzip file holding the entry's own deflate stream and CRC-32, so that
    `igzip -d` times ISA-L alone on exactly the bytes docsift inflates; the
    list of files. Stored entries are left out."""
    files = []
    os.makedirs(tmp, exist_ok=True)
    with zipfile.ZipFile(path) as z, open(path, "rb") as raw:
        for info in z.infolist():
            if info.compress_type != zipfile.ZIP_DEFLATED:
                continue
            if pattern is not None and not fnmatch.fnmatchcase(info.filename, pattern):
                continue
            raw.seek(info.header_offset + 26)
            name_len, extra_len = int.from_bytes(raw.read(2), "little"), int.from_bytes(raw.read(2), "little")
            raw.seek(info.header_offset + 30 + name_len + extra_len)
            stream = raw.read(info.compress_size)
            out = os.path.join(tmp, f"entry{len(files)}.gz")
            with open(out, "wb") as f:
                f.write(b"\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff" + stream)
                f.write(info.CRC.to_bytes(4, "little") + (info.file_size & 0xFFFFFFFF).to_bytes(4, "little"))
            files.append(out)
    return files


def cases(fmt, path, docsift, tmp):
    """(label, command, kind) rows for one input; kind is ours/peer/bare."""
    rows = [("docsift", [docsift, path], "ours")]
    have = shutil.which
    q = f"'{path}'"
    if fmt == "html":
        if have("html2text"):
            rows.append(("html2text", ["html2text", "-utf8", path], "peer"))
        if have("w3m"):
            rows.append(("w3m -dump", ["w3m", "-dump", "-T", "text/html", "-O", "UTF-8", path], "peer"))
    elif fmt == "rtf":
        if have("unrtf"):
            rows.append(("unrtf --text", ["unrtf", "--text", path], "peer"))
    elif fmt == "ipynb":
        if have("jupyter-nbconvert"):
            rows.append(("nbconvert --to markdown", ["jupyter-nbconvert", "--to", "markdown", "--stdout", path], "peer"))
    elif fmt == "docx":
        if have("pandoc"):
            rows.append(("pandoc -t plain", ["pandoc", "-t", "plain", path], "peer"))
        if have("docx2txt"):
            rows.append(("docx2txt", f"docx2txt < {q}", "peer"))
        rows.append(("unzip -p document.xml", ["unzip", "-p", path, "word/document.xml"], "bare"))
    elif fmt == "xlsx":
        if have("xlsx2csv"):
            rows.append(("xlsx2csv -a", ["xlsx2csv", "-a", path], "peer"))
        rows.append(("unzip -p xl/*", ["unzip", "-p", path, "xl/*"], "bare"))
    elif fmt == "pptx":
        # python-pptx is not packaged for Debian 12, so the peer is the
        # dump one would write with the standard library: every a:t text
        # of every slide part, in entry order.
        rows.append(("python3 zipfile + ElementTree", ["/usr/bin/python3", "-c", PPTX_TEXT_DUMP, path], "peer"))
        rows.append(("unzip -p ppt/*", ["unzip", "-p", path, "ppt/*"], "bare"))
    elif fmt == "epub":
        if have("pandoc"):
            rows.append(("pandoc -t plain", ["pandoc", "-t", "plain", path], "peer"))
        rows.append(("unzip -p (all)", ["unzip", "-p", path], "bare"))
    elif fmt == "odt":
        if have("odt2txt"):
            rows.append(("odt2txt", ["odt2txt", path], "peer"))
        if have("pandoc"):
            rows.append(("pandoc -t plain", ["pandoc", "-t", "plain", path], "peer"))
        rows.append(("unzip -p content.xml", ["unzip", "-p", path, "content.xml"], "bare"))
    if fmt in ("html", "rtf", "ipynb"):
        # The floor of a single-file format: one pass over its bytes.
        rows.append(("wc -l", ["wc", "-l", path], "bare"))
    if fmt in ENTRIES and have("igzip"):
        # The floor: ISA-L's inflate and CRC-32 of the same entries.
        members = gzip_members(path, ENTRIES[fmt], os.path.join(tmp, "gz-" + fmt))
        rows.append(("igzip -dc (same entries)", ["igzip", "-dc", *members], "bare"))
    if have("soffice") and fmt in ("docx", "odt", "xlsx"):
        conv = "txt:Text" if fmt != "xlsx" else "csv"
        rows.append(("LibreOffice --convert-to", f"soffice --headless --convert-to {conv} --outdir '{tmp}' {q}", "peer"))
    return rows


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--docsift", default=os.path.join(HERE, "..", "build", "cli", "docsift"))
    ap.add_argument("--inputs", default=os.path.join(HERE, "results", "inputs"))
    ap.add_argument("--runs", type=int, default=7)
    ap.add_argument("--peer-runs", type=int, default=3)
    ap.add_argument("--timeout", type=float, default=600, help="seconds after which a peer is stopped")
    ap.add_argument("--scale", default="1.0")
    ap.add_argument("--only", default="html,rtf,ipynb,docx,xlsx,pptx,epub,odt")
    ap.add_argument("--no-peers", action="store_true", help="time docsift and the bare decompression only")
    args = ap.parse_args()
    docsift = os.path.abspath(args.docsift)
    formats = args.only.split(",")
    subprocess.run([sys.executable, os.path.join(HERE, "make_inputs.py"), args.inputs,
                    "--scale", args.scale, "--only", args.only], check=True, stdout=subprocess.DEVNULL)
    tmp = os.path.join(args.inputs, "tmp")
    os.makedirs(tmp, exist_ok=True)

    print("| input | size | program | wall s | CPU s best | CPU s median | MB/s (best CPU) | peak RSS MiB "
          "| CPU vs docsift |")
    print("|---|---:|---|---:|---:|---:|---:|---:|---:|")
    notes = []
    for fmt in formats:
        path = os.path.join(args.inputs, f"large.{fmt}")
        size = os.path.getsize(path)
        ours = None
        for label, cmd, kind in cases(fmt, path, docsift, tmp):
            if args.no_peers and kind == "peer":
                continue
            out_path = os.path.join(tmp, "docsift.out") if kind == "ours" else os.devnull
            result = measure(cmd, args.runs if kind != "peer" else args.peer_runs, out_path,
                             args.timeout if kind == "peer" else None)
            if result is None or result == "timeout":
                note = "failed" if result is None else f"> {args.timeout:.0f} s, stopped"
                ratio = f"> {args.timeout / ours:.0f}x" if result == "timeout" and ours else ""
                print(f"| {fmt} | {size / 2**20:.1f} MiB | {label} | {note} | | | | | {ratio} |", flush=True)
                continue
            wall, cpu, cpu_median, peak = result
            if kind == "ours":
                ours = cpu
                out_size = os.path.getsize(out_path)
                label = f"docsift ({out_size / 2**20:.1f} MiB text)"
            if kind == "bare" and ours:
                notes.append(f"{fmt}: docsift / {label} = {ours / max(cpu, 1e-6):.2f}x (best CPU)")
            ratio = f"{cpu / ours:.2f}x" if ours and kind != "ours" else ""
            print(f"| {fmt} | {size / 2**20:.1f} MiB | {label} | {wall:.3f} | {cpu:.3f} | {cpu_median:.3f} | "
                  f"{size / 2**20 / max(cpu, 1e-6):.0f} | {peak / 1024:.0f} | {ratio} |", flush=True)
    print()
    for note in notes:
        print(f"- {note}")


if __name__ == "__main__":
    main()
