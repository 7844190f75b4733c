"""Shared helpers: the docsift program to compare with, and the documents."""
import os
import pathlib
import subprocess

import pytest

SOURCE_DIR = pathlib.Path(os.environ.get("DOCSIFT_SOURCE_DIR", pathlib.Path(__file__).parents[2]))
DOCSIFT = pathlib.Path(os.environ.get("DOCSIFT_BINARY", SOURCE_DIR / "build" / "cli" / "docsift"))
PUBLIC_CORPUS = SOURCE_DIR.parent / "shared" / "corpus" / "public"
FORMAT_EXTENSIONS = {"docx", "odt", "epub", "xlsx", "pptx", "rtf", "html", "htm", "ipynb"}


def documents_under(root):
    """The files below root whose extension names a format, sorted."""
    return sorted(p for p in pathlib.Path(root).rglob("*")
                  if p.is_file() and p.suffix[1:].lower() in FORMAT_EXTENSIONS)


def project_documents():
    """The project's fixtures and sample documents."""
    return documents_under(SOURCE_DIR / "tests" / "data") + documents_under(SOURCE_DIR / "samples")


def run_docsift(*args):
    """The program's exit status, stdout and stderr for the given arguments."""
    if not DOCSIFT.exists():
        pytest.fail(f"no docsift program at {DOCSIFT} (set DOCSIFT_BINARY)")
    args = [os.fsencode(a) if isinstance(a, (str, os.PathLike)) else a for a in args]
    done = subprocess.run([os.fsencode(DOCSIFT), *args], capture_output=True, timeout=120)
    return done.returncode, done.stdout, done.stderr


def program_line(error):
    """The error line docsift prints for the failure the module raised."""
    import docsift
    if isinstance(error, docsift.ExtractError):
        message = str(error)
        hint = "; pass --max-entry-bytes N to raise the cap" if "decompression cap" in message else ""
        line = f"extraction failed: {message}{hint}"
    elif isinstance(error, MemoryError):
        line = f"extraction failed: {error}"
    elif isinstance(error, OSError):
        name = error.filename if isinstance(error.filename, str) else os.fsdecode(error.filename)
        shown = os.fsencode(name).decode("utf-8", "replace")
        line = f"failed to read {shown}: {error.strerror} (os error {error.errno})"
    elif isinstance(error, ValueError):
        line = str(error)
    else:
        raise error
    return f"error: {line}\n".encode()


def assert_same_as_program(result, status, stdout, stderr):
    """result is the module's text or exception; the rest is the program's run."""
    if isinstance(result, BaseException):
        assert (status, stdout) == (1, b""), f"program succeeded where the module raised {result!r}"
        assert program_line(result) == stderr
    else:
        assert (status, stderr) == (0, b""), stderr.decode(errors="replace")
        assert result.encode() == stdout


def outcome(call, *args, **kwargs):
    """What call returns, or the docsift failure it raises."""
    import docsift
    try:
        return call(*args, **kwargs)
    except (docsift.ExtractError, ValueError, OSError, MemoryError) as error:
        return error
