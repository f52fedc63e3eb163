// kvaux/algo — the training algorithm's small routines: algorithm and activation choice
// (user activation libraries included), the default learning rate, the pattern order,
// fetching a pattern from the data cache, flatness of an error series, the simple-network test.
#pragma once
#include <cstdint>

#include "kvaux/records.h"
#include "platform/win16/win16.h"

// 1 when the choice is in force; 0 when binding the user library failed (message shown).
int CHANGE_ENTIRE_ALGOSTRUCT(uint16_t algorithm, uint16_t activation, ALGOSTRUCT *algo);
// 1 after reporting a failed load (result below 32); 0 when the load succeeded.
int LIBRARY_RETURNED_ERROR(int load_result, const char *library_file);
void CALCULATE_LEARNING_RATE(int16_t patterns, float *rate);
// Fills the order block (one u16 per pattern) with a permutation of 0 .. count - 1 drawn from
// the C library generator seeded with seed. 1 on success, 0 when the block cannot be used.
int RANDOMIZEPATTERNS(HGLOBAL order, uint16_t count, uint32_t seed);
// Fetches one pattern from the column-major cache (column stride rows). 1 with the vectors
// filled; 0 when a cell of the pattern holds a code or the order block cannot be locked.
int GETVPATTERN(const float *cache, float *input, float *output, uint16_t pattern, uint16_t use_order,
                uint16_t read_outputs, uint16_t rows, uint16_t *row_out, HGLOBAL order, uint16_t inputs,
                uint16_t outputs);
int FLATNESS_WITHIN(const float *values, float tolerance, int16_t count, float *average_step);
void FIND_OUT_IF_SIMPLE_NET(uint16_t *flag, const MB_STRUCT *mb, const NETSIZES_STRUCT *net, const ALGOSTRUCT *algo,
                            const KOHONEN_STRUCT *kohonen);
int RECENT_TRAIN_SUCCEEDED(const uint16_t *word);
