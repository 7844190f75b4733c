#!/usr/bin/python3
"""Writes the EPUB and ODT test documents of tests/data/epub and tests/data/odt.

The documents come from real writers, so that the extractors are tested on the
markup those programs actually emit, not only on hand-written parts:

  epub/pandoc_features.epub        pandoc, from Markdown: two chapters with
                                   headings, nested lists, emphasis, links, a
                                   pipe table, footnotes, a title page and a
                                   navigation document
  epub/libreoffice_features.epub   LibreOffice Writer's EPUB export of the
                                   HTML sample below
  epub/zipfile_encodings.epub      Python's zipfile, by hand: an EPUB 2 whose
                                   chapters are Windows-1252 (declared),
                                   UTF-16LE with a byte-order mark, UTF-16BE
                                   without one, ISO-8859-1 (declared) and
                                   UTF-8 with a byte-order mark, the
                                   container stored in upper case and the
                                   package document named with "./"
  odt/pandoc_features.odt          pandoc, from the same Markdown
  odt/libreoffice_features.odt     LibreOffice Writer, from the HTML sample
  odt/libreoffice_from_docx.odt    LibreOffice Writer, from pandoc's DOCX of the
                                   Markdown: footnotes, a line break and runs
                                   of spaces as LibreOffice writes them

Needs pandoc and libreoffice-writer (Debian packages). The generated files are
committed, so the tests need none of these tools. The expected texts beside
them (*.expected.txt) are written and checked by hand, not by this script.
"""

import pathlib
import shutil
import subprocess
import sys
import tempfile
import zipfile

ROOT = pathlib.Path(__file__).resolve().parent.parent / "tests" / "data"
EPUB_OUT = ROOT / "epub"
ODT_OUT = ROOT / "odt"

MARKDOWN = """\
---
title: Field Notes
author: A. Writer
lang: en
---

# Arrival

Some *italic*, some **bold** and some ***both*** words, with a
[link to the project](https://example.org/docsift) and a footnote.[^first]

## Packing list

- tent
- stove
    - burner
    - fuel

1. numbered one
2. numbered two

| Item | Weight |
|------|-------:|
| tent | 2.1 kg |
| pipe \\| bar | 0.3 kg |

# Departure

A second chapter --- with a dash, "quotes" and a note.[^long]

Line one\\
line two with `three   spaces`.

[^first]: The first note.

[^long]: A note with two paragraphs.

    Its second paragraph.
"""

HTML = """\
<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>LibreOffice sample</title></head>
<body>
<h1>Travel plan</h1>
<p>Day one is <b>Lisbon</b>, day two is <i>Porto</i>.</p>
<ul><li>pack the bags</li><li>buy tickets<ul><li>train</li></ul></li></ul>
<p>See the <a href="https://example.org/trains">train timetable</a>.</p>
<table border="1">
<tr><th>City</th><th>Nights</th></tr>
<tr><td>Lisbon</td><td>2</td></tr>
<tr><td>Porto | Gaia</td><td><table border="1"><tr><td>inner a</td><td>inner b</td></tr></table></td></tr>
</table>
<h2>Budget</h2>
<p>About 300 &euro; in&nbsp;total.</p>
</body></html>
"""


def run_pandoc(tmp: pathlib.Path, to: str, output: pathlib.Path) -> None:
    source = tmp / "features.md"
    source.write_text(MARKDOWN, encoding="utf-8")
    subprocess.run(["pandoc", "--from", "markdown", "--to", to, "-o", str(output), str(source)],
                   check=True)


def run_libreoffice(tmp: pathlib.Path, source: pathlib.Path, target: str) -> pathlib.Path:
    profile = tmp / "profile"
    subprocess.run(
        ["soffice", f"-env:UserInstallation=file://{profile}", "--headless", "--writer",
         "--convert-to", target, "--outdir", str(tmp), str(source)],
        check=True, stdout=subprocess.DEVNULL)
    return tmp / (source.stem + "." + target.split(":")[0])


def make_libreoffice(tmp: pathlib.Path) -> None:
    source = tmp / "libreoffice_features.html"
    source.write_text(HTML, encoding="utf-8")
    odt = run_libreoffice(tmp, source, "odt:writer8")
    shutil.copyfile(odt, ODT_OUT / "libreoffice_features.odt")
    epub = run_libreoffice(tmp, odt, "epub:EPUB")
    shutil.copyfile(epub, EPUB_OUT / "libreoffice_features.epub")

    docx = tmp / "libreoffice_from_docx.docx"
    run_pandoc(tmp, "docx", docx)
    from_docx = run_libreoffice(tmp, docx, "odt:writer8")
    shutil.copyfile(from_docx, ODT_OUT / "libreoffice_from_docx.odt")


def chapter(body: str, declaration: str = '<?xml version="1.0" encoding="UTF-8"?>') -> str:
    return (declaration + "\n<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>t</title>"
            "</head><body>" + body + "</body></html>")


def make_encodings() -> None:
    chapters = [
        ("cp1252.xhtml",
         chapter("<p>\u201cSmart quotes\u201d cost \u20ac5 \u2014 na\u00efve</p>",
                 '<?xml version="1.0" encoding="windows-1252"?>').encode("cp1252")),
        ("utf16le.xhtml",
         b"\xff\xfe" + chapter("<h2>UTF-16 little-endian</h2><p>\u65e5\u672c</p>",
                               '<?xml version="1.0" encoding="UTF-16"?>').encode("utf-16-le")),
        ("utf16be.xhtml",
         chapter("<p>UTF-16 big-endian without a mark \U0001F600</p>",
                 '<?xml version="1.0" encoding="UTF-16BE"?>').encode("utf-16-be")),
        ("latin1.xhtml",
         chapter("<p>Caf\u00e9 cr\u00e8me</p>",
                 "<?xml version='1.0' encoding='ISO-8859-1'?>").encode("latin-1")),
        ("undeclared.xhtml", chapter("<p>never shown \u00e9</p>", "").encode("latin-1")),
        ("bom.xhtml", b"\xef\xbb\xbf" + chapter("<p>UTF-8 with a mark</p>").encode("utf-8")),
    ]
    manifest = "".join(
        f'<item id="c{i}" href="Text/{name}" media-type="application/xhtml+xml"/>'
        for i, (name, _) in enumerate(chapters))
    spine = "".join(f'<itemref idref="c{i}"/>' for i in range(len(chapters)))
    opf = ('<?xml version="1.0" encoding="UTF-8"?>\n'
           '<package xmlns="http://www.idpf.org/2007/opf" version="2.0" unique-identifier="id">'
           '<metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:title>Encodings</dc:title>'
           '<dc:identifier id="id">encodings</dc:identifier><dc:language>en</dc:language></metadata>'
           f'<manifest>{manifest}</manifest><spine>{spine}</spine></package>')
    container = ('<?xml version="1.0"?>\n<container version="1.0" '
                 'xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles>'
                 '<rootfile full-path="./OEBPS/content.opf" '
                 'media-type="application/oebps-package+xml"/></rootfiles></container>')
    path = EPUB_OUT / "zipfile_encodings.epub"
    with zipfile.ZipFile(path, "w") as archive:
        archive.writestr(zipfile.ZipInfo("mimetype", (2024, 1, 1, 0, 0, 0)), "application/epub+zip")
        for name, data in [("META-INF/CONTAINER.XML", container.encode()),
                           ("OEBPS/content.opf", opf.encode())] + [
                               ("OEBPS/Text/" + name, data) for name, data in chapters]:
            info = zipfile.ZipInfo(name, (2024, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            archive.writestr(info, data)


def main() -> int:
    EPUB_OUT.mkdir(parents=True, exist_ok=True)
    ODT_OUT.mkdir(parents=True, exist_ok=True)
    with tempfile.TemporaryDirectory() as name:
        tmp = pathlib.Path(name)
        run_pandoc(tmp, "epub3", EPUB_OUT / "pandoc_features.epub")
        run_pandoc(tmp, "odt", ODT_OUT / "pandoc_features.odt")
        make_libreoffice(tmp)
    make_encodings()
    return 0


if __name__ == "__main__":
    sys.exit(main())
