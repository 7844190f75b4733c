"""Each form of each argument of extract, and how wrong ones are refused."""
import os
import pathlib
import pickle

import pytest

import docsift
from conftest import SOURCE_DIR, assert_same_as_program, outcome, run_docsift

SAMPLE = SOURCE_DIR / "samples" / "sample.html"
DOCX = SOURCE_DIR / "tests" / "data" / "docx" / "pandoc_features.docx"


class FsPath:
    """An os.PathLike that is not a pathlib path."""
    def __init__(self, path):
        self.path = path

    def __fspath__(self):
        return self.path


def sample_text():
    return run_docsift(SAMPLE)[1].decode()


@pytest.mark.parametrize("source", [
    str(SAMPLE), SAMPLE, FsPath(str(SAMPLE)), FsPath(os.fsencode(SAMPLE)),
], ids=["str", "pathlib", "pathlike-str", "pathlike-bytes"])
def test_path_forms(source):
    assert docsift.extract(source) == sample_text()


@pytest.mark.parametrize("wrap", [bytes, bytearray, memoryview, lambda b: memoryview(b"xx" + b)[2:]],
                         ids=["bytes", "bytearray", "memoryview", "memoryview-slice"])
def test_document_forms(wrap):
    assert docsift.extract(wrap(SAMPLE.read_bytes()), format="html") == sample_text()


def test_format_overrides_the_extension(tmp_path):
    data = tmp_path / "data.bin"
    data.write_bytes(DOCX.read_bytes())
    assert docsift.extract(data, format="docx") == run_docsift("--format", "docx", data)[1].decode()
    # Upper-case extensions are inferred; "htm" and "html" are one format.
    upper = tmp_path / "REPORT.DOCX"
    upper.write_bytes(DOCX.read_bytes())
    assert docsift.extract(upper) == docsift.extract(DOCX)
    for name in ("page.htm", "page.Html"):
        (tmp_path / name).write_bytes(SAMPLE.read_bytes())
        assert docsift.extract(tmp_path / name) == sample_text()
    assert docsift.extract(SAMPLE.read_bytes(), format="htm") == sample_text()


@pytest.mark.parametrize("fmt", ["DOCX", "Docx", "doc", "", "docx "])
def test_unknown_format_names(fmt):
    with pytest.raises(ValueError) as raised:
        docsift.extract(DOCX, format=fmt)
    assert type(raised.value) is ValueError
    assert str(raised.value) == f"unsupported format '{fmt}'"


def test_formats_and_version(tmp_path):
    assert docsift.FORMATS == ("docx", "odt", "epub", "xlsx", "pptx", "rtf", "html", "htm", "ipynb")
    assert docsift.__version__ == run_docsift("--version")[1].decode().split()[-1]
    # Every name reaches its own extractor: an empty document is refused by
    # each zip format with its own message, and read as empty text otherwise.
    empty = tmp_path / "empty"
    empty.write_bytes(b"")
    for name in docsift.FORMATS:
        for source in (empty, b""):
            result = outcome(docsift.extract, source, format=name)
            assert_same_as_program(result, *run_docsift("--format", name, empty))


@pytest.mark.parametrize("limits,flags", [
    ("default", []),
    ("service", ["--service-limits"]),
    (docsift.Limits(), []),
    (docsift.Limits.default(), []),
    (docsift.Limits.service(), ["--service-limits"]),
    (docsift.Limits(max_entry_bytes=50), ["--max-entry-bytes", "50"]),
])
def test_limits_forms(limits, flags):
    assert_same_as_program(outcome(docsift.extract, DOCX, limits=limits), *run_docsift(*flags, DOCX))


def test_limits_values():
    assert docsift.Limits() == docsift.Limits.default()
    assert docsift.Limits.service() == docsift.Limits(
        max_entry_bytes=512 << 20, max_ratio=200, max_output_bytes=50 << 20)
    unlimited = docsift.Limits(max_entry_bytes=None, max_ratio=None, max_output_bytes=None)
    assert (unlimited.max_entry_bytes, unlimited.max_ratio, unlimited.max_output_bytes) == (None,) * 3
    top = docsift.Limits(max_entry_bytes=2**64 - 1, max_ratio=0, max_output_bytes=1)
    assert top.max_entry_bytes == 2**64 - 1 and top.max_ratio == 0
    assert repr(docsift.Limits.service()) == (
        "docsift.Limits(max_entry_bytes=536870912, max_ratio=200, max_output_bytes=52428800)")
    assert pickle.loads(pickle.dumps(docsift.Limits.service())) == docsift.Limits.service()
    assert len({docsift.Limits(), docsift.Limits.default(), docsift.Limits.service()}) == 2
    assert docsift.Limits() != "default"


@pytest.mark.parametrize("value,error,message", [
    (-1, ValueError, "max_entry_bytes must not be negative, got -1"),
    (2**64, OverflowError, "max_entry_bytes must be below 2**64"),
    (1.5, TypeError, "max_entry_bytes must be an int or None, not float"),
    ("10", TypeError, "max_entry_bytes must be an int or None, not str"),
    (True, TypeError, "max_entry_bytes must be an int or None, not bool"),
])
def test_limits_refuse_bad_caps(value, error, message):
    with pytest.raises(error) as raised:
        docsift.Limits(max_entry_bytes=value)
    assert str(raised.value) == message
    with pytest.raises(error):
        docsift.Limits(max_ratio=value)
    with pytest.raises(error):
        docsift.Limits(max_output_bytes=value)


def test_limits_take_keywords_only():
    with pytest.raises(TypeError):
        docsift.Limits(10)
    with pytest.raises(TypeError):
        docsift.extract(DOCX, "docx")


@pytest.mark.parametrize("kwargs,error,message", [
    ({"limits": "services"}, ValueError,
     "limits must be 'default', 'service' or a docsift.Limits, not 'services'"),
    ({"limits": None}, TypeError, "limits must be 'default', 'service' or a docsift.Limits, not NoneType"),
    ({"limits": {"max_entry_bytes": 1}}, TypeError,
     "limits must be 'default', 'service' or a docsift.Limits, not dict"),
    ({"format": b"docx"}, TypeError, "format must be a str or None, not bytes"),
    ({"format": 1}, TypeError, "format must be a str or None, not int"),
])
def test_wrong_keyword_arguments(kwargs, error, message):
    with pytest.raises(error) as raised:
        docsift.extract(DOCX, **kwargs)
    assert type(raised.value) is error
    assert str(raised.value) == message


@pytest.mark.parametrize("source", [None, 42, 1.5, ["a.docx"], object()])
def test_wrong_source_types(source):
    with pytest.raises(TypeError, match="^source must be a path"):
        docsift.extract(source)


def test_sources_that_are_not_byte_strings():
    with pytest.raises(TypeError, match="C-contiguous"):
        docsift.extract(memoryview(SAMPLE.read_bytes())[::2], format="html")
    import array
    with pytest.raises(TypeError):
        docsift.extract(array.array("b", SAMPLE.read_bytes()), format="html")
    with pytest.raises(ValueError, match="embedded null byte"):
        docsift.extract("a\0b.docx")


def test_a_lent_bytearray_cannot_be_resized_while_borrowed():
    # The module holds a buffer export only during the call, so afterwards
    # the bytearray can grow again.
    data = bytearray(SAMPLE.read_bytes())
    docsift.extract(data, format="html")
    data.extend(b"<p>more</p>")
    assert docsift.extract(data, format="html").endswith("more")


def test_docstrings_and_stubs():
    for item in (docsift, docsift.extract, docsift.extract_many, docsift.Limits,
                 docsift.Limits.service, docsift.Limits.default, docsift.ExtractError):
        assert item.__doc__ and len(item.__doc__) > 20, item
    package = pathlib.Path(docsift.__file__).parent
    assert (package / "py.typed").exists() and (package / "__init__.pyi").exists()
