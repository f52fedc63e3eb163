// The macro functions' own edge cases, called as Excel calls them, on kvhost's cells.
#include <cmath>
#include <cstring>
#include <functional>

#include "addin/globals.h"
#include "addin/kestrova.h"
#include "kvaux/algo.h"
#include "macrofix.h"
#include "dialogs/dlgutils.h"
#include "dialogs/options.h"
#include "macros/lotusmac.h"
#include "macros/moremac.h"
#include "kvmesh/kvmesh.h"
#include "util/kvutil2.h"
#include "kvaux/kvaux.h"

using namespace macrotest;

namespace {

// Up to 30 arguments; the ones not given are omitted.
struct Args {
    // Declared before p because the constructor fills p with its address. A copied Args still
    // points at the original's none, so the original must stay alive for as long as the copy is
    // used.
    XLOPER none = missing();
    std::vector<LPXLOPER> p;
    // Starts with 30 slots that point at none, then puts the given pointers over the first ones.
    // No bound is checked, so given may hold 30 pointers at most. The values pointed at belong to
    // the caller and must outlive the call.
    explicit Args(std::vector<LPXLOPER> given) : p(30, &none)
    {
        // The position in given is the argument's position, so a test that leaves out an argument
        // in the middle passes its own missing value there: {&a, &none, &b} sets slots 0 to 2 and
        // leaves slots 3 to 29 omitted.
        for (size_t i = 0; i < given.size(); i++)
            p[i] = given[i];
    }
    LPXLOPER operator[](int i) { return p[i]; }
};

// A null answer counts as not true, and the type is tested before the union is read.
bool is_true(LPXLOPER r) { return r && r->xltype == xltypeBool && r->val.xbool == 1; }
// Accepts #VALUE! alone; another error code, a FALSE or a null answer does not pass for a refusal.
bool is_value_error(LPXLOPER r) { return r && r->xltype == xltypeErr && r->val.err == xlerrValue; }

// Passes the first 12 slots. As the tests use them, 0 is the name, 2 the inputs, 3 the outputs, 4
// the direct links, and the hidden layer sizes start at 5.
LPXLOPER call_new(Args a) { return KV_NEW(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10], a[11]); }
// As the tests use the slots, 0 is the cycle limit, 1 the outlier weighting, 3 the learning rate,
// and the ranges start at 6.
LPXLOPER call_train(Args a)
{
    return KV_TRAIN(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10], a[11], a[12], a[13], a[14],
                    a[15], a[16], a[17], a[18], a[19], a[20], a[21], a[22], a[23], a[24], a[25], a[26], a[27], a[28],
                    a[29]);
}
// The ranges start at slot 7 here, one later than in call_train, so an argument list cannot be
// moved from one to the other unchanged.
LPXLOPER call_train_unseen(Args a)
{
    return KV_TRAIN_UNSEEN(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10], a[11], a[12], a[13],
                           a[14], a[15], a[16], a[17], a[18], a[19], a[20], a[21], a[22], a[23], a[24], a[25], a[26],
                           a[27], a[28], a[29]);
}
// Slot 0 is the output format and the ranges start at slot 1.
LPXLOPER call_ask(Args a)
{
    return KV_ASK(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10], a[11], a[12], a[13], a[14], a[15],
                  a[16], a[17], a[18], a[19], a[20], a[21], a[22], a[23], a[24], a[25], a[26], a[27], a[28], a[29]);
}

// An Expert of 3 inputs and 1 output, and 6 rows of data with their min/max rows (rows 7 and 8)
// in columns A-D; rows 11-14 hold unseen rows; F1:F6 predicted and G1:G6 actual values.
class MacroCalls : public Macros {
protected:
    // Splits each string at its commas into columns A to D. Rows 7 and 8 are the minimum and
    // maximum rows, so the output in column D is scaled between 0 and 1, which the array ask test
    // relies on when it unscales a raw answer by hand.
    void data()
    {
        const char *rows[] = {"1,2,3,0.1", "2,3,4,0.2", "3,4,5,0.3", "4,5,6,0.4", "5,6,7,0.5", "6,7,8,0.6",
                              "0,0,0,0",   "10,10,10,1"};
        for (int r = 0; r < 8; r++) {
            std::string row = rows[r];
            size_t start = 0;
            for (int c = 1; c <= 4; c++) {
                // The last field has no comma after it, so comma is npos and the substr length
                // runs to the end of the string. The start computed from it then wraps to 0, but
                // the column loop is over by that time.
                size_t comma = row.find(',', start);
                put(r + 1, c, row.substr(start, comma - start));
                start = comma + 1;
            }
        }
        // Row 11 becomes 2, 3, 4, 5 and row 14 becomes 5, 6, 7, 8, since column c of row r holds r
        // - 10 + c.
        for (int r = 11; r <= 14; r++)
            for (int c = 1; c <= 4; c++)
                put(r, c, std::to_string(r - 10 + c));
    }
    // With hidden at 0 the size argument is left out and the Expert has no hidden layer; expert(2)
    // gives one hidden layer of 2 nodes. A failed assertion in here returns from this helper
    // alone, not from the test that called it.
    void expert(int hidden = 0)
    {
        Text name("T.NET");
        XLOPER in = num(3), out = num(1), yes = boolean(true), size = num(hidden);
        // The second entry is a placeholder, filled in two lines further down once none exists.
        std::vector<LPXLOPER> a = {&name.x, nullptr, &in, &out, &yes};
        XLOPER none = missing();
        a[1] = &none;
        if (hidden)
            a.push_back(&size);
        ASSERT_TRUE(is_true(call_new(Args(a)))) << boxes();
        // The message streamed into the assertion is evaluated on failure alone, so after a
        // success the boxes are still waiting. Reading them here keeps them out of the caller's
        // next comparison.
        boxes();
    }
    // The data and the Expert, trained by KV_TRAIN on A1:D8 with every other argument omitted;
    // the boxes shown so far are dropped.
    void trained()
    {
        // The cells and the Expert must both be there before the training, which reads its rows
        // from the sheet and takes the Expert's 3 inputs and 1 output from the 4 columns.
        data();
        expert();
        Ref train(sheet->id, {area(1, 1, 8, 4)});
        Args t({});
        // Slot 6 is the first range argument of KV_TRAIN; the other 29 stay omitted.
        t.p[6] = &train.x;
        ASSERT_TRUE(is_true(call_train(t))) << boxes();
        boxes();
    }
};

// Creates an Expert without hidden layers, then one with two, then checks that a refused call
// gives #VALUE!, shows its one message and leaves the current Expert's record as it was.
TEST_F(MacroCalls, NewExpertShapesAndRefusals)
{
    Text name("T.NET");
    XLOPER none = missing(), three = num(3), one = num(1), yes = boolean(true), five = num(5), four = num(4),
           in200 = num(200), out60 = num(60);
    ASSERT_TRUE(is_true(call_new(Args({&name.x, &none, &three, &one, &yes})))) << boxes();
    EXPECT_EQ(G_NETSIZES_STRUCT.hidden_layers, 0);
    EXPECT_EQ(G_NETSIZES_STRUCT.connect_in_out, 0); // no hidden layer, no separate direct links
    EXPECT_STREQ(G_NETSIZES_STRUCT.netname, "T.NET");
    EXPECT_EQ(boxes(), "");

    // Same arguments plus two hidden sizes. The layers after the inputs become 5, 4 and the single
    // output, so the output layer moves to index 3. The direct links asked for by the fifth
    // argument now count, where the call without a hidden layer left them at 0.
    ASSERT_TRUE(is_true(call_new(Args({&name.x, &none, &three, &one, &yes, &five, &four})))) << boxes();
    EXPECT_EQ(G_NETSIZES_STRUCT.hidden_layers, 2);
    EXPECT_EQ(G_NETSIZES_STRUCT.layer_nodes[1], 5);
    EXPECT_EQ(G_NETSIZES_STRUCT.layer_nodes[2], 4);
    EXPECT_EQ(G_NETSIZES_STRUCT.layer_nodes[3], 1);
    EXPECT_EQ(G_NETSIZES_STRUCT.connect_in_out, 1);
    // Drops whatever the creation showed, so that the first refusal is compared with its own
    // message alone.
    boxes();

    // The first case asks for 200 + 60 = 260 nodes, over the limit of 256. The second gives sizes
    // for the first and third hidden layers but not the second. The third omits the name, which
    // has no default.
    struct {
        const char *what;
        std::vector<LPXLOPER> args;
        const char *box;
    } refusals[] = {
        {"too many nodes", {&name.x, &none, &in200, &out60},
         "[Kestrova Error] KV_NEW: Sum Of Inputs (200) And Outputs (60) Cannot Exceed 256\n"},
        {"gap in the sizes", {&name.x, &none, &three, &one, &yes, &five, &none, &four},
         "[Kestrova Error] KV_NEW: You Cant Assume A Default Value For Field NODES IN LAYER 2 \n"},
        {"no name", {&none, &none, &three, &one},
         "[Kestrova Error] KV_NEW: You Cant Assume A Default Value For Field NET-NAME \n"},
    };
    for (auto &r : refusals) {
        SCOPED_TRACE(r.what);
        // The whole record is compared byte by byte, so a field changed before the refusal shows
        // up even if no expectation names it.
        NETSIZES_STRUCT before = G_NETSIZES_STRUCT;
        EXPECT_TRUE(is_value_error(call_new(Args(r.args))));
        EXPECT_EQ(boxes(), r.box);
        EXPECT_EQ(memcmp(&before, &G_NETSIZES_STRUCT, sizeof before), 0) << "the Expert's record was not restored";
    }
}

// With one range given and the rest omitted, the settings record must hold the defaults, and the
// sheet and the area must be stored apart, as a file name and an R1C1 text.
TEST_F(MacroCalls, TrainWithOnlyARangeTakesTheDefaults)
{
    data();
    expert();
    // area() takes 1-based numbers and stores them 0-based; the stored text is 1-based again, so
    // 1, 1, 8, 4 comes back as R1C1:R8C4.
    Ref train(sheet->id, {area(1, 1, 8, 4)});
    Args a({});
    a.p[6] = &train.x;
    ASSERT_TRUE(is_true(call_train(a))) << boxes();
    EXPECT_EQ(G_TRAINPARSTRUCT.stop_cycles, 1000);
    EXPECT_FLOAT_EQ(G_TRAINPARSTRUCT.stop_error, 5.0f);
    EXPECT_FLOAT_EQ(G_TRAINPARSTRUCT.outlier_weighting, 0.2f);
    EXPECT_EQ(G_TRAINPARSTRUCT.auto_learn, 1);
    EXPECT_EQ(G_TRAINPARSTRUCT.use_unseen, 0);
    EXPECT_STREQ(G_TRAINPARSTRUCT.train_ranges, "R1C1:R8C4");
    EXPECT_STREQ(G_TRAINPARSTRUCT.train_file, "DATA.XLS");
    // The settings alone could be stored without a training; a cycle count above 0 shows that it
    // ran.
    EXPECT_GT(G_NETSIZES_STRUCT.cycles, 0) << "the training did not run";
}

// One bad argument per case, with the rest acceptable or omitted, so the message tells which check
// refused. A refusal must come before the first cycle.
TEST_F(MacroCalls, TrainRefusals)
{
    data();
    expert();
    KvBook *other = KVWS_NEW_BOOK("OTHER.XLS", true, KV_WORKSHEET);
    // Two columns from DATA.XLS and two from OTHER.XLS make up the 4 columns that 3 inputs and 1
    // output need, so the differing file is what the "two files" case is refused for.
    Ref train(sheet->id, {area(1, 1, 8, 2)}), second(other->sheets[0]->id, {area(1, 3, 8, 4)});
    // Just outside the limits: 0.001 is below the lowest learning rate of 0.01, and 1.5 is above
    // the highest outlier weighting of 1.
    XLOPER tiny_rate = num(0.001), big_outlier = num(1.5);
    XLOPER none = missing();
    struct {
        const char *what;
        std::vector<LPXLOPER> args;
        const char *box;
    } cases[] = {
        {"learning rate", {&none, &none, &none, &tiny_rate, &none, &none, &train.x},
         "[Kestrova Error] KV_TRAIN: Field LEARNING_RATE Cannot Be Less Than 0.01000\n"},
        {"outlier", {&none, &big_outlier, &none, &none, &none, &none, &train.x},
         "[Kestrova Error] KV_TRAIN: Field OUTLIER WEIGHTING Cannot Be Greater Than 1.00000\n"},
        {"two files", {&none, &none, &none, &none, &none, &none, &train.x, &second.x},
         "[Kestrova Error] All Ranges In Macro KV_TRAIN Must Come From Same File\n"},
        {"no range", {}, "[Kestrova Error] KV_TRAIN Requires At Least One Range\n"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(is_value_error(call_train(Args(c.args))));
        EXPECT_EQ(boxes(), c.box);
        // expert() created a new Expert with no cycles, and no case in the loop may train it, so
        // the count stays 0 through all four.
        EXPECT_EQ(G_NETSIZES_STRUCT.cycles, 0) << "a refused training ran";
    }
}

// The ranges are told apart by counting columns: the first 4 (3 inputs and 1 output) are for
// training and what follows is unseen data. The unseen range lands in TRAINRECALL, the training
// range in G_TRAINPARSTRUCT.
TEST_F(MacroCalls, TrainUnseenSplitsTrainFromUnseenRanges)
{
    data();
    expert();
    XLOPER none = missing();
    Ref train(sheet->id, {area(1, 1, 8, 4)}), unseen(sheet->id, {area(11, 1, 14, 4)});
    ASSERT_TRUE(is_true(call_train_unseen(Args({&none, &none, &none, &none, &none, &none, &none, &train.x, &unseen.x}))))
        << boxes();
    EXPECT_STREQ(G_TRAINPARSTRUCT.train_ranges, "R1C1:R8C4");
    EXPECT_STREQ(TRAINRECALL.data_ranges, "R11C1:R14C4");
    EXPECT_EQ(TRAINRECALL.ranges_set, 1);
    EXPECT_EQ(G_TRAINPARSTRUCT.use_unseen, 1);
    boxes();

    // Columns add up across the ranges: three gives 3, and two brings the sum to 5, so its first
    // column would belong to the training and its second to the unseen data. One range cannot
    // serve both, hence the refusal.
    Ref three(sheet->id, {area(1, 1, 8, 3)}), two(sheet->id, {area(1, 4, 8, 5)}), four(sheet->id, {area(11, 1, 14, 4)});
    EXPECT_TRUE(is_value_error(
        call_train_unseen(Args({&none, &none, &none, &none, &none, &none, &none, &three.x, &two.x, &four.x}))));
    EXPECT_EQ(boxes(), "[Kestrova Error] Range Argument Spans Both Train Columns And Unseen Columns, Please Use "
                       "Seperate Ranges\n");
    // The one range uses up the 4 training columns and nothing is left for the unseen data.
    EXPECT_TRUE(is_value_error(call_train_unseen(Args({&none, &none, &none, &none, &none, &none, &none, &train.x}))));
    EXPECT_EQ(boxes(), "[Kestrova Error] KV_TRAIN_UNSEEN Requires Unseen Ranges, You Only Specified The Train Ranges\n");
}

// The order of the checks matters here: the format word comes first, then the mode, then the range
// arguments. Each call is refused by the earliest check that it fails.
TEST_F(MacroCalls, AskFormatsAndArguments)
{
    // An assertion that fails inside trained() does not end the test by itself; this wrapper does.
    ASSERT_NO_FATAL_FAILURE(trained());
    Text unscaled("unscaled"), bad("FANCY");
    XLOPER two = num(2);
    Ref ask(sheet->id, {area(11, 1, 14, 4)});
    G_MB_STRUCT.auto_expert = 1;
    EXPECT_TRUE(is_value_error(call_ask(Args({&unscaled.x, &ask.x}))));
    EXPECT_EQ(boxes(), "[Kestrova Error] Advanced Output Formats For ASK require PROFESSIONAL Mode\n");
    // The mode is still automatic, yet the message is about the word: an unknown format is refused
    // before the mode is looked at.
    EXPECT_TRUE(is_value_error(call_ask(Args({&bad.x, &ask.x}))));
    EXPECT_EQ(boxes(), "[Kestrova Error] KV_ASK: First Parameter Must Be One Of The Following: "
                       "'STANDARD,'SYMASNUM','UNSCALED','OUTHIDDEN'\n");
    // The second argument is a number, not a range, but the mode is checked first, so the message
    // is the same as for a good range.
    EXPECT_TRUE(is_value_error(call_ask(Args({&unscaled.x, &two}))));
    EXPECT_EQ(boxes(), "[Kestrova Error] Advanced Output Formats For ASK require PROFESSIONAL Mode\n");
    // In professional mode the same call gets past the mode check, and the number in argument 2 is
    // what stops it.
    G_MB_STRUCT.auto_expert = 0;
    EXPECT_TRUE(is_value_error(call_ask(Args({&unscaled.x, &two}))));
    EXPECT_EQ(boxes(), "[Kestrova Error] Argument 2 Of Macro KV_ASK Must Be A Range\n");
    ASSERT_TRUE(is_true(call_ask(Args({&unscaled.x, &ask.x})))) << boxes();
    EXPECT_EQ(CURRENTRECALL.ranges_set, 1);
    EXPECT_STREQ(CURRENTRECALL.data_ranges, "R11C1:R14C4");
    // KVCELL_AT counts from 0, so 10, 3 is D11, the output column of the first row asked.
    EXPECT_EQ(KVCELL_AT(*sheet, 10, 3).type, xltypeNum) << "no answer was written";
}

TEST_F(MacroCalls, AccuracyOfSymbolsAndNumbers)
{
    // Ten actual words, eight predicted, six of them right.
    const char *actual[] = {"A", "B", "C", "A", "B", "C", "A", "B", "C", "A"};
    // Rows 1 to 6 agree, rows 7 and 8 do not, and rows 9 and 10 have no prediction. Blank
    // predictions are left out of the count: 6 of 8 is 75%, not 6 of 10.
    const char *predicted[] = {"A", "B", "C", "A", "B", "C", "B", "C", "", ""};
    for (int r = 0; r < 10; r++) {
        put(r + 1, 1, predicted[r]);
        put(r + 1, 2, actual[r]);
    }
    Ref p(sheet->id, {area(1, 1, 10, 1)}), a(sheet->id, {area(1, 2, 10, 2)}), answer(sheet->id, {area(1, 5, 1, 5)});
    XLOPER yes = boolean(true), no = boolean(false), none = missing(), zero = num(0), ten = num(10);
    // A symbolic comparison accepts an omitted tolerance; the first refusal below shows that a
    // numeric one does not. The result goes to E1, which is 0, 4 for KVCELL_AT.
    ASSERT_TRUE(is_true(KV_ACCURACY_ASK(&p.x, &a.x, &yes, &none, &none, &none, &answer.x))) << boxes();
    EXPECT_NEAR(KVCELL_AT(*sheet, 0, 4).num, 75.0, 1e-4);
    EXPECT_EQ(G_ACCUSTRUCT.accu_used, 1);
    EXPECT_STREQ(G_ACCUSTRUCT.predicted_range, "R1C1:R10C1");
    EXPECT_STREQ(G_ACCUSTRUCT.actual_file, "DATA.XLS");
    EXPECT_EQ(boxes(), "") << "a macro shows no result box";

    // Numbers: a prediction equal to its actual value hits at tolerance 0; limits 0..0 examine
    // only the rows whose actual value is 0.
    double pn[] = {1, 2, 0, 0.5}, an[] = {1, 2.5, 0, 0};
    // The values are whole numbers and halves, which std::to_string writes exactly in its six
    // decimals, so equality at tolerance 0 survives the trip through text.
    for (int r = 0; r < 4; r++) {
        put(r + 1, 3, std::to_string(pn[r]));
        put(r + 1, 4, std::to_string(an[r]));
    }
    Ref pc(sheet->id, {area(1, 3, 4, 3)}), ac(sheet->id, {area(1, 4, 4, 4)});
    // Limits 0 to 10 take in all four rows. Rows 1 and 3 match exactly; row 2 (2 against 2.5) and
    // row 4 (0.5 against 0) miss, so the result is 2 of 4.
    ASSERT_TRUE(is_true(KV_ACCURACY_ASK(&pc.x, &ac.x, &no, &zero, &zero, &ten, &answer.x))) << boxes();
    EXPECT_NEAR(KVCELL_AT(*sheet, 0, 4).num, 50.0, 1e-4);
    ASSERT_TRUE(is_true(KV_ACCURACY_ASK(&pc.x, &ac.x, &no, &zero, &zero, &zero, &answer.x))) << boxes();
    EXPECT_NEAR(KVCELL_AT(*sheet, 0, 4).num, 50.0, 1e-4); // rows 3 (hit) and 4 (miss)

    // The second entry is unfinished here: its range and its message are set below, after the
    // two-column range exists. The last entry pairs 4 predicted rows with 10 actual ones.
    struct {
        const char *what;
        LPXLOPER p, a, symbolic, tolerance, cell;
        const char *box;
    } refusals[] = {
        {"omitted tolerance", &pc.x, &ac.x, &no, &none, &answer.x,
         "[Kestrova Error] KV_ACCURACY_ASK: You Cant Assume A Default Value For Field NEARNESS \n"},
        {"two columns", &answer.x, &ac.x, &no, &zero, &answer.x, nullptr},
        {"answer of two cells", &pc.x, &ac.x, &yes, &zero, &pc.x,
         "[Kestrova Error] To Obtain RANGE_TO_WRITE_ACCURACY Argument: Range Given Should Consist Of Only One Cell\n"},
        {"rows differ", &pc.x, &a.x, &yes, &zero, &answer.x,
         "[Kestrova Error] KV_ACCURACY_ASK: Range Of ACTUAL_OUTPUTS Does Not Have The Same Number Of Rows As Range Of "
         "PREDICTED_OUTPUTS\n"},
    };
    Ref wide(sheet->id, {area(1, 3, 4, 4)});
    // Must happen before the loop, which would otherwise compare the boxes with a null message.
    refusals[1].p = &wide.x;
    refusals[1].box = "[Kestrova Error] KV_ACCURACY_ASK: Range RANGE_OF_PREDICTED_OUTPUTS Can Only Be One Column Wide\n";
    for (auto &r : refusals) {
        SCOPED_TRACE(r.what);
        ACCUSTRUCT before = G_ACCUSTRUCT;
        EXPECT_TRUE(is_value_error(KV_ACCURACY_ASK(r.p, r.a, r.symbolic, r.tolerance, &zero, &ten, r.cell)));
        EXPECT_EQ(boxes(), r.box);
        EXPECT_EQ(memcmp(&before, &G_ACCUSTRUCT, sizeof before), 0);
    }
}

// Switching the recording off stores an interval of 0 in place of the 50 given, but keeps the
// choice about the weights and still sets HISTORY_ACTIVE.
TEST_F(MacroCalls, HistorySwitchedOffStillMarksTheSettingsActive)
{
    expert();
    XLOPER no = boolean(false), yes = boolean(true), none = missing(), every = num(50);
    // Cleared first, so that the 1 expected below must come from the macro.
    HISTORY_ACTIVE = 0;
    ASSERT_TRUE(is_true(KV_HISTORY(&no, &every, &yes))) << boxes();
    EXPECT_EQ(G_HISTSTRUCT.record_every, 0);
    EXPECT_EQ(G_HISTSTRUCT.record_weights, 1);
    EXPECT_EQ(HISTORY_ACTIVE, 1);
    // Switched on with the interval omitted, the macro takes the default of 20.
    ASSERT_TRUE(is_true(KV_HISTORY(&yes, &none, &no))) << boxes();
    EXPECT_EQ(G_HISTSTRUCT.record_every, 20);
    HISTSTRUCT before = G_HISTSTRUCT;
    // The third argument has no default. The record must still hold the 20 of the previous call,
    // not the 0 that switching off would store.
    EXPECT_TRUE(is_value_error(KV_HISTORY(&no, &every, &none)));
    EXPECT_EQ(boxes(), "[Kestrova Error] KV_HISTORY: You Cant Assume A Default Value For Field RECORD WEIGHTS TOO \n");
    EXPECT_EQ(memcmp(&before, &G_HISTSTRUCT, sizeof before), 0);
}

// expert() is not called at the start, so the four macros run with no Expert at all. Their
// messages collect in call order and are read in one go.
TEST_F(MacroCalls, ExpertMacrosNeedAnExpert)
{
    XLOPER yes = boolean(true);
    Text notes("x");
    EXPECT_TRUE(is_value_error(KV_HISTORY(&yes, &yes, &yes)));
    EXPECT_TRUE(is_value_error(KV_NOTES(&notes.x)));
    EXPECT_TRUE(is_value_error(KV_RESET()));
    EXPECT_TRUE(is_value_error(KV_SAVE()));
    EXPECT_EQ(boxes(), "[Kestrova Error] Cannot RECORD HISTORY Before Creating/Opening An Expert\n"
                       "[Kestrova Error] Cannot NOTES Before Creating/Opening An Expert\n"
                       "[Kestrova Error] Cannot RESET Before Creating/Opening An Expert\n"
                       "[Kestrova Error] Cannot SAVE Before Creating/Opening An Expert\n");
    expert();
    Text lower("my notes");
    // With an Expert in place the same kind of call succeeds, and the text is stored in upper
    // case.
    ASSERT_TRUE(is_true(KV_NOTES(&lower.x)));
    EXPECT_STREQ(G_NETSIZES_STRUCT.notes, "MY NOTES");
}

} // namespace

namespace {
// Arguments are checked before the macro says that the operation is not available. That message
// therefore shows that the arguments were accepted, and a bad argument must give its own message
// instead.
TEST_F(MacroCalls, LaterOperationsCheckTheirArgumentsThenSaySo)
{
    XLOPER two = num(2), five = num(5), none = missing();
    Text middle("MIDDLE"), random("random");
    // The heights matter: block and column have 8 rows, shorter has 7, which is what the bad asks
    // case is refused for.
    Ref block(sheet->id, {area(1, 1, 8, 4)}), column(sheet->id, {area(1, 5, 8, 5)}), shorter(sheet->id, {area(1, 6, 7, 6)});
    // Created but not trained. Its inputs are nodes 1 to 3 and its output is node 4, so node 2 is
    // below the lowest one that weights lead into. The leave-out chart is refused because no
    // training has taken place.
    expert();
    struct {
        const char *what;
        std::function<LPXLOPER()> call; // called one at a time: every macro answers in one shared record
        const char *box;
    } cases[] = {
        {"node of an input", [&] { return KV_DISPLAY_WGTS(&block.x, &two); },
         "[Kestrova Error] KV_DISPLAYWGTS: Field NODE TO CONNECT Cannot Be Less Than 4\n"},
        {"output node", [&] { return KV_DISPLAY_WGTS(&block.x, &none); }, "[Kestrova Error] KV_DISPLAY_WGTS is not available yet\n"},
        {"method", [&] { return KV_RESERVE_ASKS(&block.x, &five, &middle.x); },
         "[Kestrova Error] Macro KV_RESERVE_ASKS: Field METHOD OF REMOVAL Must Be 'RANDOM' Or 'BOTTOM'\n"},
        {"reserve", [&] { return KV_RESERVE_ASKS(&block.x, &five, &random.x); },
         "[Kestrova Error] KV_RESERVE_ASKS is not available yet\n"},
        {"bad asks, rows", [&] { return KV_MOVE_BADASKS(&block.x, &column.x, &shorter.x, &none); },
         "[Kestrova Error] KV_MOVE_BADASKS: Range Of RANGE_OF_ACTUAL_OUTPUTS Does Not Have The Same Number Of Rows As "
         "Range Of RANGE_OF_INPUTS\n"},
        {"cross products of a number", [&] { return KV_CROSS_MULTIPLY(&two); },
         "[Kestrova Error] KV_CROSS_MULTIPLY: Field RANGE Is An Invalid Range\n"},
        {"leave-out before training", [&] { return KV_LEAVEOUT_CHART(); },
         "[Kestrova Message] You Must Train The Expert Before Selecting kv_leaveout_chart\n"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(is_value_error(c.call()));
        EXPECT_EQ(boxes(), c.box);
    }
}
} // namespace

namespace {
// The answer is an array with one entry per row asked, in row order. A row with a missing input
// keeps its place as an empty entry, so the later answers do not move up.
TEST_F(MacroCalls, ArrayAskAnswersEveryRowAndLeavesBlankRowsBlank)
{
    ASSERT_NO_FATAL_FAILURE(trained());
    // Five rows to ask (rows 11-15), the third without its first input.
    for (int c = 1; c <= 3; c++)
        put(15, c, std::to_string(c));
    // Overwrites the 4 that data() put in A13, so this must come after trained(). Row 13 is the
    // third row asked, index 2 in the answer.
    put(13, 1, "");
    Ref ask(sheet->id, {area(11, 1, 15, 4)});
    Text standard("STANDARD"), unscaled("UNSCALED");
    LPXLOPER r = KV_ARRAY_ASK(&standard.x, &ask.x);
    // The type has to be certain before the array member of the union is read.
    ASSERT_EQ(r->xltype, xltypeMulti) << boxes();
    ASSERT_EQ(r->val.array.rows, 5);
    ASSERT_EQ(r->val.array.columns, 1);
    double standard_first = 0;
    for (int j = 0; j < 5; j++) {
        SCOPED_TRACE(j);
        const XLOPER &e = r->val.array.lparray[j];
        if (j == 2) {
            EXPECT_EQ(e.xltype, xltypeNil);
            continue;
        }
        ASSERT_EQ(e.xltype, xltypeNum);
        EXPECT_TRUE(std::isfinite(e.val.num));
        // Copied out now because the second call answers in the same shared record and would
        // overwrite it.
        if (j == 0)
            standard_first = e.val.num;
    }
    EXPECT_EQ(boxes(), "") << "an array ask says nothing";
    // The raw output lies in the activation range and unscales to the same answer.
    r = KV_ARRAY_ASK(&unscaled.x, &ask.x);
    ASSERT_EQ(r->xltype, xltypeMulti);
    double raw = r->val.array.lparray[0].val.num;
    // Undoes the scaling with column D's minimum 0 and maximum 1: a raw value at low_scale gives
    // 0, one at high_scale gives 1, and one halfway gives 0.5.
    double back = 0 + (1 - 0) * (raw - G_ALGOSTRUCT.low_scale) / (G_ALGOSTRUCT.high_scale - G_ALGOSTRUCT.low_scale);
    EXPECT_NEAR(back, standard_first, 1e-5);
    GENERAL_JUNK();
}

// Unlike the refusals elsewhere, this one is a plain FALSE, not #VALUE!, and shows no box.
TEST_F(MacroCalls, ArrayAskOfTwoOutputsIsFalseWithoutAMessage)
{
    Text name("T.NET"), standard("STANDARD");
    XLOPER none = missing(), three = num(3), two = num(2);
    ASSERT_TRUE(is_true(call_new(Args({&name.x, &none, &three, &two})))) << boxes();
    strcpy(G_TRAINPARSTRUCT.train_file, "DATA.XLS"); // as if trained: the output count alone refuses
    // Five columns, matching 3 inputs and 2 outputs, so the width of the range is no reason to
    // refuse.
    Ref ask(sheet->id, {area(1, 1, 3, 5)});
    LPXLOPER r = KV_ARRAY_ASK(&standard.x, &ask.x);
    EXPECT_EQ(r->xltype, xltypeBool);
    EXPECT_EQ(r->val.xbool, 0);
    EXPECT_EQ(boxes(), "");
}
} // namespace

namespace {
// Saves an Expert with a password, replaces it by one of another shape, then opens and deletes the
// saved file. The different shapes prove that the opened Expert came from the file.
TEST_F(MacroCalls, ExpertFilesSavedOpenedAndDeleted)
{
    expert(2);
    Text where("C:\\WORK\\KEPT.NET"), plain("KEPT.XYZ"), missing_file("GONE.NET"), secret("Sesame");
    XLOPER none = missing();
    // The test's root directory stands for drive C:, so this makes C:\WORK before the save needs
    // it.
    std::filesystem::create_directories(root / "WORK");
    ASSERT_TRUE(is_true(KV_SAVEAS(&where.x, &secret.x))) << boxes();
    EXPECT_TRUE(std::filesystem::exists(root / "WORK" / "KEPT.NET"));
    // The record keeps the bare file name without its directory.
    EXPECT_STREQ(G_NETSIZES_STRUCT.netname, "KEPT.NET");
    boxes();

    expert(); // another Expert, of another shape
    ASSERT_EQ(G_NETSIZES_STRUCT.hidden_layers, 0);
    char before[KV_PATH_ROOM], after[KV_PATH_ROOM];
    GETDIR(before);
    // In order: a name without the .NET extension, a well-formed name with no file behind it, and
    // an existing file whose password is omitted.
    struct {
        const char *what;
        LPXLOPER name;
        LPXLOPER password;
        const char *box;
    } refusals[] = {
        {"not an Expert file name", &plain.x, &none,
         "[Kestrova Error] KV_OPEN: File Name Must Be Up To 8 Characters And Have An Extension Of '.NET' And A Valid "
         "Path\n"},
        {"not on disk", &missing_file.x, &none,
         "[Kestrova Error] Macro KV_OPEN: File GONE.NET Is Not Found, Perhaps Directory Is Incorrect\n"},
        {"wrong password", &where.x, &none, "[Kestrova Error] Password Entered Does Not Match That Of Existing File\n"},
    };
    for (auto &r : refusals) {
        SCOPED_TRACE(r.what);
        EXPECT_TRUE(is_value_error(KV_OPEN(r.name, r.password)));
        EXPECT_EQ(boxes(), r.box);
        GETDIR(after);
        // The last name carries a path into C:\WORK, so a change of directory made for the look-up
        // would show here.
        EXPECT_STREQ(after, before) << "the current directory moved";
    }
    ASSERT_TRUE(is_true(KV_OPEN(&where.x, &secret.x))) << boxes();
    // One hidden layer of 2 nodes is the shape of expert(2), not of the Expert that was current
    // until now.
    EXPECT_EQ(G_NETSIZES_STRUCT.hidden_layers, 1);
    EXPECT_EQ(G_NETSIZES_STRUCT.layer_nodes[1], 2);
    EXPECT_STREQ(G_NETSIZES_STRUCT.netname, "KEPT.NET");
    GETDIR(after);
    EXPECT_STREQ(after, before);
    boxes();

    EXPECT_TRUE(is_value_error(KV_DELETE(&where.x, &none)));
    EXPECT_EQ(boxes(), "[Kestrova Error] Password Entered Does Not Match That Of Existing File\n");
    // The file goes even though it belongs to the Expert that is open at this point.
    ASSERT_TRUE(is_true(KV_DELETE(&where.x, &secret.x))) << boxes();
    EXPECT_FALSE(std::filesystem::exists(root / "WORK" / "KEPT.NET"));
    // Repeating the deletion with the right password gives the not-found message, so the file's
    // absence is noticed before the password matters.
    EXPECT_TRUE(is_value_error(KV_DELETE(&where.x, &secret.x)));
    EXPECT_EQ(boxes(), "[Kestrova Error] Macro KV_DELETE: File C:\\WORK\\KEPT.NET Is Not Found, Perhaps Directory Is "
                       "Incorrect\n");
}
} // namespace

namespace {
// Mode words are accepted in lower case too. Entering the automatic mode also switches off unseen
// data in the training settings, and a refused word changes nothing.
TEST_F(MacroCalls, SetupModes)
{
    Text lower("autoexpert"), pro("PROFESSIONAL"), odd("EXPERT");
    XLOPER yes = boolean(true), none = missing();
    // These four start out opposite to what the call should leave, so each expectation below needs
    // a real change.
    G_MB_STRUCT.auto_expert = 0;
    G_MB_STRUCT.quick_exit = 0;
    G_TRAINPARSTRUCT.use_unseen = 1;
    CHANGESET = 0;
    ASSERT_TRUE(is_true(KV_SETUP(&lower.x, &yes, &none))) << boxes();
    EXPECT_EQ(G_MB_STRUCT.auto_expert, 1);
    EXPECT_EQ(G_MB_STRUCT.quick_exit, 1);
    EXPECT_EQ(G_MB_STRUCT.switch_tasks, 0);
    EXPECT_EQ(CHANGESET, 1);
    EXPECT_EQ(G_TRAINPARSTRUCT.use_unseen, 0) << "the automatic mode trains without unseen data";
    MB_STRUCT before = G_MB_STRUCT;
    // EXPERT is part of an accepted word but is not accepted by itself.
    EXPECT_TRUE(is_value_error(KV_SETUP(&odd.x, &none, &none)));
    EXPECT_EQ(boxes(), "[Kestrova Error] KV_SETUP: User Mode Must Be Either: 'AUTO_EXPERT' Or 'PROFESSIONAL'.\n");
    EXPECT_EQ(memcmp(&before, &G_MB_STRUCT, sizeof before), 0);
    ASSERT_TRUE(is_true(KV_SETUP(&pro.x, &none, &none)));
    EXPECT_EQ(G_MB_STRUCT.auto_expert, 0);
}
} // namespace

namespace {
// kvhost's switch for an open Function Wizard, when this host has one.
template <class State> bool set_function_wizard(State &state, bool open)
{
    // The test depends on the template parameter, so for a host without the member the first
    // branch is discarded and never compiled. Outside a template the missing member would be a
    // compile error.
    if constexpr (requires { state.function_wizard; }) {
        state.function_wizard = open;
        return true;
    } else
        return false;
}

// Inside the wizard the macros give #VALUE!, with no change and no message. The arguments of the
// first call are valid, as its repetition at the end shows, so the open wizard is the only reason
// for the refusal.
TEST_F(MacroCalls, NothingHappensInsideTheFunctionWizard)
{
    if (!set_function_wizard(KVHOST(), true))
        GTEST_SKIP() << "this kvhost cannot open its Function Wizard";
    Text name("T.NET"), mode("PROFESSIONAL");
    XLOPER none = missing(), three = num(3), one = num(1), yes = boolean(true);
    EXPECT_TRUE(is_value_error(call_new(Args({&name.x, &none, &three, &one}))));
    EXPECT_TRUE(NO_NET_EXISTS(&CURRENTNET)) << "an Expert was created inside the wizard";
    MB_STRUCT mb = G_MB_STRUCT;
    EXPECT_TRUE(is_value_error(KV_SETUP(&mode.x, &yes, &yes)));
    EXPECT_EQ(memcmp(&mb, &G_MB_STRUCT, sizeof mb), 0);
    // With no Expert, this macro shows a message outside the wizard; the silence here means that
    // the wizard is checked first.
    EXPECT_TRUE(is_value_error(KV_HISTORY(&yes, &none, &yes)));
    EXPECT_TRUE(is_value_error(KV_SAVE()));
    EXPECT_EQ(boxes(), "") << "the wizard gets no message";
    // The checks above are expectations rather than assertions, so a failure among them still
    // reaches this line and closes the wizard.
    set_function_wizard(KVHOST(), false);
    EXPECT_TRUE(is_true(call_new(Args({&name.x, &none, &three, &one})))) << boxes();
}
} // namespace

namespace {
// Calls the two measuring functions directly instead of through KV_ACCURACY_ASK, so the ranges
// must be written into G_ACCUSTRUCT by hand first.
TEST_F(MacroCalls, MeasuresTellTheMenuUserWhatTheyFound)
{
    const char *actual[] = {"A", "B", "C", "A", "B", "C", "A", "B", "C", "A"};
    // The lower-case a in row 1 still matches A. That makes 6 right out of 8 rows with both
    // values, 75%, and 6 out of 10 with an actual value, 60%.
    const char *predicted[] = {"a", "B", "C", "A", "B", "C", "B", "C", "", ""};
    for (int r = 0; r < 10; r++) {
        put(r + 1, 1, predicted[r]);
        put(r + 1, 2, actual[r]);
        put(r + 1, 3, std::to_string(r));
        // Column D repeats column C except in row 4, which holds 3.5 against 3, and row 5, which
        // holds a text.
        put(r + 1, 4, r == 4 ? "word" : std::to_string(r == 3 ? 3.5 : r));
    }
    strcpy(G_ACCUSTRUCT.predicted_file, "DATA.XLS");
    strcpy(G_ACCUSTRUCT.actual_file, "DATA.XLS");
    strcpy(G_ACCUSTRUCT.predicted_range, "R1C1:R10C1");
    strcpy(G_ACCUSTRUCT.actual_range, "R1C2:R10C2");
    // With this value the results are reported in boxes; the macro calls tested above show no
    // result box.
    TYPE_OF_CALLER = 1;
    float accuracy = 0;
    ASSERT_EQ(SYMBOL_DO_ACCU(&accuracy), 1);
    EXPECT_NEAR(accuracy, 75.0f, 1e-4);
    EXPECT_EQ(boxes(), "[Kestrova Message] For The 8 Rows Where Both Actual And Predicted Were Present, Accuracy Was "
                       "75.00%\n"
                       "[Kestrova Message] However, For The Larger Number Of Rows (10) Where Actual Was Present, "
                       "Accuracy Was 60.00%\n");
    // Numbers: one text cell is ignored (and said so), one row misses by 0.5 at tolerance 0.1.
    strcpy(G_ACCUSTRUCT.predicted_range, "R1C3:R10C3");
    strcpy(G_ACCUSTRUCT.actual_range, "R1C4:R10C4");
    // The limits 0 to 100 admit each number in column D. Of the 10 rows the text drops out,
    // leaving 9; the row that is off by 0.5 exceeds 0.1, so 8 of 9 hit, 88.89%.
    G_ACCUSTRUCT.tolerance = 0.1f;
    G_ACCUSTRUCT.low_actual = 0;
    G_ACCUSTRUCT.high_actual = 100;
    ASSERT_EQ(DO_ACCU(&accuracy), 1);
    EXPECT_NEAR(accuracy, 8.0f / 9.0f * 100.0f, 1e-3);
    EXPECT_EQ(boxes(), "[Kestrova Message] Warning, Some Cells Contained Strings.  These Cells Were Ignored\n"
                       "[Kestrova Message] Of 9 Rows Examined, Accuracy Is 88.89%\n");
    TYPE_OF_CALLER = 2;
}
} // namespace

namespace {
// An accepted call both stores the range and redraws the weights. A refused one must leave the
// last accepted range in place.
TEST_F(MacroCalls, RandomWeightRange)
{
    expert(3);
    XLOPER none = missing(), one = num(1), eleven = num(11), low = num(-0.25), high = num(0.25);
    // Both omitted gives the default range of -1.5 to 1.5.
    ASSERT_TRUE(is_true(KV_RANDOMIZE(&none, &none))) << boxes();
    EXPECT_FLOAT_EQ(MIN_RANDOM, -1.5f);
    EXPECT_FLOAT_EQ(MAX_RANDOM, 1.5f);
    ASSERT_TRUE(is_true(KV_RANDOMIZE(&low, &high))) << boxes();
    // Every weight into the first hidden node (bias and three inputs) now lies within the range.
    ASSERT_TRUE(JUSTLOCKNET(&CURRENTNET));
    for (int16_t source = 0; source <= 3; source++) {
        // Starts outside the range, so a read that fails to fill it in cannot pass.
        float w = 99;
        EXPECT_TRUE(GETWEIGHT(&CURRENTNET, &w, 1, 0, source));
        EXPECT_GE(w, -0.25f);
        EXPECT_LE(w, 0.25f);
    }
    // Pairs with the lock above. The loop uses expectations, which do not return early, so this
    // line is reached even when a weight is wrong.
    UNLOCKNET(&CURRENTNET);
    // Equal limits are refused because the lower must be strictly less, and 11 is over the field's
    // own maximum of 10.
    struct {
        const char *what;
        LPXLOPER lower, higher;
        const char *box;
    } refusals[] = {
        {"equal", &one, &one, "[Kestrova Error] KV_RANDOMIZE: First Value Must Be Less Than Second\n"},
        {"too high", &eleven, &none, "[Kestrova Error] KV_RANDOMIZE: Field LOWER VALUE Cannot Be Greater Than 10.00000\n"},
    };
    for (auto &r : refusals) {
        SCOPED_TRACE(r.what);
        EXPECT_TRUE(is_value_error(KV_RANDOMIZE(r.lower, r.higher)));
        EXPECT_EQ(boxes(), r.box);
        EXPECT_FLOAT_EQ(MIN_RANDOM, -0.25f) << "the range was not put back";
        EXPECT_FLOAT_EQ(MAX_RANDOM, 0.25f);
    }
}
} // namespace

namespace {
// The cycle count is kept in the Expert's record and grows from one training to the next.
TEST_F(MacroCalls, ContinueTrainingNeedsAnEarlierTraining)
{
    data();
    expert();
    EXPECT_TRUE(is_value_error(KV_TRAIN_MORE()));
    EXPECT_EQ(boxes(), "[Kestrova Error] You Must Train The Expert Before Selecting KV_CONTINUE_TRAIN\n");
    Ref train(sheet->id, {area(1, 1, 8, 4)});
    XLOPER cycles = num(20), none = missing();
    // Slot 0 limits the first training to 20 cycles.
    ASSERT_TRUE(is_true(call_train(Args({&cycles, &none, &none, &none, &none, &none, &train.x})))) << boxes();
    int32_t after_first = G_NETSIZES_STRUCT.cycles;
    ASSERT_GT(after_first, 0);
    boxes();
    ASSERT_TRUE(is_true(KV_TRAIN_MORE())) << boxes();
    // A count beyond the first one shows that cycles were added to the earlier training.
    EXPECT_GT(G_NETSIZES_STRUCT.cycles, after_first) << "the training did not go on";
}
} // namespace
