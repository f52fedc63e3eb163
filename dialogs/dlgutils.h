// dlgutils — the measuring operations behind Measure Accuracy: the share of rows whose
// prediction is within a tolerance of the actual value (numbers) or equal to it (symbols).
//
// Both read their files, ranges, tolerance and limits from ACCUSTRUCT and answer the accuracy
// in percent. Result messages are shown only when a menu command runs (TYPE_OF_CALLER 1).
#pragma once
#include <cstdint>

// Numbers: the rows whose actual value lies within low_actual..high_actual are examined; a row
// misses when |predicted - actual| >= tolerance + 0.00001. 1 with *result set; 0 after message 53.
int16_t DO_ACCU(float *result);
// Symbols: the rows with both texts present are compared in upper case. *result is the
// accuracy over those rows. 1, or 0 after message 53.
int16_t SYMBOL_DO_ACCU(float *result);
