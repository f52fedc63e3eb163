// A training run inside the workbench: the real add-in loaded in kvhost, the page's side played by
// the hub. What the page is shown while the run goes on (the progress icon, the interrupt box), and
// the page's ESC stopping the run through the add-in's own question.
#include "train/trainfix.h"

#include <chrono>
#include <thread>

#include "host/web/webcore.h"
#include "host/web/webmodel.h"

using nlohmann::json;

namespace {

const char *k_client = "client-training";

// One workbench session on the main thread, with one page attached to it.
struct Session {
    KvWebSession s;
    KvWebSink sink;
    KvUiSink *old_sink = nullptr;
    explicit Session(const std::string &root)
    {
        s.host = &KV_WEB_HOST_MODEL();
        s.root = root;
        s.hub.clients[k_client].streaming = true;
        sink.s = &s;
    }
    bool attach()
    {
        if (!KVWEB_ATTACH(s)) return false;
        old_sink = KVUI_SET_SINK(&sink);
        return true;
    }
    ~Session()
    {
        if (!s.window) return;
        KVUI_SET_SINK(old_sink);
        KVWEB_DETACH(s);
    }
    // The state the page was last sent.
    json shown()
    {
        std::lock_guard<std::mutex> lock(s.hub.m);
        return json::parse(s.hub.clients[k_client].last, nullptr, false);
    }
};

Session *g_session;
json g_during;           // what the page was shown after the second cycle
int g_cycles_seen = 0;

void at_cycle(int32_t cycles_done)
{
    g_cycles_seen = cycles_done;
    if (cycles_done != 2) return;
    KVWEB_PUBLISH(g_session->s);
    g_during = g_session->shown();
    KVWEB_PRESS_ESCAPE(); // the interrupt panel's ESC button, as the server passes it on
}

// The page's user: answers the question the ESC brings up with Yes, and notes every box shown.
struct Answerer {
    Session &session;
    std::vector<json> boxes;
    std::thread thread;
    bool done = false;
    explicit Answerer(Session &s) : session(s)
    {
        thread = std::thread([this] { run(); });
    }
    void run()
    {
        KvWebHub &hub = session.s.hub;
        int answered = 0;
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        std::unique_lock<std::mutex> lock(hub.m);
        while (!done && std::chrono::steady_clock::now() < until) {
            hub.clients_cv.wait_for(lock, std::chrono::milliseconds(200));
            KvWebClient &c = hub.clients[k_client];
            while (!c.out.empty()) {
                json state = json::parse(c.out.front(), nullptr, false);
                c.out.pop_front();
                if (state.is_discarded() || state["box"].is_null() || state["box"]["id"] == answered) continue;
                boxes.push_back(state["box"]);
                answered = state["box"]["id"].get<int>();
                int yes = state["box"]["buttons"][0]["id"].get<int>();
                lock.unlock();
                KVWEB_POST(hub, KvWebAction{"box", {{"id", answered}, {"answer", yes}}, nullptr});
                lock.lock();
            }
        }
    }
    void stop()
    {
        {
            std::lock_guard<std::mutex> lock(session.s.hub.m);
            done = true;
        }
        session.s.hub.clients_cv.notify_all();
        thread.join();
    }
};

class WebTraining : public traintest::Trained {
protected:
    void SetUp() override
    {
        Trained::SetUp();
        mean_of_two_inputs();
        G_TRAINPARSTRUCT.stop_cycles = 500;
        g_during = nullptr;
        g_cycles_seen = 0;
    }
    void TearDown() override
    {
        KVTRAIN_CYCLE_HOOK = nullptr;
        g_session = nullptr;
        TYPE_OF_CALLER = 2;
        Trained::TearDown();
    }
};

} // namespace

TEST_F(WebTraining, APageSeesTheIconAndTheInterruptBoxAndItsEscStopsTheRun)
{
    Session session(root.string());
    ASSERT_TRUE(session.attach());
    g_session = &session;
    KVTRAIN_CYCLE_HOOK = at_cycle;
    TYPE_OF_CALLER = 1; // as the Train command of the menu runs it, caller 1 below

    Answerer page(session);
    int16_t interrupted = 0;
    int16_t result = CALL_TRAIN(&interrupted, 0, 1);
    KVWEB_PUBLISH(session.s);
    json after = session.shown();
    page.stop();

    EXPECT_EQ(result, 1);
    EXPECT_EQ(interrupted, 1) << "stopped by the ESC, not by the cycle limit";
    EXPECT_LT(g_cycles_seen, 10);

    // While the run went on: the icon's two lines in the training colour, the interrupt box.
    ASSERT_TRUE(g_during.is_object());
    const json &icon = g_during["icon"];
    ASSERT_TRUE(icon.is_object()) << g_during.dump();
    ASSERT_EQ(icon["lines"].size(), 2u);
    EXPECT_EQ(icon["lines"][1]["text"], "2") << "the cycles so far";
    EXPECT_NE(icon["lines"][0]["text"], "");
    const char *colour = G_ALGOSTRUCT.algorithm == KV_ALGO_BACKPERC ? "#ff0000" : "#00ff00";
    EXPECT_EQ(icon["lines"][0]["color"], colour);
    EXPECT_EQ(icon["lines"][1]["color"], colour);
    EXPECT_EQ(icon["lines"][0]["background"], "#ffffff") << "no unseen error shown";
    const json &box = g_during["interrupt"];
    ASSERT_TRUE(box.is_object()) << g_during.dump();
    EXPECT_EQ(box["caption"], "TRAINING EXPERT");
    EXPECT_EQ(box["lines"], json::array({"", "To Stop, Press ESC", ""}));

    // The ESC asked first, in the page, and the Yes stopped the run.
    ASSERT_EQ(page.boxes.size(), 1u);
    EXPECT_EQ(page.boxes[0]["text"], "You Pressed ESC: Do You Wish To Stop?");
    EXPECT_EQ(page.boxes[0]["buttons"], json::parse(R"([{"text":"Yes","id":6},{"text":"No","id":7}])"));

    // After the run: the box is down, the icon hidden again.
    EXPECT_TRUE(after["interrupt"].is_null()) << after.dump();
    EXPECT_TRUE(after["icon"].is_null());
    EXPECT_TRUE(after["box"].is_null());
}

TEST_F(WebTraining, AClickFromThePageReachesTheInterruptBoxOfABestNetSearch)
{
    Session session(root.string());
    ASSERT_TRUE(session.attach());
    TNTSTRUCT tnt = G_TNTSTRUCT;
    tnt.tnt_on = 1;
    tnt.tnt_option = 0;
    tnt.tnt_nodes = 5;
    tnt.tnt_max_random = 0.5f;
    ASSERT_EQ(CALLINTERRUPTBOX(1, &tnt), 1);
    KVWEB_PUBLISH(session.s);
    json first = session.shown()["interrupt"];
    EXPECT_EQ(first["lines"], json::array({"Search For Best Net & Leaveout Analysis",
                                           "Net Has 5 Hidden Nodes & Weights Within +/- 0.5", "To Stop, Press ESC"}));

    // The page's click, as the server queues it, handled while a command holds the main thread.
    session.s.depth = 1;
    KvWebAction click{"interruptclick", json::object(), nullptr};
    KVWEB_HANDLE(session.s, click);
    MSG msg;
    while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
    session.s.depth = 0;
    KVWEB_PUBLISH(session.s);
    EXPECT_EQ(session.shown()["interrupt"]["lines"][0], "Best-Net Search");
    EXPECT_EQ(session.s.shared.notice_seq, 0) << "not refused as busy";

    DESTROYINTERRUPTBOX();
    KVWEB_PUBLISH(session.s);
    EXPECT_TRUE(session.shown()["interrupt"].is_null());
    // A click that comes after the box went does nothing.
    auto reply = std::make_shared<KvWebReply>();
    KvWebAction late{"interruptclick", json::object(), reply};
    KVWEB_HANDLE(session.s, late);
    EXPECT_FALSE(reply->ok);
    EXPECT_EQ(reply->error, "The interrupt box is no longer up.");
}
