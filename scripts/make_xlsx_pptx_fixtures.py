#!/usr/bin/python3
"""Builds the spreadsheet and presentation fixtures under tests/data/xlsx/ and
tests/data/pptx/, written by real producers:

- xlsx/openpyxl_mixed.xlsx: openpyxl (shared strings, numbers, dates,
  booleans, formulas without cached values, a hidden sheet, sparse cells,
  an empty sheet, cell text with tabs and line breaks);
- xlsx/libreoffice_calc.xlsx: the same workbook saved again by LibreOffice
  Calc, which computes and stores the formulas' values and writes its own
  shared-string table;
- pptx/libreoffice_impress.pptx: LibreOffice Impress, from a flat ODP
  written here (title slide, bullets with a line break, a table, a group,
  an empty slide, special characters).

The expected texts (*.txt beside each file) are checked by hand and not
written by this script. Run with Debian's /usr/bin/python3; needs the
python3-openpyxl package and LibreOffice (libreoffice-calc-nogui,
libreoffice-impress-nogui). LibreOffice stamps dates into its files, so the
bytes differ from run to run while the text stays the same.
"""

import datetime
import os
import shutil
import subprocess
import sys
import tempfile

import openpyxl

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, "..", "tests", "data")


def make_openpyxl_workbook(path):
    wb = openpyxl.Workbook()
    budget = wb.active
    budget.title = "Budget"
    budget.append(["Item", "Cost", "Paid", "Due"])
    budget.append(["Rent", 1200, True, datetime.date(2024, 1, 1)])
    budget.append(["Power", 80.5, False, datetime.date(2024, 2, 29)])
    budget.append(["Total", "=SUM(B2:B3)", None, None])

    text = wb.create_sheet("R&D \u00e9t\u00e9")
    text["A1"] = "Caf\u00e9 \u2013 na\u00efve \u4e2d\u6587"
    text["B1"] = "tab\there"
    text["A2"] = "two\nlines"
    text["B2"] = "  padded  "
    text["A3"] = "<b> & \"quotes\""
    text["B3"] = -0.25

    hidden = wb.create_sheet("Hidden")
    hidden["A1"] = "secret but extracted"
    hidden.sheet_state = "hidden"

    sparse = wb.create_sheet("Sparse")
    sparse["A1"] = "a"
    sparse["C1"] = "c"
    sparse["D3"] = "d3"
    sparse["AX4"] = "last kept"
    sparse["AY4"] = "dropped"
    sparse["B6"] = 6

    wb.create_sheet("Empty")
    wb.save(path)


def run_soffice(args, workdir):
    # A private profile so that no state is shared with other runs.
    profile = "file://" + os.path.join(workdir, "profile")
    subprocess.run(["soffice", f"-env:UserInstallation={profile}", "--headless", "--norestore", *args],
                   check=True, cwd=workdir, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


FODP = """<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
 xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0"
 xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"
 xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0"
 xmlns:presentation="urn:oasis:names:tc:opendocument:xmlns:presentation:1.0"
 office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.presentation">
 <office:master-styles>
  <style:master-page style:name="Default"/>
 </office:master-styles>
 <office:body>
  <office:presentation>
   <draw:page draw:name="Title" draw:master-page-name="Default">
    <draw:frame presentation:class="title" svg:x="2cm" svg:y="2cm" svg:width="24cm" svg:height="3cm">
     <draw:text-box><text:p>Quarterly review</text:p></draw:text-box>
    </draw:frame>
    <draw:frame presentation:class="subtitle" svg:x="2cm" svg:y="6cm" svg:width="24cm" svg:height="3cm">
     <draw:text-box><text:p>Second quarter, 2024</text:p></draw:text-box>
    </draw:frame>
   </draw:page>
   <draw:page draw:name="Bullets" draw:master-page-name="Default">
    <draw:frame presentation:class="title" svg:x="2cm" svg:y="1cm" svg:width="24cm" svg:height="3cm">
     <draw:text-box><text:p>Highlights</text:p></draw:text-box>
    </draw:frame>
    <draw:frame presentation:class="outline" svg:x="2cm" svg:y="5cm" svg:width="24cm" svg:height="12cm">
     <draw:text-box>
      <text:list>
       <text:list-item><text:p>Revenue up 12%</text:p></text:list-item>
       <text:list-item><text:p>Two new offices:<text:line-break/>Oslo and Lyon</text:p></text:list-item>
       <text:list-item><text:p>Costs <text:span>flat</text:span></text:p></text:list-item>
      </text:list>
     </draw:text-box>
    </draw:frame>
   </draw:page>
   <draw:page draw:name="Table" draw:master-page-name="Default">
    <draw:frame svg:x="2cm" svg:y="2cm" svg:width="20cm" svg:height="4cm">
     <table:table>
      <table:table-column/><table:table-column/>
      <table:table-row>
       <table:table-cell><text:p>Region</text:p></table:table-cell>
       <table:table-cell><text:p>Sales</text:p></table:table-cell>
      </table:table-row>
      <table:table-row>
       <table:table-cell><text:p>North</text:p></table:table-cell>
       <table:table-cell><text:p>1,200</text:p></table:table-cell>
      </table:table-row>
     </table:table>
    </draw:frame>
   </draw:page>
   <draw:page draw:name="Group" draw:master-page-name="Default">
    <draw:g>
     <draw:frame svg:x="2cm" svg:y="2cm" svg:width="10cm" svg:height="2cm">
      <draw:text-box><text:p>Left box</text:p></draw:text-box>
     </draw:frame>
     <draw:frame svg:x="14cm" svg:y="2cm" svg:width="10cm" svg:height="2cm">
      <draw:text-box><text:p>Right box</text:p></draw:text-box>
     </draw:frame>
    </draw:g>
    <draw:frame svg:x="2cm" svg:y="8cm" svg:width="20cm" svg:height="2cm">
     <draw:text-box><text:p>Outside the group</text:p></draw:text-box>
    </draw:frame>
   </draw:page>
   <draw:page draw:name="Blank" draw:master-page-name="Default"/>
   <draw:page draw:name="Symbols" draw:master-page-name="Default">
    <draw:frame svg:x="2cm" svg:y="2cm" svg:width="20cm" svg:height="4cm">
     <draw:text-box><text:p>&lt;tags&gt; &amp; \u201cquotes\u201d \u2013 caf\u00e9 \u4e2d\u6587</text:p></draw:text-box>
    </draw:frame>
   </draw:page>
  </office:presentation>
 </office:body>
</office:document>
"""


def main():
    if shutil.which("soffice") is None:
        sys.exit("soffice (LibreOffice) is needed")
    xlsx_dir = os.path.join(DATA, "xlsx")
    pptx_dir = os.path.join(DATA, "pptx")
    os.makedirs(xlsx_dir, exist_ok=True)
    os.makedirs(pptx_dir, exist_ok=True)

    openpyxl_path = os.path.join(xlsx_dir, "openpyxl_mixed.xlsx")
    make_openpyxl_workbook(openpyxl_path)

    with tempfile.TemporaryDirectory() as work:
        shutil.copy(openpyxl_path, os.path.join(work, "libreoffice_calc.xlsx"))
        os.makedirs(os.path.join(work, "out"))
        run_soffice(["--convert-to", "xlsx:Calc MS Excel 2007 XML", "--outdir", "out", "libreoffice_calc.xlsx"],
                    work)
        shutil.copy(os.path.join(work, "out", "libreoffice_calc.xlsx"), os.path.join(xlsx_dir, "libreoffice_calc.xlsx"))

        with open(os.path.join(work, "libreoffice_impress.fodp"), "w", encoding="utf-8") as f:
            f.write(FODP)
        run_soffice(["--convert-to", "pptx:Impress MS PowerPoint 2007 XML", "--outdir", "out",
                     "libreoffice_impress.fodp"], work)
        shutil.copy(os.path.join(work, "out", "libreoffice_impress.pptx"),
                    os.path.join(pptx_dir, "libreoffice_impress.pptx"))


if __name__ == "__main__":
    main()
