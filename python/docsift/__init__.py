"""Extract the text of DOCX, ODT, EPUB, XLSX, PPTX, RTF, HTML and Jupyter
notebook documents, as the docsift program prints it: UTF-8 with light
Markdown markup.

    >>> import docsift
    >>> text = docsift.extract("report.docx")
    >>> text = docsift.extract(data, format="xlsx", limits="service")
    >>> for path, result in docsift.extract_many(paths, jobs=8):
    ...     if isinstance(result, Exception): print(path, result)

The extractors run without the GIL, so Python threads extract in parallel
too. Failures raise ExtractError (a ValueError) with the extractor's message.
"""
from ._docsift import (FORMATS, ExtractError, ExtractManyIterator, Limits, __version__, extract,
                       extract_many)

__all__ = ["FORMATS", "ExtractError", "ExtractManyIterator", "Limits", "__version__", "extract", "extract_many"]
