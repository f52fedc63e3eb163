// bookdata — helpers on the workbook file record.
#include "host/io/bookdata.h"

#include <strings.h>

int kv_book_find_sheet(const KvBookData &book, const std::string &name)
{
    for (size_t i = 0; i < book.sheets.size(); i++)
        if (strcasecmp(book.sheets[i].name.c_str(), name.c_str()) == 0) return (int)i;
    return -1;
}
