"""Hostile and malformed input: each case raises the right exception with
the program's message, and the interpreter survives all of them."""
import io
import os
import zipfile

import pytest

import docsift
from conftest import SOURCE_DIR, assert_same_as_program, outcome, run_docsift

NOT_ZIP = SOURCE_DIR / "tests" / "data" / "zip" / "not-zip" / "pdf.bin"


def zip_bomb(path):
    """A DOCX whose document part is 60 MiB of empty paragraphs, deflated
    about 1000 to 1: above the service's text cap and its ratio of 200."""
    body = b"<w:p/>" * (10 << 20)
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
        z.writestr("word/document.xml", b'<w:document xmlns:w="w"><w:body>' + body + b"</w:body></w:document>")
    return path


def deep_notebook(path):
    """A notebook whose first cell's source nests 10**6 arrays deep."""
    depth = 10**6
    path.write_bytes(b'{"cells": [{"cell_type": "code", "source": ' + b"[" * depth + b"]" * depth + b"}]}")
    return path


def non_utf8_name(tmp_path, name):
    path = os.path.join(os.fsencode(tmp_path), name)
    with open(path, "wb") as f:
        f.write((SOURCE_DIR / "samples" / "sample.html").read_bytes())
    return path


# (case, make(tmp_path) -> (source, extract kwargs, program args), exception type)
CASES = [
    ("bytes without a format", lambda t: (b"<p>x</p>", {}, None), ValueError),
    ("path without an extension", lambda t: (str(t / "README"), {}, [t / "README"]), ValueError),
    ("dotfile", lambda t: (str(t / ".docx"), {}, [t / ".docx"]), ValueError),
    ("unsupported extension", lambda t: (t / "a.tar.gz", {}, [t / "a.tar.gz"]), ValueError),
    ("trailing dot", lambda t: (t / "name.", {}, [t / "name."]), ValueError),
    ("directory", lambda t: (t, {"format": "docx"}, ["--format", "docx", t]), IsADirectoryError),
    ("directory named .docx", lambda t: (t.mkdir(exist_ok=True) or _mkdir(t / "d.docx"), {},
                                         [t / "d.docx"]), IsADirectoryError),
    ("missing file", lambda t: (t / "missing.docx", {}, [t / "missing.docx"]), FileNotFoundError),
    ("missing file, unsupported extension", lambda t: (t / "missing.pdf", {}, [t / "missing.pdf"]),
     ValueError),
    ("not a zip under a zip format", lambda t: (NOT_ZIP, {"format": "xlsx"}, ["--format", "xlsx", NOT_ZIP]),
     docsift.ExtractError),
    ("zip bomb, service limits", lambda t: (zip_bomb(t / "bomb.docx"), {"limits": "service"},
                                            ["--service-limits", t / "bomb.docx"]), docsift.ExtractError),
    ("zip bomb, entry cap", lambda t: (zip_bomb(t / "bomb.docx"), {"limits": docsift.Limits(max_entry_bytes=4096)},
                                       ["--max-entry-bytes", "4096", t / "bomb.docx"]), docsift.ExtractError),
    ("10**6-deep notebook", lambda t: (deep_notebook(t / "deep.ipynb"), {}, [t / "deep.ipynb"]),
     docsift.ExtractError),
    ("non-UTF-8 path, bytes through os.PathLike",
     lambda t: (_pathlike(non_utf8_name(t, b"caf\xe9.html")), {}, [non_utf8_name(t, b"caf\xe9.html")]), str),
    ("non-UTF-8 path, str with surrogate escapes",
     lambda t: (os.fsdecode(non_utf8_name(t, b"caf\xe9.html")), {}, [non_utf8_name(t, b"caf\xe9.html")]), str),
    ("non-UTF-8 missing path", lambda t: (os.fsdecode(os.path.join(os.fsencode(t), b"\xff.rtf")), {},
                                          [os.path.join(os.fsencode(t), b"\xff.rtf")]), FileNotFoundError),
    ("non-UTF-8 extension", lambda t: (os.fsdecode(os.path.join(os.fsencode(t), b"x.doc\xff")), {},
                                       [os.path.join(os.fsencode(t), b"x.doc\xff")]), ValueError),
    ("lone surrogate in the path", lambda t: ("\ud800.docx", {}, None), UnicodeEncodeError),
    ("lone surrogate in the format", lambda t: (NOT_ZIP, {"format": "do\ud800cx"}, None), ValueError),
    ("lone surrogate in the limits", lambda t: (NOT_ZIP, {"limits": "serv\udcffice"}, None), ValueError),
    ("invalid UTF-8 in an HTML document", lambda t: (b"<p>caf\xe9 \xff\xfe</p>", {"format": "html"},
                                                     ["--format", "html", _write(t / "bad", b"<p>caf\xe9 \xff\xfe</p>")]),
     docsift.ExtractError),
    ("invalid UTF-8 in a notebook", lambda t: (b'{"cells": [{"source": "\xff"}]}', {"format": "ipynb"},
                                               ["--format", "ipynb", _write(t / "bad", b'{"cells": [{"source": "\xff"}]}')]),
     docsift.ExtractError),
]


def _mkdir(path):
    path.mkdir()
    return path


def _write(path, data):
    path.write_bytes(data)
    return path


class _pathlike:
    def __init__(self, path):
        self.path = path

    def __fspath__(self):
        return self.path


@pytest.mark.parametrize("make,expected", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_bad_input(tmp_path, make, expected):
    source, kwargs, program_args = make(tmp_path)
    result = outcome(docsift.extract, source, **kwargs)
    if expected is str:
        assert isinstance(result, str), result
    else:
        assert type(result) is expected, repr(result)
    if isinstance(result, OSError):
        assert result.errno is not None and result.filename is not None
    if program_args is not None:
        assert_same_as_program(result, *run_docsift(*program_args))


def test_messages_of_cases_the_program_cannot_be_given():
    with pytest.raises(ValueError) as raised:
        docsift.extract(b"{}")
    assert str(raised.value).startswith("a document given as bytes needs format=")
    with pytest.raises(ValueError) as raised:
        docsift.extract(NOT_ZIP, format="do\ud800cx")
    assert str(raised.value) == "unsupported format 'do\ufffd\ufffd\ufffdcx'"


def test_bomb_passes_under_the_default_limits(tmp_path):
    # No ratio check by default, and 60 MiB is below the 1 GiB entry cap.
    assert docsift.extract(zip_bomb(tmp_path / "bomb.docx")) == ""


def test_running_out_of_memory_raises_memory_error(tmp_path):
    # In a child whose address space leaves too little room for the 60 MiB
    # document part: the extractor's "out of memory" becomes MemoryError.
    import subprocess
    import sys
    if "libasan" in os.environ.get("LD_PRELOAD", ""):
        pytest.skip("AddressSanitizer reserves more address space than the limit leaves")
    bomb = zip_bomb(tmp_path / "bomb.docx")
    child = f"""
import resource, docsift
with open("/proc/self/status") as status:
    size = next(int(l.split()[1]) * 1024 for l in status if l.startswith("VmSize:"))
resource.setrlimit(resource.RLIMIT_AS, (size + (24 << 20), resource.RLIM_INFINITY))
try:
    docsift.extract({str(bomb)!r})
except MemoryError as error:
    print(type(error).__name__, error)
"""
    env = dict(os.environ, PYTHONPATH=os.path.dirname(os.path.dirname(docsift.__file__)))
    done = subprocess.run([sys.executable, "-c", child], capture_output=True, text=True, env=env, timeout=120)
    assert done.stdout == "MemoryError out of memory\n", done.stdout + done.stderr
