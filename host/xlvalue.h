// xlvalue — values the host hands to the add-in, and the accounting behind xlFree.
//
// Every text, multi or reference area the host gives back in a result is allocated
// here and counted until the add-in releases it with xlFree, so that tests can say
// "nothing left allocated in Excel". Values the add-in passes in are never owned here.
#pragma once
#include <string>
#include <vector>

#include "platform/xlcall/xlcall.h"

// ---- building results (host-owned memory) ----------------------------------------
XLOPER KVX_NUM(double v);
XLOPER KVX_INT(int v);
XLOPER KVX_BOOL(bool v);
XLOPER KVX_ERR(WORD code);
XLOPER KVX_NIL(void);
XLOPER KVX_MISSING(void);
XLOPER KVX_STR(const std::string &text);              // cut at 255 characters
XLOPER KVX_MULTI(WORD rows, WORD columns);            // every element nil
XLOPER KVX_REF(DWORD sheet, const std::vector<XLREF> &areas);
XLOPER KVX_COPY(const XLOPER &v);                     // deep copy into host-owned memory

// Releases what a host-built value holds (what xlFree does); values not built here are left alone.
void KVX_FREE(XLOPER &v);
// Allocations handed out and not yet released (texts, arrays and reference blocks).
int KVX_OUTSTANDING(void);

// ---- reading values the add-in passes ---------------------------------------------
WORD KVX_TYPE(const XLOPER *v);                        // type bits without the ownership bits
std::string KVX_TEXT(const XLOPER *v);                 // a length-prefixed text; empty for other types
bool KVX_IS_MISSING(const XLOPER *v);                  // null, missing or nil
// The number of a numeric, integer or logical value; false for others.
bool KVX_NUMBER(const XLOPER *v, double &out);
// Areas and sheet of a reference (xltypeRef; xltypeSRef takes the given current sheet).
bool KVX_AREAS(const XLOPER *v, DWORD current_sheet, DWORD &sheet, std::vector<XLREF> &areas);
