import os
from typing import Iterable, Iterator, Literal, Union

__version__: str
FORMATS: tuple[str, ...]

_FormatName = Literal["docx", "odt", "epub", "xlsx", "pptx", "rtf", "html", "htm", "ipynb"]
_PathSource = Union[str, os.PathLike[str], os.PathLike[bytes]]
_DocumentSource = Union[bytes, bytearray, memoryview]
_Source = Union[_PathSource, _DocumentSource]

class ExtractError(ValueError):
    """A document could not be extracted; str(error) is the extractor's message."""

class Limits:
    """The caps under which zip-packaged documents are read; None is no cap."""
    def __init__(
        self,
        *,
        max_entry_bytes: int | None = 1073741824,
        max_ratio: int | None = None,
        max_output_bytes: int | None = 4294967296,
    ) -> None: ...
    @staticmethod
    def default() -> Limits:
        """The program's default caps: 1 GiB per entry, no ratio check, 4 GiB of text."""
    @staticmethod
    def service() -> Limits:
        """The service's caps: 512 MiB per entry, ratio 200, 50 MiB of text."""
    @property
    def max_entry_bytes(self) -> int | None: ...
    @property
    def max_ratio(self) -> int | None: ...
    @property
    def max_output_bytes(self) -> int | None: ...
    def __eq__(self, other: object) -> bool: ...
    def __hash__(self) -> int: ...

_LimitsArg = Union[Literal["default", "service"], Limits]

def extract(
    source: _Source, *, format: _FormatName | None = None, limits: _LimitsArg = "default"
) -> str:
    """Extract the text of one document, as the docsift program prints it."""

class ExtractManyIterator(Iterator[tuple[_Source, Union[str, Exception]]]):
    """(source, text or exception) pairs in input order."""
    def __iter__(self) -> ExtractManyIterator: ...
    def __next__(self) -> tuple[_Source, Union[str, Exception]]: ...

def extract_many(
    sources: Iterable[_Source],
    *,
    jobs: int | None = None,
    format: _FormatName | None = None,
    limits: _LimitsArg = "default",
) -> ExtractManyIterator:
    """Extract many documents on native threads; yields (source, text or exception) in order."""
