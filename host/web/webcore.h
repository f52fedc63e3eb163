// webcore — the session shared by the server threads and the main thread.
//
// The hub is the only thing both sides touch, always under its mutex: server threads put
// the browser's requests into the inbox and take what the main thread published for their
// event streams. The main thread alone calls the host, builds the state and runs the sink.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "host/web/serve.h"
#include "platform/win16/uisink.h"

#define KVWEB_MAX_VIEW_ROWS 200   // rows one page may ask to see at once
#define KVWEB_MAX_VIEW_COLS 100   // columns likewise
#define KVWEB_MAX_ROWS 16384      // the sheet's size
#define KVWEB_MAX_COLS 256
#define KVWEB_MAX_CLIENTS 16      // event streams at once; each holds a server thread

// Where one page is scrolled to on the active sheet.
struct KvWebView {
    std::string doc;          // the document and sheet it was scrolled on
    int sheet = -1;
    int top = 1, left = 1;    // first visible row and column
    int rows = 30, cols = 12; // how many are visible
};

// An answer the main thread gives back to a server thread that waits for it.
struct KvWebReply {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    bool ok = false;
    std::string error;        // the user's text when !ok
    std::string path;         // a file the main thread wrote (export)
    bool abandoned = false;   // the waiting thread gave up: the main thread removes the file
};

// One request of the browser, queued for the main thread.
struct KvWebAction {
    std::string kind;         // "view", "select", "enter", "menu", "box", "activate", "open",
                              // "save", "saveas", "close", "export", "refresh", "interruptclick"
    nlohmann::json args;      // already checked for shape by the server thread
    std::shared_ptr<KvWebReply> reply; // set when a server thread waits for the outcome
};

// One page's event stream.
struct KvWebClient {
    KvWebView view;
    std::deque<std::string> out; // events not yet written
    std::string last;            // the state last queued, to send only changes
    bool streaming = false;      // an event stream is attached
    int stream = 0;              // which stream: a reconnecting page replaces the old one
};

struct KvWebHub {
    std::mutex m;
    std::condition_variable main_cv;    // wakes the main thread: inbox or stop
    std::condition_variable clients_cv; // wakes the event streams: output or stop
    std::deque<KvWebAction> inbox;
    std::map<std::string, KvWebClient> clients; // by the page's client id
    bool stopping = false;
    int open_box = 0;                    // id of the message box up now, 0 when none
    std::function<void()> wake;          // also wakes a main thread waiting in the win16 queue
};

struct KvWebSession;

// Puts an action into the inbox and wakes the main thread.
void KVWEB_POST(KvWebHub &hub, KvWebAction action);
// Asks everything to stop: the main loop returns, the event streams end.
void KVWEB_STOP(KvWebHub &hub);
// Main thread: waits for the next action, dispatching other win16 messages meanwhile;
// false once stopping.
bool KVWEB_NEXT(KvWebSession &s, KvWebAction &action);
// Main thread: takes an action if one is queued, without waiting.
bool KVWEB_TRY_NEXT(KvWebHub &hub, KvWebAction &action);
// Gives a waiting server thread its answer.
void KVWEB_REPLY(const std::shared_ptr<KvWebReply> &reply, bool ok, const std::string &error,
                 const std::string &path = std::string());

// ---- the main thread's side (webloop.cpp) ---------------------------------------------------

// What every page is shown besides its own part of the grid.
struct KvWebShared {
    nlohmann::json box;       // the open message box, or null
    std::string status = "Ready";
    int notice_seq = 0;       // bumped with every new notice
    std::string notice;       // the last failure the user should read
    int beep_seq = 0;         // bumped with every beep; the page flashes its window
};

struct KvWebSession {
    KvWebHub hub;
    uint16_t window = 0;      // the win16 window whose messages wake the main thread
    KvWebHost *host = nullptr;
    std::string root;         // workspace folder
    KvWebShared shared;
    int depth = 0;            // how deep inside commands and boxes the main thread is
    int next_box = 1;
};

// The state one page is shown (webstate.cpp).
nlohmann::json KVWEB_STATE(KvWebHost &host, const KvWebView &view, const KvWebShared &shared);

// Carries out one action on the main thread; `nested` while a command or box is running.
void KVWEB_HANDLE(KvWebSession &s, KvWebAction &action);
// Builds each page's state and queues it where it changed.
void KVWEB_PUBLISH(KvWebSession &s);
// Shows a failure to the user.
void KVWEB_NOTICE(KvWebSession &s, const std::string &text);
// Main thread: makes the window that server threads wake through the win16 queue, and lets
// the queue wait for them. KVWEB_DETACH undoes it.
bool KVWEB_ATTACH(KvWebSession &s);
void KVWEB_DETACH(KvWebSession &s);
// The main loop: handles actions until stopping.
void KVWEB_RUN(KvWebSession &s);
// Message box through the page: publishes it and handles actions until it is answered.
int KVWEB_MESSAGE_BOX(KvWebSession &s, const std::string &title, const std::string &text, unsigned style);

// Message boxes go to the page while the workbench is serving.
struct KvWebSink : KvUiSink {
    KvWebSession *s = nullptr;
    int message_box(const std::string &title, const std::string &text, unsigned style) override
    {
        return KVWEB_MESSAGE_BOX(*s, title, text, style);
    }
    void beep(unsigned) override { s->shared.beep_seq++; }
};

// ---- the server threads' side (webserver.cpp) --------------------------------------------------

struct KvWebServer;
// Binds 127.0.0.1:port (0 = any free port) and starts serving on its own threads; null with a
// reason on stderr when it cannot. The token is checked on every request.
KvWebServer *KVWEB_START_SERVER(KvWebSession &s, int port, const std::string &token, int &bound_port);
// Stops serving and joins every server thread. Accepts null.
void KVWEB_STOP_SERVER(KvWebServer *server);
// Any thread: ESC pressed and let go, as the keyboard puts it into the queue. The interrupt
// box tells the user to stop a training run with it; its panel in the page does the same.
void KVWEB_PRESS_ESCAPE(void);
