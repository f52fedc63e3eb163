// serve — kv_web_serve: start the server, install the web sink, run the main loop, stop.
#include "host/web/serve.h"

#include <pthread.h>
#include <signal.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "host/web/webcore.h"
#include "host/web/webtoken.h"
#include "platform/win16/uisink.h"

// Waits for SIGINT or SIGTERM on a thread of its own, so the stop runs in ordinary code
// rather than in a signal handler. After the first signal a second one ends the process
// the usual way, in case the stop itself hangs.
struct SignalWaiter {
    sigset_t set;
    sigset_t old;
    std::thread thread;
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
};

static bool waiter_done(SignalWaiter &w)
{
    std::lock_guard<std::mutex> lock(w.m);
    return w.done;
}

static void wait_for_signal(SignalWaiter &w, KvWebHub &hub)
{
    const struct timespec tick = {0, 200 * 1000 * 1000};
    for (;;) {
        if (waiter_done(w)) return;
        if (sigtimedwait(&w.set, nullptr, &tick) > 0) break;
    }
    std::fprintf(stderr, "kvhost serve: stopping\n");
    KVWEB_STOP(hub);
    pthread_sigmask(SIG_UNBLOCK, &w.set, nullptr);
    std::unique_lock<std::mutex> lock(w.m);
    w.cv.wait(lock, [&] { return w.done; });
}

int kv_web_serve(const KvWebOptions &options, KvWebHost &host)
{
    std::string token = KVWEB_NEW_TOKEN();
    if (token.empty()) {
        std::fprintf(stderr, "kvhost serve: no random source for the session's token\n");
        return 1;
    }
    KvWebSession s;
    s.host = &host;
    s.root = options.root;

    // Block the stop signals before any thread starts, so that every thread inherits it
    // and only the waiter below receives them.
    SignalWaiter waiter;
    sigemptyset(&waiter.set);
    sigaddset(&waiter.set, SIGINT);
    sigaddset(&waiter.set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &waiter.set, &waiter.old);

    if (!KVWEB_ATTACH(s)) {
        std::fprintf(stderr, "kvhost serve: cannot make the workbench's window\n");
        pthread_sigmask(SIG_SETMASK, &waiter.old, nullptr);
        return 1;
    }
    int port = 0;
    KvWebServer *server = KVWEB_START_SERVER(s, options.port, token, port);
    if (!server) {
        KVWEB_DETACH(s);
        pthread_sigmask(SIG_SETMASK, &waiter.old, nullptr);
        return 1;
    }
    waiter.thread = std::thread([&] { wait_for_signal(waiter, s.hub); });

    KvWebSink sink;
    sink.s = &s;
    KvUiSink *previous = KVUI_SET_SINK(&sink);
    std::fprintf(options.out, "Kestrova workbench: http://127.0.0.1:%d/?token=%s\n", port, token.c_str());
    std::fflush(options.out);

    KVWEB_RUN(s);

    KVUI_SET_SINK(previous);
    KVWEB_STOP_SERVER(server);
    KVWEB_DETACH(s);
    {
        std::lock_guard<std::mutex> lock(waiter.m);
        waiter.done = true;
    }
    waiter.cv.notify_all();
    waiter.thread.join();
    pthread_sigmask(SIG_SETMASK, &waiter.old, nullptr);
    return 0;
}
