// portmem — helpers the worksheet layer's modules share: locked blocks with their labels,
// counted texts and the sheet id and name of Excel's answers.
#pragma once
#include <cstdint>

#include "platform/win16/win16.h"
#include "platform/xlcall/xlcall.h"
#include "util/kvlang.h"
#include "util/kvutil2.h"

#define KV_FILERANGE_ROOM 365 // a file-qualified range text and its terminator

// A movable zero-filled block, locked; null after message 26 (alloc_label) or 92 (lock_label),
// or silently when quiet. *handle is 0 after a failure.
void *KV_TAKE_BLOCK(HGLOBAL *handle, DWORD bytes, const char *alloc_label, const char *lock_label, int quiet);
// Unlocks and frees a block taken above; the handle becomes 0. Nothing happens for a 0 handle.
void KV_DROP_BLOCK(HGLOBAL *handle);
// A counted text's characters as a zero-terminated text of at most room - 1 characters.
void KV_FROM_COUNTED(const char *counted, char *out, int room);
void KV_UPPER(char *text);
// The counted name Excel knows an open document by: the file's name without drive or folders.
void KV_DOCUMENT_NAME_COUNTED(const char *file, char *counted, int room);
// xlSheetId of a counted name (null: the active sheet) under the label; 1 with *id set.
int16_t KV_SHEET_ID_OF(const char *counted_name, const char *label, int16_t explain, DWORD *id);
// xlSheetNm of a reference under the label into out (room bytes); 1 on success.
int16_t KV_SHEET_NAME_OF(LPXLOPER reference, const char *label, char *out, int room);

inline int16_t COUNT_LIST_SEPS(const char *text)
{
    return COUNT_CHAR_IN_STR(text, INTERNATIONAL_STRUCT.list_sep);
}
