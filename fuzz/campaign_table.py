#!/usr/bin/env python3
"""Prints the campaign record of fuzz/README.md from fuzz/campaigns.tsv.

    campaign_table.py [campaigns.tsv]

Per harness: cumulative CPU time (each run is one process; the sixteen
harnesses that predate the log are credited with the ten minutes each had
then), runs, executions, the edges and features of its best run, and the
runs that ended with a finding.
"""
import collections
import os
import sys

EARLIER_SECONDS = 600
EARLIER = {
    "command_line_fuzz", "deflate64_fuzz", "docx_fuzz", "epub_fuzz", "html_fuzz", "ipynb_fuzz", "odt_fuzz",
    "ppmd_fuzz", "pptx_fuzz", "rtf_fuzz", "utf8_fuzz", "xhtml_fuzz", "xlsx_fuzz", "xml_reader_fuzz",
    "zip_archive_fuzz", "zip_entry_fuzz",
}


def main():
    path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "campaigns.tsv")
    totals = collections.OrderedDict()
    with open(path) as f:
        for line in f:
            date, name, seconds, _, execs, cov, ft, outcome = line.rstrip("\n").split("\t")
            t = totals.setdefault(name, {"seconds": EARLIER_SECONDS if name in EARLIER else 0, "runs": 0,
                                         "execs": 0, "cov": "?", "ft": "?", "findings": 0})
            t["seconds"] += int(seconds)
            t["runs"] += 1
            t["execs"] += int(execs) if execs.isdigit() else 0
            if cov.isdigit() and (not t["cov"].isdigit() or int(cov) > int(t["cov"])):
                t["cov"], t["ft"] = cov, ft
            t["findings"] += outcome.startswith("finding")
    print("| harness | CPU time | runs | executions | edges | features | runs with a finding |")
    print("|---|---|---|---|---|---|---|")
    for name in sorted(totals):
        t = totals[name]
        print("| `%s` | %d min | %d | %.1f M | %s | %s | %d |" % (
            name, round(t["seconds"] / 60), t["runs"], t["execs"] / 1e6, t["cov"], t["ft"], t["findings"]))


if __name__ == "__main__":
    main()
