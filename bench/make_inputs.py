#!/usr/bin/python3
"""Generates the large benchmark inputs, one per format, into a directory.

Every document is real-shaped (the markup a word processor, spreadsheet or
notebook writes), built from a fixed random seed so that runs compare.

usage: make_inputs.py OUTDIR [--scale S]   (S=1.0 gives the sizes in README)
"""
import io
import json
import os
import random
import sys
import zipfile

WORDS = ("the of and to in is was for on that with as by at from this be are "
         "water level survey site report quarter river station data record "
         "analysis result method sample measure north south field office team "
         "année données über straße café naïve résumé 数据 報告").split()


def sentence(rng, n=None):
    n = n or rng.randint(6, 18)
    return " ".join(rng.choice(WORDS) for _ in range(n)).capitalize() + "."


def xml_escape(s):
    return s.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def write_zip(path, entries, method=zipfile.ZIP_DEFLATED):
    with zipfile.ZipFile(path, "w", method, compresslevel=6) as z:
        for name, data in entries:
            z.writestr(name, data)


def make_html(path, target, rng):
    out = io.StringIO()
    out.write("<!DOCTYPE html><html><head><title>Bench</title>"
              "<style>p{margin:0}</style><script>var x = 1 < 2;</script></head><body>\n")
    size = 0
    i = 0
    while size < target:
        i += 1
        block = (f"<h2 id=\"s{i}\">Section {i}</h2>\n<p class=\"body\">{sentence(rng)} "
                 f"<b>{sentence(rng, 3)}</b> <a href=\"https://example.org/{i}\">link</a> "
                 f"&amp; {sentence(rng)}&nbsp;&#8217;</p>\n<ul><li>{sentence(rng, 5)}</li>"
                 f"<li>{sentence(rng, 4)}</li></ul>\n<table><tr><td>{i}</td><td>{rng.random():.4f}"
                 "</td></tr></table>\n<!-- comment -->\n")
        out.write(block)
        size += len(block.encode())
    out.write("</body></html>\n")
    with open(path, "w", encoding="utf-8") as f:
        f.write(out.getvalue())


def make_rtf(path, target, rng):
    out = io.StringIO()
    out.write("{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\froman Times;}{\\f1\\fswiss Arial;}}"
              "{\\colortbl;\\red0\\green0\\blue0;}{\\*\\generator bench;}\n")
    size = 0
    i = 0
    while size < target:
        i += 1
        text = sentence(rng).replace("é", "\\'e9").replace("ü", "\\u252?")
        text = "".join(c if ord(c) < 128 else "\\u%d?" % ord(c) for c in text)
        block = (f"{{\\pard\\plain\\f0\\fs24 {text} {{\\b bold {i}}} \\tab next\\par}}\n"
                 f"{{\\*\\bkmkstart b{i}}}{{\\field{{\\*\\fldinst HYPERLINK \"x\"}}{{\\fldrslt link}}}}\\line\n")
        out.write(block)
        size += len(block)
    out.write("}\n")
    with open(path, "w", encoding="ascii") as f:
        f.write(out.getvalue())


def make_ipynb(path, target, rng):
    cells = []
    size = 0
    i = 0
    while size < target:
        i += 1
        md = [f"# Step {i}\n", sentence(rng) + "\n", "\n", "- " + sentence(rng, 5) + "\n"]
        code = [f"x{i} = compute({i})\n", "for k in range(10):\n", "    print(k, x%d)\n" % i]
        cells.append({"cell_type": "markdown", "metadata": {}, "source": md})
        cells.append({"cell_type": "code", "execution_count": i, "metadata": {},
                      "outputs": [{"name": "stdout", "output_type": "stream",
                                   "text": [f"{k} {rng.random()}\n" for k in range(10)]}],
                      "source": code})
        size += sum(len(s) for s in md + code) * 3 + 400
    nb = {"cells": cells, "metadata": {"kernelspec": {"name": "python3", "display_name": "Python 3",
                                                      "language": "python"}},
          "nbformat": 4, "nbformat_minor": 5}
    with open(path, "w", encoding="utf-8") as f:
        json.dump(nb, f, indent=1, ensure_ascii=False)


W = 'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" ' \
    'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"'


def docx_run(text, bold=False, italic=False):
    props = ""
    if bold or italic:
        props = "<w:rPr>" + ("<w:b/>" if bold else "") + ("<w:i/>" if italic else "") + \
                '<w:sz w:val="24"/></w:rPr>'
    return f'<w:r>{props}<w:t xml:space="preserve">{xml_escape(text)}</w:t></w:r>'


def make_docx(path, target, rng):
    body = io.StringIO()
    size = 0
    i = 0
    rels = []
    notes = []
    while size < target:
        i += 1
        parts = [f'<w:p><w:pPr><w:pStyle w:val="Heading2"/></w:pPr>{docx_run(f"Section {i}")}</w:p>']
        runs = docx_run(sentence(rng) + " ") + docx_run(sentence(rng, 4), bold=True) + \
            docx_run(" " + sentence(rng, 5), italic=True)
        if i % 10 == 0 and len(rels) < 5000:
            rid = f"rIdL{len(rels)}"
            rels.append(rid)
            runs += f'<w:hyperlink r:id="{rid}">{docx_run("link text")}</w:hyperlink>'
        if i % 50 == 0 and len(notes) < 5000:
            notes.append(len(notes) + 1)
            runs += f'<w:r><w:rPr><w:rStyle w:val="FootnoteReference"/></w:rPr><w:footnoteReference w:id="{len(notes)}"/></w:r>'
        parts.append(f'<w:p><w:pPr><w:spacing w:after="120"/></w:pPr>{runs}</w:p>')
        parts.append('<w:p><w:pPr><w:numPr><w:ilvl w:val="0"/><w:numId w:val="1"/></w:numPr></w:pPr>'
                     + docx_run(sentence(rng, 6)) + '</w:p>')
        if i % 20 == 0:
            rows = "".join(
                "<w:tr>" + "".join(
                    f'<w:tc><w:tcPr><w:tcW w:w="2000" w:type="dxa"/></w:tcPr><w:p>{docx_run(str(rng.randint(0, 9999)))}</w:p></w:tc>'
                    for _ in range(4)) + "</w:tr>" for _ in range(5))
            parts.append(f'<w:tbl><w:tblPr><w:tblW w:w="0" w:type="auto"/></w:tblPr>{rows}</w:tbl>')
        block = "".join(parts)
        body.write(block)
        size += len(block)
    document = (f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<w:document {W}><w:body>'
                + body.getvalue() + '<w:sectPr/></w:body></w:document>')
    rel_xml = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<Relationships '
               'xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
               + "".join(f'<Relationship Id="{r}" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink" '
                         f'Target="https://example.org/{r}" TargetMode="External"/>' for r in rels)
               + '<Relationship Id="rIdH" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/header" Target="header1.xml"/>'
               + '</Relationships>')
    footnotes = (f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<w:footnotes {W}>'
                 '<w:footnote w:type="separator" w:id="-1"><w:p><w:r><w:separator/></w:r></w:p></w:footnote>'
                 + "".join(f'<w:footnote w:id="{n}"><w:p>{docx_run(sentence(rng, 8))}</w:p></w:footnote>' for n in notes)
                 + '</w:footnotes>')
    header = f'<?xml version="1.0"?><w:hdr {W}><w:p>{docx_run("Bench header")}</w:p></w:hdr>'
    content_types = ('<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
                     '<Default Extension="xml" ContentType="application/xml"/>'
                     '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
                     '<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>'
                     '</Types>')
    root_rels = ('<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
                 '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/>'
                 '</Relationships>')
    write_zip(path, [("[Content_Types].xml", content_types), ("_rels/.rels", root_rels),
                     ("word/document.xml", document), ("word/_rels/document.xml.rels", rel_xml),
                     ("word/footnotes.xml", footnotes), ("word/header1.xml", header)])


def col_name(c):
    s = ""
    c += 1
    while c:
        c, r = divmod(c - 1, 26)
        s = chr(65 + r) + s
    return s


def make_xlsx(path, sheets, rows, cols, rng):
    shared = [sentence(rng, rng.randint(1, 4)) for _ in range(50000)]
    sst = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" '
           f'count="{len(shared)}" uniqueCount="{len(shared)}">'
           + "".join(f"<si><t>{xml_escape(s)}</t></si>" for s in shared) + "</sst>")
    entries = [("xl/sharedStrings.xml", sst)]
    wb_sheets = []
    rels = []
    for s in range(1, sheets + 1):
        wb_sheets.append(f'<sheet name="Sheet {s}" sheetId="{s}" r:id="rId{s}"/>')
        rels.append(f'<Relationship Id="rId{s}" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet{s}.xml"/>')
        out = io.StringIO()
        out.write('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>')
        for r in range(1, rows + 1):
            out.write(f'<row r="{r}" spans="1:{cols}">')
            for c in range(cols):
                ref = f"{col_name(c)}{r}"
                k = (r + c) % 3
                if k == 0:
                    out.write(f'<c r="{ref}" t="s"><v>{rng.randrange(len(shared))}</v></c>')
                elif k == 1:
                    out.write(f'<c r="{ref}" s="1"><v>{rng.random() * 1000:.3f}</v></c>')
                else:
                    out.write(f'<c r="{ref}"><f>A{r}*2</f><v>{r * 2}</v></c>')
            out.write("</row>")
        out.write("</sheetData></worksheet>")
        entries.append((f"xl/worksheets/sheet{s}.xml", out.getvalue()))
    entries.insert(0, ("xl/workbook.xml",
                       '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" '
                       'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets>'
                       + "".join(wb_sheets) + "</sheets></workbook>"))
    # Other readers find the shared strings through the workbook's
    # relationships and the parts through their content types.
    rels.append(f'<Relationship Id="rId{sheets + 1}" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml"/>')
    entries.insert(1, ("xl/_rels/workbook.xml.rels",
                       '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
                       + "".join(rels) + "</Relationships>"))
    sheet_types = "".join(f'<Override PartName="/xl/worksheets/sheet{s}.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>'
                          for s in range(1, sheets + 1))
    entries.insert(0, ("[Content_Types].xml", '<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
                       '<Default Extension="xml" ContentType="application/xml"/>'
                       '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
                       '<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>'
                       '<Override PartName="/xl/sharedStrings.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/>'
                       + sheet_types + '</Types>'))
    entries.insert(1, ("_rels/.rels", '<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
                       '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/>'
                       '</Relationships>'))
    write_zip(path, entries)


def make_pptx(path, slides, rng):
    P = ('xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" '
         'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" '
         'xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main"')
    entries = []
    ids = []
    rels = []
    for s in range(1, slides + 1):
        ids.append(f'<p:sldId id="{255 + s}" r:id="rId{s}"/>')
        rels.append(f'<Relationship Id="rId{s}" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/slide" Target="slides/slide{s}.xml"/>')
        shapes = [f'<p:sp><p:nvSpPr><p:cNvPr id="2" name="Title"/><p:cNvSpPr/><p:nvPr/></p:nvSpPr><p:spPr/>'
                  f'<p:txBody><a:bodyPr/><a:p><a:r><a:rPr lang="en-US"/><a:t>Slide {s}: {xml_escape(sentence(rng, 4))}</a:t></a:r></a:p></p:txBody></p:sp>']
        paras = "".join(f'<a:p><a:pPr lvl="0"/><a:r><a:rPr lang="en-US" dirty="0"/><a:t>{xml_escape(sentence(rng))}</a:t></a:r></a:p>'
                        for _ in range(8))
        shapes.append(f'<p:sp><p:nvSpPr><p:cNvPr id="3" name="Body"/><p:cNvSpPr/><p:nvPr/></p:nvSpPr><p:spPr/><p:txBody><a:bodyPr/>{paras}</p:txBody></p:sp>')
        cells = "".join("<a:tr h=\"370840\">" + "".join(f'<a:tc><a:txBody><a:bodyPr/><a:p><a:r><a:t>{rng.randint(0, 999)}</a:t></a:r></a:p></a:txBody></a:tc>' for _ in range(4)) + "</a:tr>" for _ in range(4))
        shapes.append(f'<p:graphicFrame><p:nvGraphicFramePr><p:cNvPr id="4" name="Table"/><p:cNvGraphicFramePr/><p:nvPr/></p:nvGraphicFramePr><p:xfrm/><a:graphic><a:graphicData uri="http://schemas.openxmlformats.org/drawingml/2006/table"><a:tbl>{cells}</a:tbl></a:graphicData></a:graphic></p:graphicFrame>')
        entries.append((f"ppt/slides/slide{s}.xml",
                        f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<p:sld {P}><p:cSld><p:spTree><p:nvGrpSpPr><p:cNvPr id="1" name=""/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr><p:grpSpPr/>'
                        + "".join(shapes) + "</p:spTree></p:cSld></p:sld>"))
    entries.insert(0, ("ppt/presentation.xml", f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<p:presentation {P}><p:sldIdLst>' + "".join(ids) + "</p:sldIdLst></p:presentation>"))
    entries.insert(1, ("ppt/_rels/presentation.xml.rels", '<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">' + "".join(rels) + "</Relationships>"))
    write_zip(path, entries)


def make_epub(path, chapters, chapter_bytes, rng):
    entries = [("mimetype", "application/epub+zip"),
               ("META-INF/container.xml", '<?xml version="1.0"?><container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container">'
                '<rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/></rootfiles></container>')]
    items = []
    spine = []
    for c in range(1, chapters + 1):
        body = io.StringIO()
        size = 0
        while size < chapter_bytes:
            block = (f"<p>{xml_escape(sentence(rng))} <em>{xml_escape(sentence(rng, 3))}</em> "
                     f"<a href=\"ch{c}.xhtml#x\">ref</a> &#8220;{xml_escape(sentence(rng, 5))}&#8221;</p>\n")
            body.write(block)
            size += len(block)
        xhtml = ('<?xml version="1.0" encoding="utf-8"?>\n<!DOCTYPE html>\n<html xmlns="http://www.w3.org/1999/xhtml"><head><title>Chapter</title>'
                 f'<link rel="stylesheet" href="style.css"/></head><body><h1>Chapter {c}</h1>\n{body.getvalue()}'
                 '<table><tr><th>A</th><th>B</th></tr><tr><td>1</td><td>2</td></tr></table></body></html>')
        entries.append((f"OEBPS/ch{c}.xhtml", xhtml))
        items.append(f'<item id="ch{c}" href="ch{c}.xhtml" media-type="application/xhtml+xml"/>')
        spine.append(f'<itemref idref="ch{c}"/>')
    opf = ('<?xml version="1.0" encoding="utf-8"?><package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="id">'
           '<metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:title>Bench</dc:title></metadata><manifest>'
           + "".join(items) + "</manifest><spine>" + "".join(spine) + "</spine></package>")
    entries.insert(2, ("OEBPS/content.opf", opf))
    with zipfile.ZipFile(path, "w") as z:
        z.writestr("mimetype", "application/epub+zip", compress_type=zipfile.ZIP_STORED)
        for name, data in entries[1:]:
            z.writestr(name, data, compress_type=zipfile.ZIP_DEFLATED)


def make_odt(path, target, rng):
    NS = ('xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
          'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" '
          'xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" '
          'xmlns:xlink="http://www.w3.org/1999/xlink"')
    body = io.StringIO()
    size = 0
    i = 0
    while size < target:
        i += 1
        block = (f'<text:h text:style-name="H2" text:outline-level="2">Section {i}</text:h>'
                 f'<text:p text:style-name="P1">{xml_escape(sentence(rng))} <text:span text:style-name="T1">{xml_escape(sentence(rng, 3))}</text:span>'
                 f'<text:s text:c="2"/><text:a xlink:type="simple" xlink:href="https://example.org/{i}">link</text:a></text:p>'
                 f'<text:list text:style-name="L1"><text:list-item><text:p>{xml_escape(sentence(rng, 5))}</text:p></text:list-item></text:list>')
        if i % 50 == 0:
            block += (f'<text:p>Noted<text:note text:id="n{i}" text:note-class="footnote"><text:note-citation>{i}</text:note-citation>'
                      f'<text:note-body><text:p>{xml_escape(sentence(rng, 6))}</text:p></text:note-body></text:note></text:p>')
        if i % 20 == 0:
            rows = "".join("<table:table-row>" + "".join(f"<table:table-cell><text:p>{rng.randint(0, 999)}</text:p></table:table-cell>" for _ in range(4)) + "</table:table-row>" for _ in range(4))
            block += f'<table:table table:name="T{i}">{rows}</table:table>'
        body.write(block)
        size += len(block)
    content = (f'<?xml version="1.0" encoding="UTF-8"?>\n<office:document-content {NS} office:version="1.3">'
               f'<office:body><office:text>{body.getvalue()}</office:text></office:body></office:document-content>')
    with zipfile.ZipFile(path, "w") as z:
        z.writestr("mimetype", "application/vnd.oasis.opendocument.text", compress_type=zipfile.ZIP_STORED)
        z.writestr("content.xml", content, compress_type=zipfile.ZIP_DEFLATED)
        # Not read by docsift; pandoc refuses a package without it.
        z.writestr("styles.xml", f'<?xml version="1.0" encoding="UTF-8"?>\n<office:document-styles {NS} office:version="1.3"><office:styles/><office:automatic-styles/><office:master-styles/></office:document-styles>',
                   compress_type=zipfile.ZIP_DEFLATED)
        z.writestr("META-INF/manifest.xml", '<?xml version="1.0"?><manifest:manifest xmlns:manifest="urn:oasis:names:tc:opendocument:xmlns:manifest:1.0"/>',
                   compress_type=zipfile.ZIP_DEFLATED)


def main():
    outdir = sys.argv[1]
    scale = float(sys.argv[sys.argv.index("--scale") + 1]) if "--scale" in sys.argv else 1.0
    only = sys.argv[sys.argv.index("--only") + 1].split(",") if "--only" in sys.argv else None
    os.makedirs(outdir, exist_ok=True)
    mb = 1 << 20
    jobs = {
        "html": lambda p, r: make_html(p, int(50 * mb * scale), r),
        "rtf": lambda p, r: make_rtf(p, int(20 * mb * scale), r),
        "ipynb": lambda p, r: make_ipynb(p, int(30 * mb * scale), r),
        "docx": lambda p, r: make_docx(p, int(80 * mb * scale), r),
        "xlsx": lambda p, r: make_xlsx(p, max(1, int(200 * scale)), 1000, 50, r),
        "pptx": lambda p, r: make_pptx(p, max(1, int(500 * scale)), r),
        "epub": lambda p, r: make_epub(p, max(1, int(2000 * scale)), 50 * 1024, r),
        "odt": lambda p, r: make_odt(p, int(100 * mb * scale), r),
    }
    for fmt, make in jobs.items():
        if only and fmt not in only:
            continue
        path = os.path.join(outdir, f"large.{fmt}")
        if not os.path.exists(path):
            make(path, random.Random(fmt))
        print(f"{path}\t{os.path.getsize(path)}")


if __name__ == "__main__":
    main()
