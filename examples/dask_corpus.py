#!/usr/bin/python3
"""Extracts a directory of documents on a Dask cluster.

usage: dask_corpus.py INPUT_DIR OUTPUT_DIR [--scheduler ADDRESS]
                      [--workers N] [--partition-size N] [--limits default|service]

Every file below INPUT_DIR whose extension names a docsift format is
extracted; the text of INPUT_DIR/a/b.docx is written to OUTPUT_DIR/a/b.docx.md,
byte for byte what `docsift a/b.docx` prints, and OUTPUT_DIR/summary.json
lists every document with its result (the output file and its size, or the
error) and the totals. Files of other types are listed there as skipped.

With --scheduler the work goes to that cluster (for example
tcp://scheduler:8786); its workers must have docsift installed and see
INPUT_DIR at the same path (a shared file system). Without it a LocalCluster
of --workers processes is started on this machine. The paths are split into
partitions of --partition-size; each partition is one task, which extracts
its documents with docsift.extract_many on the worker's threads and sends
back the texts; this process writes them as the partitions complete.

The exit status is 0 when the run completed, whatever the documents gave,
and 2 for a bad command line.
"""
import argparse
import json
import os
import pathlib
import sys
import time

import dask.bag
import docsift
from distributed import Client, LocalCluster, as_completed


def extract_partition(paths, limits):
    """Runs on a worker: (path, text or None, error type or None, message or None)
    for each path, in order."""
    jobs = max(1, len(os.sched_getaffinity(0)))
    rows = []
    for path, result in docsift.extract_many(paths, jobs=jobs, limits=limits):
        if isinstance(result, str):
            rows.append((path, result, None, None))
        else:
            rows.append((path, None, type(result).__name__, str(result)))
    return rows


def find_documents(root):
    documents, skipped = [], []
    for path in sorted(p for p in root.rglob("*") if p.is_file()):
        (documents if path.suffix[1:].lower() in docsift.FORMATS else skipped).append(path)
    return documents, skipped


def parse_args(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("input_dir", type=pathlib.Path, metavar="INPUT_DIR")
    parser.add_argument("output_dir", type=pathlib.Path, metavar="OUTPUT_DIR")
    parser.add_argument("--scheduler", metavar="ADDRESS",
                        help="address of a running Dask scheduler (default: start a LocalCluster)")
    parser.add_argument("--workers", type=int, default=2,
                        help="worker processes of the LocalCluster (default: 2)")
    parser.add_argument("--partition-size", type=int, default=16,
                        help="documents per task (default: 16)")
    parser.add_argument("--limits", choices=("default", "service"), default="default",
                        help="docsift's limits for zip-packaged documents (default: default)")
    args = parser.parse_args(argv)
    if not args.input_dir.is_dir():
        parser.error(f"{args.input_dir} is not a directory")
    if args.workers < 1 or args.partition_size < 1:
        parser.error("--workers and --partition-size must be at least 1")
    return args


def connect(args):
    """A client of the scheduler given, or of a new LocalCluster."""
    if args.scheduler:
        return Client(args.scheduler), None
    cluster = LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                           dashboard_address=None)
    return Client(cluster), cluster


def main(argv):
    args = parse_args(argv)
    root = args.input_dir.resolve()
    documents, skipped = find_documents(root)
    args.output_dir.mkdir(parents=True, exist_ok=True)
    started = time.monotonic()
    client, cluster = connect(args)
    try:
        bag = dask.bag.from_sequence([str(p) for p in documents], partition_size=args.partition_size)
        partitions = bag.map_partitions(extract_partition, args.limits).to_delayed()
        entries = []
        for future in as_completed(client.compute(partitions)):
            for path, text, error_type, message in future.result():
                relative = pathlib.Path(path).relative_to(root)
                entry = {"source": str(relative)}
                if text is None:
                    entry.update(error=error_type, message=message)
                else:
                    output = args.output_dir / relative.parent / (relative.name + ".md")
                    output.parent.mkdir(parents=True, exist_ok=True)
                    output.write_bytes(text.encode())
                    entry.update(output=str(output.relative_to(args.output_dir)),
                                 bytes=len(text.encode()))
                entries.append(entry)
    finally:
        client.close()
        if cluster is not None:
            cluster.close()
    entries.sort(key=lambda e: e["source"])
    failed = sum("error" in e for e in entries)
    summary = {
        "input_dir": str(root),
        "scheduler": args.scheduler or f"LocalCluster({args.workers} processes)",
        "limits": args.limits,
        "documents": len(entries),
        "extracted": len(entries) - failed,
        "failed": failed,
        "text_bytes": sum(e.get("bytes", 0) for e in entries),
        "seconds": round(time.monotonic() - started, 3),
        "skipped": [str(p.relative_to(root)) for p in skipped],
        "results": entries,
    }
    (args.output_dir / "summary.json").write_text(json.dumps(summary, indent=1) + "\n")
    print(f"{summary['extracted']} of {summary['documents']} documents extracted, {failed} failed, "
          f"{len(skipped)} skipped, in {summary['seconds']} s; summary in {args.output_dir / 'summary.json'}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
