// kvmesh — the weights block of the Expert file and the operations that reset or reshape weights.
#include <cmath>
#include <cstring>

#include "kvmesh/kvmesh.h"
#include "kvmesh/kvmesh_private.h"

// Reads, writes and resets the nodes and weights of a network held in KVRUN_NETSTRUCT. The block
// on file is the node records in layer order, then the connection records, then one float per
// connection for ptr_prev_adj; reading and saving walk it in that same order through a fixed
// buffer. Reading insists on an unlocked net and takes its own lock, while saving borrows a lock
// the caller already holds. The reset routines overwrite values in place, and those for the output
// layer need a lock held beforehand because they go through the pointers in MESH. The last
// function works on cached pattern columns instead of a network.
#define CACHE_BLANK 220000.0f
#define CHUNK_BYTES 8192 // file transfers go through a stack buffer of this size

// The bytes are assembled lowest first, so neither the alignment of p nor the machine's byte order
// matters. Bytes 00 00 80 3F become 0x3F800000, which is 1.0f; memcpy moves the bits without a
// numeric conversion.
static float GET_F32(const uint8_t *p) {
    uint32_t u = (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}
static int32_t GET_I32(const uint8_t *p) {
    return (int32_t)((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24);
}
// Exact inverse of GET_F32 and GET_I32 once the bits are in u. Change the byte order here and
// there together, or saved files no longer read back.
static void PUT_U32(uint8_t *p, uint32_t u) {
    p[0] = (uint8_t)u;
    p[1] = (uint8_t)(u >> 8);
    p[2] = (uint8_t)(u >> 16);
    p[3] = (uint8_t)(u >> 24);
}
static void PUT_F32(uint8_t *p, float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    PUT_U32(p, u);
}

// ---- reading ------------------------------------------------------------------------------

// Reads count records of size bytes, handing each complete one to store; 0 when the file ends early.
template <typename STORE>
static int READ_RECORDS(HFILE file, int32_t count, int size, STORE store) {
    uint8_t buffer[CHUNK_BYTES];
    // Only whole records are requested, so none straddles two reads: with 24-byte records a chunk
    // is 341 records, or 8184 bytes.
    int per_chunk = CHUNK_BYTES / size;
    for (int32_t done = 0; done < count;) {
        int n = (int)((count - done) < per_chunk ? (count - done) : per_chunk);
        UINT got = _lread(file, buffer, (UINT)(n * size));
        if (got == (UINT)HFILE_ERROR) return 0;
        // A short read still hands over its complete records before the function fails. If 100
        // bytes arrive for 24-byte records, four are stored and 0 is returned, so the caller's
        // data may be partly overwritten on failure.
        int whole = (int)(got / (UINT)size);
        for (int i = 0; i < whole; i++) store(done + i, buffer + i * size);
        if (whole < n) return 0;
        done += n;
    }
    return 1;
}

// Node i of the whole network, inputs first, in file order.
static NODE_RECORD *NTH_NODE(KVRUN_NETSTRUCT *net, int32_t i) {
    // Whole layers are subtracted until the index falls inside one. With layers of 3, 2 and 1
    // nodes, i = 4 becomes 1 in layer 1, so that layer's second node is returned; i = 6 runs past
    // the end and gives null.
    for (int j = 0; j <= MESH.L; j++) {
        if (i < net->layer_size[j]) return &net->layer[j].ptr_nodes[i];
        i -= net->layer_size[j];
    }
    return nullptr;
}

// The engine indexes the connections with first_connection, so a value read from a file is
// kept only when it is the one the shape gives; the shape's value always stays in the node.
static int CHECK_FIRST_CONNECTIONS(KVRUN_NETSTRUCT *net, const int32_t *layout, int older) {
    // A mismatch only clears ok and the loop goes on, because the remaining nodes still need their
    // layout value put back.
    int ok = 1;
    int32_t i = 0;
    for (int j = 0; j <= MESH.L; j++) {
        NODE_RECORD *nodes = net->layer[j].ptr_nodes;
        for (int k = 0; k < net->layer_size[j]; k++, i++) {
            // For the older layout only the low 16 bits are compared: a wanted 70000 matches a
            // stored 4464, since 70000 - 65536 = 4464.
            int32_t want = layout[i], got = nodes[k].first_connection;
            // The older layout kept 16 bits, so larger networks wrapped there.
            if (older ? ((got & 0xFFFF) != (want & 0xFFFF)) : (got != want)) ok = 0;
            nodes[k].first_connection = want;
        }
    }
    return ok;
}

// Reads from the file's current position and leaves the file open. Format 1 selects the older
// record sizes; other values take the layout that SAVE_WGTS_OF_NET_TO_FILE writes. A result of 0
// after reading has begun can leave the net partly filled.
int READ_NET_WGTS_FROM_FILE(HFILE file, KVRUN_NETSTRUCT *net, int16_t format) {
    KVMESH_SETTLE(net);
    if (net->is_locked) return MESH_ERROR("Internal Error: Notify ZWK - 'read_net_wgts_from_file' Received Locked Net");
    if (!JUSTLOCKNET(net)) return 0;
    const int older = (format == 1);
    const int32_t N = net->total_nodes, C = net->total_connections;
    int result = 1;

    // The layout's first_connection of every node, to check the file's against (one i32 per node).
    HGLOBAL h_layout = GlobalAllocLabeled(GHND, (DWORD)N * 4, "read_net_wgts_from_file (h_layout)");
    int32_t *layout = h_layout ? (int32_t *)GlobalLock(h_layout) : nullptr;
    if (!layout) {
        MESH_ERROR("Unable To Allocate Memory Needed To Continue - (Procedure read_net_wgts_from_file (h_layout)) Please Reboot Now");
        result = 0;
        goto done;
    }
    // This copy must be taken before any node is read, because the records overwrite
    // first_connection in the nodes themselves.
    for (int32_t i = 0; i < N; i++) layout[i] = NTH_NODE(net, i)->first_connection;

    if (older) {
        // The older block has 32 bytes ahead of its nodes. They are consumed to reach the first
        // record, and their content is not used.
        uint8_t lead[32];
        if (_lread(file, lead, 32) != 32) result = 0;
    }
    if (result) {
        NODE_RECORD *node = nullptr;
        int layer = 0, k = -1;
        // Nodes arrive in order, so walk the layers alongside instead of searching each time.
        auto next_node = [&]() {
            // k starts at -1, so the first call lands on node 0 of layer 0. With 3 nodes there,
            // the fourth call moves to layer 1, node 0. It advances one layer at a time, which
            // relies on each layer having at least one node.
            if (++k >= net->layer_size[layer]) { layer++; k = 0; }
            node = &net->layer[layer].ptr_nodes[k];
        };
        if (older)
            result = READ_RECORDS(file, N, 32, [&](int32_t, const uint8_t *p) {
                // Of the 32 bytes, 8 to 19 and 28 to 29 are skipped. This record supplies no
                // prev_bias, so the node keeps the one it had.
                next_node();
                node->net_input = GET_F32(p);
                node->delta = GET_F32(p + 4);
                node->output = GET_F32(p + 20);
                node->node_aux = GET_F32(p + 24);
                node->first_connection = (int32_t)((uint32_t)p[30] | (uint32_t)p[31] << 8);
            });
        else
            result = READ_RECORDS(file, N, 24, [&](int32_t, const uint8_t *p) {
                // These offsets mirror the 24-byte node record in SAVE_WGTS_OF_NET_TO_FILE; a
                // change to one needs the same change in the other.
                next_node();
                node->net_input = GET_F32(p);
                node->delta = GET_F32(p + 4);
                node->output = GET_F32(p + 8);
                node->node_aux = GET_F32(p + 12);
                node->first_connection = GET_I32(p + 16);
                node->prev_bias = GET_F32(p + 20);
            });
        // Runs even when the node read has just failed, so nodes already overwritten get their
        // layout first_connection back before the net is unlocked.
        if (!CHECK_FIRST_CONNECTIONS(net, layout, older)) result = 0;
    }
    if (result) {
        CONNECTION_RECORD *c = net->ptr_connections;
        if (older)
            result = READ_RECORDS(file, C, 16, [&](int32_t i, const uint8_t *p) {
                // Bytes 4 to 11 of the older 16-byte record are skipped.
                c[i].weight = GET_F32(p);
                c[i].weight_aux = GET_F32(p + 12);
            });
        else
            result = READ_RECORDS(file, C, 8, [&](int32_t i, const uint8_t *p) {
                c[i].weight = GET_F32(p);
                c[i].weight_aux = GET_F32(p + 4);
            });
    }
    if (result) {
        // The older file has 2 bytes per connection here. They are read to prove the block is
        // complete and to move past it, but nothing is stored, so ptr_prev_adj keeps its contents.
        float *prev = net->ptr_prev_adj;
        if (older)
            result = READ_RECORDS(file, C, 2, [](int32_t, const uint8_t *) {});
        else
            result = READ_RECORDS(file, C, 4, [&](int32_t i, const uint8_t *p) { prev[i] = GET_F32(p); });
    }
done:
    // Success and failure both leave through here. The two tests differ because the allocation can
    // succeed while GlobalLock fails, and then the handle must be freed without an unlock.
    if (layout) GlobalUnlock(h_layout);
    if (h_layout) GlobalFree(h_layout);
    UNLOCKNET(net);
    return result;
}

// ---- writing ------------------------------------------------------------------------------

// Collects records into a buffer and writes it out when full; any short write fails the save.
struct WRITER {
    HFILE file = HFILE_ERROR;
    uint8_t buffer[CHUNK_BYTES];
    int used = 0;
    int ok = 1;
    void flush() {
        // Once a write has failed, ok stops further writes and further message boxes. The buffer
        // is still emptied below, so room keeps returning a place inside it.
        if (ok && used > 0 && _lwrite(file, buffer, (UINT)used) != (UINT)used) {
            MESH_ERROR("Write Failed");
            ok = 0;
        }
        used = 0;
    }
    // The caller must fill the returned bytes before calling room again, since the next call may
    // flush them. After 341 node records 8184 bytes are used; another 24 would exceed 8192, so
    // those go out first.
    uint8_t *room(int bytes) {
        if (used + bytes > CHUNK_BYTES) flush();
        uint8_t *p = buffer + used;
        used += bytes;
        return p;
    }
};

int SAVE_WGTS_OF_NET_TO_FILE(const char *path, KVRUN_NETSTRUCT *net) {
    KVMESH_SETTLE(net);
    int locked_here = 0;
    if (!net->is_locked) {
        if (!JUSTLOCKNET(net)) return 0;
        // Remembers who took the lock, so that a net the caller had locked stays locked on return.
        locked_here = 1;
    }
    int result = 0;
    // _lopen does not create a file, so path must already exist; the block is then appended behind
    // whatever the file holds.
    HFILE file = _lopen(path, OF_READWRITE);
    if (file == HFILE_ERROR) {
        MESH_ERROR("Internal Error: Notify ZWK - file not found in save_wgts_of_net_to_file");
    } else {
        _llseek(file, 0, 2);
        WRITER *w = new WRITER;
        w->file = file;
        for (int j = 0; j <= MESH.L && w->ok; j++) {
            const NODE_RECORD *nodes = net->layer[j].ptr_nodes;
            for (int k = 0; k < net->layer_size[j]; k++) {
                uint8_t *p = w->room(24);
                PUT_F32(p, nodes[k].net_input);
                PUT_F32(p + 4, nodes[k].delta);
                PUT_F32(p + 8, nodes[k].output);
                PUT_F32(p + 12, nodes[k].node_aux);
                PUT_U32(p + 16, (uint32_t)nodes[k].first_connection);
                PUT_F32(p + 20, nodes[k].prev_bias);
            }
        }
        for (int32_t i = 0; i < net->total_connections && w->ok; i++) {
            uint8_t *p = w->room(8);
            PUT_F32(p, net->ptr_connections[i].weight);
            PUT_F32(p + 4, net->ptr_connections[i].weight_aux);
        }
        for (int32_t i = 0; i < net->total_connections && w->ok; i++) PUT_F32(w->room(4), net->ptr_prev_adj[i]);
        // The last, partly filled buffer goes out here, so ok is final only after this call.
        w->flush();
        result = w->ok;
        delete w;
        _lclose(file);
    }
    if (locked_here) UNLOCKNET(net);
    return result;
}

// ---- surgery ------------------------------------------------------------------------------

void SET_NET_PREV_BIASES_OFF(KVRUN_NETSTRUCT *net) {
    KVMESH_SETTLE(net);
    if (net->layer[0].h_nodes == 0) return;
    // The nodes are reachable only through a lock; take one for the reset if none is held.
    int locked_here = 0;
    if (!net->is_locked) {
        if (!JUSTLOCKNET(net)) return;
        locked_here = 1;
    }
    // The output layer's index comes from the net itself: one hidden layer gives L = 2, for layers
    // 0, 1 and 2.
    int L = net->num_hidden_layers + 1;
    for (int j = 0; j <= L; j++)
        for (int k = 0; k < net->layer_size[j]; k++) net->layer[j].ptr_nodes[k].prev_bias = 0.001f;
    for (int32_t i = 0; i < net->total_connections; i++) net->ptr_prev_adj[i] = 0.0f;
    if (locked_here) UNLOCKNET(net);
}

void FORGETNET(KVRUN_NETSTRUCT *net, float high, float low) {
    KVMESH_SETTLE(net);
    if (net->is_locked) {
        MESH_ERROR("Internal Error: Notify ZWK - ForgetNet Received Locked Net");
        return;
    }
    // Comes before a and b are worked out, as both depend on max_links and min_links.
    CALC_MAX_AND_MIN_LINKS(net);
    if (!JUSTLOCKNET(net)) return;
    SET_NET_PREV_BIASES_OFF(net);
    const int L = MESH.L;
    CONNECTION_RECORD *c = net->ptr_connections;
    const bool mixed = low < 0.0f && high > 0.0f;
    // Both limits are divided by the node's own link count n later. With low = 0.1, high = 0.5,
    // min_links = 4 and max_links = 10, a is 1 and b is 2; a node with n = 5 draws from 0.2 to
    // 0.4. While n lies between min_links and max_links, the draw stays within low and high.
    const float a = low >= 0.0f ? low * net->max_links : low * net->min_links;
    const float b = high >= 0.0f ? high * net->min_links : high * net->max_links;
    for (int j = 1; j <= L; j++) {
        NODE_RECORD *nodes = net->layer[j].ptr_nodes;
        const int n = net->incoming[j];
        for (int k = 0; k < net->layer_size[j]; k++) {
            nodes[k].output = 1.0f;
            nodes[k].node_aux = 0.05f;
            CONNECTION_RECORD *links = c + nodes[k].first_connection;
            // Link 0 is handled apart from the others and starts at zero; incoming[j] counts it,
            // so the random links are 1 to n - 1.
            links[0].weight = 0.0f;
            for (int s = 1; s < n; s++) {
                if (j == L) {
                    // With 5 nodes in layer L - 1, links 1 to 5 are not direct and link 6 onward
                    // are. In the mixed case the direct ones start at 0; otherwise output links
                    // are drawn from -1/n to 1/n, whatever low and high are.
                    bool direct = s > net->layer_size[L - 1];
                    links[s].weight = (mixed && direct) ? 0.0f : RRAND(-1.0f / n, 1.0f / n);
                } else if (mixed) {
                    // MESH_RAND gives 0 to 32767, so this splits the range into two halves of
                    // 16384 values. The weight is exactly low or high, not something between them
                    // and not divided by n.
                    links[s].weight = MESH_RAND() <= 16383 ? low : high;
                } else {
                    links[s].weight = RRAND(a / n, b / n);
                }
            }
        }
    }
    UNLOCKNET(net);
}

void INITIALIZE_FROZEN_OUTPUT_WEIGHTS(KVRUN_NETSTRUCT *net) {
    KVMESH_SETTLE(net);
    // MESH holds the layer pointers only while the net is locked, so both conditions are needed
    // before output_nodes is used.
    if (!net->is_locked || !MESH.output_nodes) {
        MESH_ERROR("Internal Error: Notify ZWK - Frozen Output Weights Need A Locked Net");
        return;
    }
    const int n = net->incoming[MESH.L];
    for (int k = 0; k < MESH.outputs; k++) {
        CONNECTION_RECORD *links = MESH.connections + MESH.output_nodes[k].first_connection;
        // Only weight changes; weight_aux and ptr_prev_adj keep their values. A node with four
        // incoming links ends up with 3, 999, 999, 999.
        links[0].weight = 3.0f;
        for (int s = 1; s < n; s++) links[s].weight = 999.0f;
    }
}

void SET_ALL_OUTPUT_WEIGHTS_EQUAL(KVRUN_NETSTRUCT *net, float x) {
    KVMESH_SETTLE(net);
    if (!net->is_locked || !MESH.output_nodes) {
        MESH_ERROR("Internal Error: Notify ZWK - Equal Output Weights Need A Locked Net");
        return;
    }
    const int n = net->incoming[MESH.L];
    for (int k = 0; k < MESH.outputs; k++) {
        CONNECTION_RECORD *links = MESH.connections + MESH.output_nodes[k].first_connection;
        if (n < 2) continue;
        // The largest weight is sought from link 1 on; link 0 is neither compared nor changed.
        float f = links[1].weight;
        for (int s = 2; s < n; s++)
            if (links[s].weight > f) f = links[s].weight;
        bool below = false;
        // With x = 0.1 and weights 2.0, 1.9 and 1.5 the limit is 1.8, so 1.5 falls below it and
        // all three become 2.0. Had the last been 1.85, none would change.
        for (int s = 1; s < n; s++)
            if (links[s].weight < (1.0f - x) * f) below = true;
        if (below)
            for (int s = 1; s < n; s++) links[s].weight = f;
    }
}

int GET_CACHE_STDDEV_ARRAY(const float *train, float *out, int16_t train_rows, const float *unseen,
                           int16_t unseen_rows) {
    if (!unseen) unseen_rows = 0;
    const int patterns = train_rows - 2; // the last two rows hold the minimum and the maximum
    for (int o = 0; o < MESH.outputs; o++) {
        // The arrays are stored column by column, inputs first. With 3 inputs and 102 rows, output
        // 0 starts at element 306 and its rows 0 to 99 are used. The blank test below reads column
        // 0, so a blank there drops the row for each output.
        const float *tcol = train + (size_t)(MESH.inputs + o) * train_rows;
        const float *ucol = unseen ? unseen + (size_t)(MESH.inputs + o) * unseen_rows : nullptr;
        float sum = 0.0f;
        int count = 0;
        for (int r = 0; r < patterns; r++)
            if (train[r] != CACHE_BLANK) { sum += tcol[r]; count++; }
        // Checked before the unseen rows are added, so usable training rows are required even if
        // unseen has some. The count is the same for each output, so this return happens before
        // out is written.
        if (count == 0) return 0;
        for (int r = 0; r < unseen_rows; r++)
            if (unseen[r] != CACHE_BLANK) { sum += ucol[r]; count++; }
        const float mean = sum / (float)count;
        float squares = 0.0f;
        for (int r = 0; r < patterns; r++)
            if (train[r] != CACHE_BLANK) squares += (float)((tcol[r] - mean) * (tcol[r] - mean));
        for (int r = 0; r < unseen_rows; r++)
            if (unseen[r] != CACHE_BLANK) squares += (float)((ucol[r] - mean) * (ucol[r] - mean));
        // Divides by count, not count - 1: values 2 and 4 have mean 3 and squares 2, giving 1.
        out[o] = std::sqrt(squares / (float)count);
    }
    return 1;
}
