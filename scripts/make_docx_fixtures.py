#!/usr/bin/python3
"""Writes the DOCX test documents of tests/data/docx with real producers.

Each document comes from a different writer, so that the extractor is tested
on the markup those programs actually emit, not only on hand-written parts:

  pandoc_features.docx        pandoc, from Markdown: headings, lists, bold and
                              italic, links, a pipe table, footnotes
  python_docx_features.docx   python-docx: heading styles, runs, a table,
                              header and footer, a page break
  libreoffice_features.docx   LibreOffice Writer, from HTML: headings, lists,
                              a link, a table, a nested table

Needs pandoc, python3-docx and libreoffice-writer (Debian packages); run it
with Debian's /usr/bin/python3 so that python3-docx is found. The generated
files are committed, so the tests need none of these tools. The expected
texts beside them (*.expected.txt) are written and checked by hand, not by
this script.
"""

import pathlib
import shutil
import subprocess
import sys
import tempfile

OUT = pathlib.Path(__file__).resolve().parent.parent / "tests" / "data" / "docx"

MARKDOWN = """\
# Quarterly report

Some *italic*, some **bold** and some ***both*** words, with a
[link to the project](https://example.org/docsift) and a footnote.[^first]

## Findings

- first point
- second point with `code`

1. numbered one
2. numbered two

| Name | Value |
|------|------:|
| alpha | 1 |
| beta \\| gamma | 2 |

### Notes

A second reference to a longer note.[^long]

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
<ul><li>pack the bags</li><li>buy tickets</li></ul>
<p>See the <a href="https://example.org/trains">train timetable</a>.</p>
<table border="1">
<tr><th>City</th><th>Nights</th></tr>
<tr><td>Lisbon</td><td>2</td></tr>
<tr><td>Porto</td><td><table border="1"><tr><td>inner a</td><td>inner b</td></tr></table></td></tr>
</table>
<h2>Budget</h2>
<p>About 300 &euro; in total.</p>
</body></html>
"""


def make_pandoc(tmp: pathlib.Path) -> None:
    source = tmp / "features.md"
    source.write_text(MARKDOWN, encoding="utf-8")
    subprocess.run(
        ["pandoc", "--from", "markdown", "--to", "docx", "-o", str(OUT / "pandoc_features.docx"),
         str(source)],
        check=True)


def make_python_docx() -> None:
    import docx  # python3-docx
    from docx.enum.text import WD_BREAK

    document = docx.Document()
    section = document.sections[0]
    section.header.paragraphs[0].text = "Company confidential"
    section.footer.paragraphs[0].text = "Page footer"

    document.add_heading("Inventory", level=1)
    paragraph = document.add_paragraph("Plain, ")
    paragraph.add_run("bold").bold = True
    paragraph.add_run(", ")
    paragraph.add_run("italic").italic = True
    paragraph.add_run(" and ")
    both = paragraph.add_run("bold italic")
    both.bold = True
    both.italic = True
    paragraph.add_run(".")

    document.add_heading("Stock", level=2)
    table = document.add_table(rows=3, cols=3)
    for row, values in zip(table.rows, [("Item", "Count", "Note"), ("bolts", "12", "a|b"),
                                         ("nuts", "7", "")]):
        for cell, value in zip(row.cells, values):
            cell.text = value
    table.rows[2].cells[2].add_paragraph("second line")

    document.add_paragraph("A bulleted item", style="List Bullet")
    breaking = document.add_paragraph("Before the break")
    breaking.add_run().add_break(WD_BREAK.LINE)
    breaking.add_run("after the break\twith a tab")
    document.add_page_break()
    document.add_heading("Appendix", level=3)
    document.add_paragraph("The end.")
    document.save(str(OUT / "python_docx_features.docx"))


def make_libreoffice(tmp: pathlib.Path) -> None:
    source = tmp / "libreoffice_features.html"
    source.write_text(HTML, encoding="utf-8")
    profile = tmp / "profile"
    subprocess.run(
        ["soffice", f"-env:UserInstallation=file://{profile}", "--headless", "--writer",
         "--convert-to", "docx:MS Word 2007 XML", "--outdir", str(tmp), str(source)],
        check=True, stdout=subprocess.DEVNULL)
    shutil.copyfile(tmp / "libreoffice_features.docx", OUT / "libreoffice_features.docx")


def main() -> int:
    OUT.mkdir(parents=True, exist_ok=True)
    with tempfile.TemporaryDirectory() as name:
        tmp = pathlib.Path(name)
        make_pandoc(tmp)
        make_python_docx()
        make_libreoffice(tmp)
    return 0


if __name__ == "__main__":
    sys.exit(main())
