#!/usr/bin/python3
"""Writes code_page_tables.cpp: the Windows ANSI code pages, read from glibc's iconv.

usage: /usr/bin/python3 scripts/make-code-page-tables.py

Every byte (and, for the double-byte code pages, every lead and trail byte
pair) is converted on its own with glibc's iconv (iconv_open through ctypes,
UTF-32LE out), so the tables hold exactly what that converter gives. Two
rules then bring the single-byte pages to the WHATWG Encoding Standard's
definition, which is what browsers and Windows itself decode:

- a byte from 0x80 to 0x9F that the code page leaves undefined maps to the
  C1 control of the same value (as in windows-1252, 0x81 gives U+0081);
- windows-1255 0xCA is U+05BA (HEBREW POINT HOLAM HASER FOR VAV), which
  glibc leaves undefined.

Every other undefined byte becomes U+FFFD. The script checks the result
against the number of mapped bytes that the WHATWG index of each page lists,
and stops if glibc's tables ever disagree with it. The double-byte pages are
taken from glibc as they are: a byte that glibc reads as the start of an
incomplete sequence is a lead byte, and a pair is valid when glibc turns it
into one character.
"""

import ctypes
import ctypes.util
import errno
import pathlib
import sys

SINGLE_BYTE = [874, 1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257, 1258]
DOUBLE_BYTE = [932, 936, 949, 950]

# Mapped bytes from 0x80 to 0xFF in each WHATWG single-byte index.
WHATWG_MAPPED = {874: 120, 1253: 125, 1255: 118, 1257: 126}
WHATWG_EXTRA = {1255: {0xCA: 0x05BA}}

REPLACEMENT = 0xFFFD
LEAD = 0x0000  # marks a lead byte in the single-byte table of a double-byte page

_libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)
_libc.iconv_open.restype = ctypes.c_void_p
_libc.iconv_open.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
_libc.iconv.restype = ctypes.c_size_t
_libc.iconv.argtypes = [ctypes.c_void_p] + [ctypes.c_void_p] * 4
_libc.iconv_close.argtypes = [ctypes.c_void_p]
_FAILED = ctypes.c_size_t(-1).value


class Converter:
    def __init__(self, code_page):
        self.handle = _libc.iconv_open(b"UTF-32LE", b"CP%d" % code_page)
        if self.handle in (None, _FAILED):
            sys.exit("iconv cannot open CP%d" % code_page)

    def decode(self, data):
        """The code points of `data`, or "incomplete" or "invalid"."""
        _libc.iconv(self.handle, None, None, None, None)  # initial state
        source = ctypes.create_string_buffer(data, len(data))
        target = ctypes.create_string_buffer(64)
        in_ptr = ctypes.c_char_p(ctypes.addressof(source))
        in_left = ctypes.c_size_t(len(data))
        out_ptr = ctypes.c_char_p(ctypes.addressof(target))
        out_left = ctypes.c_size_t(len(target))
        result = _libc.iconv(self.handle, ctypes.byref(in_ptr), ctypes.byref(in_left),
                             ctypes.byref(out_ptr), ctypes.byref(out_left))
        if result == _FAILED:
            code = ctypes.get_errno()
            if code == errno.EINVAL:
                return "incomplete"
            return "invalid"
        # Stateful converters (windows-1255, windows-1258) hold a base letter
        # back until they see whether a combining mark follows.
        _libc.iconv(self.handle, None, None, ctypes.byref(out_ptr), ctypes.byref(out_left))
        produced = target.raw[: len(target) - out_left.value]
        return [int.from_bytes(produced[i:i + 4], "little") for i in range(0, len(produced), 4)]

    def close(self):
        _libc.iconv_close(self.handle)


def one_character(result):
    if isinstance(result, list) and len(result) == 1 and result[0] <= 0xFFFF:
        return result[0]
    return None


def check_ascii(converter, code_page):
    for b in range(0x80):
        if converter.decode(bytes([b])) != [b]:
            sys.exit("CP%d does not keep ASCII byte 0x%02X" % (code_page, b))


def single_byte_table(code_page):
    converter = Converter(code_page)
    check_ascii(converter, code_page)
    high = []
    for b in range(0x80, 0x100):
        c = one_character(converter.decode(bytes([b])))
        c = WHATWG_EXTRA.get(code_page, {}).get(b, c)
        if c is None:
            c = b if b < 0xA0 else REPLACEMENT
        high.append(c)
    converter.close()
    mapped = sum(1 for c in high if c != REPLACEMENT)
    if mapped != WHATWG_MAPPED.get(code_page, 128):
        sys.exit("CP%d maps %d bytes, the WHATWG index %d" %
                 (code_page, mapped, WHATWG_MAPPED.get(code_page, 128)))
    return high


def double_byte_table(code_page):
    converter = Converter(code_page)
    check_ascii(converter, code_page)
    high = []
    leads = []
    for b in range(0x80, 0x100):
        result = converter.decode(bytes([b]))
        if result == "incomplete":
            high.append(LEAD)
            leads.append(b)
        else:
            c = one_character(result)
            high.append(REPLACEMENT if c is None or c == LEAD else c)
    rows = {}
    trails = set()
    for lead in leads:
        row = []
        for trail in range(0x100):
            c = one_character(converter.decode(bytes([lead, trail])))
            if c is not None and c != REPLACEMENT:
                trails.add(trail)
            row.append(REPLACEMENT if c is None else c)
        rows[lead] = row
    converter.close()
    first, last = min(trails), max(trails)
    pairs = [rows[lead][first:last + 1] for lead in leads]
    return high, leads, first, last, pairs


def hex_lines(values, per_line=12, indent="    "):
    lines = []
    for i in range(0, len(values), per_line):
        lines.append(indent + ", ".join("0x%04X" % v for v in values[i:i + per_line]) + ",")
    return "\n".join(lines)


def main():
    out = []
    out.append("// Generated by scripts/make-code-page-tables.py from glibc's iconv; do not edit.")
    out.append("// Regenerate with: /usr/bin/python3 scripts/make-code-page-tables.py")
    out.append('#include "common/code_pages.h"')
    out.append("")
    out.append("#include <array>")
    out.append("#include <cstdint>")
    out.append("")
    out.append("namespace docsift {")
    out.append("")
    out.append("namespace {")
    entries = []
    for code_page in SINGLE_BYTE:
        high = single_byte_table(code_page)
        out.append("")
        out.append("constexpr std::array<char16_t, 128> CP%d_HIGH = {" % code_page)
        out.append(hex_lines(high, per_line=8))
        out.append("};")
        entries.append("    {%d, CP%d_HIGH.data(), {}, 0, 0, nullptr}," % (code_page, code_page))
    for code_page in DOUBLE_BYTE:
        high, leads, first, last, pairs = double_byte_table(code_page)
        width = last - first + 1
        lead_rows = []
        for b in range(0x80, 0x100):
            lead_rows.append(leads.index(b) if b in leads else 0xFF)
        out.append("")
        out.append("constexpr std::array<char16_t, 128> CP%d_HIGH = {" % code_page)
        out.append(hex_lines(high, per_line=8))
        out.append("};")
        out.append("")
        out.append("// Row of each byte 0x80 to 0xFF in CP%d_PAIRS; 0xFF for a byte that leads nothing." % code_page)
        out.append("constexpr std::array<std::uint8_t, 128> CP%d_LEAD_ROWS = {" % code_page)
        out.append("\n".join("    " + ", ".join("%d" % v for v in lead_rows[i:i + 16]) + ","
                             for i in range(0, 128, 16)))
        out.append("};")
        out.append("")
        out.append("// %d rows of the trail bytes 0x%02X to 0x%02X." % (len(leads), first, last))
        out.append("constexpr std::array<char16_t, %d> CP%d_PAIRS = {" % (len(leads) * width, code_page))
        flat = [c for row in pairs for c in row]
        out.append(hex_lines(flat))
        out.append("};")
        entries.append("    {%d, CP%d_HIGH.data(), CP%d_LEAD_ROWS.data(), 0x%02X, 0x%02X, CP%d_PAIRS.data()}," %
                       (code_page, code_page, code_page, first, last, code_page))
    out.append("")
    out.append("}  // namespace")
    out.append("")
    out.append("constexpr CodePage CODE_PAGES[CODE_PAGE_COUNT] = {")
    out.extend(entries)
    out.append("};")
    out.append("")
    out.append("static_assert(CODE_PAGES[WINDOWS_1252_INDEX].number == 1252);")
    out.append("")
    out.append("}  // namespace docsift")
    out.append("")
    text = "\n".join(out).replace("{}, 0, 0, nullptr", "nullptr, 0, 0, nullptr")
    target = (pathlib.Path(__file__).resolve().parent.parent
              / "extractor_core" / "src" / "common" / "code_page_tables.cpp")
    target.write_text(text)
    print("wrote", target, "(%d code pages)" % len(entries))


if __name__ == "__main__":
    main()
