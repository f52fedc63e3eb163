// kvlearn — the learning engine as the add-in sees it: forward passes, error sums and
// back-propagation steps on the locked network record (kvmesh/kvmesh.h).
//
// Vectors are float arrays of scaled values: inputs hold layer_size[0] values, targets and
// outputs layer_size[L] values. Every operation except LOCKNET always completes.
//
// A learning step: forward pass, e = target - output per output, output delta
// g * s(e) * (the activation's slope), hidden deltas back through the weights as they were
// before the step, and every link changed by rate * delta * (its source's output) plus
// lambda times its last change (Prev_adj; the bias: prev_bias). Activations are mapped onto
// ALGOSTRUCT's [low_scale, high_scale]: HTAN tanh, FASTHTAN x / (1 + |x|), SIGMOID the logistic
// function, GAUSSIAN exp(-x^2), or the user library's pair.
//
// The options:
// - lambda (ALGOSTRUCT): the momentum, the share of a connection's last change added to its
//   new one; 0 is plain gradient descent.
// - direct_emphasis: the learning rate of the direct input-to-output links as a share of the
//   rate of every other link (0 holds them still, 1 treats them like the others). It acts only
//   while learning; a forward pass uses the direct links as they stand.
// - outlier_weighting w (0 .. 1): the engine keeps the running mean of the patterns' squared
//   errors over the run's usable rows. Once a whole cycle of rows has been seen, a pattern
//   whose root mean squared error is more than three times the running root error learns with
//   its step scaled by g = (3 * running / its own)^w: 0 leaves every pattern alone, 1 lets a
//   pattern move the weights no more than an error three times the running one would.
// - error_power p (KOHONEN_STRUCT): the output error signal is s(e) = sign(e) |e|^p; 1 is
//   least squares, above 1 large errors weigh more, below 1 less.
// - Kohonen option (is_on): the nodes of layer 1 compete: only the one with the highest
//   output for the pattern (the winner) changes its links; the others keep theirs, while
//   the error still flows back through all of them. freeze (with is_on): the output layer's
//   links and biases do not change; only the layers before it learn.
// - Errors (EVALUATE_AVERAGE_CELL_ERROR): per output, the root mean squared error of the pass
//   over the output's standard deviation, capped at 1.0, so 0 is a perfect fit and 1 is no
//   better than always giving the mean; the first measure averages the outputs, the second
//   is the worst output's figure, which the training driver smooths, so that it watches the
//   output that fits least.
//
// The record during a run: where the first layer's rows are long (64 inputs or more), the
// engine keeps each of that layer's links' last change in its weight_aux while it trains
// (weight_aux belongs to the engine: after a run it equals the link's Prev_adj entry, for the
// bias its prev_bias), and holds the layer's last changes back until the next step. ERRORQT
// and RECALLPATTERN make them first, and every kvmesh routine brings Prev_adj, prev_bias and
// the weights up to date before it touches the arrays. Code that reads or writes
// ptr_connections or ptr_prev_adj itself after a learning step calls KVMESH_SETTLE first.
//
// The idle callback runs by elapsed time, whatever the network's size: every 25 ms with task
// switching on, every 100 ms without (the add-in's MyAbort does nothing then).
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
