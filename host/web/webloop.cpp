// webloop — the main thread's side of the workbench: actions, publishing, message boxes.
//
// Everything here runs on kvhost's main thread, the only one that may call the host.
// While a command or a message box is running the loop is re-entered (depth > 0); then
// only what cannot change the model is carried out, as a real window ignores clicks on
// the sheet while a box is up.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "host/web/webcore.h"
#include "host/web/webfiles.h"
#include "platform/win16/user.h"
#include "platform/win16/win16.h"

using nlohmann::json;

// ---- the hub -------------------------------------------------------------------------------

#define WM_KVWEB_WAKE (WM_USER + 0x2B7) // "an action is waiting in the hub"

void KVWEB_POST(KvWebHub &hub, KvWebAction action)
{
    std::function<void()> wake;
    {
        std::lock_guard<std::mutex> lock(hub.m);
        hub.inbox.push_back(std::move(action));
        wake = hub.wake;
    }
    hub.main_cv.notify_all();
    if (wake) wake();
}

void KVWEB_STOP(KvWebHub &hub)
{
    std::function<void()> wake;
    {
        std::lock_guard<std::mutex> lock(hub.m);
        hub.stopping = true;
        wake = hub.wake;
    }
    hub.main_cv.notify_all();
    hub.clients_cv.notify_all();
    if (wake) wake();
}

bool KVWEB_TRY_NEXT(KvWebHub &hub, KvWebAction &action)
{
    std::lock_guard<std::mutex> lock(hub.m);
    if (hub.stopping || hub.inbox.empty()) return false;
    action = std::move(hub.inbox.front());
    hub.inbox.pop_front();
    return true;
}

static bool hub_stopping(KvWebHub &hub)
{
    std::lock_guard<std::mutex> lock(hub.m);
    return hub.stopping;
}

bool KVWEB_NEXT(KvWebSession &s, KvWebAction &action)
{
    if (!s.window) { // no win16 window (tests of the loop alone): wait on the hub itself
        std::unique_lock<std::mutex> lock(s.hub.m);
        s.hub.main_cv.wait(lock, [&] { return s.hub.stopping || !s.hub.inbox.empty(); });
        if (s.hub.stopping) return false;
        action = std::move(s.hub.inbox.front());
        s.hub.inbox.pop_front();
        return true;
    }
    // Wait in the message loop, as the main thread of a real window does: timers, keys and
    // window messages keep flowing while the page is idle or a box is up.
    for (;;) {
        if (hub_stopping(s.hub)) return false;
        if (KVWEB_TRY_NEXT(s.hub, action)) return true;
        MSG msg;
        if (!GetMessage(&msg, 0, 0, 0)) {
            if (hub_stopping(s.hub)) return false;
            continue; // a WM_QUIT meant for a loop of the add-in's; ours ends only on stop
        }
        if (msg.message == WM_KVWEB_WAKE && msg.hwnd == s.window) continue;
        TranslateMessage(&msg);
        DispatchMessage(&msg);
    }
}

void KVWEB_REPLY(const std::shared_ptr<KvWebReply> &reply, bool ok, const std::string &error, const std::string &path)
{
    if (!reply) return;
    {
        std::lock_guard<std::mutex> lock(reply->m);
        if (reply->abandoned && !path.empty()) unlink(path.c_str());
        reply->done = true;
        reply->ok = ok;
        reply->error = error;
        reply->path = path;
    }
    reply->cv.notify_all();
}

// ---- publishing ------------------------------------------------------------------------------

void KVWEB_PUBLISH(KvWebSession &s)
{
    std::vector<std::pair<std::string, KvWebView>> views;
    {
        std::lock_guard<std::mutex> lock(s.hub.m);
        for (auto &[id, client] : s.hub.clients)
            if (client.streaming) views.emplace_back(id, client.view);
    }
    std::vector<std::pair<std::string, std::string>> states;
    for (auto &[id, view] : views) states.emplace_back(id, KVWEB_STATE(*s.host, view, s.shared).dump());
    {
        std::lock_guard<std::mutex> lock(s.hub.m);
        for (auto &[id, text] : states) {
            auto it = s.hub.clients.find(id);
            if (it == s.hub.clients.end() || it->second.last == text) continue;
            it->second.last = text;
            it->second.out.clear(); // each state is whole: an older one not yet sent is stale
            it->second.out.push_back(text);
        }
    }
    s.hub.clients_cv.notify_all();
}

void KVWEB_NOTICE(KvWebSession &s, const std::string &text)
{
    s.shared.notice_seq++;
    s.shared.notice = text;
}

// ---- actions ---------------------------------------------------------------------------------

// The text of a menu item as the status line shows it: accelerators removed.
static std::string plain_text(const std::string &text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] == '&' && i + 1 < text.size()) i++;
        out += text[i];
    }
    return out;
}

static bool run_menu(KvWebSession &s, const json &a, std::string &error)
{
    KvWebBar bar = s.host->active_bar();
    int menu = a.at("menu").get<int>(), item = a.at("item").get<int>();
    if (bar.id != a.at("bar").get<int>() || menu < 0 || menu >= (int)bar.menus.size() || item < 0 ||
        item >= (int)bar.menus[(size_t)menu].items.size() ||
        bar.menus[(size_t)menu].items[(size_t)item].text != a.at("text").get<std::string>()) {
        error = "That menu command is no longer there: choose it again from the menu bar.";
        return false;
    }
    const KvWebMenuItem &it = bar.menus[(size_t)menu].items[(size_t)item];
    if (!bar.menus[(size_t)menu].enabled || !it.enabled) {
        error = "\"" + plain_text(it.text) + "\" is not available now.";
        return false;
    }
    s.shared.status = "Running " + plain_text(it.text);
    KVWEB_PUBLISH(s);
    bool ok = s.host->run_menu(bar.id, menu, item, error);
    s.shared.status = "Ready";
    return ok;
}

// Writes the workbook to a private temporary file for a download.
static bool export_copy(KvWebSession &s, const json &a, std::string &path, std::string &error)
{
    const char *tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kvweb-XXXXXX.xlsx";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    int fd = mkstemps(buf.data(), 5);
    if (fd < 0) {
        error = "The workbook could not be prepared for download.";
        return false;
    }
    close(fd);
    path = buf.data();
    if (s.host->export_xlsx(a.at("doc").get<std::string>(), path, error)) return true;
    unlink(path.c_str());
    path.clear();
    return false;
}

void KVWEB_HANDLE(KvWebSession &s, KvWebAction &action)
{
    const std::string &k = action.kind;
    const json &a = action.args;
    if (k == "refresh") return;
    if (k == "box") return; // an answer to a box that is no longer up
    if (k == "interruptclick") {
        // The interrupt box is up only while a command runs, so its clicks cannot wait for the
        // command to end; the click is posted to the box, which changes nothing of the model.
        // One that comes after the box went is the user's click on a box no longer there.
        bool ok = s.host->click_interrupt_box();
        KVWEB_REPLY(action.reply, ok, ok ? std::string() : "The interrupt box is no longer up.");
        return;
    }
    if (s.depth > 0) {
        std::string busy = s.hub.open_box ? "Answer the message box first." : "Kestrova is busy: wait until the command has finished.";
        KVWEB_REPLY(action.reply, false, busy);
        KVWEB_NOTICE(s, busy);
        return;
    }
    std::string error, path;
    bool ok = false;
    s.depth++;
    try {
        if (k == "select") {
            KvWebRect r{a.at("r1").get<int>(), a.at("c1").get<int>(), a.at("r2").get<int>(), a.at("c2").get<int>()};
            ok = s.host->select(a.at("doc").get<std::string>(), a.at("sheet").get<int>(), r, a.at("row").get<int>(),
                                a.at("col").get<int>(), error);
        } else if (k == "enter") {
            ok = s.host->enter(a.at("doc").get<std::string>(), a.at("sheet").get<int>(), a.at("row").get<int>(),
                               a.at("col").get<int>(), a.at("text").get<std::string>(), error);
        } else if (k == "menu") {
            ok = run_menu(s, a, error);
        } else if (k == "activate") {
            ok = s.host->activate(a.at("doc").get<std::string>(), a.at("sheet").get<int>(), error);
        } else if (k == "open") {
            ok = s.host->open(a.at("path").get<std::string>(), error);
        } else if (k == "save") {
            ok = s.host->save(a.at("doc").get<std::string>(), error);
        } else if (k == "saveas") {
            ok = s.host->save_as(a.at("doc").get<std::string>(), a.at("path").get<std::string>(), error);
        } else if (k == "close") {
            ok = s.host->close(a.at("doc").get<std::string>(), error);
        } else if (k == "export") {
            ok = export_copy(s, a, path, error);
        } else {
            error = "Unknown request.";
        }
    } catch (const json::exception &) {
        // The server thread checks every request's shape; this is a last guard, not a path.
        error = "Malformed request.";
        ok = false;
    }
    s.depth--;
    if (!ok && error.empty()) error = "The request failed.";
    if (!ok) KVWEB_NOTICE(s, error);
    KVWEB_REPLY(action.reply, ok, ok ? std::string() : error, path);
}

void KVWEB_RUN(KvWebSession &s)
{
    KVWEB_PUBLISH(s);
    KvWebAction action;
    while (KVWEB_NEXT(s, action)) {
        KVWEB_HANDLE(s, action);
        KVWEB_PUBLISH(s);
    }
}

// ---- the win16 side --------------------------------------------------------------------------

static KvWebSession *g_session; // the one session being served, for the window procedure

// Long commands of the add-in pump the queue themselves (the training loop's ESC check);
// the wake message then reaches this procedure, and the page keeps scrolling and seeing the
// cells change while anything that would change the model is refused as busy.
static LRESULT wake_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message != WM_KVWEB_WAKE || !g_session) return DefWindowProc(hwnd, message, wparam, lparam);
    KvWebAction action;
    while (KVWEB_TRY_NEXT(g_session->hub, action)) KVWEB_HANDLE(*g_session, action);
    KVWEB_PUBLISH(*g_session);
    return 0;
}

// Publishes now and then while the add-in looks at an empty queue, so that what a long
// command writes into the sheet reaches the page as it happens.
static int idle_publish(void *context)
{
    static DWORD last;
    KvWebSession *s = static_cast<KvWebSession *>(context);
    DWORD now = GetTickCount();
    if (s->depth > 0 && now - last >= 250) {
        last = now;
        KVWEB_PUBLISH(*s);
    }
    return 0;
}

bool KVWEB_ATTACH(KvWebSession &s)
{
    s.window = KVWIN_CREATE("KestrovaWorkbench", wake_proc, 0);
    if (!s.window) return false;
    g_session = &s;
    HWND hwnd = s.window;
    {
        std::lock_guard<std::mutex> lock(s.hub.m);
        s.hub.wake = [hwnd] { KVQUEUE_POST_FROM_ANY_THREAD(hwnd, WM_KVWEB_WAKE, 0, 0); };
    }
    KVQUEUE_SET_BLOCKING(1);
    KVQUEUE_SET_IDLE_HOOK(idle_publish, &s);
    return true;
}

void KVWEB_DETACH(KvWebSession &s)
{
    if (!s.window) return;
    KVQUEUE_SET_IDLE_HOOK(nullptr, nullptr);
    KVQUEUE_SET_BLOCKING(0);
    {
        std::lock_guard<std::mutex> lock(s.hub.m);
        s.hub.wake = nullptr;
    }
    DestroyWindow(s.window);
    s.window = 0;
    g_session = nullptr;
}

// ---- message boxes ---------------------------------------------------------------------------

struct BoxButton {
    const char *text;
    int id;
};

static std::vector<BoxButton> box_buttons(unsigned style)
{
    switch (style & MB_TYPEMASK) {
    case MB_OKCANCEL: return {{"OK", IDOK}, {"Cancel", IDCANCEL}};
    case MB_ABORTRETRYIGNORE: return {{"Abort", IDABORT}, {"Retry", IDRETRY}, {"Ignore", IDIGNORE}};
    case MB_YESNOCANCEL: return {{"Yes", IDYES}, {"No", IDNO}, {"Cancel", IDCANCEL}};
    case MB_YESNO: return {{"Yes", IDYES}, {"No", IDNO}};
    case MB_RETRYCANCEL: return {{"Retry", IDRETRY}, {"Cancel", IDCANCEL}};
    default: return {{"OK", IDOK}};
    }
}

static const char *box_icon(unsigned style)
{
    switch (style & MB_ICONMASK) {
    case MB_ICONHAND: return "stop";
    case MB_ICONQUESTION: return "question";
    case MB_ICONEXCLAMATION: return "exclamation";
    case MB_ICONASTERISK: return "information";
    default: return "";
    }
}

// The answer when the workbench stops while a box is up: what Esc would give, or the
// button that does least.
static int stop_answer(const std::vector<BoxButton> &buttons)
{
    for (int wanted : {IDCANCEL, IDNO, IDABORT, IDOK})
        for (const BoxButton &b : buttons)
            if (b.id == wanted) return wanted;
    return buttons.front().id;
}

int KVWEB_MESSAGE_BOX(KvWebSession &s, const std::string &title, const std::string &text, unsigned style)
{
    std::vector<BoxButton> buttons = box_buttons(style);
    int id = s.next_box++;
    json list = json::array();
    for (const BoxButton &b : buttons) list.push_back({{"text", b.text}, {"id", b.id}});
    size_t def = (style & MB_DEFMASK) >> 8;
    if (def >= buttons.size()) def = 0;
    json saved_box = s.shared.box; // a box raised while another is up comes back to it afterwards
    s.shared.box = {{"id", id}, {"title", title}, {"text", text}, {"icon", box_icon(style)},
                    {"buttons", list}, {"default", (int)def}};
    int saved_open;
    {
        std::lock_guard<std::mutex> lock(s.hub.m);
        saved_open = s.hub.open_box;
        s.hub.open_box = id;
    }
    s.depth++;
    KVWEB_PUBLISH(s);

    int answer = 0;
    KvWebAction action;
    while (!answer) {
        if (!KVWEB_NEXT(s, action)) {
            answer = stop_answer(buttons);
            break;
        }
        if (action.kind == "box" && action.args.value("id", 0) == id) {
            int pressed = action.args.value("answer", 0);
            for (const BoxButton &b : buttons)
                if (b.id == pressed) answer = pressed;
            continue;
        }
        KVWEB_HANDLE(s, action);
        KVWEB_PUBLISH(s);
    }

    s.depth--;
    {
        std::lock_guard<std::mutex> lock(s.hub.m);
        s.hub.open_box = saved_open;
    }
    s.shared.box = saved_box;
    KVWEB_PUBLISH(s);
    return answer;
}
