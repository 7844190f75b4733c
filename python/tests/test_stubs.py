"""The type stubs agree with the module, and mypy reads them."""
import os
import pathlib
import subprocess
import sys

import pytest

HERE = pathlib.Path(__file__).parent

GOOD = '''
import pathlib
import docsift
text: str = docsift.extract(pathlib.Path("a.docx"), format="docx", limits=docsift.Limits(max_ratio=5))
for source, result in docsift.extract_many(["a.docx", b"x"], jobs=2, limits="service"):
    if isinstance(result, docsift.ExtractError):
        print(str(result), docsift.FORMATS, docsift.__version__)
'''
BAD = '''
import docsift
n: int = docsift.extract("a.docx")
docsift.extract("a.docx", format="pdf")
docsift.extract(5)
docsift.Limits(max_ratio="x")
'''


def mypy(*args, cwd):
    """Runs mypy (or a tool of it) on the docsift package that the tests import."""
    pytest.importorskip("mypy")
    import docsift
    env = dict(os.environ, PYTHONPATH=str(pathlib.Path(docsift.__file__).resolve().parents[1]))
    return subprocess.run([sys.executable, "-m", *args], capture_output=True, text=True, cwd=cwd,
                          env=env, timeout=300)


def test_stubtest():
    done = mypy("mypy.stubtest", "docsift", "--allowlist", str(HERE / "stubtest_allowlist.txt"), cwd=HERE)
    assert done.returncode == 0, done.stdout + done.stderr


def test_mypy_sees_the_signatures(tmp_path):
    (tmp_path / "good.py").write_text(GOOD)
    (tmp_path / "bad.py").write_text(BAD)
    good = mypy("mypy", "--strict", "--no-incremental", "good.py", cwd=tmp_path)
    assert good.returncode == 0, good.stdout
    bad = mypy("mypy", "--no-incremental", "bad.py", cwd=tmp_path)
    assert [line.split(":")[1] for line in bad.stdout.splitlines() if ": error:" in line] == ["3", "4", "5", "6"]
