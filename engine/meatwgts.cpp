// meatwgts — the weights of the current Expert as text: the block a history record carries
// after its data line, in the connection order of the network (receiving layer by layer, node
// by node: the bias, the links from the layer below, then an output node's direct links from
// the inputs).
#include <cstdio>
#include <cstring>

#include "addin/globals.h"
#include "engine/meat.h"
#include "engine/train.h"
#include "kvmesh/kvmesh.h"
#include "platform/kvdlg/kvdlg.h"
#include "util/kvutil1.h"
#include "util/kvutil2.h"

// Links into each node of layer p (1 .. L), bias included.
static int32_t LINKS_PER_NODE(const KVRUN_NETSTRUCT *net, int16_t p)
{
    int16_t last = (int16_t)(net->num_hidden_layers + 1);
    int32_t e = net->layer_size[p - 1] + 1;
    if (p == last && net->direct_connections)
        e += net->layer_size[0];
    return e;
}

int32_t CALCULATE_MAX_CONNS(void)
{
    const KVRUN_NETSTRUCT *net = &CURRENTNET;
    if (NO_NET_EXISTS(net))
        return 0;
    int32_t largest = 0;
    for (int16_t p = 1; p <= net->num_hidden_layers + 1; p++) {
        // In floating point, so that a very wide layer cannot wrap before the comparison.
        double c = (double)net->layer_size[p] * (double)LINKS_PER_NODE(net, p);
        int32_t n = c > 2147483647.0 ? 2147483647 : (int32_t)c;
        if (n > largest)
            largest = n;
    }
    return largest;
}

// Writes the work text and empties it; 0 after message 76.
static int FLUSH(HFILE file, char *work)
{
    UINT n = (UINT)strlen(work);
    int ok = 1;
    if (n) {
        UINT written = _lwrite(file, work, n);
        ok = written != (UINT)HFILE_ERROR && written == n;
    }
    work[0] = 0;
    return ok ? 1 : _SprintfErrorBox(76);
}

// Adds piece (under 70 characters: a label and a number of at most 40) to the work text,
// writing what is there first when both would not fit the caller's KV_HISTLINE_BYTES.
static int ADD(HFILE file, char *work, const char *piece)
{
    if (strlen(work) + strlen(piece) >= KV_HISTLINE_BYTES && !FLUSH(file, work))
        return 0;
    strcat(work, piece);
    return 1;
}

int16_t WRITE_WEIGHTS_TO_TEXT(HFILE file, char *work, int16_t placeholder)
{
    KVRUN_NETSTRUCT *net = &CURRENTNET;
    work[0] = 0;
    if (NO_NET_EXISTS(net))
        return 1;
    // A run in progress holds the network locked; its pointers stay as they are.
    int locked_here = 0;
    if (!net->is_locked) {
        if (!JUSTLOCKNET(net))
            return (int16_t)_SprintfErrorBox(92, "write_weights_to_text");
        locked_here = 1;
    }
    KVMESH_SETTLE(net); // a learning step may have held changes back
    const int16_t last = (int16_t)(net->num_hidden_layers + 1);
    int32_t first_number[KV_MAX_LAYERS] = {0}; // node number of each layer's first node
    first_number[0] = 1;
    for (int16_t p = 1; p <= last; p++)
        first_number[p] = first_number[p - 1] + net->layer_size[p - 1];

    const int32_t lines = CALCULATE_MAX_CONNS();
    int ok = 1;
    for (int32_t r = 0; ok && r < lines; r++) {
        int pairs = 0;
        for (int16_t p = 1; ok && p <= last; p++) {
            const int32_t e = LINKS_PER_NODE(net, p);
            const int32_t c = (int32_t)net->layer_size[p] * e;
            char pair[96];
            if (r < c) {
                const int32_t node = r / e, link = r % e;
                const int32_t below = net->layer_size[p - 1];
                uint32_t source;
                if (link == 0)
                    source = 0;
                else if (link <= below)
                    source = (uint32_t)(first_number[p - 1] + link - 1);
                else
                    source = (uint32_t)(link - below); // a direct link from an input
                const NODE_RECORD *nodes = net->layer[p].ptr_nodes;
                const float weight = net->ptr_connections[nodes[node].first_connection + link].weight;
                char number[48];
                KVDLG_DTOA(weight, number, 4);
                snprintf(pair, sizeof pair, "\"%u -> %u\"%c%s%c", source, (unsigned)(first_number[p] + node),
                         INTERNATIONAL_STRUCT.list_sep, number, INTERNATIONAL_STRUCT.list_sep);
            } else if (placeholder) {
                snprintf(pair, sizeof pair, "\"x\"%c\"x\"%c", INTERNATIONAL_STRUCT.list_sep,
                         INTERNATIONAL_STRUCT.list_sep);
            } else {
                continue;
            }
            ok = ADD(file, work, pair);
            if (ok && ++pairs % 2 == 0)
                ok = FLUSH(file, work);
        }
        ok = ok && ADD(file, work, "\r\n") && FLUSH(file, work);
        if (ok && G_MB_STRUCT.switch_tasks)
            TASKSWITCH(0, nullptr);
    }
    work[0] = 0;
    if (locked_here)
        UNLOCKNET(net);
    return (int16_t)(ok ? 1 : 0);
}
