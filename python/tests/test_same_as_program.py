"""The module gives the program's text, byte for byte, and its messages."""
import pytest

import docsift
from conftest import PUBLIC_CORPUS, assert_same_as_program, outcome, project_documents, run_docsift

PRESETS = [("default", []), ("service", ["--service-limits"])]


@pytest.mark.parametrize("limits,flags", PRESETS, ids=[p[0] for p in PRESETS])
@pytest.mark.parametrize("path", project_documents(), ids=lambda p: p.name)
def test_fixture_documents(path, limits, flags):
    result = outcome(docsift.extract, path, limits=limits)
    assert_same_as_program(result, *run_docsift(*flags, path))
    # The same bytes given as a document, with the format of the name.
    document = outcome(docsift.extract, path.read_bytes(), format=path.suffix[1:].lower(),
                       limits=limits)
    assert document == result if isinstance(result, str) else str(document) == str(result)


def test_public_corpus():
    if not PUBLIC_CORPUS.is_dir():
        pytest.skip(f"public corpus not found at {PUBLIC_CORPUS}")
    paths = [p for p in sorted(PUBLIC_CORPUS.rglob("*")) if p.is_file()]
    assert paths
    for limits, flags in PRESETS:
        for path, result in docsift.extract_many(paths, limits=limits):
            status, stdout, stderr = run_docsift(*flags, path)
            try:
                assert_same_as_program(result, status, stdout, stderr)
            except AssertionError as failure:
                raise AssertionError(f"{path} ({limits}): {failure}") from None


@pytest.mark.parametrize("cap", [0, 100, 1000])
def test_max_entry_bytes_is_the_program_option(cap):
    # Limits(max_entry_bytes=N) is --max-entry-bytes N: the other caps keep
    # their defaults, so the messages (less the command line's hint) agree.
    for path in project_documents():
        result = outcome(docsift.extract, path, limits=docsift.Limits(max_entry_bytes=cap))
        assert_same_as_program(result, *run_docsift("--max-entry-bytes", str(cap), path))
