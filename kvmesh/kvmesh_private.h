// kvmesh's module state, shared by its two source files and by no one else.
#pragma once
#include "kvmesh/kvmesh.h"

// The shape MAKENET built last and, while locked, copies of the record's pointers.
struct MESH_SHAPE {
    int L;                        // output layer index
    int outputs;                  // layer_size[L]
    int inputs;                   // layer_size[0]
    int layer1_size;              // layer_size[1], taken at lock time
    NODE_RECORD *output_nodes;    // layer L's NodeArray while locked
    NODE_RECORD *layer1_nodes;    // layer 1's NodeArray while locked
    NODE_RECORD *input_nodes;     // layer 0's NodeArray while locked
    CONNECTION_RECORD *connections;
    float *prev_adj;
    float *output_array;
};
extern MESH_SHAPE MESH;

int MESH_BOX(const char *text, const char *title); // shows the box, returns 0
int MESH_ERROR(const char *text);                  // "Kestrova Error" box, returns 0
int16_t MESH_RAND(void);                           // next value 0 .. 32767 of the module's generator
void CALC_MAX_AND_MIN_LINKS(KVRUN_NETSTRUCT *net);
