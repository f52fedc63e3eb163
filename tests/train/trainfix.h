// trainfix — kvhost in-process with the real add-in loaded, a one-sheet workbook "DATA.XLS" to
// put training and ask rows on, and a small Expert built on the current network record.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "addin/globals.h"
#include "cache/id3.h"
#include "common/kvhostfix.h"
#include "engine/kvfile.h"
#include "engine/kvlearn.h"
#include "engine/train.h"
#include "engine/train_pending.h"
#include "kvaux/algo.h"
#include "kvaux/kvaux.h"
#include "kvmesh/kvmesh.h"
#include "platform/win16/win16.h"

namespace traintest {

class Trained : public kvhostfix::AddinHost {
protected:
    Trained() : AddinHost("kvtrain") {}
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(AddinHost::SetUp());
        // A frozen clock: the pattern order's seed and every time difference stay fixed.
        KVCLOCK_FREEZE(5000000);
        memset(&TRAIN_PENDING, 0, sizeof TRAIN_PENDING);
        G_MB_STRUCT.auto_expert = 0;
        G_MB_STRUCT.switch_tasks = 0;
        G_MB_STRUCT.quick_exit = 0;
        G_HISTSTRUCT.record_on = 0;
        G_TRAINPARSTRUCT.train_chart = 0;
        G_TRAINPARSTRUCT.auto_stop = 0;
        G_TRAINPARSTRUCT.auto_learn = 0;
        G_TRAINPARSTRUCT.auto_save = 0;
        G_TRAINPARSTRUCT.use_unseen = 0;
        G_TRAINPARSTRUCT.stop_error = 0.0f;
        G_TRAINPARSTRUCT.learning_rate = 1.0f;
        G_TNTSTRUCT.tnt_on = 0;
        TYPE_OF_CALLER = 2;
    }
    void TearDown() override
    {
        FREE_TRAIN_CACHES(G_TRAINPARSTRUCT.cache_columns, &MINMAX_HANDLE, &TRAIN_CACHE_HANDLE,
                          &TRAIN_UNSEEN_CACHE_HANDLE, &HTRAINORDER, &HSTDDEVARRAY);
        FREEMINMAX(&MINMAX_HANDLE);
        FREE_NET_AND_HIST_IF_EXISTS(&CURRENTNET, &HISTORY_ACTIVE);
        AddinHost::TearDown();
        KVCLOCK_FREEZE(0);
    }
    // Erased cells hold nothing or the one blank the worksheet layer leaves.
    bool erased_at(int row, int col)
    {
        std::string t = text_at(row, col);
        return t.find_first_not_of(' ') == std::string::npos;
    }
    std::string text_at(int row, int col) { return KVCTX_CELL_TEXT(*sheet, row - 1, col - 1); }
    double number_at(int row, int col)
    {
        XLOPER v = KVCELL_VALUE(*sheet, row - 1, col - 1);
        double n = v.xltype == xltypeNum ? v.val.num : NAN;
        KVX_FREE(v);
        return n;
    }
    bool blank_at(int row, int col)
    {
        XLOPER v = KVCELL_VALUE(*sheet, row - 1, col - 1);
        bool blank = v.xltype == xltypeNil;
        KVX_FREE(v);
        return blank;
    }
    // A new Expert of the given shape with fixed starting weights (the generator is seeded by
    // nothing but the process, so the weights are set from a fixed formula instead).
    void make_expert(int inputs, int hidden, int outputs)
    {
        SET_NETSIZE_DEFAULTS(&G_NETSIZES_STRUCT);
        strcpy(G_NETSIZES_STRUCT.netname, "TRIAL.NET");
        G_NETSIZES_STRUCT.hidden_layers = hidden ? 1 : 0;
        G_NETSIZES_STRUCT.layer_nodes[0] = (uint16_t)inputs;
        if (hidden)
            G_NETSIZES_STRUCT.layer_nodes[1] = (uint16_t)hidden;
        G_NETSIZES_STRUCT.layer_nodes[hidden ? 2 : 1] = (uint16_t)outputs;
        G_NETSIZES_STRUCT.connect_in_out = 0;
        G_NETSIZES_STRUCT.total_train_time = 0;
        FREE_NET_AND_HIST_IF_EXISTS(&CURRENTNET, &HISTORY_ACTIVE);
        ASSERT_TRUE(ALLOC_NET(&G_NETSIZES_STRUCT, &CURRENTNET));
        TELL_KVLEARN_ABOUT_NEW_NET((int16_t)inputs, (int16_t)outputs, (int16_t)(G_NETSIZES_STRUCT.hidden_layers + 1),
                                   (int16_t)(hidden ? hidden : outputs));
        ASSERT_TRUE(JUSTLOCKNET(&CURRENTNET));
        for (int32_t i = 0; i < CURRENTNET.total_connections; i++) {
            CURRENTNET.ptr_connections[i].weight = 0.4f * std::sin(1.7f * (float)i + 0.3f);
            CURRENTNET.ptr_connections[i].weight_aux = 0.0f;
        }
        UNLOCKNET(&CURRENTNET);
        // The smoothed errors belong to the record, not the shape: start every Expert alike.
        CURRENTNET.smoothed_error = CURRENTNET.previous_smoothed_error = 0.0f;
    }
    // An Expert of 2 inputs, 3 hidden nodes and 1 output to be trained on rows 1 to 10 of two
    // inputs and their mean, with the min and max rows 11 and 12: small enough to train in a few
    // cycles, smooth enough to learn.
    void mean_of_two_inputs()
    {
        make_expert(2, 3, 1);
        rows(1, 10, [](int r) {
            double a = 0.1 * r, b = 1.0 - 0.07 * r;
            return std::vector<double>{a, b, (a + b) / 2};
        }, {0, 0, 0}, {1, 1, 1});
        train_on("R1C1:R12C3");
    }
    // The training ranges of the data sheet.
    void train_on(const char *ranges)
    {
        strcpy(G_TRAINPARSTRUCT.train_file, "DATA.XLS");
        strcpy(G_TRAINPARSTRUCT.train_ranges, ranges);
    }
    void unseen_on(const char *ranges)
    {
        strcpy(TRAINRECALL.data_file, "DATA.XLS");
        strcpy(TRAINRECALL.data_ranges, ranges);
        G_TRAINPARSTRUCT.use_unseen = 1;
    }
    void ask_on(const char *ranges, int format)
    {
        strcpy(CURRENTRECALL.data_file, "DATA.XLS");
        strcpy(CURRENTRECALL.data_ranges, ranges);
        CURRENTRECALL.ask_format = (uint8_t)format;
    }
    // Rows first_row .. first_row + count - 1 of columns 1 .. values.size(), then the min and
    // max rows when given.
    void rows(int first_row, int count, const std::function<std::vector<double>(int)> &row_values,
              const std::vector<double> &mins = {}, const std::vector<double> &maxs = {})
    {
        for (int r = 0; r < count; r++) {
            std::vector<double> v = row_values(r);
            for (size_t c = 0; c < v.size(); c++)
                put(first_row + r, (int)c + 1, v[c]);
        }
        for (size_t c = 0; c < mins.size(); c++) {
            put(first_row + count, (int)c + 1, mins[c]);
            put(first_row + count + 1, (int)c + 1, maxs[c]);
        }
    }
    std::vector<CONNECTION_RECORD> weights()
    {
        std::vector<CONNECTION_RECORD> w;
        if (!JUSTLOCKNET(&CURRENTNET))
            return w;
        w.assign(CURRENTNET.ptr_connections, CURRENTNET.ptr_connections + CURRENTNET.total_connections);
        UNLOCKNET(&CURRENTNET);
        return w;
    }
};

} // namespace traintest
