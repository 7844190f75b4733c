#!/usr/bin/python3
"""Times docsift-batch over a corpus against running docsift once per file.

Three corpora:
  small     10,000 small documents of all eight formats, copies of the test
            fixtures (tests/data and samples/) spread over folders of 1,000;
  large     the large benchmark inputs of make_inputs.py, one per format;
  large x4  the same in four folders (hard links), so that no one document
            is most of the work: in `large` the workbook alone is about half
            of it, which no number of workers can make shorter.
For each it runs, with standard output to /dev/null:
  docsift-batch --jobs 1, --jobs 2 (large only) and --jobs N (N = nproc),
  docsift once per file through `xargs -P N`, and a shell loop of docsift,
and prints a Markdown table of the best wall time over the runs, the CPU
time (user and system) of that run, documents/s and MB/s of input at that
time, and the peak resident set size (of the largest process, as getrusage
reports it for the process and its children).
The best run is taken because on a shared machine interference only ever
adds time; the load average before and after is printed with the table.

With --rounds R it then runs --jobs 1 and --jobs 2 in turn, R times, on
`large` and `large x4`, and prints for each the best and median wall time
and the 1-to-2-job ratio, of the best times and the median of each round's
ratio: on a loaded machine one best-of-3 can favour either side.

usage: batch_benchmark.py [--build build] [--work DIR] [--runs N]
                          [--scale S] [--only small|large] [--rounds R]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

FIXTURES = [
    "tests/data/docx/pandoc_features.docx", "tests/data/docx/libreoffice_features.docx",
    "tests/data/odt/pandoc_features.odt", "tests/data/odt/libreoffice_features.odt",
    "tests/data/epub/pandoc_features.epub", "tests/data/epub/libreoffice_features.epub",
    "tests/data/xlsx/openpyxl_mixed.xlsx", "tests/data/xlsx/libreoffice_calc.xlsx",
    "tests/data/pptx/libreoffice_impress.pptx", "tests/data/rtf/word_features.rtf",
    "samples/sample.html", "tests/data/html_ipynb/notebook_mixed_cells.ipynb",
]


def make_small_corpus(folder, count):
    """`count` copies of the fixtures, round robin, in folders of 1,000."""
    marker = os.path.join(folder, f".complete-{count}")
    if os.path.exists(marker):
        return
    shutil.rmtree(folder, ignore_errors=True)
    for i in range(count):
        source = os.path.join(ROOT, FIXTURES[i % len(FIXTURES)])
        sub = os.path.join(folder, f"part{i // 1000:03}")
        os.makedirs(sub, exist_ok=True)
        name, ext = os.path.splitext(os.path.basename(source))
        shutil.copyfile(source, os.path.join(sub, f"{i:05}-{name}{ext}"))
    open(marker, "w").close()


def run_once(command):
    """Wall seconds, CPU seconds (user and system) and peak RSS (KiB) of one
    run of a shell command."""
    with open(os.devnull, "wb") as null:
        start = time.perf_counter()
        proc = subprocess.Popen(["bash", "-c", command], stdout=null, stderr=null)
        _, status, usage = os.wait4(proc.pid, 0)
        wall = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) not in (0, 1, 123):  # 1, 123: some documents failed
        raise SystemExit(f"failed ({status}): {command}")
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss


def measure(command, runs):
    """The best run's wall and CPU seconds, and the largest peak RSS."""
    results = [run_once(command) for _ in range(runs)]
    best = min(results)
    return best[0], best[1], max(r[2] for r in results)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--work", default="/tmp/docsift-batch-bench")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--scale", type=float, default=1.0)
    parser.add_argument("--only", choices=["small", "large"])
    parser.add_argument("--rounds", type=int, default=0)
    args = parser.parse_args()
    batch = os.path.join(args.build, "batch", "docsift-batch")
    docsift = os.path.join(args.build, "cli", "docsift")
    jobs = os.cpu_count()
    os.makedirs(args.work, exist_ok=True)

    corpora = []
    if args.only in (None, "small"):
        small = os.path.join(args.work, "small")
        make_small_corpus(small, 10000)
        corpora.append(("small", small, ["1", str(jobs)]))
    if args.only in (None, "large"):
        large = os.path.join(args.work, f"large-{args.scale}")
        subprocess.run([sys.executable, os.path.join(HERE, "make_inputs.py"), large, "--scale", str(args.scale)],
                       check=True, stdout=subprocess.DEVNULL)
        corpora.append(("large", large, ["1", "2", str(jobs)]))
        copies = os.path.join(args.work, f"large-x4-{args.scale}")
        for i in range(4):
            os.makedirs(os.path.join(copies, f"copy{i}"), exist_ok=True)
            for name in os.listdir(large):
                target = os.path.join(copies, f"copy{i}", name)
                if not os.path.exists(target):
                    os.link(os.path.join(large, name), target)
        corpora.append(("large x4", copies, ["1", "2", str(jobs)]))

    print(f"load average before: {open('/proc/loadavg').read().split()[:3]}, {jobs} cores", flush=True)
    print("| corpus | command | documents | wall s | CPU s | documents/s | MB/s | peak RSS MiB |")
    print("|---|---|---:|---:|---:|---:|---:|---:|")
    for name, folder, job_counts in corpora:
        listing = os.path.join(args.work, name.replace(" ", "-") + ".list")
        with open(listing, "wb") as out:
            subprocess.run([batch, "--list", folder], stdout=out, check=True)
        paths = open(listing, "rb").read().split(b"\n")[:-1]
        count = len(paths)
        megabytes = sum(os.path.getsize(p) for p in paths) / 1e6
        commands = [(f"docsift-batch --jobs {n}", f"{batch} --jobs {n} {folder}") for n in job_counts]
        commands.append((f"xargs -P{jobs} docsift", f"xargs -a {listing} -d '\\n' -n1 -P{jobs} {docsift}"))
        commands.append(("shell loop of docsift", f"while IFS= read -r f; do {docsift} \"$f\"; done < {listing}"))
        for label, command in commands:
            runs = 1 if label.startswith("shell") and name != "large" else args.runs
            wall, cpu, rss = measure(command, runs)
            print(f"| {name} | {label} | {count} | {wall:.2f} | {cpu:.2f} | {count / wall:.1f} | {megabytes / wall:.1f} | "
                  f"{rss / 1024:.0f} |", flush=True)
    print(f"load average after: {open('/proc/loadavg').read().split()[:3]}")
    if args.rounds > 0:
        alternate_one_and_two_jobs(batch, [c for c in corpora if c[0] != "small"], args.rounds)


def alternate_one_and_two_jobs(batch, corpora, rounds):
    """--jobs 1 then --jobs 2, `rounds` times over, on each corpus."""
    print(f"\n| corpus | rounds | --jobs 1 best / median s | --jobs 2 best / median s | best / best | median ratio |")
    print("|---|---:|---:|---:|---:|---:|")
    for name, folder, _ in corpora:
        one, two = [], []
        for _ in range(rounds):
            one.append(run_once(f"{batch} --jobs 1 {folder}")[0])
            two.append(run_once(f"{batch} --jobs 2 {folder}")[0])
        ratios = [a / b for a, b in zip(one, two)]
        print(f"| {name} | {rounds} | {min(one):.2f} / {statistics.median(one):.2f} | "
              f"{min(two):.2f} / {statistics.median(two):.2f} | {min(one) / min(two):.2f}x | "
              f"{statistics.median(ratios):.2f}x |", flush=True)
    print(f"load average after: {open('/proc/loadavg').read().split()[:3]}")


if __name__ == "__main__":
    main()
