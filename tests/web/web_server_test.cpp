// The workbench server against a small fake host: the token, request checks, what the page
// is shown, and message boxes answered from the page while the main thread waits.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "host/web/webcore.h"
#include "platform/win16/user.h"

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Drives the web server with real HTTP requests while a fake host stands in for the workbook.
// Served runs the session's main loop on the test's thread and the client on another; post() sends
// an action and wait_state() follows the event stream until the page's state shows the outcome. A
// 202 reply means only that an action was accepted, so a failure in the host turns up later as a
// notice in the stream. What FakeHost recorded is checked after run() has returned, when the
// client thread has been joined.
const std::string k_token = "00112233445566778899aabbccddeeff";
const std::string k_doc = "Book1.xlsx";

// A one-book host that records every action it is asked to do.
struct FakeHost : KvWebHost {
    // Cell texts by row and column, both counted from 1; a missing key is an empty cell.
    std::map<std::pair<int, int>, std::string> sheet;
    KvWebRect sel{1, 1, 1, 1};
    int row = 1, col = 1;
    std::vector<std::string> calls;
    // Stays -1 until a message box has returned, so a box that was not answered differs from any
    // button id.
    int box_answer = -1;
    long largest_read = 0; // most cells asked for at once

    // Tests pick entries by position: in menu 1, Ask is item 0, the separator takes up 1, Off is 2
    // (disabled and checked) and Train is 3, the number run_menu() looks for. Inserting an entry
    // shifts these.
    KvWebBar active_bar() override
    {
        KvWebBar b;
        b.id = 1;
        b.menus.push_back({"&File", true, {{"&Open...", "", true, false}}});
        b.menus.push_back({"&Kestrova", true, {{"&Ask...", "MenuAsk", true, false}, {"-", "", true, false},
                                               {"&Off", "MenuOff", false, true}, {"&Train...", "MenuTrain", true, false}}});
        return b;
    }
    std::vector<KvWebDocument> documents() override
    {
        KvWebDocument d;
        d.name = k_doc;
        d.alias = "BOOK1.XLS";
        d.kind = "workbook";
        d.sheets = {{"Sheet1", "worksheet"}, {"Macro1", "macro"}};
        return {d};
    }
    int active_document() override { return 0; }
    bool r1c1_mode() override { return false; }
    bool selection(const std::string &, int, KvWebRect &s, int &r, int &c) override
    {
        s = sel;
        r = row;
        c = col;
        return true;
    }
    // Fills the block row after row, so a cell lands at (row - top) * cols + (column - left). With
    // top 15990, left 195 and 62 columns, cell (16000, 200) goes to 10 * 62 + 5 = 625. Cells
    // outside the block are skipped, which keeps the index in range, and places without a text
    // keep the default cell.
    void cells(const std::string &, int, int top, int left, int rows, int cols, std::vector<KvWebCell> &out) override
    {
        largest_read = std::max(largest_read, (long)rows * cols);
        out.assign((size_t)rows * (size_t)cols, KvWebCell());
        for (auto &[rc, text] : sheet)
            if (rc.first >= top && rc.first < top + rows && rc.second >= left && rc.second < left + cols)
                out[(size_t)(rc.first - top) * (size_t)cols + (size_t)(rc.second - left)] = {text, 's', ""};
    }
    std::string formula_text(const std::string &, int, int r, int c) override
    {
        auto it = sheet.find({r, c});
        return it == sheet.end() ? "" : it->second;
    }
    // Column 2 alone has another width, so a test can tell whether the widths arrive in the right
    // order.
    double column_width(const std::string &, int, int c) override { return c == 2 ? 20 : 8.43; }
    std::string waiting = "";
    std::string waiting_text() override { return waiting; }
    bool activate(const std::string &d, int s, std::string &) override
    {
        calls.push_back("activate " + d + " " + std::to_string(s));
        return true;
    }
    // Keeps the range for selection() to hand back; the call list gets only the word, without the
    // coordinates.
    bool select(const std::string &, int, const KvWebRect &s, int r, int c, std::string &) override
    {
        sel = s;
        row = r;
        col = c;
        calls.push_back("select");
        return true;
    }
    // The call is recorded before the text is judged, so a refused entry is in the list as well.
    // The text "=(" plays the bad formula: it sets the error and leaves the sheet as it was.
    bool enter(const std::string &d, int s, int r, int c, const std::string &text, std::string &error) override
    {
        calls.push_back("enter " + d + " " + std::to_string(s) + " " + std::to_string(r) + " " + std::to_string(c) + " " + text);
        if (text == "=(") {
            error = "The formula contains an error.";
            return false;
        }
        sheet[{r, c}] = text;
        return true;
    }
    // A long command as the training loop runs: it writes into the sheet and looks at the
    // queue between cycles until Esc comes.
    int train_until_esc()
    {
        // The limit lets the loop end with 0 if Esc does not come. Counting from 1 keeps the value
        // returned on Esc above 0, so the two endings can be told apart.
        for (int cycle = 1; cycle < 50000000; cycle++) {
            // Integer division changes the text once in 1000 cycles: cycle 2500 writes "cycle 2".
            sheet[{1, 1}] = "cycle " + std::to_string(cycle / 1000);
            MSG m;
            // PeekMessage returns at once when the queue is empty, so training goes on, and
            // PM_REMOVE takes each message out so that it is not seen again.
            while (PeekMessage(&m, 0, 0, 0, PM_REMOVE)) {
                if (m.message == WM_KEYDOWN && m.wParam == VK_ESCAPE) return cycle;
                TranslateMessage(&m);
                DispatchMessage(&m);
            }
        }
        return 0;
    }
    // -1 means training has not returned, 0 that it ran out of cycles, and a positive number is
    // the cycle in which Esc came.
    int trained = -1;

    // Item 3 trains and any other item asks the question, whichever menu it is in. Both block
    // until they are finished, so the session has to keep serving the page from inside PeekMessage
    // and MessageBox.
    bool run_menu(int bar, int menu, int item, std::string &) override
    {
        calls.push_back("menu " + std::to_string(bar) + " " + std::to_string(menu) + " " + std::to_string(item));
        if (item == 3) {
            trained = train_until_esc();
            return true;
        }
        waiting = "Reading The Train Range"; // up while the box is asked, gone afterwards
        MessageBeep(0);
        box_answer = MessageBox(0, "Ask which Expert?", "Kestrova Message", MB_OKCANCEL | MB_ICONQUESTION | MB_DEFBUTTON2);
        waiting.clear();
        return true;
    }
    bool open(const std::string &p, std::string &) override { calls.push_back("open " + p); return true; }
    bool save(const std::string &d, std::string &) override { calls.push_back("save " + d); return true; }
    bool save_as(const std::string &d, const std::string &p, std::string &) override
    {
        calls.push_back("saveas " + d + " " + p);
        return true;
    }
    bool close(const std::string &d, std::string &) override { calls.push_back("close " + d); return true; }
    // Writes a short fixed text that the download test can recognise, and records no call.
    bool export_xlsx(const std::string &, const std::string &p, std::string &) override
    {
        std::ofstream(p) << "PK-copy";
        return true;
    }
};

// A served session: the main loop runs on the test's thread while a client runs on another.
struct Served {
    FakeHost host;
    KvWebSession s;
    KvWebServer *server = nullptr;
    int port = 0;
    KvWebSink sink;
    KvUiSink *previous = nullptr;
    fs::path root;

    // The checks are EXPECT because gtest's ASSERT macros cannot be used in a constructor; a
    // failure is reported but the construction goes on.
    Served()
    {
        char buf[] = "/tmp/kvweb-served-XXXXXX";
        root = mkdtemp(buf);
        s.host = &host;
        s.root = root;
        EXPECT_TRUE(KVWEB_ATTACH(s));
        // Asks for port 0, so that no fixed port has to be free; the one in use comes back in
        // port, which run() connects to.
        server = KVWEB_START_SERVER(s, 0, k_token, port);
        EXPECT_NE(server, nullptr);
        sink.s = &s;
        // The sink in use before is kept, since the destructor has to put it back.
        previous = KVUI_SET_SINK(&sink);
    }
    // Undoes the constructor in reverse order. The sink is replaced first because it points to s,
    // and the folder goes last, once the server has been stopped and the session detached.
    ~Served()
    {
        KVUI_SET_SINK(previous);
        KVWEB_STOP_SERVER(server);
        KVWEB_DETACH(s);
        fs::remove_all(root);
    }
    // KVWEB_RUN() holds the test's thread until the client thread calls KVWEB_STOP(). A failed
    // ASSERT inside the callback returns from the callback only, so the stop still follows and the
    // test does not hang.
    void run(const std::function<void(httplib::Client &)> &client)
    {
        std::thread t([&] {
            httplib::Client c("127.0.0.1", port);
            // Thirty seconds without data end a read, so a silent stream cannot hold the client
            // thread for good.
            c.set_read_timeout(30);
            client(c);
            KVWEB_STOP(s.hub);
        });
        KVWEB_RUN(s);
        t.join();
    }
};

// The other way to show the token: as the cookie, with nothing in the address.
httplib::Headers with_cookie() { return {{"Cookie", "kvtoken=" + k_token}}; }

// Adds the token as the whole query, so path must not have a query of its own. The result is empty
// if the request got no response, and has to be tested before it is dereferenced where that
// matters.
httplib::Result post(httplib::Client &c, const std::string &path, const json &body)
{
    return c.Post((path + "?token=" + k_token).c_str(), body.dump(), "application/json");
}

// Reads the page's event stream until a state satisfies `want`; null after 40 states or two
// keep-alive comments without one.
json wait_state(httplib::Client &c, const std::string &client, const std::function<bool(const json &)> &want)
{
    json found;
    // A chunk may end in the middle of an event. Bytes gather here until a blank line completes
    // one, and the rest waits for the next chunk.
    std::string buffer;
    int events = 0, idle = 0;
    // Returning false from the receiver makes httplib drop the connection, which is how reading
    // ends here both on success and on giving up.
    c.Get(("/api/events?client=" + client + "&token=" + k_token).c_str(), httplib::Headers{},
          [&](const char *data, size_t n) {
              buffer.append(data, n);
              size_t end;
              while ((end = buffer.find("\n\n")) != std::string::npos) {
                  std::string ev = buffer.substr(0, end);
                  buffer.erase(0, end + 2);
                  // A block that does not start with "data: " counts as a keep-alive. The count is
                  // not set back by a state in between, so the second one ends the wait even if
                  // states came after the first.
                  if (ev.rfind("data: ", 0) != 0) {
                      if (++idle >= 2) return false;
                      continue;
                  }
                  // Skips the 6 characters of "data: "; what is left of the event must be one JSON
                  // text.
                  json state = json::parse(ev.substr(6));
                  if (want(state)) {
                      found = state;
                      return false;
                  }
                  // Counted after want() has looked at the state, so the fortieth is still tried.
                  if (++events >= 40) return false;
              }
              return true;
          });
    // Still null if nothing matched, so callers test is_null() before relying on the fields.
    return found;
}

// The grid lists a cell as an array that starts with row, column and text. A state may come
// without a grid, which counts as not having the cell.
bool has_cell(const json &state, int r, int c, const std::string &text)
{
    if (state["grid"].is_null()) return false;
    for (auto &cell : state["grid"]["cells"])
        if (cell[0] == r && cell[1] == c && cell[2] == text) return true;
    return false;
}

} // namespace

TEST(WebServer, EveryRequestWithoutTheTokenIsForbiddenAndChangesNothing)
{
    Served w;
    w.run([&](httplib::Client &c) {
        const std::string forbidden = "Forbidden: this address needs the workbench's token.\n";
        const std::string wrong = "ffffffffffffffffffffffffffffffff";
        // No token, a wrong one of full length, and the right one without its last character. The
        // last case fails a comparison that is content with a matching beginning.
        for (const std::string &q : {std::string(), "?token=" + wrong, "?token=" + k_token.substr(0, 31)}) {
            // These paths must all give the same status and text, /nothing included, so the reply
            // does not tell which of them exist.
            for (const char *path : {"/", "/workbench.js", "/api/files", "/api/events", "/nothing"}) {
                auto r = c.Get((path + q).c_str());
                ASSERT_TRUE(r);
                EXPECT_EQ(r->status, 403) << path << q;
                EXPECT_EQ(r->body, forbidden);
            }
            for (const char *path : {"/api/enter", "/api/menu", "/api/open", "/api/close", "/api/box"}) {
                // The body is a complete entry for /api/enter, so there the refusal can come only
                // from the token.
                auto r = c.Post((path + q).c_str(), R"({"doc":"Book1.xlsx","sheet":0,"row":1,"col":1,"text":"9"})",
                                "application/json");
                ASSERT_TRUE(r);
                EXPECT_EQ(r->status, 403) << path << q;
            }
            httplib::MultipartFormDataItems items = {{"file", "a,b\n", "sneaky.csv", "text/csv"}};
            auto up = c.Post(("/api/upload" + q).c_str(), items);
            ASSERT_TRUE(up);
            EXPECT_EQ(up->status, 403);
        }
        auto bad_cookie = c.Get("/", {{"Cookie", "kvtoken=" + wrong}});
        EXPECT_EQ(bad_cookie->status, 403);

        // The right token opens the page and leaves a cookie that works from then on.
        auto page = c.Get(("/?token=" + k_token).c_str());
        ASSERT_TRUE(page);
        EXPECT_EQ(page->status, 200);
        EXPECT_NE(page->body.find("<title>Kestrova workbench</title>"), std::string::npos);
        // HttpOnly keeps the cookie from scripts in the page, and SameSite=Strict keeps the
        // browser from sending it with requests that start on another site.
        EXPECT_EQ(page->get_header_value("Set-Cookie"), "kvtoken=" + k_token + "; Path=/; HttpOnly; SameSite=Strict");
        // Has no token in the address, so the cookie alone must let it through.
        auto script = c.Get("/workbench.js", with_cookie());
        EXPECT_EQ(script->status, 200);
        EXPECT_EQ(script->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
    });
    EXPECT_TRUE(w.host.calls.empty());
    EXPECT_FALSE(fs::exists(w.root / "sneaky.csv"));
}

TEST(WebServer, AnEntryReachesTheHostAndThePageSeesTheCell)
{
    Served w;
    w.run([&](httplib::Client &c) {
        auto r = post(c, "/api/enter", {{"doc", k_doc}, {"sheet", 0}, {"row", 2}, {"col", 3}, {"text", "=A1*2"}});
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 202);
        json state = wait_state(c, "client-one", [](const json &s) { return has_cell(s, 2, 3, "=A1*2"); });
        ASSERT_FALSE(state.is_null());
        EXPECT_EQ(state["bar"]["menus"][1]["text"], "&Kestrova");
        EXPECT_EQ(state["bar"]["menus"][1]["items"][2]["enabled"], false);
        EXPECT_EQ(state["bar"]["menus"][1]["items"][2]["checked"], true);
        EXPECT_EQ(state["bar"]["menus"][0]["items"][0]["host"], true);
        EXPECT_EQ(state["docs"][0]["alias"], "BOOK1.XLS");
        EXPECT_EQ(state["docs"][0]["sheets"][1]["kind"], "macro");
        // The widths start at column 1, so index 1 is column 2, the one FakeHost makes 20 wide.
        EXPECT_EQ(state["grid"]["widths"][1], 20);
        EXPECT_EQ(state["status"], "Ready");

        // A failing entry shows the host's reason to the user.
        post(c, "/api/enter", {{"doc", k_doc}, {"sheet", 0}, {"row", 1}, {"col", 1}, {"text", "=("}});
        // Notices are numbered from 1 within a session, so a test can wait for a particular one
        // and not take an older notice for the new one.
        json failed = wait_state(c, "client-one", [](const json &s) { return s["notice"]["seq"] == 1; });
        EXPECT_EQ(failed["notice"]["text"], "The formula contains an error.");
    });
    EXPECT_EQ(w.host.calls, (std::vector<std::string>{"enter Book1.xlsx 0 2 3 =A1*2", "enter Book1.xlsx 0 1 1 =("}));
}

TEST(WebServer, APageIsSentOnlyTheCellsItShows)
{
    Served w;
    w.host.sheet[{1, 1}] = "top";
    w.host.sheet[{16000, 200}] = "far";
    w.run([&](httplib::Client &c) {
        // This client has not sent a view, so it gets a default one, which must take in cell (1,
        // 1) but not the far cell.
        json near = wait_state(c, "client-two", [](const json &s) { return !s["grid"].is_null(); });
        ASSERT_FALSE(near.is_null());
        ASSERT_EQ(near["grid"]["cells"].size(), 1u);
        EXPECT_TRUE(has_cell(near, 1, 1, "top"));
        EXPECT_EQ(near["grid"]["maxRows"], 16384);
        EXPECT_EQ(near["grid"]["maxCols"], 256);

        post(c, "/api/view", {{"client", "client-far"}, {"doc", k_doc}, {"sheet", 0}, {"top", 15990}, {"left", 195},
                              {"rows", 200}, {"cols", 100}});
        json far = wait_state(c, "client-far", [](const json &s) { return !s["grid"].is_null(); });
        ASSERT_FALSE(far.is_null());
        EXPECT_EQ(far["grid"]["rows"], 200);
        // 256 - 195 + 1 = 62 columns are left from column 195 on. The rows are not cut, since
        // 15990 + 200 - 1 = 16189 is below 16384.
        EXPECT_EQ(far["grid"]["cols"], 62); // clamped at the last column
        ASSERT_EQ(far["grid"]["cells"].size(), 1u);
        EXPECT_TRUE(has_cell(far, 16000, 200, "far"));
    });
    // Looks at the largest single block asked of the host, so reading a whole sheet and filtering
    // it afterwards would fail.
    EXPECT_LE(w.host.largest_read, (long)KVWEB_MAX_VIEW_ROWS * KVWEB_MAX_VIEW_COLS);
}

TEST(WebServer, MalformedRequestsAreRefusedWithTheirReason)
{
    Served w;
    // Serves two checks: the name is taken when Save As asks for it, and its two bytes must show
    // in the file list.
    std::ofstream(w.root / "there.xlsx") << "PK";
    w.run([&](httplib::Client &c) {
        // The numbers sit just past the limits: rows 0 and 16385 against 1 to 16384, column 257
        // against 256. One selection ends in row 4 although it starts in row 5; the other has its
        // active cell in row 9, outside rows 1 to 4. A name that is already taken gives 409, as
        // the request itself is well formed.
        struct Case {
            const char *path;
            std::string body;
            int status;
            std::string error;
        } cases[] = {
            {"/api/enter", "not json", 400, "Malformed request: the body must be a JSON object."},
            {"/api/enter", "[1,2]", 400, "Malformed request: the body must be a JSON object."},
            {"/api/enter", R"({"doc":"Book1.xlsx","sheet":0,"row":0,"col":1,"text":"x"})", 400,
             "Malformed request: an entry needs doc, sheet, row, col and text."},
            {"/api/enter", R"({"doc":"Book1.xlsx","sheet":0,"row":16385,"col":1,"text":"x"})", 400,
             "Malformed request: an entry needs doc, sheet, row, col and text."},
            {"/api/enter", R"({"doc":"Book1.xlsx","sheet":0,"row":1,"col":257,"text":"x"})", 400,
             "Malformed request: an entry needs doc, sheet, row, col and text."},
            {"/api/enter", R"({"doc":"Book1.xlsx","sheet":0,"row":1,"col":1,"text":5})", 400,
             "Malformed request: an entry needs doc, sheet, row, col and text."},
            {"/api/select", R"({"doc":"Book1.xlsx","sheet":0,"r1":5,"c1":1,"r2":4,"c2":1,"row":5,"col":1})", 400,
             "Malformed request: a selection needs doc, sheet, r1, c1, r2, c2, row and col."},
            {"/api/select", R"({"doc":"Book1.xlsx","sheet":0,"r1":1,"c1":1,"r2":4,"c2":1,"row":9,"col":1})", 400,
             "Malformed request: a selection needs doc, sheet, r1, c1, r2, c2, row and col."},
            {"/api/open", R"({"name":"../etc/passwd"})", 400,
             "The name \"../etc/passwd\" is not allowed: give a plain file name inside the workspace folder."},
            {"/api/open", R"({"name":"/etc/passwd"})", 400,
             "The name \"/etc/passwd\" is not allowed: give a plain file name inside the workspace folder."},
            {"/api/open", R"({"name":"missing.xlsx"})", 400, "There is no file named \"missing.xlsx\" in the workspace folder."},
            {"/api/saveas", R"({"doc":"Book1.xlsx","name":"copy.csv"})", 400,
             "Save As writes .xlsx workbooks: give a name that ends in .xlsx."},
            {"/api/saveas", R"({"doc":"Book1.xlsx","name":"there.xlsx"})", 409,
             "A file named \"there.xlsx\" is already in the workspace folder."},
            {"/api/box", R"({"id":1,"answer":99})", 400, "Malformed request: an answer needs the box id and a button."},
            {"/api/menu", R"({"bar":1,"menu":1})", 400, "Malformed request: a menu choice needs bar, menu, item and text."},
            {"/api/key", R"({"key":"Delete"})", 400, "Malformed request: only the Escape key can be sent."},
        };
        for (const Case &k : cases) {
            auto r = c.Post((std::string(k.path) + "?token=" + k_token).c_str(), k.body, "application/json");
            ASSERT_TRUE(r);
            EXPECT_EQ(r->status, k.status) << k.path << " " << k.body;
            EXPECT_EQ(json::parse(r->body)["error"], k.error) << k.path << " " << k.body;
        }
        httplib::MultipartFormDataItems exe = {{"file", "MZ", "tool.exe", "application/octet-stream"}};
        auto up = c.Post(("/api/upload?token=" + k_token).c_str(), exe);
        EXPECT_EQ(up->status, 415);
        EXPECT_EQ(json::parse(up->body)["error"], "Only .xlsx, .ods and .csv files can be uploaded.");
        auto files = c.Get(("/api/files?token=" + k_token).c_str());
        // Comparing parsed JSON ignores spacing and key order. The single entry also shows that
        // the refused requests added no file to the folder.
        EXPECT_EQ(json::parse(files->body)["files"], json::parse(R"([{"name":"there.xlsx","bytes":2}])"));
    });
    EXPECT_TRUE(w.host.calls.empty());
    EXPECT_FALSE(fs::exists(w.root / "tool.exe"));
}

TEST(WebServer, AMenuCommandsBoxIsAnsweredFromThePage)
{
    Served w;
    w.run([&](httplib::Client &c) {
        auto r = post(c, "/api/menu", {{"bar", 1}, {"menu", 1}, {"item", 0}, {"text", "&Ask..."}});
        EXPECT_EQ(r->status, 202);
        // From here run_menu() is waiting inside MessageBox on the main thread, and the states
        // that still arrive show that the page is served meanwhile.
        json up = wait_state(c, "client-box", [](const json &s) { return !s["box"].is_null(); });
        ASSERT_FALSE(up.is_null());
        EXPECT_EQ(up["box"]["title"], "Kestrova Message");
        EXPECT_EQ(up["box"]["text"], "Ask which Expert?");
        EXPECT_EQ(up["box"]["icon"], "question");
        EXPECT_EQ(up["box"]["buttons"], json::parse(R"([{"text":"OK","id":1},{"text":"Cancel","id":2}])"));
        // A position from 0, not a button id: MB_DEFBUTTON2 makes the second button, Cancel, the
        // default.
        EXPECT_EQ(up["box"]["default"], 1);
        // The & that marks the access key in "&Ask..." is left out of the status.
        EXPECT_EQ(up["status"], "Running Ask...");
        EXPECT_EQ(up["waiting"], "Reading The Train Range");
        // Counts the one MessageBeep() call made just before the box.
        EXPECT_EQ(up["beep"], 1);
        int id = up["box"]["id"];

        // While the box is up nothing else may change the model.
        auto busy = post(c, "/api/enter", {{"doc", k_doc}, {"sheet", 0}, {"row", 1}, {"col", 1}, {"text", "1"}});
        EXPECT_EQ(busy->status, 409);
        EXPECT_EQ(json::parse(busy->body)["error"], "Answer the message box first.");

        // An answer for another box, or a button the box does not have, leaves it up.
        post(c, "/api/box", {{"id", id + 7}, {"answer", 1}});
        // IDYES is a real button id, but this box has only OK and Cancel.
        post(c, "/api/box", {{"id", id}, {"answer", IDYES}});
        post(c, "/api/view", {{"client", "client-box"}, {"doc", k_doc}, {"sheet", 0}, {"top", 3}, {"left", 1}, {"rows", 5}, {"cols", 5}});
        // The view change is allowed while the box is up and serves as a marker: it was sent after
        // both wrong answers, so a state with top 3 shows whether they closed the box.
        json still = wait_state(c, "client-box", [](const json &s) { return s["grid"]["top"] == 3; });
        EXPECT_EQ(still["box"]["id"], id);

        post(c, "/api/box", {{"id", id}, {"answer", IDCANCEL}});
        // Waits for Ready as well as for the box to go, because the command still has work to do
        // after MessageBox returns.
        json done = wait_state(c, "client-box", [](const json &s) { return s["box"].is_null() && s["status"] == "Ready"; });
        EXPECT_FALSE(done.is_null());
        EXPECT_TRUE(done["waiting"].is_null());
        // Control is back: the next entry goes through.
        auto after = post(c, "/api/enter", {{"doc", k_doc}, {"sheet", 0}, {"row", 4}, {"col", 1}, {"text", "1"}});
        EXPECT_EQ(after->status, 202);
        EXPECT_FALSE(wait_state(c, "client-box", [](const json &s) { return has_cell(s, 4, 1, "1"); }).is_null());
    });
    EXPECT_EQ(w.host.box_answer, IDCANCEL);
    // The entry refused with 409 must not be in the list.
    EXPECT_EQ(w.host.calls, (std::vector<std::string>{"menu 1 1 0", "enter Book1.xlsx 0 4 1 1"}));
}

TEST(WebServer, StoppingWhileABoxIsUpAnswersItAsEscWould)
{
    Served w;
    w.run([&](httplib::Client &c) {
        post(c, "/api/menu", {{"bar", 1}, {"menu", 1}, {"item", 0}, {"text", "&Ask..."}});
        EXPECT_FALSE(wait_state(c, "client-stop", [](const json &s) { return !s["box"].is_null(); }).is_null());
    }); // run() stops the session once the client is done
    // The client leaves without answering, so the stop itself has to end the MessageBox wait;
    // otherwise the main loop would not return. The value starts at -1, so IDCANCEL shows that the
    // box did return.
    EXPECT_EQ(w.host.box_answer, IDCANCEL);
}

TEST(WebServer, AMenuItemThatChangedOrIsDisabledDoesNotRun)
{
    Served w;
    w.run([&](httplib::Client &c) {
        // The text is sent along to confirm the position: item 0 is Ask, not Train, so the page's
        // menu is out of date and nothing may run.
        post(c, "/api/menu", {{"bar", 1}, {"menu", 1}, {"item", 0}, {"text", "&Train..."}});
        json moved = wait_state(c, "client-menu", [](const json &s) { return s["notice"]["seq"] == 1; });
        EXPECT_EQ(moved["notice"]["text"], "That menu command is no longer there: choose it again from the menu bar.");
        // Position and text agree this time, but the item is disabled.
        post(c, "/api/menu", {{"bar", 1}, {"menu", 1}, {"item", 2}, {"text", "&Off"}});
        json off = wait_state(c, "client-menu", [](const json &s) { return s["notice"]["seq"] == 2; });
        EXPECT_EQ(off["notice"]["text"], "\"Off\" is not available now.");
        // The only bar has id 1, so bar 7 must be refused although the rest of the choice is
        // right.
        post(c, "/api/menu", {{"bar", 7}, {"menu", 1}, {"item", 0}, {"text", "&Ask..."}});
        EXPECT_FALSE(wait_state(c, "client-menu", [](const json &s) { return s["notice"]["seq"] == 3; }).is_null());
    });
    EXPECT_TRUE(w.host.calls.empty());
}

TEST(WebServer, ADownloadIsACopyAndLeavesNoFileBehind)
{
    Served w;
    w.run([&](httplib::Client &c) {
        auto r = c.Get(("/api/download?doc=" + k_doc + "&token=" + k_token).c_str());
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200);
        EXPECT_EQ(r->body, "PK-copy");
        EXPECT_EQ(r->get_header_value("Content-Disposition"), "attachment; filename=\"Book1.xlsx\"");
    });
    // Looks for names that begin with "kvweb-" and end in .xlsx. The folder made by Served begins
    // the same way but has no extension, so it does not count.
    for (auto &e : fs::directory_iterator(fs::temp_directory_path()))
        EXPECT_EQ(e.path().filename().string().rfind("kvweb-", 0) == 0 && e.path().extension() == ".xlsx", false)
            << e.path();
}

TEST(WebServer, ALongCommandShowsItsProgressAndStopsOnEscFromThePage)
{
    Served w;
    w.run([&](httplib::Client &c) {
        post(c, "/api/menu", {{"bar", 1}, {"menu", 1}, {"item", 3}, {"text", "&Train..."}});
        // The status and a written cell together show that states go out while run_menu() is still
        // in its loop.
        json running = wait_state(c, "client-train", [](const json &s) {
            return s["status"] == "Running Train..." && !s["grid"]["cells"].empty();
        });
        ASSERT_FALSE(running.is_null());
        // Only the beginning is compared, as the number keeps changing while the command runs.
        EXPECT_EQ(running["grid"]["cells"][0][2].get<std::string>().rfind("cycle ", 0), 0u);

        // Meanwhile the model is not to be changed from the page.
        post(c, "/api/enter", {{"doc", k_doc}, {"sheet", 0}, {"row", 5}, {"col", 5}, {"text", "x"}});
        // With no box up, the refusal comes as a notice in the stream, unlike the 409 that an
        // entry gets while a box waits.
        json busy = wait_state(c, "client-train", [](const json &s) { return s["notice"]["seq"] == 1; });
        EXPECT_EQ(busy["notice"]["text"], "Kestrova is busy: wait until the command has finished.");

        // Has to reach the training loop as a WM_KEYDOWN message with VK_ESCAPE, the one thing
        // that ends it early.
        auto esc = post(c, "/api/key", {{"key", "Escape"}});
        EXPECT_EQ(esc->status, 202);
        EXPECT_FALSE(wait_state(c, "client-train", [](const json &s) { return s["status"] == "Ready"; }).is_null());
    });
    EXPECT_GT(w.host.trained, 0); // ended by the Esc, not by running out of cycles
    EXPECT_EQ(w.host.calls, std::vector<std::string>{"menu 1 1 3"});
}
