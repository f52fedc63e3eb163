// orcusbook — liborcus's import interfaces, implemented into a KvBookData.
//
// liborcus parses; these classes only place what it reports into our record,
// convert OpenDocument texts to Excel's A1 syntax, expand shared formulas and
// resolve cell formats once the styles (which come after the sheets in an
// xlsx file) are known.
#pragma once

#include <string>

#include "host/io/bookdata.h"

namespace orcus { namespace spreadsheet { namespace iface { class import_factory; } } }

enum class KvFileSyntax { xlsx, ods, csv };

struct KvOrcusBook;

// A factory filling `book`; it must outlive the liborcus filter using it.
KvOrcusBook *kv_orcus_book_new(KvBookData &book, KvFileSyntax syntax);
orcus::spreadsheet::iface::import_factory *kv_orcus_book_factory(KvOrcusBook &ob);

// After the read: true when some cell lay beyond the sheet limits (and was dropped).
bool kv_orcus_book_beyond_limits(const KvOrcusBook &ob);

// After the read: true when the book held more cells than one full sheet (the rest were dropped).
bool kv_orcus_book_too_many(const KvOrcusBook &ob);

// Frees what kv_orcus_book_new made; null is fine.
void kv_orcus_book_free(KvOrcusBook *ob);
