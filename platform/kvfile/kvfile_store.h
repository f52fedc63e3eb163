// kvfile_store — what the Expert file store offers beyond engine/kvfile.h: the min/max array's
// cells and the password check.
#pragma once
#include <cstdint>

#include "platform/win16/win16.h"

// A cell of the min/max array (2 x columns of them: minimums, then maximums).
enum { KV_TRI_TEXT = 1, KV_TRI_NUMBER = 2, KV_TRI_BLANK = 3, KV_TRI_OTHER = 4 };
struct KV_TRI_CELL {
    uint16_t kind;  // KV_TRI_...
    HGLOBAL block;  // text: NUL-terminated, upper case; number: one f32; otherwise 0
};

// Files keep a salted hash of the password, never the password. 1 when path is a readable
// Expert; then *matches is 1 when typed is its password ("" or "NONE" match an Expert without
// one, and only such an Expert) and *has_password tells whether it has one. 0 (nothing shown)
// when the file is not a readable Expert.
int16_t KVFILE_VERIFY_PASSWORD(const char *path, const char *typed, int16_t *matches, int16_t *has_password);

// 1 when a NETSIZES_STRUCT password is the store's mark for the hash of a loaded Expert (a
// loaded Expert's password is not known, only its hash; saving it again keeps that hash).
int16_t KVFILE_PASSWORD_IS_MARK(const char *password);
