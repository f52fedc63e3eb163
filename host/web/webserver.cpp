// webserver — the server threads: token check, static page, requests, event streams.
//
// Nothing here touches the model. A request is checked for shape and for what can be
// decided without the model (names, uploads), then queued for the main thread; the event
// streams send each page what the main thread published for it.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include <httplib.h>

#include "host/web/webassets.h"
#include "host/web/webcore.h"
#include "host/web/webfiles.h"
#include "host/web/webtoken.h"
#include "platform/win16/user.h"
#include "platform/win16/win16.h"

using nlohmann::json;

struct KvWebServer {
    httplib::Server svr;
    // Runs the listening loop. It must be joined before the struct is destroyed, because
    // destroying a joinable std::thread ends the program.
    std::thread thread;
    // Borrowed, not owned: the session has to outlive the server, since handlers and event streams
    // use it until the thread is joined.
    KvWebSession *s = nullptr;
    std::string token;
};

// ---- small helpers ---------------------------------------------------------------------------

static void send_error(httplib::Response &res, int status, const std::string &text)
{
    res.status = status;
    // Building the body as JSON escapes quotes and line breaks in the text, so messages that
    // contain file names stay well formed.
    res.set_content(json{{"error", text}}.dump(), "application/json");
}

static void send_json(httplib::Response &res, int status, const json &body)
{
    res.status = status;
    res.set_content(body.dump(), "application/json");
}

// Reads a JSON object body; false (and a 400) when it is not one.
static bool body_json(const httplib::Request &req, httplib::Response &res, json &out)
{
    // With exceptions switched off, bad input comes back as a discarded value. Valid JSON that is
    // not an object, such as [1], is turned away by the same test.
    out = json::parse(req.body, nullptr, false);
    if (out.is_discarded() || !out.is_object()) {
        send_error(res, 400, "Malformed request: the body must be a JSON object.");
        return false;
    }
    return true;
}

// Both limits are inclusive. A missing key, a string "5" and a 5.0 all fail, and out is left
// untouched on failure.
static bool int_field(const json &j, const char *key, int lo, int hi, int &out)
{
    auto it = j.find(key);
    if (it == j.end() || !it->is_number_integer()) return false;
    // Read as 64 bits so that the range is tested before narrowing; cut to 32 bits first,
    // 4294967297 would pass as 1.
    long long v = it->get<long long>();
    if (v < lo || v > hi) return false;
    out = (int)v;
    return true;
}

// The limit counts bytes, not characters. Text that is too long has already been copied to out
// when this returns false, so out is to be used only after true.
static bool text_field(const json &j, const char *key, size_t max, std::string &out)
{
    auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return false;
    out = it->get<std::string>();
    return out.size() <= max;
}

// Takes 8 to 64 letters, digits, hyphens or underscores: "tab-0001" just passes, "tab 0001" does
// not. The bytes are read as unsigned because isalnum is undefined for negative values.
static bool client_id_ok(const std::string &id)
{
    if (id.size() < 8 || id.size() > 64) return false;
    for (unsigned char ch : id)
        if (!isalnum(ch) && ch != '-' && ch != '_') return false;
    return true;
}

// The lock covers only this read, so the answer tells how things stood at that moment; a box may
// open or close right after.
static bool box_is_open(KvWebSession &s)
{
    std::lock_guard<std::mutex> lock(s.hub.m);
    return s.hub.open_box != 0;
}

// The 202 says that the action was accepted, not that it worked. The null reply means that no
// thread waits for the outcome.
static void queue(KvWebSession &s, httplib::Response &res, const std::string &kind, json args)
{
    KVWEB_POST(s.hub, KvWebAction{kind, std::move(args), nullptr});
    send_json(res, 202, {{"queued", true}});
}

// ---- the token -------------------------------------------------------------------------------

static httplib::Server::HandlerResponse check_token(KvWebServer &w, const httplib::Request &req, httplib::Response &res)
{
    std::string query = req.has_param("token") ? req.get_param_value("token") : std::string();
    std::string cookie = KVWEB_COOKIE_VALUE(req.get_header_value("Cookie"), KVWEB_TOKEN_COOKIE);
    // Kept apart from the cookie test because only a token from the address leads to a new cookie.
    // Either one is enough: a wrong token in the address does no harm beside a good cookie.
    bool by_query = KVWEB_SAME_TOKEN(query, w.token);
    if (!by_query && !KVWEB_SAME_TOKEN(cookie, w.token)) {
        res.status = 403;
        res.set_content("Forbidden: this address needs the workbench's token.\n", "text/plain; charset=utf-8");
        // Handled ends the request here with the 403; Unhandled, below, lets it go on to its
        // route.
        return httplib::Server::HandlerResponse::Handled;
    }
    // The page drops the token from its address once loaded; the cookie carries it from then on.
    if (by_query)
        res.set_header("Set-Cookie", std::string(KVWEB_TOKEN_COOKIE) + "=" + w.token + "; Path=/; HttpOnly; SameSite=Strict");
    return httplib::Server::HandlerResponse::Unhandled;
}

// Room for one more page entry (hub locked): pages whose stream has ended make way.
static bool make_room(KvWebHub &hub, const std::string &id)
{
    // More entries are kept than pages may stream, so a page that is reloading, or has sent only
    // its view, can keep its entry.
    const size_t most = 4 * KVWEB_MAX_CLIENTS;
    // A page that already has an entry needs no new place, even when the table is full.
    if (hub.clients.count(id) || hub.clients.size() < most) return true;
    // Drops the first entry without a stream in the table's own order, not the oldest, and that
    // page's view goes with it. The loop returns at once because the erase makes the iterator
    // invalid.
    for (auto it = hub.clients.begin(); it != hub.clients.end(); ++it)
        if (!it->second.streaming) {
            hub.clients.erase(it);
            return true;
        }
    return false;
}

// ---- the event stream ------------------------------------------------------------------------

static void events(KvWebServer &w, const httplib::Request &req, httplib::Response &res)
{
    KvWebSession &s = *w.s;
    std::string id = req.get_param_value("client");
    if (!client_id_ok(id)) return send_error(res, 400, "Malformed request: a client id is needed.");
    int stream;
    {
        // Counting, checking and registering happen under one lock, so two pages arriving together
        // cannot both take the last place.
        std::lock_guard<std::mutex> lock(s.hub.m);
        int streaming = 0;
        for (auto &entry : s.hub.clients) streaming += entry.second.streaming;
        auto known = s.hub.clients.find(id);
        // A page that already streams takes over its own place. At the limit, a known streaming
        // page gets in again while a new one is refused.
        bool replaces = known != s.hub.clients.end() && known->second.streaming;
        if ((streaming >= KVWEB_MAX_CLIENTS && !replaces) || !make_room(s.hub, id))
            return send_error(res, 503, "Too many workbench pages are open: close one and reload.");
        KvWebClient &c = s.hub.clients[id];
        c.streaming = true;
        c.last.clear(); // a new stream starts from the whole state
        c.out.clear();
        // The number tells streams of the same page apart. If a reload raises it from 1 to 2, the
        // provider that was given 1 finds the mismatch and ends itself.
        stream = ++c.stream;
    }
    // Posted once the entry exists, so that the main thread finds the new page when it handles the
    // refresh.
    KVWEB_POST(s.hub, KvWebAction{"refresh", json::object(), nullptr});
    res.set_header("Cache-Control", "no-store");
    // Asks a reverse proxy not to collect the output, which would hold events back.
    res.set_header("X-Accel-Buffering", "no");
    // The two callbacks below run after this function has returned, so they hold the session's
    // address and their own copies of id and stream, and nothing of the request.
    KvWebSession *sp = &s;
    res.set_chunked_content_provider(
        "text/event-stream",
        [sp, id, stream](size_t, httplib::DataSink &sink) {
            // Filled under the lock but written after it is released, so a slow page does not hold
            // up the hub.
            std::string payload;
            {
                std::unique_lock<std::mutex> lock(sp->hub.m);
                // Looks the entry up afresh each time, because it can be erased or taken over
                // while the lock is given up during the wait.
                auto live = [&] {
                    auto it = sp->hub.clients.find(id);
                    return it != sp->hub.clients.end() && it->second.stream == stream;
                };
                // Wakes for shutdown, for a lost place or for a message, and after 15 seconds in
                // any case. live() has to be tested before clients[id], since the brackets would
                // otherwise create an entry for a page that is gone.
                sp->hub.clients_cv.wait_for(lock, std::chrono::seconds(15), [&] {
                    return sp->hub.stopping || !live() || !sp->hub.clients[id].out.empty();
                });
                // Returning false ends the stream. Messages still waiting are dropped at shutdown.
                if (sp->hub.stopping || !live()) return false;
                KvWebClient &c = sp->hub.clients[id];
                if (c.out.empty()) {
                    payload = ": still here\n\n"; // keeps proxies and the browser from timing out
                } else {
                    // An event is a data line closed by an empty line, so a queued message must
                    // not contain a raw line break. One message goes out per call, and the
                    // provider is called again for the next.
                    payload = "data: " + c.out.front() + "\n\n";
                    c.out.pop_front();
                }
            }
            // A failed write, as when the page has gone, returns false and so ends the stream as
            // well.
            return sink.write(payload.data(), payload.size());
        },
        [sp, id, stream](bool) {
            std::lock_guard<std::mutex> lock(sp->hub.m);
            // The page's view stays: a reloading page may send it before its new stream attaches.
            auto it = sp->hub.clients.find(id);
            // Without the number test, an old stream that ends late would mark its successor as
            // stopped and empty its queue.
            if (it != sp->hub.clients.end() && it->second.stream == stream) {
                it->second.streaming = false;
                it->second.out.clear();
                it->second.last.clear();
            }
        });
}

static void view(KvWebServer &w, const httplib::Request &req, httplib::Response &res)
{
    json j;
    if (!body_json(req, res, j)) return;
    std::string id, doc;
    KvWebView v;
    // The fields go into a local view, so the hub never sees one that is half filled in. Sheets
    // count from 0, rows and columns from 1.
    if (!text_field(j, "client", 64, id) || !client_id_ok(id) || !text_field(j, "doc", 1024, doc) ||
        !int_field(j, "sheet", 0, 65535, v.sheet) || !int_field(j, "top", 1, KVWEB_MAX_ROWS, v.top) ||
        !int_field(j, "left", 1, KVWEB_MAX_COLS, v.left) || !int_field(j, "rows", 1, KVWEB_MAX_VIEW_ROWS, v.rows) ||
        !int_field(j, "cols", 1, KVWEB_MAX_VIEW_COLS, v.cols))
        return send_error(res, 400, "Malformed request: a view needs client, doc, sheet, top, left, rows and cols.");
    v.doc = doc;
    {
        std::lock_guard<std::mutex> lock(w.s->hub.m);
        // A view may come before the page's stream attaches; it is kept for it. Pages that
        // left make room for new ones.
        if (!make_room(w.s->hub, id)) return send_error(res, 503, "Too many workbench pages are open: close one and reload.");
        // Creates the entry if the page has none yet; its streaming flag is left alone. Unlike
        // most actions, a view is accepted while a message box is open.
        w.s->hub.clients[id].view = v;
    }
    queue(*w.s, res, "refresh", json::object());
}

// ---- requests that change the model ----------------------------------------------------------

static bool cell_fields(const json &j, std::string &doc, int &sheet)
{
    return text_field(j, "doc", 1024, doc) && int_field(j, "sheet", 0, 65535, sheet);
}

static void action(KvWebServer &w, const std::string &kind, const httplib::Request &req, httplib::Response &res)
{
    KvWebSession &s = *w.s;
    json j;
    if (!body_json(req, res, j)) return;
    // Handled before the open-box test below, which would otherwise refuse the very answer that
    // closes the box.
    if (kind == "box") {
        int id, answer;
        // Button numbers run from IDOK, 1, to IDNO, 7. Box ids start at 1 because 0 in the hub
        // means that no box is open.
        if (!int_field(j, "id", 1, 1 << 30, id) || !int_field(j, "answer", IDOK, IDNO, answer))
            return send_error(res, 400, "Malformed request: an answer needs the box id and a button.");
        return queue(s, res, kind, {{"id", id}, {"answer", answer}});
    }
    if (box_is_open(s)) return send_error(res, 409, "Answer the message box first.");

    std::string doc, text, name, path, error;
    // Most of these start without a value. Each branch puts a number into args only after
    // int_field has returned true for it.
    int sheet = 0, r1, c1, r2, c2, row, col, bar, menu, item;
    json args;
    if (kind == "select") {
        // The checks run from left to right, so r1 and c1 are already read when they serve as
        // lower limits for r2 and c2. With r1 = 3, an r2 of 2 is refused, and the active cell must
        // lie inside the rectangle.
        if (!cell_fields(j, doc, sheet) || !int_field(j, "r1", 1, KVWEB_MAX_ROWS, r1) ||
            !int_field(j, "c1", 1, KVWEB_MAX_COLS, c1) || !int_field(j, "r2", r1, KVWEB_MAX_ROWS, r2) ||
            !int_field(j, "c2", c1, KVWEB_MAX_COLS, c2) || !int_field(j, "row", r1, r2, row) ||
            !int_field(j, "col", c1, c2, col))
            return send_error(res, 400, "Malformed request: a selection needs doc, sheet, r1, c1, r2, c2, row and col.");
        args = {{"doc", doc}, {"sheet", sheet}, {"r1", r1}, {"c1", c1}, {"r2", r2}, {"c2", c2}, {"row", row}, {"col", col}};
    } else if (kind == "enter") {
        if (!cell_fields(j, doc, sheet) || !int_field(j, "row", 1, KVWEB_MAX_ROWS, row) ||
            !int_field(j, "col", 1, KVWEB_MAX_COLS, col) || !text_field(j, "text", 8192, text))
            return send_error(res, 400, "Malformed request: an entry needs doc, sheet, row, col and text.");
        args = {{"doc", doc}, {"sheet", sheet}, {"row", row}, {"col", col}, {"text", text}};
    } else if (kind == "menu") {
        if (!int_field(j, "bar", 0, 1 << 30, bar) || !int_field(j, "menu", 0, 1000, menu) ||
            !int_field(j, "item", 0, 1000, item) || !text_field(j, "text", 1024, text))
            return send_error(res, 400, "Malformed request: a menu choice needs bar, menu, item and text.");
        args = {{"bar", bar}, {"menu", menu}, {"item", item}, {"text", text}};
    } else if (kind == "activate") {
        if (!cell_fields(j, doc, sheet)) return send_error(res, 400, "Malformed request: activating needs doc and sheet.");
        args = {{"doc", doc}, {"sheet", sheet}};
    } else if (kind == "save" || kind == "close") {
        if (!text_field(j, "doc", 1024, doc)) return send_error(res, 400, "Malformed request: a document name is needed.");
        args = {{"doc", doc}};
    } else if (kind == "open") {
        if (!text_field(j, "name", 1024, name)) return send_error(res, 400, "Malformed request: a file name is needed.");
        // Turns the page's name into a path under the session's root, or into a message for the
        // page. The action carries both the name and the path.
        if (!KVWEB_WORKSPACE_PATH(s.root, name, true, path, error)) return send_error(res, 400, error);
        args = {{"name", name}, {"path", path}};
    } else if (kind == "saveas") {
        if (!text_field(j, "doc", 1024, doc) || !text_field(j, "name", 1024, name))
            return send_error(res, 400, "Malformed request: Save As needs doc and name.");
        if (!KVWEB_WORKSPACE_PATH(s.root, name, false, path, error)) return send_error(res, 400, error);
        if (KVWEB_EXTENSION(name) != ".xlsx")
            return send_error(res, 400, "Save As writes .xlsx workbooks: give a name that ends in .xlsx.");
        // lstat looks at the name itself, so even a symbolic link that leads nowhere counts as an
        // existing file.
        struct stat st;
        bool replace = j.value("replace", false);
        // The "exists" field sets this 409 apart from the one for an open message box. The same
        // request with replace set to true gets past it.
        if (!replace && lstat(path.c_str(), &st) == 0)
            return send_json(res, 409, {{"error", "A file named \"" + name + "\" is already in the workspace folder."},
                                        {"exists", true}});
        args = {{"doc", doc}, {"name", name}, {"path", path}};
    }
    queue(s, res, kind, std::move(args));
}

void KVWEB_PRESS_ESCAPE(void)
{
    // A full press is two messages in this order. The 1 is a repeat count of one; in the release,
    // the two top bits add that the key was down and is now going up.
    KVQUEUE_POST_FROM_ANY_THREAD(0, WM_KEYDOWN, VK_ESCAPE, 1);
    KVQUEUE_POST_FROM_ANY_THREAD(0, WM_KEYUP, VK_ESCAPE, (LPARAM)0xC0000001u);
}

// Esc typed in the page while a command runs: a key press as the hardware makes it, which
// the add-in's own checks (GetAsyncKeyState, the queue) see.
static void key(KvWebServer &, const httplib::Request &req, httplib::Response &res)
{
    json j;
    if (!body_json(req, res, j)) return;
    if (j.value("key", std::string()) != "Escape") return send_error(res, 400, "Malformed request: only the Escape key can be sent.");
    // Goes to the message queue directly and not through the hub as an action.
    KVWEB_PRESS_ESCAPE();
    send_json(res, 202, {{"queued", true}});
}

// A click into the interrupt box: the main thread posts it to the box, even while the command
// that put the box up runs.
static void interrupt_click(KvWebServer &w, const httplib::Request &req, httplib::Response &res)
{
    json j;
    // None of the body's fields are read, but it must still be a JSON object; {} will do.
    if (!body_json(req, res, j)) return;
    queue(*w.s, res, "interruptclick", json::object());
}

// ---- files -----------------------------------------------------------------------------------

static void files(KvWebServer &w, const httplib::Request &, httplib::Response &res)
{
    // Started as an array so that an empty folder is sent as [] and not as null.
    json list = json::array();
    for (const KvWebFile &f : KVWEB_LIST_FILES(w.s->root)) list.push_back({{"name", f.name}, {"bytes", f.bytes}});
    send_json(res, 200, {{"files", list}});
}

static void upload(KvWebServer &w, const httplib::Request &req, httplib::Response &res)
{
    if (!req.is_multipart_form_data() || !req.has_file("file"))
        return send_error(res, 400, "Malformed request: an upload needs one file.");
    // The whole upload is in memory at this point; the payload limit set in KVWEB_START_SERVER
    // bounds its size.
    httplib::MultipartFormData f = req.get_file_value("file");
    std::string error;
    if (!KVWEB_STORE_UPLOAD(w.s->root, f.filename, f.content, KVWEB_UPLOAD_LIMIT, error)) {
        // The status is chosen from words in the message, so rewording the texts of
        // KVWEB_STORE_UPLOAD can change it. The first match wins, and a text with none of these
        // words gives 400.
        int status = error.find("too large") != std::string::npos ? 413
                   : error.find("already") != std::string::npos ? 409
                   : error.find("Only .xlsx") != std::string::npos ? 415 : 400;
        return send_error(res, status, error);
    }
    send_json(res, 201, {{"stored", f.filename}});
}

// A name for the downloaded copy that any browser keeps as it is.
static std::string download_name(const std::string &doc)
{
    std::string base = doc;
    // Cuts at the last dot only: "Q1.sales.xlsx" becomes "Q1.sales" and, after the replacement
    // below, "Q1_sales.xlsx". A dot in first place is not cut, so the base does not end up empty.
    size_t dot = base.rfind('.');
    if (dot != std::string::npos && dot > 0) base.resize(dot);
    std::string ascii;
    // Works byte by byte, so one accented letter in UTF-8 may turn into two underscores. Quotes
    // are replaced too, which keeps the quoted file name in the header intact.
    for (unsigned char ch : base) ascii += (isalnum(ch) || ch == '-' || ch == '_' || ch == ' ') ? (char)ch : '_';
    if (ascii.empty()) ascii = "workbook";
    return ascii + ".xlsx";
}

static void download(KvWebServer &w, const httplib::Request &req, httplib::Response &res)
{
    KvWebSession &s = *w.s;
    std::string doc = req.get_param_value("doc");
    if (doc.empty() || doc.size() > 1024) return send_error(res, 400, "Malformed request: a document name is needed.");
    if (box_is_open(s)) return send_error(res, 409, "Answer the message box first.");
    // Shared because this handler may give up and return while the main thread still holds the
    // reply.
    auto reply = std::make_shared<KvWebReply>();
    KVWEB_POST(s.hub, KvWebAction{"export", {{"doc", doc}}, reply});
    std::unique_lock<std::mutex> lock(reply->m);
    // Waits in steps of 250 ms so that a shutdown is noticed soon. The limit of 4 * 120 steps
    // comes to about 120 seconds.
    for (int waited = 0; !reply->done; waited++) {
        reply->cv.wait_for(lock, std::chrono::milliseconds(250));
        bool stopping;
        {
            // Takes the hub's lock while holding the reply's. Code that locked the two the other
            // way round could deadlock with this loop.
            std::lock_guard<std::mutex> hub_lock(s.hub.m);
            stopping = s.hub.stopping;
        }
        // done is tested again because the export may have finished during the last wait, and such
        // a result is still delivered.
        if (!reply->done && (stopping || waited >= 4 * 120)) {
            reply->abandoned = true; // the main thread removes the file if it writes one later
            return send_error(res, 503, "The workbench is busy: try again when the command has finished.");
        }
    }
    if (!reply->ok) return send_error(res, 400, reply->error);
    // The temporary file is read whole before it is removed, so sending the response no longer
    // depends on it.
    std::ifstream in(reply->path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    unlink(reply->path.c_str());
    res.set_header("Content-Disposition", "attachment; filename=\"" + download_name(doc) + "\"");
    res.set_content(bytes.str(), "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
}

// ---- the server ------------------------------------------------------------------------------

static void routes(KvWebServer &w)
{
    httplib::Server &svr = w.svr;
    KvWebServer *wp = &w;
    // Runs ahead of routing, so the token is asked for on the static page and the event stream as
    // well as on the other requests.
    svr.set_pre_routing_handler([wp](const httplib::Request &req, httplib::Response &res) { return check_token(*wp, req, res); });
    // The content policy limits the page to scripts, styles and connections from this server, so
    // inline scripts or outside resources added to it would not load.
    svr.set_default_headers({{"X-Content-Type-Options", "nosniff"},
                             {"Referrer-Policy", "no-referrer"},
                             {"X-Frame-Options", "DENY"},
                             {"Cache-Control", "no-store"},
                             {"Content-Security-Policy",
                              "default-src 'self'; img-src 'self' data:; style-src 'self'; script-src 'self'; "
                              "connect-src 'self'; frame-ancestors 'none'"}});
    svr.Get("/api/events", [wp](const httplib::Request &q, httplib::Response &r) { events(*wp, q, r); });
    svr.Get("/api/files", [wp](const httplib::Request &q, httplib::Response &r) { files(*wp, q, r); });
    svr.Get("/api/download", [wp](const httplib::Request &q, httplib::Response &r) { download(*wp, q, r); });
    svr.Post("/api/view", [wp](const httplib::Request &q, httplib::Response &r) { view(*wp, q, r); });
    svr.Post("/api/key", [wp](const httplib::Request &q, httplib::Response &r) { key(*wp, q, r); });
    svr.Post("/api/interruptbox", [wp](const httplib::Request &q, httplib::Response &r) { interrupt_click(*wp, q, r); });
    svr.Post("/api/upload", [wp](const httplib::Request &q, httplib::Response &r) { upload(*wp, q, r); });
    for (const char *kind : {"select", "enter", "menu", "box", "activate", "open", "save", "saveas", "close"}) {
        // Each handler keeps its own copy of the kind, as it is called long after this loop has
        // ended.
        std::string k = kind;
        svr.Post("/api/" + k, [wp, k](const httplib::Request &q, httplib::Response &r) { action(*wp, k, q, r); });
    }
    // Matches a single path segment: "/" and "/app.js" fit, "/api/files" does not, so this route
    // cannot take over the ones above.
    svr.Get(R"(/[^/]*)", [](const httplib::Request &req, httplib::Response &res) {
        const KvWebAsset *a = KVWEB_ASSET(req.path);
        if (!a) return send_error(res, 404, "Not found.");
        res.set_content(reinterpret_cast<const char *>(a->data), a->size, a->mime);
    });
}

// The caller owns the result and hands it to KVWEB_STOP_SERVER. On failure the result is null and
// bound_port is not positive.
KvWebServer *KVWEB_START_SERVER(KvWebSession &s, int port, const std::string &token, int &bound_port)
{
    auto *w = new KvWebServer;
    w->s = &s;
    w->token = token;
    // Every open event stream holds a thread, so leave room for them and for requests.
    w->svr.new_task_queue = [] { return new httplib::ThreadPool(KVWEB_MAX_CLIENTS + 8); };
    // One MiB above the file limit leaves room for the multipart wrapping, and lets a file
    // slightly over the limit reach KVWEB_STORE_UPLOAD for its own message.
    w->svr.set_payload_max_length(KVWEB_UPLOAD_LIMIT + 1024 * 1024);
    // Idle connections are dropped after two seconds, because each one occupies a thread of the
    // pool.
    w->svr.set_keep_alive_timeout(2);
    routes(*w);
    // Port 0 lets the system pick a free port, and bound_port tells the caller which one it was.
    bound_port = port == 0 ? w->svr.bind_to_any_port("127.0.0.1") : (w->svr.bind_to_port("127.0.0.1", port) ? port : -1);
    if (bound_port <= 0) {
        std::fprintf(stderr, "kvhost serve: cannot listen on 127.0.0.1:%d\n", port);
        // No thread has been started yet, so there is nothing to join.
        delete w;
        return nullptr;
    }
    // The port is already bound here, so the caller learns of a failure directly and a page may
    // connect as soon as this returns.
    w->thread = std::thread([w] { w->svr.listen_after_bind(); });
    return w;
}

// Accepts null. hub.stopping is not set here: a stream waiting for messages wakes only by the
// condition variable or its 15 second limit, so the flag should be set and the streams notified
// beforehand for the join to return promptly.
void KVWEB_STOP_SERVER(KvWebServer *w)
{
    if (!w) return;
    w->svr.stop();
    if (w->thread.joinable()) w->thread.join();
    delete w;
}
