"""Threads, native or Python, give the results of one thread, in order."""
import concurrent.futures
import os
import pickle
import threading

import pytest

import docsift
from conftest import SOURCE_DIR, outcome, project_documents


def comparable(result):
    return result if isinstance(result, str) else (type(result), str(result))


def mixed_sources():
    """Documents, failures of every kind and in-memory documents, repeated
    so that the read-ahead window wraps around several times."""
    documents = project_documents()
    bad = [SOURCE_DIR / "missing.docx", SOURCE_DIR / "README.md", SOURCE_DIR, b"no format",
           42, SOURCE_DIR / "tests" / "data" / "zip" / "not-zip" / "pdf.bin"]
    return (documents + bad) * 3


def one_thread(sources, **kwargs):
    results = []
    for source in sources:
        try:
            results.append(docsift.extract(source, **kwargs))
        except Exception as error:  # noqa: BLE001 - every kind is compared
            results.append(error)
    return results


@pytest.mark.parametrize("jobs", [1, 2, 7, None])
def test_extract_many_matches_one_thread(jobs):
    sources = mixed_sources()
    expected = [comparable(r) for r in one_thread(sources)]
    pairs = list(docsift.extract_many(sources, jobs=jobs))
    assert [s for s, _ in pairs] == sources  # the very objects, in order
    assert [comparable(r) for _, r in pairs] == expected


def test_extract_many_passes_format_and_limits():
    docx = SOURCE_DIR / "tests" / "data" / "docx" / "pandoc_features.docx"
    sources = [docx.read_bytes(), docx] * 4
    limits = docsift.Limits(max_entry_bytes=100)
    expected = [comparable(r) for r in one_thread(sources, format="docx", limits=limits)]
    assert [comparable(r) for _, r in docsift.extract_many(sources, jobs=3, format="docx", limits=limits)] == expected


def test_python_threads_match_one_thread():
    sources = [s for s in mixed_sources() if not isinstance(s, int)]
    expected = [comparable(r) for r in one_thread(sources)]
    with concurrent.futures.ThreadPoolExecutor(max_workers=6) as pool:
        got = list(pool.map(lambda s: comparable(outcome(docsift.extract, s)), sources))
    assert got == expected


def test_stopping_early_and_empty_input():
    sources = project_documents() * 20
    iterator = docsift.extract_many(sources, jobs=4)
    first = next(iterator)
    assert first[0] == sources[0]
    del iterator  # the workers finish what they have and are joined
    for pair in docsift.extract_many(sources, jobs=4):
        break
    assert list(docsift.extract_many([], jobs=3)) == []
    assert list(docsift.extract_many(iter(()))) == []


def test_a_failing_source_iterator_raises_where_it_fails():
    def sources():
        yield SOURCE_DIR / "samples" / "sample.html"
        raise KeyError("boom")
    iterator = docsift.extract_many(sources(), jobs=2)
    with pytest.raises(KeyError):
        list(iterator)


@pytest.mark.parametrize("kwargs,error", [
    ({"jobs": 0}, ValueError), ({"jobs": -3}, ValueError), ({"jobs": 2000}, ValueError),
    ({"jobs": "2"}, TypeError), ({"jobs": 2.0}, TypeError), ({"jobs": True}, TypeError),
    ({"format": b"docx"}, TypeError), ({"limits": "tight"}, ValueError), ({"limits": 1}, TypeError),
])
def test_extract_many_refuses_bad_arguments_at_once(kwargs, error):
    with pytest.raises(error):
        docsift.extract_many([], **kwargs)


def test_extract_many_needs_an_iterable():
    with pytest.raises(TypeError):
        docsift.extract_many(5)


def test_yielded_errors_pickle():
    # Dask and multiprocessing send results between processes.
    [(_, error)] = docsift.extract_many([SOURCE_DIR / "tests" / "data" / "zip" / "not-zip" / "pdf.bin"],
                                        format="docx")
    copy = pickle.loads(pickle.dumps(error))
    assert type(copy) is docsift.ExtractError and str(copy) == str(error)


def test_the_gil_is_released_while_a_file_is_read(tmp_path):
    # The extracting thread blocks reading a FIFO; only if it has let go of
    # the GIL can this thread run and write the document into the FIFO.
    fifo = tmp_path / "page.html"
    os.mkfifo(fifo)
    results = []
    reader = threading.Thread(target=lambda: results.append(docsift.extract(fifo)), daemon=True)
    reader.start()
    with open(fifo, "wb") as f:
        f.write(b"<p>through a pipe</p>")
    reader.join(timeout=60)
    assert not reader.is_alive() and results == ["through a pipe"]


def test_one_iterator_is_stepped_by_one_thread_at_a_time(tmp_path):
    fifo = tmp_path / "page.html"
    os.mkfifo(fifo)
    iterator = docsift.extract_many([fifo], jobs=1)
    results = []
    stepper = threading.Thread(target=lambda: results.append(next(iterator)), daemon=True)
    stepper.start()
    # The FIFO opens once the worker reads it, and the worker exists only
    # when the stepper is inside next(), where it waits for the text.
    with open(fifo, "wb") as f:
        with pytest.raises(ValueError, match="already executing"):
            next(iterator)
        f.write(b"<p>once</p>")
    stepper.join(timeout=60)
    assert results == [(fifo, "once")]
