#!/usr/bin/env python3
"""Builds the iris demo: IRIS.XLSX (data, min/max rows, symbol table, names) and DEMO.XLM.

Run from anywhere: python3 examples/iris/make_iris.py [DATA_DIR]
DATA_DIR holds train.csv and test.csv (default: ../shared/data/iris beside the repository).
Only the standard library is used: the workbook is written as plain Open XML parts.
"""
import csv
import os
import sys
import zipfile
from xml.sax.saxutils import escape

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "..", "..", "shared", "data", "iris")
SHEET = "IRIS.XLS"  # a one-sheet file whose sheet carries the file's DOS name opens as a plain worksheet
SPECIES = ["SETOSA", "VERSICOLOR", "VIRGINICA"]
HEADERS = ["SEPAL_LEN", "SEPAL_WID", "PETAL_LEN", "PETAL_WID", "SPECIES"]
# Limits every measurement of the species lies within, in centimetres.
MINIMA = [4.0, 2.0, 1.0, 0.0]
MAXIMA = [8.0, 4.5, 7.0, 2.6]
UNSEEN_PER_SPECIES = 8  # of the 35 training rows of each species, kept back to watch the error


def read(name):
    with open(os.path.join(DATA, name), newline="") as f:
        rows = list(csv.reader(f))[1:]
    return [[float(r[0]), float(r[1]), float(r[2]), float(r[3]), r[4].strip().upper()] for r in rows]


train_all = read("train.csv")
test = read("test.csv")
by_species, unseen = [], []
for s in SPECIES:
    rows = [r for r in train_all if r[4] == s]
    # Every fourth row of a species goes to the unseen rows, so both sets span each species.
    picked = [i for i in range(len(rows)) if i % 4 == 3][:UNSEEN_PER_SPECIES]
    unseen += [rows[i] for i in picked]
    by_species.append([r for i, r in enumerate(rows) if i not in picked])
# Species interleaved, so that a reader sees all three near the top.
train = [r for group in zip(*by_species) for r in group]

cells = {}  # (row, col) 1-based -> value


def put(row, col, value):
    cells[(row, col)] = value


for c, h in enumerate(HEADERS, 1):
    put(1, c, h)
put(1, 7, "PREDICTED")
put(1, 9, "SPECIES_TABLE")
for i, s in enumerate(SPECIES):
    put(2 + i, 9, s)

TRAIN_FIRST = 2
for i, r in enumerate(train):
    for c, v in enumerate(r, 1):
        put(TRAIN_FIRST + i, c, v)
min_row = TRAIN_FIRST + len(train)
max_row = min_row + 1
for c in range(4):
    put(min_row, c + 1, MINIMA[c])
    put(max_row, c + 1, MAXIMA[c])
put(min_row, 5, "SPECIES_TABLE")  # a word column: its min row names its symbol table
put(min_row, 6, "MIN")
put(max_row, 6, "MAX")

UNSEEN_FIRST = max_row + 3
put(UNSEEN_FIRST - 1, 1, "UNSEEN ROWS")
for i, r in enumerate(unseen):
    for c, v in enumerate(r, 1):
        put(UNSEEN_FIRST + i, c, v)
unseen_last = UNSEEN_FIRST + len(unseen) - 1

TEST_FIRST = unseen_last + 3
put(TEST_FIRST - 1, 1, "TEST ROWS (ASKED; SPECIES IS THE ACTUAL ANSWER, PREDICTED IS THE EXPERT'S)")
for i, r in enumerate(test):
    for c, v in enumerate(r, 1):
        put(TEST_FIRST + i, c, v)
test_last = TEST_FIRST + len(test) - 1

put(6, 9, "ACCURACY %")

names = {
    "TRAIN": f"$A${TRAIN_FIRST}:$E${max_row}",
    "UNSEEN": f"$A${UNSEEN_FIRST}:$E${unseen_last}",
    "ASK": f"$A${TEST_FIRST}:$D${test_last},'{SHEET}'!$G${TEST_FIRST}:$G${test_last}",
    "ACTUAL": f"$E${TEST_FIRST}:$E${test_last}",
    "PREDICTED": f"$G${TEST_FIRST}:$G${test_last}",
    "SPECIES_TABLE": "$I$2:$I$4",
    "ACCURACY": "$J$6",
}


def col_letter(c):
    s = ""
    while c:
        c, r = divmod(c - 1, 26)
        s = chr(65 + r) + s
    return s


strings = []
index = {}


def sst(text):
    if text not in index:
        index[text] = len(strings)
        strings.append(text)
    return index[text]


rows_xml = []
for row in sorted({r for r, _ in cells}):
    parts = []
    for (r, c) in sorted(k for k in cells if k[0] == row):
        v = cells[(r, c)]
        ref = f"{col_letter(c)}{r}"
        if isinstance(v, str):
            parts.append(f'<c r="{ref}" t="s"><v>{sst(v)}</v></c>')
        else:
            parts.append(f'<c r="{ref}"><v>{v:g}</v></c>')
    rows_xml.append(f'<row r="{row}">{"".join(parts)}</row>')

sheet_xml = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
             '<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">'
             '<cols><col min="1" max="5" width="11" customWidth="1"/><col min="7" max="7" width="16" customWidth="1"/>'
             '<col min="9" max="9" width="15" customWidth="1"/></cols>'
             f'<sheetData>{"".join(rows_xml)}</sheetData></worksheet>')
sst_xml = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
           f'<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" count="{len(strings)}" '
           f'uniqueCount="{len(strings)}">' + "".join(f"<si><t>{escape(s)}</t></si>" for s in strings) + "</sst>")
defined = "".join(
    f'<definedName name="{n}">' + escape("'" + SHEET + "'!" + ref if not ref.startswith("'") else ref) + "</definedName>"
    for n, ref in names.items())
workbook_xml = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
                '<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" '
                'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">'
                f'<sheets><sheet name="{SHEET}" sheetId="1" r:id="rId1"/></sheets>'
                f'<definedNames>{defined}</definedNames></workbook>')
styles_xml = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
              '<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">'
              '<fonts count="1"><font><sz val="11"/><name val="Calibri"/></font></fonts>'
              '<fills count="2"><fill><patternFill patternType="none"/></fill><fill><patternFill patternType="gray125"/></fill></fills>'
              '<borders count="1"><border><left/><right/><top/><bottom/><diagonal/></border></borders>'
              '<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs>'
              '<cellXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/></cellXfs>'
              '</styleSheet>')
content_types = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
                 '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
                 '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
                 '<Default Extension="xml" ContentType="application/xml"/>'
                 '<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>'
                 '<Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>'
                 '<Override PartName="/xl/sharedStrings.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/>'
                 '<Override PartName="/xl/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/>'
                 '</Types>')
root_rels = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
             '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
             '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/>'
             '</Relationships>')
book_rels = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
             '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
             '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/>'
             '<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml"/>'
             '<Relationship Id="rId3" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/>'
             '</Relationships>')

out = os.path.join(HERE, "IRIS.XLSX")
with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
    for name, text in [("[Content_Types].xml", content_types), ("_rels/.rels", root_rels),
                       ("xl/workbook.xml", workbook_xml), ("xl/_rels/workbook.xml.rels", book_rels),
                       ("xl/worksheets/sheet1.xml", sheet_xml), ("xl/sharedStrings.xml", sst_xml),
                       ("xl/styles.xml", styles_xml)]:
        # A fixed time stamp keeps the file the same from one run to the next.
        info = zipfile.ZipInfo(name, date_time=(2024, 6, 11, 0, 0, 0))
        info.compress_type = zipfile.ZIP_DEFLATED
        z.writestr(info, text)

# The macro sheet: one formula a line, run from its first cell.
macro = [
    "IRIS DEMO",
    '=KV_NEW("IRIS.NET","",4,1,TRUE,4)',
    "=KV_TRAIN_UNSEEN(20000,0,0.5,,TRUE,TRUE,FALSE,IRIS.XLS!TRAIN,IRIS.XLS!UNSEEN)",
    '=KV_ASK("STANDARD",IRIS.XLS!ASK)',
    "=KV_ACCURACY_ASK(IRIS.XLS!PREDICTED,IRIS.XLS!ACTUAL,TRUE,,,,IRIS.XLS!ACCURACY)",
    '=KV_SAVE()',
    "=RETURN(IRIS.XLS!ACCURACY)",
]
with open(os.path.join(HERE, "DEMO.XLM"), "w", newline="\r\n") as f:
    f.write("\n".join(macro) + "\n")
print(f"IRIS.XLSX: {len(train)} train rows (rows {TRAIN_FIRST}-{min_row - 1}, min/max rows {min_row}-{max_row}), "
      f"{len(unseen)} unseen rows, {len(test)} test rows; DEMO.XLM")
