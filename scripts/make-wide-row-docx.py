#!/usr/bin/python3
"""Writes a DOCX whose body is one table row of many empty cells.

usage: make-wide-row-docx.py OUT.docx [CELLS]   (CELLS defaults to 20000000)

Twenty million "<w:tc></w:tc>" cells make a document.xml of about 260 MB
that deflates to about 500 KB: the shape of a document whose text is mostly
table markup. Memory while extracting it should follow the text produced
(nine bytes a cell: "|  |" and "| --- |"), not the number of cells.
"""
import sys
import zipfile

CONTENT_TYPES = (
    '<?xml version="1.0" encoding="UTF-8"?>'
    '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
    '<Default Extension="xml" ContentType="application/xml"/>'
    '<Override PartName="/word/document.xml" ContentType='
    '"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>'
    '</Types>')
HEAD = ('<?xml version="1.0" encoding="UTF-8"?>'
        '<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">'
        '<w:body><w:tbl><w:tr>')
TAIL = '</w:tr></w:tbl></w:body></w:document>'


def main():
    out = sys.argv[1]
    cells = int(sys.argv[2]) if len(sys.argv) > 2 else 20_000_000
    chunk = "<w:tc></w:tc>" * 100_000
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
        z.writestr("[Content_Types].xml", CONTENT_TYPES)
        with z.open("word/document.xml", "w", force_zip64=True) as part:
            part.write(HEAD.encode())
            left = cells
            while left > 0:
                n = min(left, 100_000)
                part.write((chunk if n == 100_000 else "<w:tc></w:tc>" * n).encode())
                left -= n
            part.write(TAIL.encode())


if __name__ == "__main__":
    main()
