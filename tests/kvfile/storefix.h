// Shared fixtures of the file store tests: a drive C: of its own, records filled with distinct
// values, field-by-field comparison, and the box log.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/heapcheck.h"
#include "engine/kvfile.h"
#include "kvmesh/kvmesh.h"
#include "platform/kvfile/kvfile_store.h"

namespace storetest {

// Every record the file carries.
struct EXPERT {
    // The empty initialisers matter, because tests compare whole records, and a field that a load
    // left untouched must not show leftover memory.
    NETSIZES_STRUCT netsizes{};
    MB_STRUCT mb{};
    RECALLSTRUCT current_recall{}, train_recall{};
    TRAINPARSTRUCT trainpar{};
    HISTSTRUCT hist{};
    KVRUN_NETSTRUCT net{};
    HGLOBAL minmax = 0;
    ALGOSTRUCT algo{};
    // The net record must be initialised before anything else, since release asks NO_NET_EXISTS
    // about it even when no network was ever made or loaded.
    EXPERT() { INIT_KVRUN_NETSTRUCT(&net); }
    // The destructor gives up the net and the min/max block, so hand an EXPERT around by
    // reference. A member-wise copy would carry the same handles and release them a second time.
    ~EXPERT() { release(); }
    void release()
    {
        // An EXPERT that was never filled or loaded has no network, so unlocking and freeing are
        // skipped for it. The unlock comes before the free, so a lock that a test still holds is
        // given back first.
        if (!NO_NET_EXISTS(&net)) {
            UNLOCKNET(&net);
            FREENET(&net);
        }
        FREEMINMAX(&minmax);
    }
    // The default stamp differs from the 01/02/1993 and 10:11:12 that fill puts in the record, so
    // a test can tell the two apart.
    int16_t save(const char *path, const char *date = "12/24/1994", const char *time = "23:59:58")
    {
        return SAVENET(path, &netsizes, &mb, &current_recall, &train_recall, &trainpar, &hist, &net, &minmax,
                       &algo, date, time);
    }
    int16_t load(const char *path)
    {
        return IRREVERSIBLE_LOADNET(path, &netsizes, &mb, &current_recall, &train_recall, &trainpar, &hist, &net,
                                    &minmax, &algo, 0);
    }
};

inline void text(char *field, size_t size, const char *value)
{
    // Clearing the whole field first makes each byte predictable, because the comparison covers
    // the full array and not just the text. The mark goes in the last byte but one, and only if it
    // falls behind the terminator: "HTAN" in a field of 16 ends at index 4 and the mark lands at
    // 14, while a text of 14 characters gets no mark. Longer texts are cut to size - 1 characters.
    memset(field, 0, size);
    snprintf(field, size, "%s", value);
    // bytes after the text's end come back too
    if (strlen(value) + 2 < size)
        field[size - 2] = '#';
}

// Copies n bytes into a new movable block and returns its handle unlocked. The block then belongs
// to the caller, here the min/max cell that stores the handle.
inline HGLOBAL block_with(const void *data, size_t n)
{
    HGLOBAL h = GlobalAlloc(GHND, (DWORD)n);
    void *p = GlobalLock(h);
    memcpy(p, data, n);
    GlobalUnlock(h);
    return h;
}

// An Expert of the shape sizes (inputs first) with every field and weight distinct.
inline void fill(EXPERT &e, std::vector<int> sizes, int direct, const char *password)
{
    NETSIZES_STRUCT &n = e.netsizes;
    text(n.password, sizeof n.password, password);
    text(n.netname, sizeof n.netname, "IRIS.NET");
    // sizes counts the input and output layers too, so it needs at least two entries: {4, 5, 3}
    // gives one hidden layer.
    n.hidden_layers = (uint16_t)(sizes.size() - 2);
    for (size_t j = 0; j < sizes.size(); j++)
        n.layer_nodes[j] = (uint16_t)sizes[j];
    n.connect_in_out = (uint16_t)direct;
    n.custom_hidden = 1;
    n.train_error = 3.25f;
    n.unseen_error = 4.125f;
    n.cycles = 123456;
    text(n.notes, sizeof n.notes, "Trained on the iris data, 4 inputs");
    text(n.saved_date, sizeof n.saved_date, "01/02/1993");
    text(n.saved_time, sizeof n.saved_time, "10:11:12");
    n.total_train_time = 98765;
    n.store_tag = 0xBEEF;
    e.mb = {1, 0, 1, 7};
    // The two recall records have the same type, so they get different values throughout. If the
    // store swapped them, the comparison would fail.
    text(e.current_recall.data_file, sizeof e.current_recall.data_file, "[IRIS.XLS]Sheet1");
    text(e.current_recall.data_path, sizeof e.current_recall.data_path, "C:\\DATA\\");
    e.current_recall.ask_format = 2;
    text(e.current_recall.data_ranges, sizeof e.current_recall.data_ranges, "R2C1:R151C4,R2C6:R151C6");
    e.current_recall.ranges_set = 1;
    e.current_recall.data_rows = 150;
    text(e.train_recall.data_file, sizeof e.train_recall.data_file, "[UNSEEN.XLS]S");
    text(e.train_recall.data_path, sizeof e.train_recall.data_path, "C:\\U\\");
    e.train_recall.ask_format = 1;
    text(e.train_recall.data_ranges, sizeof e.train_recall.data_ranges, "A1:E30");
    e.train_recall.ranges_set = 0;
    e.train_recall.data_rows = 30;
    TRAINPARSTRUCT &t = e.trainpar;
    t.train_chart = 1;
    t.stop_cycles = 5000;
    t.stop_error = 2.5f;
    // The limit agrees with the three fields below it: 1 * 3600 + 2 * 60 + 3 = 3723 seconds.
    t.time_limit = 3723;
    t.time_hours = 1;
    t.time_minutes = 2;
    t.time_seconds = 3;
    t.learning_rate = 0.75f;
    t.user_learning_rate = 0.7f;
    t.learning_rate_fixed = 1;
    text(t.train_file, sizeof t.train_file, "[TRAIN.XLS]Data");
    t.use_unseen = 1;
    t.auto_stop = 1;
    text(t.train_ranges, sizeof t.train_ranges, "R1C1:R12C3");
    t.auto_learn = 1;
    t.train_rows = 12;
    t.cache_columns = 3;
    t.auto_save = 1;
    t.outlier_weighting = 1.5f;
    t.direct_emphasis = -0.25f;
    e.hist = {20, 1, 1, 7};
    ALGOSTRUCT &a = e.algo;
    text(a.algorithm_name, sizeof a.algorithm_name, "BACKPERC");
    text(a.activation_name, sizeof a.activation_name, "HTAN");
    // Only the first byte is written, so the rest of the name keeps the zeros the EXPERT started
    // with.
    a.library_file[0] = 0;
    a.low_scale = -1.0f;
    a.high_scale = 1.0f;
    a.algorithm = KV_ALGO_BACKPERC;
    a.activation = KV_ACT_HTAN;
    a.lambda = 0.25f;

    // Nothing is released here, so fill expects an EXPERT that holds no network yet. The layer
    // sizes and the direct flag must be in the record before MAKENET, which gets the shape from
    // there alone.
    INIT_KVRUN_NETSTRUCT(&e.net);
    e.net.num_hidden_layers = (int16_t)(sizes.size() - 2);
    for (size_t j = 0; j < sizes.size(); j++)
        e.net.layer_size[j] = (int16_t)sizes[j];
    e.net.direct_connections = (int16_t)direct;
    // A failed ASSERT leaves only fill, not the test that called it, so the caller would go on
    // with a half-filled EXPERT.
    ASSERT_EQ(MAKENET(&e.net), 1);
    // Twelve characters and the terminator make the 13 bytes.
    memcpy(e.net.net_head, "HEAD-0123456", 13);
    e.net.smoothed_error = 0.125f;
    e.net.previous_smoothed_error = 0.5f;
    // The node and connection pointers are used only between this lock and UNLOCKNET below.
    ASSERT_EQ(JUSTLOCKNET(&e.net), 1);
    // One running value feeds all nodes and then all connections, so a value stored in the wrong
    // place is noticed. The first node gets about 0.371, -0.481, 0.491, 0.511 and 0.541.
    float v = 0.001f;
    for (int j = 0; j <= e.net.num_hidden_layers + 1; j++)
        for (int k = 0; k < e.net.layer_size[j]; k++) {
            NODE_RECORD &r = e.net.layer[j].ptr_nodes[k];
            r.net_input = v += 0.37f;
            r.delta = -(v += 0.11f);
            r.output = v += 0.01f;
            r.node_aux = v += 0.02f;
            r.prev_bias = v += 0.03f;
        }
    for (int32_t i = 0; i < e.net.total_connections; i++) {
        // Weights alternate in sign, even indexes positive, and the other two values are v / 3 and
        // v / 7, so the three cannot be mistaken for one another.
        e.net.ptr_connections[i].weight = (v += 0.0173f) * (i % 2 ? -1 : 1);
        e.net.ptr_connections[i].weight_aux = v / 3;
        e.net.ptr_prev_adj[i] = v / 7;
    }
    UNLOCKNET(&e.net);

    // min/max: a number pair, a symbol-table column, a blank and an "other" cell
    int columns = sizes.front() + sizes.back();
    // Only inputs and outputs have a column; hidden layers have none. At least three columns are
    // needed for every kind of cell to occur.
    ASSERT_EQ(ALLOCMINMAX(&e.minmax, (uint16_t)columns), 1);
    KV_TRI_CELL *cells = (KV_TRI_CELL *)GlobalLock(e.minmax);
    for (int c = 0; c < columns; c++) {
        // The block holds all the lows and then all the highs. For a 4-5-3 network there are 7
        // columns, and column 1 has its low in cell 1 and its high in cell 8.
        KV_TRI_CELL &lo = cells[c], &hi = cells[columns + c];
        if (c == 1) {
            const char ref[] = "[COLOURS.XLS]SHEET1!COLOURS";
            lo = {KV_TRI_TEXT, block_with(ref, sizeof ref)};
            hi = {KV_TRI_BLANK, 0};
        } else if (c == 2) {
            lo = {KV_TRI_OTHER, 0};
            hi = {KV_TRI_BLANK, 0};
        } else {
            // Column 0 runs from -3 to 10 and column 3 from -1.5 to 13.
            float low = 0.5f * c - 3.0f, high = 10.0f + c;
            lo = {KV_TRI_NUMBER, block_with(&low, 4)};
            hi = {KV_TRI_NUMBER, block_with(&high, 4)};
        }
    }
    GlobalUnlock(e.minmax);
}

// Both macros work only where the two sides are named a and b, and they are undefined again after
// the last comparison.
#define EQ(f) EXPECT_EQ(a.f, b.f) << #f
#define ARR(f) EXPECT_EQ(0, memcmp(a.f, b.f, sizeof a.f)) << #f

// Every record field except the password, which a load replaces by the store's mark.
inline void expect_same_records(const EXPERT &a, const EXPERT &b)
{
    // The network and the min/max cells are not compared here; expect_same_net covers the network.
    ARR(netsizes.netname); EQ(netsizes.hidden_layers); ARR(netsizes.layer_nodes); EQ(netsizes.connect_in_out);
    EQ(netsizes.custom_hidden); EQ(netsizes.train_error); EQ(netsizes.unseen_error); EQ(netsizes.cycles);
    ARR(netsizes.notes); ARR(netsizes.saved_date); ARR(netsizes.saved_time); EQ(netsizes.total_train_time);
    EQ(netsizes.store_tag);
    EQ(mb.auto_expert); EQ(mb.switch_tasks); EQ(mb.quick_exit); EQ(mb.spare);
    for (auto pair : {std::make_pair(&a.current_recall, &b.current_recall),
                      std::make_pair(&a.train_recall, &b.train_recall)}) {
        const RECALLSTRUCT &x = *pair.first, &y = *pair.second;
        EXPECT_EQ(0, memcmp(x.data_file, y.data_file, sizeof x.data_file));
        EXPECT_EQ(0, memcmp(x.data_path, y.data_path, sizeof x.data_path));
        EXPECT_EQ(x.ask_format, y.ask_format);
        EXPECT_EQ(0, memcmp(x.data_ranges, y.data_ranges, sizeof x.data_ranges));
        EXPECT_EQ(x.ranges_set, y.ranges_set);
        EXPECT_EQ(x.data_rows, y.data_rows);
    }
    EQ(trainpar.train_chart); EQ(trainpar.stop_cycles); EQ(trainpar.stop_error); EQ(trainpar.time_limit);
    EQ(trainpar.time_hours); EQ(trainpar.time_minutes); EQ(trainpar.time_seconds); EQ(trainpar.learning_rate);
    EQ(trainpar.user_learning_rate); EQ(trainpar.learning_rate_fixed); ARR(trainpar.train_file);
    EQ(trainpar.use_unseen); EQ(trainpar.auto_stop); ARR(trainpar.train_ranges); EQ(trainpar.auto_learn);
    EQ(trainpar.train_rows); EQ(trainpar.cache_columns); EQ(trainpar.auto_save); EQ(trainpar.outlier_weighting);
    EQ(trainpar.direct_emphasis);
    EQ(hist.record_every); EQ(hist.record_on); EQ(hist.record_weights); EQ(hist.cycles_since_record);
    ARR(algo.algorithm_name); ARR(algo.activation_name); ARR(algo.library_file); EQ(algo.low_scale);
    EQ(algo.high_scale); EQ(algo.algorithm); EQ(algo.activation); EQ(algo.lambda);
    // These two are checked on b alone, whatever a holds, so the loaded EXPERT has to be the
    // second argument.
    EXPECT_EQ(b.algo.user_library, 0);
    EXPECT_EQ(b.algo.activation_fn, nullptr);
}

inline uint32_t bits(float f)
{
    // Comparing the bits tells 0 from -0 and lets a NaN equal itself, which == on floats would not
    // do.
    uint32_t u;
    memcpy(&u, &f, 4);
    return u;
}

// The whole network: shape, the store's fields, and every node, weight and last change bit for bit.
inline void expect_same_net(EXPERT &a, EXPERT &b)
{
    // This stops before the locks if b has no network.
    ASSERT_FALSE(NO_NET_EXISTS(&b.net));
    EQ(net.num_hidden_layers); ARR(net.layer_size); EQ(net.direct_connections); ARR(net.net_head);
    EQ(net.smoothed_error); EQ(net.previous_smoothed_error); EQ(net.total_connections);
    ASSERT_EQ(JUSTLOCKNET(&a.net), 1);
    ASSERT_EQ(JUSTLOCKNET(&b.net), 1);
    // Differences are counted and reported once at the end, so a badly loaded network gives one
    // failure and not thousands. A node or connection adds at most 1, however many of its values
    // differ.
    int differing = 0;
    for (int j = 0; j <= a.net.num_hidden_layers + 1; j++)
        for (int k = 0; k < a.net.layer_size[j]; k++) {
            const NODE_RECORD &x = a.net.layer[j].ptr_nodes[k], &y = b.net.layer[j].ptr_nodes[k];
            differing += bits(x.net_input) != bits(y.net_input) || bits(x.delta) != bits(y.delta) ||
                         bits(x.output) != bits(y.output) || bits(x.node_aux) != bits(y.node_aux) ||
                         bits(x.prev_bias) != bits(y.prev_bias) || x.first_connection != y.first_connection;
        }
    for (int32_t i = 0; i < a.net.total_connections; i++)
        differing += bits(a.net.ptr_connections[i].weight) != bits(b.net.ptr_connections[i].weight) ||
                     bits(a.net.ptr_connections[i].weight_aux) != bits(b.net.ptr_connections[i].weight_aux) ||
                     bits(a.net.ptr_prev_adj[i]) != bits(b.net.ptr_prev_adj[i]);
    UNLOCKNET(&a.net);
    UNLOCKNET(&b.net);
    EXPECT_EQ(differing, 0);
}

#undef EQ
#undef ARR

// "title|text" of every box since the sink was emptied.
inline std::vector<std::string> boxes()
{
    // Events of other kinds are skipped and the order of the log is kept. The log itself is not
    // emptied, so a later call returns the same boxes again.
    std::vector<std::string> out;
    for (const KvUiEvent &e : KVUI_BATCH().log)
        if (e.kind == "box")
            out.push_back(e.title + "|" + e.text);
    return out;
}

class Store : public ::testing::Test {
protected:
    std::filesystem::path dir;
    void SetUp() override
    {
        setenv("KVFILE_FAST_HASH", "1", 1);
        // The process id and test name keep test processes that run side by side out of each
        // other's files.
        dir = std::filesystem::temp_directory_path() /
              ("kvfile_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
        ASSERT_EQ(KVDOS_MAP_DRIVE('C', dir.c_str()), 1);
    }
    void TearDown() override
    {
        // The drive is unmapped before its directory is deleted, so C: does not point at a
        // directory that is gone.
        KVDOS_MAP_DRIVE('C', nullptr);
        std::filesystem::remove_all(dir);
    }
    std::vector<uint8_t> bytes(const char *name)
    {
        // A file that cannot be opened gives an empty vector, the same as an empty file.
        std::ifstream in(dir / name, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }
    void put(const char *name, const std::vector<uint8_t> &b)
    {
        // Any earlier content is replaced whole. The stream closes when put returns, so the bytes
        // are written out before the store reads the file.
        std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
        out.write((const char *)b.data(), (std::streamsize)b.size());
    }
};

} // namespace storetest
