// kvaux/algo — algorithm and activation choice, learning rate, pattern order and pattern fetch.
#include "kvaux/algo.h"

#include <cmath>
#include <cstring>

#include "kvaux/kvaux.h"

// ---- algorithm and activation -----------------------------------------------------------------

static void RELEASE_LIBRARIES(ALGOSTRUCT *algo) {
    if (algo->aux_library) FreeLibrary(algo->aux_library);
    if (algo->user_library) FreeLibrary(algo->user_library);
    // Zeroed handles make a repeated release do nothing. CHANGE_ENTIRE_ALGOSTRUCT needs this when
    // it releases again after a load that never produced a handle.
    algo->aux_library = algo->user_library = 0;
}

// These pointers lead into the user library's code, so they have to be cleared whenever that
// library is released.
static void CLEAR_FUNCTIONS(ALGOSTRUCT *algo) {
    algo->derivative_fn = nullptr;
    algo->activation_fn = nullptr;
    algo->name_fn = nullptr;
}

// Win16 LoadLibrary returns an instance handle from 32 upwards and an error code below that. Codes
// without a message of their own fall back to 298: a result of 5 shows 298, while 2 or 3 shows
// 294.
int LIBRARY_RETURNED_ERROR(int load_result, const char *library_file) {
    if (load_result >= 32) return 0;
    int msg = 298;
    if (load_result == 0) msg = 293;
    else if (load_result == 2 || load_result == 3) msg = 294;
    else if (load_result >= 10 && load_result <= 15) msg = 295;
    else if (load_result == 16 || load_result == 17) msg = 296;
    else if (load_result == 18) msg = 297;
    KVAUX_SPRINTF_ERRORBOX(msg, library_file);
    return 1;
}

// Loads library_file and takes its three functions; 1 when all checks pass.
static int BIND_USER_LIBRARY(ALGOSTRUCT *algo) {
    int loaded = LoadLibrary(algo->library_file);
    if (LIBRARY_RETURNED_ERROR(loaded, algo->library_file)) return 0;
    // Stored before the remaining checks, so that the caller can free the library when one of them
    // fails.
    algo->user_library = (uint16_t)loaded;
    static const char *const names[3] = {"TakeDerivative", "GetFunctionName", "ActivationFunction"};
    FARPROC found[3];
    for (int i = 0; i < 3; i++) {
        found[i] = GetProcAddress(algo->user_library, names[i]);
        if (!found[i]) return KVAUX_SPRINTF_ERRORBOX(301, names[i], algo->library_file);
    }
    algo->derivative_fn = (KV_DERIVATIVE_FN)found[0];
    algo->name_fn = (KV_NAME_FN)found[1];
    algo->activation_fn = (KV_ACTIVATION_FN)found[2];

    // Impossible start values show afterwards whether the library really set each scale; the
    // checks below compare against exactly these numbers.
    algo->low_scale = 9999999.0f;
    algo->high_scale = -9999999.0f;
    algo->activation_name[0] = 0;
    // The library writes the name into room far larger than promised, so that one that
    // ignores the 9 characters cannot overrun the record; the record keeps at most 8.
    char name[256] = {0};
    algo->name_fn(name, &algo->low_scale, &algo->high_scale);
    name[sizeof name - 1] = 0;
    std::strncpy(algo->activation_name, name, sizeof algo->activation_name - 1);
    // strncpy writes no terminator when the name fills the space, so it is set here.
    algo->activation_name[sizeof algo->activation_name - 1] = 0;

    if (algo->activation_name[0] == 0) return KVAUX_SPRINTF_ERRORBOX(300, "GetFunctionName", "Name Of Activation Function");
    if (algo->low_scale == 9999999.0f) return KVAUX_SPRINTF_ERRORBOX(300, "GetFunctionName", "low scale");
    if (algo->high_scale == -9999999.0f) return KVAUX_SPRINTF_ERRORBOX(300, "GetFunctionName", "high scale");
    // Written as a negation so that a NaN scale is rejected as well as equal or reversed ones.
    if (!(algo->low_scale < algo->high_scale)) return KVAUX_SPRINTF_ERRORBOX(299, "Low Scale", "High Scale");
    return 1;
}

// Puts a choice in force in a fixed order: release the old library, reset the record, then bind
// the new library if one is asked for. The record's handles must be 0 or valid on entry, since
// they are freed first. When binding fails, algorithm and activation already hold the new choice,
// but no library or function pointer is left behind.
int CHANGE_ENTIRE_ALGOSTRUCT(uint16_t algorithm, uint16_t activation, ALGOSTRUCT *algo) {
    RELEASE_LIBRARIES(algo);
    // For a user activation library_file is an input that BIND_USER_LIBRARY is about to load, so
    // it must survive the reset.
    if (activation != KV_ACT_USER) algo->library_file[0] = 0;
    algo->activation_name[0] = 0;
    CLEAR_FUNCTIONS(algo);
    algo->algorithm = algorithm;
    algo->activation = activation;
    // Starting range by algorithm: 0 to 1 for back propagation, -1 to 1 otherwise. GAUSSIAN
    // overrides it below, and a user library has to supply its own.
    algo->low_scale = algorithm == KV_ALGO_BACKPROP ? 0.0f : -1.0f;
    algo->high_scale = 1.0f;
    std::strcpy(algo->algorithm_name, algorithm == KV_ALGO_BACKPERC ? "BACKPERC" : "BACKPROP");
    switch (activation) {
    case KV_ACT_GAUSSIAN:
        std::strcpy(algo->activation_name, "GAUSSIAN");
        algo->low_scale = 0.0f;
        algo->high_scale = 1.0f;
        break;
    case KV_ACT_HTAN: std::strcpy(algo->activation_name, "HTAN"); break;
    case KV_ACT_FASTHTAN: std::strcpy(algo->activation_name, "FASTHTAN"); break;
    case KV_ACT_SIGMOID: std::strcpy(algo->activation_name, "SIGMOID"); break;
    case KV_ACT_USER:
        if (!BIND_USER_LIBRARY(algo)) {
            RELEASE_LIBRARIES(algo);
            CLEAR_FUNCTIONS(algo);
            return 0;
        }
        break;
    // An unlisted activation is still accepted: its name stays empty and the result is 1.
    default: break;
    }
    return 1;
}

// ---- learning rate and pattern order ----------------------------------------------------------

void CALCULATE_LEARNING_RATE(int16_t patterns, float *rate) {
    // The rate is 1 / log10(patterns): 10 patterns give 1.0 and 100 give 0.5. Below 2 the
    // logarithm would be zero or undefined, hence the fixed 1.5. From 2 to 4 patterns the formula
    // exceeds 1.5 and is cut to it.
    float r = patterns >= 2 ? (float)(1.0 / std::log10((double)patterns)) : 1.5f;
    if (r < 0.1f) r = 0.1f;
    if (r > 1.5f) r = 1.5f;
    *rate = r;
}

static uint32_t ORDER_STATE = 1; // the C library generator of kvaux

static int ORDER_RAND(void) {
    // Unsigned arithmetic wraps by definition, which the generator depends on. From state 1 the
    // next state is 2745024, and its bits 16 to 30 give 41.
    ORDER_STATE = ORDER_STATE * 214013u + 2531011u;
    return (int)((ORDER_STATE >> 16) & 0x7FFF);
}

// Free slots as a Fenwick tree, so that finding the k-th free slot of 65535 stays fast.
static int32_t FREE_TREE[65536 + 1];

// Builds the tree in linear time by passing each finished sum on to its parent. Entry i counts the
// free slots among the i & -i slots ending at i, so a count of 4 gives 1, 2, 1, 4.
static void FREE_TREE_INIT(int count) {
    for (int i = 1; i <= count; i++) FREE_TREE[i] = 0;
    for (int i = 1; i <= count; i++) {
        FREE_TREE[i] += 1;
        int parent = i + (i & -i);
        if (parent <= count) FREE_TREE[parent] += FREE_TREE[i];
    }
}

// Index (0-based) of the k-th free slot (k from 0), which is then taken.
static int FREE_TREE_TAKE(int count, int k) {
    int pos = 0, rest = k + 1, step = 1;
    while (step * 2 <= count) step *= 2;
    // Walks down by powers of two, skipping blocks that hold fewer free slots than are still
    // needed. With 4 free slots and k = 2, rest is 3: step 4 is refused, step 2 is taken leaving
    // rest 1, step 1 is refused, and slot 2 is returned.
    for (; step > 0; step /= 2)
        if (pos + step <= count && FREE_TREE[pos + step] < rest) {
            pos += step;
            rest -= FREE_TREE[pos];
        }
    // The tree counts from 1, so slot pos is entry pos + 1; each sum covering it loses one.
    for (int i = pos + 1; i <= count; i += i & -i) FREE_TREE[i] -= 1;
    return pos;
}

int RANDOMIZEPATTERNS(HGLOBAL order, uint16_t count, uint32_t seed) {
    uint16_t *slots = (uint16_t *)GlobalLock(order);
    if (!slots) return KVAUX_SPRINTF_ERRORBOX(92, "randomizepatterns (hTrainOrder)");
    if (GlobalSize(order) < (DWORD)count * 2) {
        GlobalUnlock(order);
        ERRORBOX("Internal Error: Notify ZWK - randomizepatterns order block too small");
        return 0;
    }
    ORDER_STATE = seed;
    // 0xFFFF can never be a real entry, because count is at most 65535 and the largest entry is
    // count - 1.
    for (int i = 0; i < count; i++) slots[i] = 0xFFFF;
    FREE_TREE_INIT(count);
    // Places the numbers from count - 1 down to 0, each in a randomly chosen free slot. Every
    // number takes a different slot, so the result is a permutation, and the same seed and count
    // repeat it.
    for (int n = count - 1; n >= 0; n--) {
        // Scales the draw to 0 .. n and rounds to nearest. With n = 3 a draw of 41 gives 0 and a
        // draw of 32767 gives 3.
        int k = (int)((float)ORDER_RAND() * (1.0f / 32767.0f) * (float)n + 0.5f);
        if (k > n) k = n; // n + 1 slots are still free
        slots[FREE_TREE_TAKE(count, k)] = (uint16_t)n;
    }
    GlobalUnlock(order);
    return 1;
}

// ---- one pattern out of the cache ---------------------------------------------------------------

static int IS_CELL_CODE(float v) { return v == 220000.0f || v == 220001.0f || v == 220002.0f; }

int GETVPATTERN(const float *cache, float *input, float *output, uint16_t pattern, uint16_t use_order,
                uint16_t read_outputs, uint16_t rows, uint16_t *row_out, HGLOBAL order, uint16_t inputs,
                uint16_t outputs) {
    uint16_t row = pattern;
    if (use_order) {
        const uint16_t *slots = (const uint16_t *)GlobalLock(order);
        if (!slots) return KVAUX_SPRINTF_ERRORBOX(92, "getvpattern (hTrainOrder)");
        // A position outside the block, or an entry outside the cache, would read past either.
        int inside = (DWORD)(pattern + 1) * 2 <= GlobalSize(order);
        // The entry is copied while the block is locked, since the pointer must not be used after
        // GlobalUnlock.
        if (inside) row = slots[pattern];
        GlobalUnlock(order);
        if (!inside) {
            ERRORBOX("Internal Error: Notify ZWK - getvpattern pattern outside the order");
            return 0;
        }
    }
    if (row >= rows) {
        ERRORBOX("Internal Error: Notify ZWK - getvpattern row outside the cache");
        return 0;
    }
    *row_out = row;
    for (int c = 0; c < inputs + outputs; c++) {
        // Values of one column lie together: with 100 rows, column 2 of row 7 is at index 207. The
        // cast keeps the product from overflowing int.
        float v = cache[(size_t)c * rows + row];
        if (c < inputs) {
            // A code ends the fetch at once, so on 0 the vectors may be partly filled although
            // row_out is already set.
            if (IS_CELL_CODE(v)) return 0;
            input[c] = v;
        } else if (read_outputs) {
            if (IS_CELL_CODE(v)) return 0;
            output[c - inputs] = v;
        } else {
            // Output cells are not examined here, so a pattern whose outputs hold codes can still
            // be fetched for its inputs.
            output[c - inputs] = 0.0f;
        }
    }
    return 1;
}

// ---- training bookkeeping ---------------------------------------------------------------------

int FLATNESS_WITHIN(const float *values, float tolerance, int16_t count, float *average_step) {
    float step = 0.0f;
    int flat = 1;
    for (int i = 1; i < count; i++) {
        // Each value is compared with the first one, not with its neighbour, so a slow drift also
        // ends flatness. A count below 2 is flat with a step of 0.
        if (std::fabs(values[i] - values[0]) > tolerance) {
            flat = 0;
            break;
        }
        step += values[i] - values[i - 1];
    }
    *average_step = step * (1.0f / 6.0f);
    return flat;
}

// The flag becomes 1 only when every condition holds, otherwise 0; error_power must equal 1
// exactly.
void FIND_OUT_IF_SIMPLE_NET(uint16_t *flag, const MB_STRUCT *mb, const NETSIZES_STRUCT *net, const ALGOSTRUCT *algo,
                            const KOHONEN_STRUCT *kohonen) {
    *flag = mb->switch_tasks == 0 && net->hidden_layers == 1 && net->layer_nodes[2] == 1 &&
            algo->activation != KV_ACT_USER && algo->algorithm != KV_ALGO_BACKPROP && kohonen->is_on == 0 &&
            kohonen->error_power == 1.0f;
}

int RECENT_TRAIN_SUCCEEDED(const uint16_t *word) { return *word != 0 ? 1 : 0; }
