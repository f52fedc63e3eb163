// kvmesh — the network store: the in-memory network record, its node, connection and
// last-change arrays, locking, weight access, the weights block of the Expert file and the
// operations that reshape or reset weights.
//
// One live network at a time: MAKENET stores the shape it built in the module, and every
// other operation works on that shape. Arrays are win16 global blocks, movable and
// zero-filled; their pointers are valid only while the record is locked.
#pragma once
#include <cstdint>

#include "platform/win16/win16.h"

#define KV_MAX_LAYERS 9          // inputs, up to seven hidden layers, outputs
#define KV_MAX_LAYER_NODES 2700  // a NodeArray stays within one 64 KB block

// One node: 24 bytes, the same in memory and in the weights block.
struct NODE_RECORD {
    float net_input;          // learning engine's work value: summed input of the last pass
    float delta;              // learning engine's work value: error signal of the last step
    float output;             // activation; 1.0 at creation in layers 1 .. L
    float node_aux;           // learning engine's own; 0.05 at creation
    int32_t first_connection; // index of this node's bias entry in ConnectionsArray
    float prev_bias;          // last change made to the bias
};

// One connection: 8 bytes.
struct CONNECTION_RECORD {
    float weight;
    float weight_aux; // learning engine's own
};

struct NET_LAYER {
    HGLOBAL h_nodes;        // NodeArray of the layer, layer_size nodes
    NODE_RECORD *ptr_nodes; // valid only while locked
    uint8_t reserved[6];    // used by no one here
};

struct KVRUN_NETSTRUCT {
    // ---- shape ----
    char net_head[13];            // the file store's; initialisation sets byte 0 to 0
    int16_t num_hidden_layers;    // 0 to 7
    int16_t layer_size[KV_MAX_LAYERS]; // [0] inputs, [1..hidden] hidden sizes, [hidden+1] outputs, unused 0
    int16_t direct_connections;   // non-zero: every output also has a link from every input
    // ---- learning engine and file store only ----
    uint8_t engine_area_1[8];
    float net_factor;             // 1.0 whenever the arrays are built
    uint8_t engine_area_2[12];
    // ---- arrays ----
    HGLOBAL h_connections;
    CONNECTION_RECORD *ptr_connections; // total_connections entries, grouped by receiving node, bias first
    HGLOBAL h_prev_adj;
    float *ptr_prev_adj;                // one per connection: the last change of its weight
    HGLOBAL h_output_array;
    float *ptr_output_array;            // one per output node, for the learning engine
    NET_LAYER layer[KV_MAX_LAYERS];     // per layer 0 .. L
    int16_t is_locked;                  // 1 between a successful lock and the next unlock
    // ---- counts ----
    int16_t max_links, min_links;       // most and fewest links into one node, bias not counted
    int32_t total_nodes;                // all layer sizes, inputs included
    int32_t total_connections;          // entries of ConnectionsArray and Prev_adj
    int16_t incoming[KV_MAX_LAYERS];    // connections into each node of layer j, bias included; [0] unused
    // ---- training state ----
    int16_t engine_flag;                // the learning engine's; 0 when built and when a run starts
    float smoothed_error;               // training error smoothed over cycles
    float previous_smoothed_error;      // smoothed_error before its last update
};

// ---- record, arrays and locking ----
void INIT_KVRUN_NETSTRUCT(KVRUN_NETSTRUCT *net);
int NO_NET_EXISTS(const KVRUN_NETSTRUCT *net);   // 1 when there is no network
int MAKENET(KVRUN_NETSTRUCT *net);               // 1 when the arrays were built
void FREENET(KVRUN_NETSTRUCT *net);              // refused while locked
int JUSTLOCKNET(KVRUN_NETSTRUCT *net);           // 1 when every array is locked
void UNLOCKNET(KVRUN_NETSTRUCT *net);            // safe when nothing is locked
int GETWEIGHT(KVRUN_NETSTRUCT *net, float *weight_out, int16_t layer, int16_t node, int16_t source_index);
float RRAND(float low, float high);

// ---- weights block and surgery ----
// format 1: the older layout (read only); any other value: the current layout.
int READ_NET_WGTS_FROM_FILE(HFILE file, KVRUN_NETSTRUCT *net, int16_t format);
int SAVE_WGTS_OF_NET_TO_FILE(const char *path, KVRUN_NETSTRUCT *net);
void FORGETNET(KVRUN_NETSTRUCT *net, float high, float low);
void SET_NET_PREV_BIASES_OFF(KVRUN_NETSTRUCT *net);
void INITIALIZE_FROZEN_OUTPUT_WEIGHTS(KVRUN_NETSTRUCT *net);
void SET_ALL_OUTPUT_WEIGHTS_EQUAL(KVRUN_NETSTRUCT *net, float x);
int GET_CACHE_STDDEV_ARRAY(const float *train, float *out, int16_t train_rows, const float *unseen,
                           int16_t unseen_rows);

// ---- changes a learning engine holds back ----
// A learning engine may hold part of its last step back on a locked record (kvlearn makes the
// first layer's link changes together with the next pattern's forward pass). Every routine
// here that reads or changes the arrays brings the record up to date first; so must any
// other code that reads or writes ptr_connections or ptr_prev_adj itself after a learning step.
typedef void (*KVMESH_SETTLE_FN)(KVRUN_NETSTRUCT *net);
void KVMESH_SET_SETTLE(KVMESH_SETTLE_FN settle); // the engine's; null for none
void KVMESH_SETTLE(KVRUN_NETSTRUCT *net);        // makes what is held back on net; safe on any record

// The module's generator state: the number the next RRAND starts from. Tests read it to
// draw the same sequence; nothing in the product sets it.
uint32_t KVMESH_RANDOM_STATE(void);
