// The training history file: header lines, records, copies.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "addin/globals.h"
#include "common/heapcheck.h"
#include "engine/meat.h"
#include "engine/kvfile.h"
#include "kvaux/kvaux.h"
#include "kvmesh/kvmesh.h"

// Checks the training history text byte by byte: the two header lines of a new file, the records
// RECORD_HISTORY appends, whole-file copies, and the network's weights written as text. The
// fixture maps drive C to a temporary folder, so a test calls the add-in with DOS paths and reads
// the same file back through dir. The FAKE_PASS_ globals set the errors, and the stop, that the
// training pass inside RECORD_HISTORY yields. WeightsText adds a small network with known weights
// on top of the same fixture.
extern float FAKE_PASS_TRAIN_ERROR, FAKE_PASS_UNSEEN_ERROR;
extern int16_t FAKE_PASS_STOP;

class History : public ::testing::Test {
protected:
    std::filesystem::path dir;
    ALGOSTRUCT algo{};
    NETSIZES_STRUCT net{};
    void SetUp() override
    {
        // Named after the process alone, so the tests of one run share the path one after another;
        // TearDown has to remove it for the next to start empty.
        dir = std::filesystem::temp_directory_path() / ("kvexpert_hist_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir / "KESTROVA");
        ASSERT_EQ(KVDOS_MAP_DRIVE('C', dir.c_str()), 1);
        strcpy(ORIGINALPATH, "C:\\KESTROVA\\");
        strcpy(algo.algorithm_name, "BACKPERC");
        net.hidden_layers = 1;
        net.layer_nodes[0] = 4, net.layer_nodes[1] = 6, net.layer_nodes[2] = 1;
        // A global that outlives the test: a stop left at 1 would keep RECORD_HISTORY from writing
        // in the next one.
        FAKE_PASS_STOP = 0;
    }
    void TearDown() override
    {
        KVDOS_MAP_DRIVE('C', nullptr);
        std::filesystem::remove_all(dir);
    }
    // Reads in binary so that the \r\n pairs can be compared; a file that cannot be opened reads
    // as an empty string.
    std::string file(const char *name)
    {
        std::ifstream in(dir / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Leaves the log as it is, so boxes add up over a test; the heap check empties it before the
    // next.
    std::vector<std::string> boxes()
    {
        std::vector<std::string> out;
        for (const KvUiEvent &e : KVUI_BATCH().log)
            if (e.kind == "box")
                out.push_back(e.title + "|" + e.text);
        return out;
    }
};

// A header line is 88 characters and \r\n, 90 bytes, so the two take 180 and records start at
// offset 180. The text must not exceed 88 characters, or the unsigned subtraction wraps round.
static std::string padded(const std::string &text)
{
    return text + std::string(88 - text.size(), ' ') + "\r\n";
}

TEST_F(History, NewFileOfA461ExpertIs180BytesWithExactHeaders)
{
    ASSERT_EQ(MAKE_NEW_TEMPHISFILE(ORIGINALPATH, &algo, &net, nullptr), 1);
    std::string h = file("KESTROVA/kvtemp.his");
    EXPECT_EQ(h.size(), 180u);
    EXPECT_EQ(h, padded("\"Method: BACKPERC. Dimensions: \"4,6,1") +
                     padded("\"ERROR|UNSEEN-ERROR|CYCLES|LEARNINGRATE\""));
    EXPECT_EQ(ISHISTORYEMPTY(), 1);

    // the language's list separator joins the sizes
    INTERNATIONAL_REC german = INTERNATIONAL_STRUCT;
    // Changes a copy, so the program's own settings keep their separator. The null passed above
    // gives commas.
    german.list_sep = ';';
    // The sizes written are hidden_layers + 2: inputs, hidden layers, output. With 2 hidden layers
    // that is four numbers, and layer_nodes[2], the output before, is now a hidden layer.
    net.hidden_layers = 2;
    net.layer_nodes[2] = 3, net.layer_nodes[3] = 2;
    ASSERT_EQ(MAKE_NEW_TEMPHISFILE(ORIGINALPATH, &algo, &net, &german), 1);
    EXPECT_EQ(file("KESTROVA/kvtemp.his").substr(0, 90), padded("\"Method: BACKPERC. Dimensions: \"4;6;3;2"));
    EXPECT_TRUE(boxes().empty());
}

TEST_F(History, LargestShapeFitsAndAMissingFolderIsReported)
{
    // Seven hidden layers give nine sizes. The text takes 33 characters up to the closing quote
    // and 44 for nine numbers and eight commas, 77 of the 88.
    net.hidden_layers = 7;
    for (int j = 0; j < 9; j++)
        net.layer_nodes[j] = 2700;
    strcpy(algo.algorithm_name, "BACKPROPX");
    ASSERT_EQ(MAKE_NEW_TEMPHISFILE(ORIGINALPATH, &algo, &net, nullptr), 1);
    EXPECT_EQ(file("KESTROVA/kvtemp.his").substr(0, 90),
              padded("\"Method: BACKPROPX. Dimensions: \"2700,2700,2700,2700,2700,2700,2700,2700,2700"));
    EXPECT_EQ(MAKE_NEW_TEMPHISFILE("C:\\NOSUCH\\", &algo, &net, nullptr), 0);
    EXPECT_EQ(boxes(), std::vector<std::string>{"Kestrova Error|Internal Error: Notify ZWK - Cannot Create History File"});
}

TEST_F(History, RecordsAppendDataLineAndEmptyLine)
{
    ASSERT_EQ(MAKE_NEW_TEMPHISFILE(ORIGINALPATH, &algo, &net, nullptr), 1);
    HISTSTRUCT hist{20, 1, 0, 20};
    TRAINPARSTRUCT train{};
    train.learning_rate = 0.75f;
    TRAIN_PASS_ARGS pass{};
    char line[KV_HISTLINE_BYTES];
    float te = 0, ue = 0;
    int16_t abort = 0;
    for (int cycle = 20; cycle <= 100; cycle += 20) {
        FAKE_PASS_TRAIN_ERROR = 0.5f / (float)cycle;
        // A written record sets cycles_since_record back to 0, and the loop then puts it to 20 for
        // the next one. At cycle 20 the error is 0.5 / 20, written with five decimals as 0.02500.
        ASSERT_EQ(RECORD_HISTORY(cycle, &hist, &pass, &te, &ue, line, "C:\\KESTROVA\\kvtemp.his", &train, 0, &abort), 1);
        EXPECT_EQ(hist.cycles_since_record, 0);
        hist.cycles_since_record = 20;
    }
    std::string h = file("KESTROVA/kvtemp.his").substr(180);
    EXPECT_EQ(h, "0.02500,\"N/A\",20,0.75000\r\n\r\n0.01250,\"N/A\",40,0.75000\r\n\r\n"
                 "0.00833,\"N/A\",60,0.75000\r\n\r\n0.00625,\"N/A\",80,0.75000\r\n\r\n"
                 "0.00500,\"N/A\",100,0.75000\r\n\r\n");
    EXPECT_EQ(ISHISTORYEMPTY(), 0);

    // with unseen data the second field is the unseen error
    FAKE_PASS_TRAIN_ERROR = 0.25f, FAKE_PASS_UNSEEN_ERROR = 0.125f;
    ASSERT_EQ(RECORD_HISTORY(120, &hist, &pass, &te, &ue, line, "C:\\KESTROVA\\kvtemp.his", &train, 1, &abort), 1);
    EXPECT_STREQ(line, "0.25000,0.12500,120,0.75000");
    EXPECT_TRUE(boxes().empty());
}

// A stop is no failure: RECORD_HISTORY returns 1 and reports it through abort, with the file and
// cycles_since_record untouched. A history file that does not exist gives 0 and a box, and is not
// created.
TEST_F(History, StopDuringThePassWritesNothing)
{
    ASSERT_EQ(MAKE_NEW_TEMPHISFILE(ORIGINALPATH, &algo, &net, nullptr), 1);
    HISTSTRUCT hist{20, 1, 0, 20};
    TRAINPARSTRUCT train{};
    TRAIN_PASS_ARGS pass{};
    char line[KV_HISTLINE_BYTES];
    float te, ue;
    int16_t abort = 0;
    FAKE_PASS_STOP = 1;
    EXPECT_EQ(RECORD_HISTORY(20, &hist, &pass, &te, &ue, line, "C:\\KESTROVA\\kvtemp.his", &train, 0, &abort), 1);
    EXPECT_EQ(abort, 1);
    EXPECT_EQ(hist.cycles_since_record, 20);
    EXPECT_EQ(file("KESTROVA/kvtemp.his").size(), 180u);

    FAKE_PASS_STOP = 0;
    EXPECT_EQ(RECORD_HISTORY(20, &hist, &pass, &te, &ue, line, "C:\\KESTROVA\\gone.his", &train, 0, &abort), 0);
    EXPECT_EQ(boxes(), std::vector<std::string>{"Kestrova Error|Unable To Open File C:\\KESTROVA\\gone.his"});
}

TEST_F(History, CopiesGoBothWaysWhole)
{
    ASSERT_EQ(MAKE_NEW_TEMPHISFILE(ORIGINALPATH, &algo, &net, nullptr), 1);
    {
        std::ofstream out(dir / "KESTROVA/kvtemp.his", std::ios::binary | std::ios::app);
        for (int i = 0; i < 50; i++)
            out << i << ",0.5," << i * 20 << ",1\r\n\r\n"; // not a multiple of 80 bytes
    }
    const std::string temp = file("KESTROVA/kvtemp.his");
    ASSERT_EQ(COPY_TEMPFILE_OVER_HISTFILE("C:\\IRIS.XHS", ORIGINALPATH), 1);
    EXPECT_EQ(file("IRIS.XHS"), temp);
    // Cuts the temporary history back to its headers, so the copy back has to restore the records.
    ASSERT_EQ(MAKE_NEW_TEMPHISFILE(ORIGINALPATH, &algo, &net, nullptr), 1);
    ASSERT_EQ(COPY_HISTFILE_OVER_TEMPFILE("C:\\IRIS.XHS", ORIGINALPATH), 1);
    EXPECT_EQ(file("KESTROVA/kvtemp.his"), temp);
    // exactly 80 bytes and empty sources copy exactly too
    for (size_t n : {size_t(0), size_t(80), size_t(160)}) {
        std::ofstream(dir / "SRC.TXT", std::ios::binary) << std::string(n, 'x');
        ASSERT_EQ(FILECOPY("C:\\SRC.TXT", "C:\\DST.TXT"), 1);
        EXPECT_EQ(file("DST.TXT"), std::string(n, 'x'));
    }
    EXPECT_EQ(FILECOPY("C:\\NOSUCH.TXT", "C:\\DST.TXT"), 0); // nothing happens
    // The last round's 160 bytes are still there: a missing source must not empty the destination.
    EXPECT_EQ(file("DST.TXT").size(), 160u);
    EXPECT_TRUE(boxes().empty());
}

// A 2-3-1 network with direct links from the inputs to the output; weight i is i / 4 - 1.
class WeightsText : public History {
protected:
    void SetUp() override
    {
        History::SetUp();
        INTERNATIONAL_STRUCT.list_sep = ',';
        G_MB_STRUCT.switch_tasks = 0;
        NETSIZES_STRUCT shape{};
        shape.hidden_layers = 1;
        shape.layer_nodes[0] = 2, shape.layer_nodes[1] = 3, shape.layer_nodes[2] = 1;
        shape.connect_in_out = 1;
        INIT_KVRUN_NETSTRUCT(&CURRENTNET);
        ASSERT_EQ(ALLOC_NET(&shape, &CURRENTNET), 1);
        // ptr_connections is used between locking and unlocking.
        ASSERT_EQ(JUSTLOCKNET(&CURRENTNET), 1);
        // Each node also has a link from the bias, node 0: 3 hidden nodes with 2 + 1 links make 9,
        // and the output with 3 hidden, 2 direct and 1 bias link makes 6.
        ASSERT_EQ(CURRENTNET.total_connections, 15);
        for (int32_t i = 0; i < 15; i++)
            CURRENTNET.ptr_connections[i].weight = (float)i / 4 - 1;
        UNLOCKNET(&CURRENTNET);
    }
    void TearDown() override
    {
        FREE_NET_AND_HIST_IF_EXISTS(&CURRENTNET, &HISTORY_ACTIVE);
        History::TearDown();
    }
    std::string written(int16_t placeholder)
    {
        HFILE f = _lcreat("C:\\KESTROVA\\WGTS.TXT", 0);
        char work[KV_HISTLINE_BYTES];
        int16_t ok = WRITE_WEIGHTS_TO_TEXT(f, work, placeholder);
        // Closed before file() reads it back, so that the comparison sees the complete text.
        _lclose(f);
        return ok ? file("KESTROVA/WGTS.TXT") : "<failed>";
    }
};

// Node 0 is the bias, 1 and 2 the inputs, 3 to 5 the hidden nodes and 6 the output. Weights run on
// across both tables: link 4, "1 -> 4", is 4 / 4 - 1 = 0, and link 9, "0 -> 6", is 1.25.
const char *const LAYER_ONE[] = {"\"0 -> 3\",-1.0000,", "\"1 -> 3\",-0.7500,", "\"2 -> 3\",-0.5000,",
                                 "\"0 -> 4\",-0.2500,", "\"1 -> 4\",0.0000,",  "\"2 -> 4\",0.2500,",
                                 "\"0 -> 5\",0.5000,",  "\"1 -> 5\",0.7500,",  "\"2 -> 5\",1.0000,"};
// The output node's links: bias, the hidden nodes, then the inputs.
const char *const OUTPUT[] = {"\"0 -> 6\",1.2500,", "\"3 -> 6\",1.5000,", "\"4 -> 6\",1.7500,",
                              "\"5 -> 6\",2.0000,", "\"1 -> 6\",2.2500,", "\"2 -> 6\",2.5000,"};

// Nine rows, as many as the hidden layer has links. The output layer has 6, so rows 6 to 8 get an
// "x" pair in its place, or nothing when placeholder is false.
static std::string block(bool placeholder)
{
    std::string s;
    for (int r = 0; r < 9; r++)
        s += std::string(LAYER_ONE[r]) + (r < 6 ? OUTPUT[r] : placeholder ? "\"x\",\"x\"," : "") + "\r\n";
    return s;
}

TEST_F(WeightsText, OneLinePerLinkOfTheWidestLayerInConnectionOrder)
{
    EXPECT_EQ(CALCULATE_MAX_CONNS(), 9);
    EXPECT_EQ(written(1), block(true));
    EXPECT_EQ(written(0), block(false));
    EXPECT_TRUE(boxes().empty());
    EXPECT_EQ(CURRENTNET.is_locked, 0);
}

TEST_F(WeightsText, HistoryRecordCarriesTheWeightsBetweenItsLines)
{
    ASSERT_EQ(MAKE_NEW_TEMPHISFILE(ORIGINALPATH, &algo, &net, nullptr), 1);
    HISTSTRUCT hist{20, 1, 1, 20};
    ASSERT_EQ(hist.record_weights, 1);
    TRAINPARSTRUCT train{};
    train.learning_rate = 0.5f;
    TRAIN_PASS_ARGS pass{};
    char line[KV_HISTLINE_BYTES];
    float te = 0, ue = 0;
    int16_t abort = 0;
    FAKE_PASS_TRAIN_ERROR = 0.25f;
    // The run holds the network locked: the writer leaves the lock as it found it.
    ASSERT_EQ(JUSTLOCKNET(&CURRENTNET), 1);
    ASSERT_EQ(RECORD_HISTORY(40, &hist, &pass, &te, &ue, line, "C:\\KESTROVA\\kvtemp.his", &train, 0, &abort), 1);
    EXPECT_EQ(CURRENTNET.is_locked, 1);
    UNLOCKNET(&CURRENTNET);
    // The record's line comes first, then the weights without placeholders, then the empty line
    // that ends a record.
    EXPECT_EQ(file("KESTROVA/kvtemp.his").substr(180), "0.25000,\"N/A\",40,0.50000\r\n" + block(false) + "\r\n");
    EXPECT_TRUE(boxes().empty());
}

TEST_F(WeightsText, AFailedWriteIsToldOnce)
{
    std::ofstream(dir / "KESTROVA/RO.TXT") << "";
    // Opened for reading only, so writing to it fails. The writer must then give one box, not one
    // for each of the nine lines, and still release its lock.
    HFILE f = _lopen("C:\\KESTROVA\\RO.TXT", OF_READ);
    ASSERT_NE(f, HFILE_ERROR);
    char work[KV_HISTLINE_BYTES];
    EXPECT_EQ(WRITE_WEIGHTS_TO_TEXT(f, work, 1), 0);
    _lclose(f);
    EXPECT_EQ(boxes(), std::vector<std::string>{
                           "Kestrova Error|Unable To Write To File.  Check Disk Space And File Integrity"});
    EXPECT_EQ(CURRENTNET.is_locked, 0);
}
