// A small book with one of everything the file layer carries.
#pragma once

#include "host/io/bookdata.h"

// Makes cell records of four kinds and puts them into one fixed book of two plain sheets, a macro
// sheet, names and a chart. Each formula is stored beside a result given by hand; nothing here
// calculates, so a changed input needs its dependent results changed too. Cells are keyed by
// zero-based row and column, so {1, 2} is C2. The names, the chart and the other sheets' formulas
// refer to cells by address, so moving cells affects them.
inline KvCellData kv_num(double v, const char *formula = "", const char *fmt = "")
{
    KvCellData c;
    c.kind = KV_CELL_NUMBER;
    c.number = v;
    c.formula = formula;
    c.number_format = fmt;
    return c;
}

inline KvCellData kv_text(const char *t, const char *formula = "")
{
    KvCellData c;
    c.kind = KV_CELL_TEXT;
    c.text = t;
    c.formula = formula;
    return c;
}

inline KvCellData kv_bool(bool v, const char *formula = "")
{
    KvCellData c;
    c.kind = KV_CELL_LOGICAL;
    // A logical travels in the number field as 1 or 0.
    c.number = v ? 1 : 0;
    c.formula = formula;
    return c;
}

inline KvCellData kv_err(const char *e, const char *formula = "")
{
    KvCellData c;
    c.kind = KV_CELL_ERROR;
    c.text = e;
    c.formula = formula;
    return c;
}

inline KvBookData kv_sample_book()
{
    KvBookData book;
    KvSheetData data;
    data.name = "Data";
    auto &c = data.cells;
    c[{0, 0}] = kv_text("x");
    c[{0, 1}] = kv_text("y");
    c[{0, 2}] = kv_text("x*y");
    c[{0, 3}] = kv_err("#N/A");                                       // a constant error
    // The literal is split before the e because the hex escape would otherwise take it in as
    // another digit.
    c[{0, 4}] = kv_text("Gr\xc3\xbc\xc3\x9f" "e \xe2\x98\x83 & <tags>");
    c[{1, 0}] = kv_num(1.5, "", "0.000");
    c[{1, 1}] = kv_num(2);
    c[{1, 2}] = kv_num(3, "A2*B2");
    // A2 is 1.5 and B2 is 2, so the stored result is 3.
    c[{1, 3}] = kv_num(5);
    c[{1, 3}].pattern = 1;
    c[{1, 3}].pattern_rgb = 0xff0000;
    c[{1, 4}] = kv_num(0.25, "", "0.00%");
    c[{2, 0}] = kv_num(-3);
    c[{2, 1}] = kv_bool(true);
    c[{2, 2}] = kv_bool(false, "A3>0");
    KvCellData shaded;                                                 // format only, no value
    shaded.pattern = 5;
    shaded.pattern_rgb = 0x00ff00;
    c[{2, 3}] = shaded;
    c[{3, 2}] = kv_err("#DIV/0!", "1/0");
    c[{4, 2}] = kv_text("big", "IF(A2>1,\"big\",\"small\")");
    // A2 and A3 hold 1.5 and -3, which gives -1.5; the other two sheets store the same sum taken
    // across sheets.
    c[{5, 0}] = kv_num(-1.5, "SUM(A2:A3)");
    data.column_widths[0] = 12.5;
    // The sheet is copied here, so later writes through c would not reach the book.
    book.sheets.push_back(data);

    KvSheetData two;
    two.name = "Two Words";
    two.cells[{0, 0}] = kv_num(-1.5, "SUM(Data!A2:A3)");
    book.sheets.push_back(two);

    KvSheetData macro;
    macro.name = "Macro1";
    macro.kind = KV_SHEET_MACRO;
    macro.cells[{0, 0}] = kv_num(-1.5, "SUM(Data!A2:A3)");
    macro.cells[{1, 0}] = kv_bool(true, "RETURN()");
    book.sheets.push_back(macro);

    book.names.push_back(KvNameData{"Inputs", "Data!$A$2:$B$3", -1, false});
    book.names.push_back(KvNameData{"Both", "Data!$A$1:$A$3,Data!$C$1:$C$3", -1, false});
    // The 1 matches the index of Two Words in book.sheets, where the other names have -1. The
    // space in the sheet's name calls for the quotes.
    book.names.push_back(KvNameData{"Local", "'Two Words'!$A$1", 1, false});

    KvChartData chart;
    chart.sheet = 0;
    chart.row = 7;
    chart.type = KV_CHART_LINE;
    chart.title = "x by row";
    chart.series.push_back(KvChartSeries{"x", "", "Data!$A$2:$A$3"});
    book.charts.push_back(chart);
    return book;
}
