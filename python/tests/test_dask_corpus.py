"""examples/dask_corpus.py on a LocalCluster of two worker processes."""
import json
import os
import subprocess
import sys

import pytest

from conftest import SOURCE_DIR, program_line, project_documents, run_docsift

EXAMPLE = SOURCE_DIR / "examples" / "dask_corpus.py"


def test_dask_corpus(tmp_path):
    pytest.importorskip("distributed")
    import docsift
    corpus = tmp_path / "in"
    for path in project_documents():
        link = corpus / path.parent.name / path.name
        link.parent.mkdir(parents=True, exist_ok=True)
        link.symlink_to(path)
    (corpus / "broken.docx").write_bytes(b"not a zip")
    (corpus / "notes.txt").write_text("skipped")
    out = tmp_path / "out"
    done = subprocess.run([sys.executable, str(EXAMPLE), str(corpus), str(out), "--workers", "2",
                           "--partition-size", "3"], capture_output=True, text=True, timeout=300,
                          env=dict(os.environ, PYTHONPATH=os.path.dirname(os.path.dirname(docsift.__file__))))
    assert done.returncode == 0, done.stderr
    summary = json.loads((out / "summary.json").read_text())
    documents = sorted(p for p in corpus.rglob("*") if p.is_file() and p.suffix != ".txt")
    assert [r["source"] for r in summary["results"]] == [str(p.relative_to(corpus)) for p in documents]
    assert summary["skipped"] == ["notes.txt"] and summary["failed"] == 1
    for entry, path in zip(summary["results"], documents):
        status, stdout, stderr = run_docsift(path)
        if status == 0:
            assert (out / entry["output"]).read_bytes() == stdout, entry["source"]
        else:
            error = getattr(docsift, entry["error"], None) or getattr(__builtins__, entry["error"])
            assert program_line(error(entry["message"])) == stderr
