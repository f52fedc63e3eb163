// kvmesh — network record, arrays, locking, weight access and the module's random generator.
#include "kvmesh/kvmesh.h"

#include <cstring>

#include "kvmesh/kvmesh_private.h"
#include "platform/win16/user.h"

// Builds, locks, unlocks and frees the arrays of a network record, and reads single weights from
// them. MAKENET checks the shape, derives the connection counts, allocates the blocks and numbers
// each node's connections; JUSTLOCKNET then turns handles into pointers, which UNLOCKNET takes
// back. MESH holds the shape and pointer copies of the network last built or locked, so the code
// works with one live network at a time. Freeing requires an unlocked record, and reading a weight
// requires a locked one. Failures are shown in a message box and reported as 0.
MESH_SHAPE MESH;

static uint32_t RANDOM_STATE = 1; // never seeded: each load draws the same sequence

// The box must be answerable even while training has the input off and the cursor hidden;
// the cursor goes back to how it was afterwards.
int MESH_BOX(const char *text, const char *title) {
    EnableHardwareInput(TRUE);
    int shown_here = 0;
    while (ShowCursor(TRUE) < 0 && shown_here < 64) shown_here++;
    // The call that ended the loop was not counted in it. From a display count of -2, two calls
    // reach 0 while the loop counts one; this makes it 2, so two hides restore -2.
    shown_here++;
    MessageBox(GetActiveWindow(), text, title, MB_OK | MB_ICONEXCLAMATION);
    while (shown_here-- > 0) ShowCursor(FALSE);
    // The fixed 0 lets callers show the message and return failure in one statement.
    return 0;
}

int MESH_ERROR(const char *text) { return MESH_BOX(text, "Kestrova Error"); }

// A linear congruential step on 32 bits that wraps by design; bits 16 to 30 become the result, 0
// to 32767. From the starting state 1 the new state is 2745024, which gives 41.
int16_t MESH_RAND(void) {
    RANDOM_STATE = RANDOM_STATE * 214013u + 2531011u;
    return (int16_t)((RANDOM_STATE >> 16) & 0x7FFF);
}

uint32_t KVMESH_RANDOM_STATE(void) { return RANDOM_STATE; }

static KVMESH_SETTLE_FN SETTLE_FN;

void KVMESH_SET_SETTLE(KVMESH_SETTLE_FN settle) { SETTLE_FN = settle; }

// Does nothing without a hook or a record, so routines here can call it unconditionally before
// they touch the arrays.
void KVMESH_SETTLE(KVRUN_NETSTRUCT *net) {
    if (SETTLE_FN && net) SETTLE_FN(net);
}

// Maps a draw of 0 to low and 32767 to high, up to rounding, so both ends can occur. For -1 to 1,
// a draw of 41 gives about -0.9975.
float RRAND(float low, float high) {
    return low + (float)MESH_RAND() * (1.0f / 32767.0f) * (high - low);
}

// Only forgets the handles and pointers; blocks still held must be freed beforehand or they are
// lost.
static void CLEAR_ARRAY_HANDLES(KVRUN_NETSTRUCT *net) {
    net->h_connections = net->h_prev_adj = net->h_output_array = 0;
    net->ptr_connections = nullptr;
    net->ptr_prev_adj = net->ptr_output_array = nullptr;
    for (int j = 0; j < KV_MAX_LAYERS; j++) {
        net->layer[j].h_nodes = 0;
        net->layer[j].ptr_nodes = nullptr;
    }
}

// For a record that owns no arrays yet: its handles are overwritten, not freed.
void INIT_KVRUN_NETSTRUCT(KVRUN_NETSTRUCT *net) {
    net->engine_flag = 0;
    net->is_locked = 0;
    net->net_head[0] = 0;
    net->num_hidden_layers = 0;
    net->direct_connections = 0;
    for (int j = 0; j < KV_MAX_LAYERS; j++) net->layer_size[j] = net->incoming[j] = 0;
    net->max_links = net->min_links = 0;
    net->total_nodes = net->total_connections = 0;
    CLEAR_ARRAY_HANDLES(net);
    SET_NET_PREV_BIASES_OFF(net);
}

// The input layer's handle stands for the whole network, because it is the first one allocated and
// FREENET zeroes it.
int NO_NET_EXISTS(const KVRUN_NETSTRUCT *net) { return net->layer[0].h_nodes == 0 ? 1 : 0; }

void CALC_MAX_AND_MIN_LINKS(KVRUN_NETSTRUCT *net) {
    if (net->layer[0].h_nodes == 0) {
        MESH_ERROR("Internal Error: Notify ZWK - NULL nodehandle in calc_max_and_min_links");
        return;
    }
    // The counts come from the shape alone; no array needs to be touched.
    for (int j = 1; j <= net->num_hidden_layers + 1; j++) {
        // incoming counts the bias, links do not. With 3 inputs, 2 hidden nodes, 1 output and
        // direct links, incoming is 4 and 6, so the minimum is 3 and the maximum 5.
        int16_t a = (int16_t)(net->incoming[j] - 1);
        if (j == 1) net->max_links = net->min_links = a;
        if (a > net->max_links) net->max_links = a;
        if (a < net->min_links) net->min_links = a;
    }
}

// A shape MAKENET can build: every layer present has 1 .. 2700 nodes.
static int CHECK_SHAPE(const KVRUN_NETSTRUCT *net) {
    // Checked first because it bounds the loop below: 7 hidden layers end at index 8, the last
    // entry of layer_size.
    if (net->num_hidden_layers < 0 || net->num_hidden_layers > 7)
        return MESH_ERROR("Internal Error: Notify ZWK - MakeNet Received Bad Layer Sizes");
    for (int j = 0; j <= net->num_hidden_layers + 1; j++) {
        // 2700 nodes of 24 bytes take 64800 bytes, just under 64 KB.
        if (net->layer_size[j] > KV_MAX_LAYER_NODES)
            return MESH_BOX("Internal Error, layer would require HUGE pointer to be so big", "Kestrova Message");
        if (net->layer_size[j] < 1)
            return MESH_ERROR("Internal Error: Notify ZWK - MakeNet Received Bad Layer Sizes");
    }
    return 1;
}

// Relies on MAKENET having set MESH.L and total_connections and cleared the handles. On failure,
// FREENET releases whatever was already allocated, since it skips zero handles.
static int ALLOC_ARRAYS(KVRUN_NETSTRUCT *net) {
    int L = MESH.L;
    for (int j = 0; j <= L; j++) {
        net->layer[j].h_nodes = GlobalAllocLabeled(GHND, (DWORD)net->layer_size[j] * sizeof(NODE_RECORD),
                                                   "makenet (h_nodes)");
        if (net->layer[j].h_nodes == 0) {
            MESH_ERROR("Alloc Failed In MakeNet");
            FREENET(net);
            return 0;
        }
    }
    DWORD c = (DWORD)net->total_connections;
    net->h_output_array = GlobalAllocLabeled(GHND, (DWORD)net->layer_size[L] * sizeof(float),
                                             "makenet (h_output_array)");
    if (net->h_output_array)
        net->h_connections = GlobalAllocLabeled(GHND, c * sizeof(CONNECTION_RECORD), "makenet (h_connections)");
    if (net->h_connections)
        net->h_prev_adj = GlobalAllocLabeled(GHND, c * sizeof(float), "makenet (h_prev_adj)");
    // Each of the three allocations runs only if the one before it succeeded, so this last handle
    // being 0 covers a failure of any of them.
    if (net->h_prev_adj == 0) {
        MESH_ERROR("Alloc Failed In MakeNet");
        FREENET(net);
        return 0;
    }
    return 1;
}

// The caller fills in num_hidden_layers, layer_size and direct_connections; the rest is derived.
// An existing network is freed before the new shape is checked, so a refused shape leaves no
// network. On success the record ends up locked only if it was locked on entry.
int MAKENET(KVRUN_NETSTRUCT *net) {
    KVMESH_SETTLE(net);
    int was_locked = net->is_locked;
    if (net->layer[0].h_nodes != 0) {
        MESH_BOX("Internal Error: MakeNet Received NonNull Handle", "Kestrova Message");
        // The old arrays would be lost if only their handles were cleared: free them.
        net->is_locked = 0;
        UNLOCKNET(net);
        FREENET(net);
    }
    CLEAR_ARRAY_HANDLES(net);
    net->is_locked = 0;
    if (!CHECK_SHAPE(net)) return 0;

    int L = net->num_hidden_layers + 1;
    MESH.L = L;
    MESH.outputs = net->layer_size[L];
    MESH.inputs = net->layer_size[0];
    // Clears entries past the output layer, which may be left from a deeper shape.
    for (int j = L + 1; j < KV_MAX_LAYERS; j++) net->layer_size[j] = net->incoming[j] = 0;
    net->incoming[0] = 0;
    net->total_nodes = net->layer_size[0];
    net->total_connections = 0;
    net->engine_flag = 0;
    for (int j = 1; j <= L; j++) {
        net->total_nodes += net->layer_size[j];
        // One connection from each node of the layer before, plus the bias.
        net->incoming[j] = (int16_t)(net->layer_size[j - 1] + 1);
        // Only the output layer gets the extra links, one per input.
        if (j == L && net->direct_connections) net->incoming[j] = (int16_t)(net->incoming[j] + net->layer_size[0]);
        net->total_connections += (int32_t)net->layer_size[j] * net->incoming[j];
    }

    GlobalCompact(0xFFFFFFFFu);
    if (!ALLOC_ARRAYS(net)) return 0;
    if (!JUSTLOCKNET(net)) {
        FREENET(net);
        return 0;
    }

    net->net_factor = 1.0f;
    // Gives each node the index of its first entry in the shared connection array. For 3 inputs, 2
    // hidden nodes and 1 output with direct links, the hidden nodes start at 0 and 4 and the
    // output at 8; running ends at 14, which equals total_connections.
    int32_t running = 0;
    for (int j = 1; j <= L; j++) {
        NODE_RECORD *nodes = net->layer[j].ptr_nodes;
        for (int k = 0; k < net->layer_size[j]; k++) {
            nodes[k].output = 1.0f;
            nodes[k].node_aux = 0.05f;
            nodes[k].first_connection = running;
            running += net->incoming[j];
        }
    }
    if (!was_locked) UNLOCKNET(net);
    CALC_MAX_AND_MIN_LINKS(net);
    return 1;
}

// A locked record is refused with a message and keeps its arrays, so call UNLOCKNET first. Handles
// are zeroed after freeing, which makes a second call harmless and lets NO_NET_EXISTS see that the
// network is gone.
void FREENET(KVRUN_NETSTRUCT *net) {
    KVMESH_SETTLE(net);
    if (net->is_locked) {
        MESH_ERROR("Internal Error: Notify ZWK - FreeNet But Net Locked");
        return;
    }
    UNLOCKNET(net);
    for (int j = 0; j < KV_MAX_LAYERS; j++) {
        if (net->layer[j].h_nodes) GlobalFree(net->layer[j].h_nodes);
        net->layer[j].h_nodes = 0;
    }
    if (net->h_connections) GlobalFree(net->h_connections);
    if (net->h_prev_adj) GlobalFree(net->h_prev_adj);
    if (net->h_output_array) GlobalFree(net->h_output_array);
    net->h_connections = net->h_prev_adj = net->h_output_array = 0;
}

// Uses MESH.L from the last MAKENET, so the record being locked must have that shape. Layer 1
// always exists: without hidden layers it is the output layer.
static void TAKE_POINTER_COPIES(KVRUN_NETSTRUCT *net) {
    MESH.output_nodes = net->layer[MESH.L].ptr_nodes;
    MESH.layer1_nodes = net->layer[1].ptr_nodes;
    MESH.input_nodes = net->layer[0].ptr_nodes;
    MESH.layer1_size = net->layer_size[1];
}

int JUSTLOCKNET(KVRUN_NETSTRUCT *net) {
    if (net->is_locked) return MESH_ERROR("Internal Error: Notify ZWK - LockNet When Already Locked");
    // Pointers start as null so that, if a lock fails halfway, UNLOCKNET releases only the blocks
    // that were really locked.
    net->ptr_connections = nullptr;
    net->ptr_prev_adj = net->ptr_output_array = nullptr;
    for (int j = 0; j < KV_MAX_LAYERS; j++) net->layer[j].ptr_nodes = nullptr;
    int L = net->num_hidden_layers + 1;
    for (int j = 0; j <= L; j++) {
        net->layer[j].ptr_nodes = (NODE_RECORD *)GlobalLock(net->layer[j].h_nodes);
        if (!net->layer[j].ptr_nodes) {
            MESH_ERROR("LockNet NodeArray Failed");
            UNLOCKNET(net);
            return 0;
        }
    }
    TAKE_POINTER_COPIES(net);
    net->ptr_output_array = (float *)GlobalLock(net->h_output_array);
    if (!net->ptr_output_array) {
        MESH_ERROR("LockNet Of OutputArray Failed");
        UNLOCKNET(net);
        return 0;
    }
    net->ptr_connections = (CONNECTION_RECORD *)GlobalLock(net->h_connections);
    if (!net->ptr_connections) {
        MESH_ERROR("LockNet Of ConnectionsArray Failed");
        UNLOCKNET(net);
        return 0;
    }
    net->ptr_prev_adj = (float *)GlobalLock(net->h_prev_adj);
    if (!net->ptr_prev_adj) {
        MESH_ERROR("LockNet Of Prev_adj Failed");
        UNLOCKNET(net);
        return 0;
    }
    MESH.connections = net->ptr_connections;
    MESH.prev_adj = net->ptr_prev_adj;
    MESH.output_array = net->ptr_output_array;
    // Set only once every array is locked, so a partial lock never counts as locked.
    net->is_locked = 1;
    return 1;
}

void UNLOCKNET(KVRUN_NETSTRUCT *net) {
    // Held-back changes must be made while the pointers still work, so this comes before anything
    // is unlocked.
    KVMESH_SETTLE(net);
    net->is_locked = 0;
    for (int j = 0; j < KV_MAX_LAYERS; j++) {
        // The pointer, not is_locked, tells whether a block is locked; this is what lets
        // JUSTLOCKNET clean up a partial lock through here.
        if (net->layer[j].ptr_nodes) GlobalUnlock(net->layer[j].h_nodes);
        net->layer[j].ptr_nodes = nullptr;
    }
    if (net->ptr_connections) GlobalUnlock(net->h_connections);
    if (net->ptr_prev_adj) GlobalUnlock(net->h_prev_adj);
    if (net->ptr_output_array) GlobalUnlock(net->h_output_array);
    net->ptr_connections = nullptr;
    net->ptr_prev_adj = net->ptr_output_array = nullptr;
    MESH.output_nodes = MESH.layer1_nodes = MESH.input_nodes = nullptr;
    MESH.connections = nullptr;
    MESH.prev_adj = MESH.output_array = nullptr;
}

// Reads one incoming weight of a node; source_index 0 is the bias and the links follow. If node 1
// of layer 1 starts at entry 4, source_index 2 reads entry 6. On failure weight_out is left
// untouched, so check the result before using it.
int GETWEIGHT(KVRUN_NETSTRUCT *net, float *weight_out, int16_t layer, int16_t node, int16_t source_index) {
    KVMESH_SETTLE(net);
    if (!net->is_locked) return MESH_ERROR("Internal Error: Notify ZWK: Unlocked Handles In GetWeight");
    // A caller's layer or node outside the network would read outside the arrays.
    if (layer < 1 || layer > net->num_hidden_layers + 1 || node < 0 || node >= net->layer_size[layer])
        return MESH_ERROR("Internal Error: Notify ZWK: GetWeight layer or node out of range");
    if (source_index < 0 || source_index > net->incoming[layer] - 1)
        return MESH_ERROR("Internal Error: Notify ZWK: GetWeight source_index exceeds NumIncomingConnections");
    *weight_out = net->ptr_connections[net->layer[layer].ptr_nodes[node].first_connection + source_index].weight;
    return 1;
}
