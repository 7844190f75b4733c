#!/usr/bin/python3
"""Writes crafted zip packages that make an extractor do work out of
proportion to the input, for measuring CPU time per MB of input.

usage: make-hostile-inputs.py OUT_DIR [SCALE]   (SCALE defaults to 1.0)

Each file aims at one place where the work could grow faster than the
input:

- names-colliding.docx / names-random.docx: 100000 entries whose names all
  have one value under the standard library's string hash (and, for
  comparison, ordinary names), beside a one-line word/document.xml;
- repeat-spine.epub, repeat-sheets.xlsx, repeat-slides.pptx,
  repeat-headers.docx: one part of 20 MB of markup that deflates about 1000
  to 1 and yields almost no text, named 100 times by the spine, the sheet
  list, the slide list or the header and footer relationships;
- alias-sheets.xlsx: the same, but every sheet is its own directory record
  pointing at the one local header of the part;
- bomb.docx, bomb.xlsx, bomb.pptx, bomb.epub: one part of 100 MB of the
  markup that costs most to convert per byte, deflated about 1000 to 1: the
  work that the per-entry cap lets a single small entry cause;
- ids-colliding-rels.xlsx, ids-colliding-rels.pptx,
  ids-colliding-manifest.epub, ids-colliding-hyperlinks.docx,
  ids-colliding-notes.docx: relationship ids, manifest ids, hyperlink ids
  and note ids that all hash alike, with many look-ups of ids that hash
  alike too.

SCALE multiplies the counts and sizes. Runs under Debian's /usr/bin/python3
with the standard library only.
"""
import os
import sys
import zipfile

MASK = (1 << 64) - 1
MUL = 0xC6A4A7935BD1E995


def shift_mix(v):
    return v ^ (v >> 47)


def inverse(odd):
    x = odd
    for _ in range(6):
        x = (x * (2 - odd * x)) & MASK
    return x


def block_mix(k):
    return (shift_mix((k * MUL) & MASK) * MUL) & MASK


def block_unmix(y):
    inv = inverse(MUL)
    return (shift_mix((y * inv) & MASK) * inv) & MASK


ALNUM = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"


def usable(block):
    """Valid UTF-8 whose ASCII is letters and digits, with no C1 controls."""
    try:
        text = block.decode("utf-8")
    except UnicodeDecodeError:
        return False
    return all(ch in ALNUM or 0xA0 <= ord(ch) < 0xFFFE for ch in text)


def twin_blocks():
    """Two 8-byte blocks, letters, digits and characters from U+00A0 to
    U+07FF, whose mixes differ only in the top bit, so that "aa" and "bb"
    hash alike in any position: libstdc++ hashes 8 bytes k at a time as
    h = (h ^ mix(k)) * m, with m odd."""
    state = 0x9E3779B97F4A7C15

    def next_value():
        nonlocal state
        state ^= (state << 13) & MASK
        state ^= state >> 7
        state ^= (state << 17) & MASK
        return state

    while True:
        block = b""
        while len(block) < 8:
            if len(block) == 7 or next_value() % 2 == 0:
                block += ALNUM[next_value() % len(ALNUM)].encode()
            else:
                block += chr(0xA0 + next_value() % (0x800 - 0xA0)).encode()
        k = int.from_bytes(block, "little")
        twin = block_unmix(block_mix(k) ^ (1 << 63)).to_bytes(8, "little")
        if usable(twin):
            return block.decode(), twin.decode()


_TWINS = None


def colliding(prefix, count):
    """`count` distinct names, `prefix` (length a multiple of 8) and then
    pairs of twin blocks, that std::hash<std::string> maps to one value."""
    global _TWINS
    if _TWINS is None:
        _TWINS = twin_blocks()
    a, b = _TWINS
    units = max(1, (count - 1).bit_length())
    return [prefix + "".join((b + b) if (i >> u) & 1 else (a + a) for u in range(units))
            for i in range(count)]


def write_zip(path, entries):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
        for name, data in entries:
            z.writestr(name, data)


def filler(size, unit):
    return unit * max(1, size // len(unit))


W = 'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"'
R = 'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"'
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/"


def docx_body(inner):
    return f"<w:document {W} {R}><w:body>{inner}</w:body></w:document>"


def epub(spine_items, manifest_items, documents):
    container = ('<container><rootfiles><rootfile full-path="OEBPS/content.opf"/>'
                 "</rootfiles></container>")
    opf = ("<package><manifest>" + "".join(manifest_items) + "</manifest><spine>" +
           "".join(spine_items) + "</spine></package>")
    return [("META-INF/container.xml", container), ("OEBPS/content.opf", opf)] + documents


def main():
    out = sys.argv[1]
    scale = float(sys.argv[2]) if len(sys.argv) > 2 else 1.0
    os.makedirs(out, exist_ok=True)
    n = lambda count: max(1, int(count * scale))
    big = n(20_000_000)
    refs = n(100)
    path = lambda name: os.path.join(out, name)

    # Entry names.
    one_line = docx_body("<w:p><w:r><w:t>found</w:t></w:r></w:p>")
    for kind, names in (("colliding", colliding("junk/abc", n(100_000))),
                        ("random", [f"junk/{i:020d}" for i in range(n(100_000))])):
        with zipfile.ZipFile(path(f"names-{kind}.docx"), "w", zipfile.ZIP_STORED) as z:
            for name in names:
                z.writestr(name, "")
            z.writestr("word/document.xml", one_line)

    # One expensive part named many times.
    xhtml = "<html><body>" + filler(big, "<i></i>") + "<p>end</p></body></html>"
    write_zip(path("repeat-spine.epub"), epub(
        ['<itemref idref="c"/>'] * refs,
        ['<item id="c" href="c.xhtml" media-type="application/xhtml+xml"/>'],
        [("OEBPS/c.xhtml", xhtml)]))

    sheet = "<worksheet><sheetData>" + filler(big, "<x/>") + "<row><c t=\"inlineStr\"><is><t>end</t></is></c></row></sheetData></worksheet>"
    workbook = "<workbook><sheets>" + "".join(
        f'<sheet name="S{i}" sheetId="{i + 1}" r:id="r1"/>' for i in range(refs)) + "</sheets></workbook>"
    wb_rels = '<Relationships><Relationship Id="r1" Target="worksheets/sheet1.xml"/></Relationships>'
    write_zip(path("repeat-sheets.xlsx"), [("xl/workbook.xml", workbook), ("xl/_rels/workbook.xml.rels", wb_rels),
                                           ("xl/worksheets/sheet1.xml", sheet)])

    slide = "<p:sld><p:cSld><p:spTree>" + filler(big, "<x/>") + \
        "<p:sp><p:txBody><a:p><a:r><a:t>end</a:t></a:r></a:p></p:txBody></p:sp></p:spTree></p:cSld></p:sld>"
    presentation = "<p:presentation><p:sldIdLst>" + "".join(
        f'<p:sldId id="{256 + i}" r:id="r1"/>' for i in range(refs)) + "</p:sldIdLst></p:presentation>"
    p_rels = '<Relationships><Relationship Id="r1" Target="slides/slide1.xml"/></Relationships>'
    write_zip(path("repeat-slides.pptx"), [("ppt/presentation.xml", presentation),
                                           ("ppt/_rels/presentation.xml.rels", p_rels),
                                           ("ppt/slides/slide1.xml", slide)])

    header = f"<w:hdr {W}>" + filler(big, "<w:x/>") + "<w:p><w:r><w:t>end</w:t></w:r></w:p></w:hdr>"
    d_rels = "<Relationships>" + "".join(
        f'<Relationship Id="h{i}" Type="{REL}header" Target="header1.xml"/>'
        f'<Relationship Id="f{i}" Type="{REL}footer" Target="header1.xml"/>' for i in range(min(refs, 100))) + \
        "</Relationships>"
    write_zip(path("repeat-headers.docx"), [("word/_rels/document.xml.rels", d_rels),
                                            ("word/document.xml", one_line), ("word/header1.xml", header)])

    # One dense part each.
    huge = n(100_000_000)
    write_zip(path("bomb.docx"), [("word/document.xml", docx_body(filler(huge, "<w:p><w:r><w:t>a</w:t></w:r></w:p>")))])
    write_zip(path("bomb.xlsx"), [
        ("xl/workbook.xml", '<workbook><sheets><sheet name="S" r:id="r1"/></sheets></workbook>'),
        ("xl/_rels/workbook.xml.rels", wb_rels.replace("sheet1.xml", "s.xml")),
        ("xl/worksheets/s.xml", "<worksheet><sheetData><row>" + filler(huge, '<c r="A1" t="s"><v>0</v></c>') +
         "</row></sheetData></worksheet>"),
        ("xl/sharedStrings.xml", "<sst><si><t>a</t></si></sst>")])
    write_zip(path("bomb.pptx"), [
        ("ppt/presentation.xml", '<p:presentation><p:sldIdLst><p:sldId id="256" r:id="r1"/></p:sldIdLst></p:presentation>'),
        ("ppt/_rels/presentation.xml.rels", p_rels),
        ("ppt/slides/slide1.xml", "<p:sld><p:cSld><p:spTree>" +
         filler(huge, "<p:sp><a:p><a:r><a:t>a</a:t></a:r></a:p></p:sp>") + "</p:spTree></p:cSld></p:sld>")])
    write_zip(path("bomb.epub"), epub(
        ['<itemref idref="c"/>'],
        ['<item id="c" href="c.xhtml" media-type="application/xhtml+xml"/>'],
        [("OEBPS/c.xhtml", "<html><body>" + filler(huge, "<p>a</p>") + "</body></html>")]))

    # The sheet part once, and every sheet its own record for it.
    workbook = "<workbook><sheets>" + "".join(
        f'<sheet name="S{i}" sheetId="{i + 1}" r:id="r{i}"/>' for i in range(refs)) + "</sheets></workbook>"
    wb_rels = "<Relationships>" + "".join(
        f'<Relationship Id="r{i}" Target="worksheets/s{i}.xml"/>' for i in range(refs)) + "</Relationships>"
    alias = path("alias-sheets.xlsx")
    with zipfile.ZipFile(alias, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
        z.writestr("xl/workbook.xml", workbook)
        z.writestr("xl/_rels/workbook.xml.rels", wb_rels)
        z.writestr("xl/worksheets/s0.xml", sheet)
        first = z.infolist()[-1]
        for i in range(1, refs):
            twin = zipfile.ZipInfo(f"xl/worksheets/s{i}.xml")
            for field in ("compress_type", "CRC", "compress_size", "file_size", "header_offset", "flag_bits",
                          "create_system", "create_version", "extract_version", "date_time"):
                setattr(twin, field, getattr(first, field))
            z.filelist.append(twin)
            z.NameToInfo[twin.filename] = twin

    # Ids that hash alike, and many look-ups of ids that hash alike too.
    ids = colliding("rIdabcde", n(10_000) + n(10_000))
    kept, looked_up = ids[:n(10_000)], ids[n(10_000):]
    rels = "<Relationships>" + "".join(
        f'<Relationship Id="{i}" Target="worksheets/none.xml"/>' for i in kept) + "</Relationships>"
    workbook = "<workbook><sheets>" + "".join(
        f'<sheet name="S" sheetId="1" r:id="{i}"/>' for i in looked_up) + "</sheets></workbook>"
    write_zip(path("ids-colliding-rels.xlsx"), [("xl/workbook.xml", workbook), ("xl/_rels/workbook.xml.rels", rels)])
    presentation = "<p:presentation><p:sldIdLst>" + "".join(
        f'<p:sldId id="256" r:id="{i}"/>' for i in looked_up) + "</p:sldIdLst></p:presentation>"
    write_zip(path("ids-colliding-rels.pptx"), [("ppt/presentation.xml", presentation),
                                                ("ppt/_rels/presentation.xml.rels", rels)])

    manifest_ids = colliding("itemabcd", n(40_000))
    write_zip(path("ids-colliding-manifest.epub"), epub(
        [f'<itemref idref="{i}"/>' for i in manifest_ids],
        [f'<item id="{i}" href="none.xhtml" media-type="image/png"/>' for i in manifest_ids], []))

    link_rels = "<Relationships>" + "".join(
        f'<Relationship Id="{i}" Type="{REL}hyperlink" Target="u"/>' for i in kept) + "</Relationships>"
    links = "<w:p>" + "".join(f'<w:hyperlink r:id="{i}"></w:hyperlink>' for i in looked_up * n(10)) + "</w:p>"
    write_zip(path("ids-colliding-hyperlinks.docx"), [("word/_rels/document.xml.rels", link_rels),
                                                      ("word/document.xml", docx_body(links))])

    notes = f"<w:footnotes {W}>" + "".join(
        f'<w:footnote w:id="{i}"><w:p><w:r><w:t>n</w:t></w:r></w:p></w:footnote>' for i in kept) + "</w:footnotes>"
    note_refs = "<w:p>" + "".join(f'<w:footnoteReference w:id="{i}"/>' for i in looked_up * n(10)) + "</w:p>"
    write_zip(path("ids-colliding-notes.docx"), [("word/footnotes.xml", notes),
                                                 ("word/document.xml", docx_body(note_refs))])


if __name__ == "__main__":
    main()
