// kvlearn — the learning engine as the add-in sees it: forward passes, error sums and
// back-propagation steps on the locked network record (kvmesh/kvmesh.h).
//
// Vectors are float arrays of scaled values: inputs hold layer_size[0] values, targets and
// outputs layer_size[L] values. Every operation except LOCKNET always completes.
// The meaning of each training option is written down in platform/kvlearn/kvlearn.cpp.
#pragma once
#include <cstdint>

#include "kvaux/records.h"
#include "kvmesh/kvmesh.h"

// The idle callback (the add-in's MyAbort); may be null.
typedef void (*KV_IDLE_PROC)(void);

// Once, at start-up: the engine calls idle_proc between pieces of work while it trains.
void INIT_KVLEARN(KV_IDLE_PROC idle_proc);
// After the file store built or loaded a network: the shape later calls work on.
void TELL_KVLEARN_ABOUT_NEW_NET(int16_t inputs, int16_t outputs, int16_t output_layer, int16_t layer1_size);
// Before a run: usable training rows, outlier damping, the network, task switching, reserved (0).
void PASS_KVLEARN_INITIAL_TRAIN_VALUES(uint16_t usable_rows, float outlier_weighting, KVRUN_NETSTRUCT *net,
                                       uint16_t switch_tasks, int16_t reserved);
// Locks the record (the caller unlocks with UNLOCKNET). Non-zero on success; 0 after a message.
int LOCKNET(KVRUN_NETSTRUCT *net);
// Clears the error sum before a measured pass.
void RESET_CUMULATIVE_ERROR(void);

// One learning step on one pattern; its error (before the step) is added to the sum.
void LEARNQT(KVRUN_NETSTRUCT *net, const float *inputs, const float *targets, float learning_rate,
             const ALGOSTRUCT *algo, const KOHONEN_STRUCT *kohonen, float direct_emphasis);
// The same for a simple network (FIND_OUT_IF_SIMPLE_NET): one hidden layer, one output,
// no Kohonen option, error power 1, built-in activation.
void LEARNQTFAST(KVRUN_NETSTRUCT *net, const float *inputs, const float *targets, float learning_rate,
                 const ALGOSTRUCT *algo, float direct_emphasis);

// Measures one pattern: its error is added to the sum, weights are not changed.
void ERRORQT(KVRUN_NETSTRUCT *net, const float *inputs, const float *targets, const ALGOSTRUCT *algo);
void FASTERRORQT(KVRUN_NETSTRUCT *net, const float *inputs, const float *targets, const ALGOSTRUCT *algo);

// After a pass: error_out = the average over outputs of each output's root mean squared error
// divided by its standard deviation (stddev, one per output), each capped at 1.0 (0 a perfect
// fit, 1 no better than always giving the output's mean); second_out = the worst output's figure.
void EVALUATE_AVERAGE_CELL_ERROR(float *error_out, const float *stddev, KVRUN_NETSTRUCT *net, float *second_out);

// Forward pass: outputs_out gets the network's outputs; every node's output its activation.
void RECALLPATTERN(KVRUN_NETSTRUCT *net, const float *inputs, float *outputs_out, const ALGOSTRUCT *algo);
void FASTRECALLPATTERN(KVRUN_NETSTRUCT *net, const float *inputs, float *outputs_out, const ALGOSTRUCT *algo);
