// lotusmac — the training and asking macro functions: train on worksheet ranges (with or
// without unseen data), continue a training, ask into the worksheet, ask into an array, and
// measure the accuracy of predictions.
//
// Exported under their upper-case names; each returns ALLPURPOSEXLOPER (TRUE or #VALUE!), and
// KV_ARRAY_ASK an array or FALSE.
#pragma once
#include <cstdint>

#include "platform/win16/win16.h"
#include "platform/xlcall/xlcall.h"

#define KV_TRAIN_FIXED_ARGS 6
#define KV_TRAIN_UNSEEN_FIXED_ARGS 7
#define KV_ASK_FIXED_ARGS 1
#define KV_MACRO_MAX_ARGS 30

extern "C" {
LPXLOPER KV_TRAIN(LPXLOPER a1, LPXLOPER a2, LPXLOPER a3, LPXLOPER a4, LPXLOPER a5, LPXLOPER a6, LPXLOPER a7,
    LPXLOPER a8, LPXLOPER a9, LPXLOPER a10, LPXLOPER a11, LPXLOPER a12, LPXLOPER a13, LPXLOPER a14,
    LPXLOPER a15, LPXLOPER a16, LPXLOPER a17, LPXLOPER a18, LPXLOPER a19, LPXLOPER a20, LPXLOPER a21,
    LPXLOPER a22, LPXLOPER a23, LPXLOPER a24, LPXLOPER a25, LPXLOPER a26, LPXLOPER a27, LPXLOPER a28,
    LPXLOPER a29, LPXLOPER a30);
LPXLOPER KV_TRAIN_UNSEEN(LPXLOPER a1, LPXLOPER a2, LPXLOPER a3, LPXLOPER a4, LPXLOPER a5, LPXLOPER a6,
    LPXLOPER a7, LPXLOPER a8, LPXLOPER a9, LPXLOPER a10, LPXLOPER a11, LPXLOPER a12, LPXLOPER a13,
    LPXLOPER a14, LPXLOPER a15, LPXLOPER a16, LPXLOPER a17, LPXLOPER a18, LPXLOPER a19, LPXLOPER a20,
    LPXLOPER a21, LPXLOPER a22, LPXLOPER a23, LPXLOPER a24, LPXLOPER a25, LPXLOPER a26, LPXLOPER a27,
    LPXLOPER a28, LPXLOPER a29, LPXLOPER a30);
LPXLOPER KV_TRAIN_MORE(void);
LPXLOPER KV_ASK(LPXLOPER a1, LPXLOPER a2, LPXLOPER a3, LPXLOPER a4, LPXLOPER a5, LPXLOPER a6, LPXLOPER a7,
    LPXLOPER a8, LPXLOPER a9, LPXLOPER a10, LPXLOPER a11, LPXLOPER a12, LPXLOPER a13, LPXLOPER a14,
    LPXLOPER a15, LPXLOPER a16, LPXLOPER a17, LPXLOPER a18, LPXLOPER a19, LPXLOPER a20, LPXLOPER a21,
    LPXLOPER a22, LPXLOPER a23, LPXLOPER a24, LPXLOPER a25, LPXLOPER a26, LPXLOPER a27, LPXLOPER a28,
    LPXLOPER a29, LPXLOPER a30);
LPXLOPER KV_ACCURACY_ASK(LPXLOPER a1, LPXLOPER a2, LPXLOPER a3, LPXLOPER a4, LPXLOPER a5, LPXLOPER a6,
    LPXLOPER a7);
LPXLOPER KV_ARRAY_ASK(LPXLOPER a1, LPXLOPER a2);
}

#define KV_ARRAY_ASK_MAX_AREAS 50
// The scr array of an ask range (one entry per input and output column, in area order, column
// by column, with each area's first row and sheet) into a new block *handle. 1, or 0 after a message.
int16_t GET_DETAILED_SCR_ARRAY(LPXLOPER ask_range, HGLOBAL *handle);
// The Expert's single output for every row of the ask range's first area, as a one-column array
// in *result (its elements in H_CONTAIN_ARRAY, kept until the next macro or array ask). mode is
// an ask format; "UNSCALED" (2) gives the raw output. Rows not asked stay blank. 1/0.
int16_t DO_ARRAY_ASK(uint8_t mode, LPXLOPER ask_range, XLOPER *result);

// The number of range arguments after `fixed` arguments: omitted ones at the end are dropped.
int16_t COUNT_RANGE_ARGUMENTS(LPXLOPER *arguments, int16_t total, int16_t fixed);
