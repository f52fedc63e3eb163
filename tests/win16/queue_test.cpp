// The message queue, windows and subclassing, keys and ESC, cursor and hardware input.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "common/heapcheck.h"
#include "platform/win16/win16.h"

namespace {

// What the test procedures heard, as "name:message" items.
std::vector<std::string> g_heard;

// Messages without a name here come out as their decimal number, so an unexpected one is still
// visible in a failed comparison.
std::string names(UINT m)
{
    switch (m) {
    case WM_CREATE: return "create";
    case WM_DESTROY: return "destroy";
    case WM_NCDESTROY: return "ncdestroy";
    case WM_SETFOCUS: return "setfocus";
    case WM_KILLFOCUS: return "killfocus";
    case WM_ACTIVATE: return "activate";
    case WM_PAINT: return "paint";
    case WM_SETCURSOR: return "setcursor";
    case WM_SYSCOMMAND: return "syscommand";
    case WM_ENABLE: return "enable";
    case WM_SHOWWINDOW: return "show";
    case WM_SETTEXT: return "settext";
    case WM_GETTEXT: return "gettext";
    case WM_CLOSE: return "close";
    case WM_TIMER: return "timer";
    case WM_USER: return "user";
    case WM_USER + 1: return "user1";
    default: return std::to_string(m);
    }
}

// The message is logged before DefWindowProc runs. Messages that DefWindowProc sends in turn are
// therefore listed after the one that caused them, as in syscommand, close, destroy.
LRESULT CALLBACK_base(const char *who, HWND h, UINT m, WPARAM w, LPARAM l)
{
    g_heard.push_back(std::string(who) + ":" + names(m));
    return DefWindowProc(h, m, w, l);
}

// WM_USER is answered without being logged, and the result carries wParam: 5 gives 105. Tests can
// tell from this value that the message reached this procedure, but they will not find it in
// g_heard.
LRESULT BaseProc(HWND h, UINT m, WPARAM w, LPARAM l)
{
    if (m == WM_USER)
        return 100 + static_cast<LRESULT>(w);
    return CALLBACK_base("base", h, m, w, l);
}

LRESULT ChildProc(HWND h, UINT m, WPARAM w, LPARAM l)
{
    return CALLBACK_base("child", h, m, w, l);
}

// A subclass in the shape the add-in's Excel window hook takes: some messages answered
// here, the rest passed on to the procedure it replaced.
WNDPROC g_saved = nullptr;
// g_saved must hold the replaced procedure whenever a message is passed on. WM_SYSCOMMAND and
// WM_SETCURSOR stop here and do not reach the window's own procedure.
LRESULT SubProc(HWND h, UINT m, WPARAM w, LPARAM l)
{
    g_heard.push_back("sub:" + names(m));
    // Windows uses the low four bits of the command internally, so they are masked off before
    // comparing. The screen saver gets 1 and other commands get 0.
    if (m == WM_SYSCOMMAND)
        return (w & 0xFFF0) == SC_SCREENSAVE ? 1 : 0;
    if (m == WM_SETCURSOR) {
        SetCursor(0);
        return 0;
    }
    return CallWindowProc(g_saved, h, m, w, l);
}

// Answering WM_CREATE with -1 makes the creation fail, so the caller gets 0 instead of a window.
LRESULT RefuseProc(HWND h, UINT m, WPARAM w, LPARAM l)
{
    return m == WM_CREATE ? -1 : DefWindowProc(h, m, w, l);
}

class Queue : public ::testing::Test {
protected:
    void SetUp() override { g_heard.clear(); }
};

TEST_F(Queue, PostedMessagesComeInOrderAndPeekCanLeaveThem)
{
    HWND a = KVWIN_CREATE("A", BaseProc, 0);
    HWND b = KVWIN_CREATE("B", BaseProc, 0);
    ASSERT_TRUE(a && b && a != b);
    EXPECT_TRUE(PostMessage(a, WM_USER, 1, 0));
    EXPECT_TRUE(PostMessage(b, WM_USER, 2, 0));
    // A message may be posted with no window. It waits in the same queue and counts towards the
    // length.
    EXPECT_TRUE(PostMessage(0, WM_USER + 1, 3, 0));
    EXPECT_FALSE(PostMessage(0x7777, WM_USER, 4, 0)) << "no such window";
    EXPECT_EQ(KVQUEUE_LENGTH(), 3);

    MSG m;
    ASSERT_TRUE(PeekMessage(&m, 0, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(m.wParam, 1u);
    ASSERT_TRUE(PeekMessage(&m, 0, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(m.wParam, 1u) << "PM_NOREMOVE leaves it first";
    // The filters take messages 2 and 3 from behind message 1, which must stay in place and come
    // out last.
    ASSERT_TRUE(PeekMessage(&m, b, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.wParam, 2u) << "a window filter skips the others";
    ASSERT_TRUE(PeekMessage(&m, 0, WM_USER + 1, WM_USER + 1, PM_REMOVE));
    EXPECT_EQ(m.wParam, 3u) << "a range filter skips the others";
    ASSERT_TRUE(PeekMessage(&m, 0, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.hwnd, a);
    // Dispatching calls the window's procedure and returns its answer, here 100 + 1.
    EXPECT_EQ(DispatchMessage(&m), 101);
    EXPECT_FALSE(PeekMessage(&m, 0, 0, 0, PM_REMOVE));
    EXPECT_EQ(KVQUEUE_LENGTH(), 0);
}

TEST_F(Queue, GetMessageNeverHangsAndQuitComesAfterPostedMessages)
{
    HWND a = KVWIN_CREATE("A", BaseProc, 0);
    PostMessage(a, WM_USER, 1, 0);
    // The quit request is made between the two posts but held back until both have been taken. Its
    // code arrives as wParam 7.
    PostQuitMessage(7);
    PostMessage(a, WM_USER, 2, 0);
    MSG m;
    EXPECT_TRUE(GetMessage(&m, 0, 0, 0));
    EXPECT_EQ(m.wParam, 1u);
    EXPECT_TRUE(GetMessage(&m, 0, 0, 0));
    EXPECT_EQ(m.wParam, 2u);
    EXPECT_FALSE(GetMessage(&m, 0, 0, 0));
    EXPECT_EQ(m.message, UINT(WM_QUIT));
    EXPECT_EQ(m.wParam, 7u);
    long starved = KVQUEUE_STARVED();
    // The quit was used up by the call before. An empty queue now gives a made-up WM_QUIT with
    // code 0, which the starved counter records, so a loop cannot hang.
    EXPECT_FALSE(GetMessage(&m, 0, 0, 0));
    EXPECT_EQ(m.message, UINT(WM_QUIT));
    EXPECT_EQ(m.wParam, 0u);
    EXPECT_EQ(KVQUEUE_STARVED(), starved + 1);
}

TEST_F(Queue, IdleHookFeedsTheQueueWhenItIsEmpty)
{
    // The hook is passed as a plain function pointer, so its lambda cannot capture. The static
    // variables let it share state with the test.
    static HWND target;
    static int calls;
    target = KVWIN_CREATE("A", BaseProc, 0);
    calls = 0;
    // A script of three events, one each time the queue runs dry.
    KVQUEUE_SET_IDLE_HOOK(
        [](void *) -> int {
            calls++;
            if (calls > 3)
                return 0;
            PostMessage(target, WM_USER, static_cast<WPARAM>(calls), 0);
            return 1;
        },
        nullptr);
    PostMessage(target, WM_USER, 0, 0);
    std::vector<WPARAM> got;
    MSG m;
    while (GetMessage(&m, 0, 0, 0))
        got.push_back(m.wParam);
    EXPECT_EQ(got, (std::vector<WPARAM>{0, 1, 2, 3}));
    // The first message was posted by the test, the next three by the hook, one per call. The
    // fourth call returns 0.
    EXPECT_EQ(calls, 4) << "asked once more, then nothing could arrive";
    // With the hook removed, an empty queue must not call it again, so calls stays at 4.
    KVQUEUE_SET_IDLE_HOOK(nullptr, nullptr);
    EXPECT_FALSE(PeekMessage(&m, 0, 0, 0, PM_REMOVE));
    EXPECT_EQ(calls, 4);
}

TEST_F(Queue, OtherThreadsPostThroughTheInbox)
{
    HWND a = KVWIN_CREATE("A", BaseProc, 0);
    std::vector<std::thread> posters;
    for (int t = 0; t < 4; t++)
        posters.emplace_back([a, t] {
            for (int i = 0; i < 50; i++)
                KVQUEUE_POST_FROM_ANY_THREAD(a, WM_USER, static_cast<WPARAM>(t * 1000 + i), 0);
        });
    // Joining first makes sure all 200 messages are in the inbox before the queue is examined.
    for (std::thread &p : posters)
        p.join();
    EXPECT_EQ(KVQUEUE_LENGTH(), 0) << "nothing enters the queue until the main thread looks";
    MSG m;
    int count = 0;
    // Starting at -1 makes 0 the first number expected from each thread. Threads may interleave
    // freely, but a gap or a swap within one clears ordered.
    int last[4] = {-1, -1, -1, -1};
    bool ordered = true;
    while (PeekMessage(&m, 0, 0, 0, PM_REMOVE)) {
        int t = static_cast<int>(m.wParam / 1000), i = static_cast<int>(m.wParam % 1000);
        ordered = ordered && i == last[t] + 1;
        last[t] = i;
        count++;
    }
    EXPECT_EQ(count, 200);
    EXPECT_TRUE(ordered) << "each thread's messages keep their order";

    // Blocking mode: GetMessage waits for the other thread instead of answering WM_QUIT.
    KVQUEUE_SET_BLOCKING(1);
    std::thread late([a] { KVQUEUE_POST_FROM_ANY_THREAD(a, WM_USER, 99, 0); });
    // The thread may post before or after this call begins to wait, and 99 must arrive either way.
    EXPECT_TRUE(GetMessage(&m, 0, 0, 0));
    EXPECT_EQ(m.wParam, 99u);
    late.join();
    // Blocking is switched off again, since GetMessage on an empty queue would otherwise wait for
    // a post that does not come.
    KVQUEUE_SET_BLOCKING(0);
}

TEST_F(Queue, SubclassingChainAndRestore)
{
    HWND excel = KVWIN_CREATE("XLMAIN", BaseProc, 0);
    // Creating the window logged messages of its own. They are dropped so that the comparison
    // below starts with the subclass.
    g_heard.clear();
    // SetWindowLong returns the procedure it replaces, which SubProc needs for passing messages
    // on.
    g_saved = reinterpret_cast<WNDPROC>(SetWindowLong(excel, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(SubProc)));
    EXPECT_EQ(g_saved, BaseProc);
    EXPECT_EQ(GetWindowLong(excel, GWL_WNDPROC), reinterpret_cast<LONG_PTR>(SubProc));

    SetCursor(LoadCursor(0, IDC_ARROW));
    EXPECT_EQ(SendMessage(excel, WM_SETCURSOR, excel, 0), 0);
    EXPECT_STREQ(KVCURSOR_NAME(KVCURSOR_CURRENT()), "none");
    EXPECT_EQ(SendMessage(excel, WM_SYSCOMMAND, SC_SCREENSAVE, 0), 1);
    EXPECT_EQ(SendMessage(excel, WM_SYSCOMMAND, SC_CLOSE, 0), 0);
    EXPECT_TRUE(IsWindow(excel)) << "the subclass kept SC_CLOSE from the window";
    EXPECT_EQ(SendMessage(excel, WM_USER, 5, 0), 105) << "passed on to the saved procedure";
    PostMessage(excel, WM_USER + 1, 0, 0);
    MSG m;
    ASSERT_TRUE(PeekMessage(&m, 0, 0, 0, PM_REMOVE));
    DispatchMessage(&m);
    // user1 appears twice, once in SubProc and once in BaseProc. WM_USER appears once, because
    // BaseProc answers it without logging.
    EXPECT_EQ(g_heard, (std::vector<std::string>{"sub:setcursor", "sub:syscommand", "sub:syscommand", "sub:user",
                                                 "sub:user1", "base:user1"}));

    // Restored, the window is as before: SC_CLOSE now closes it.
    EXPECT_EQ(SetWindowLong(excel, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(g_saved)),
              reinterpret_cast<LONG_PTR>(SubProc));
    g_heard.clear();
    SendMessage(excel, WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_FALSE(IsWindow(excel));
    // DefWindowProc turns SC_CLOSE into WM_CLOSE, and that into the destruction of the window, so
    // one message leads to all four entries.
    EXPECT_EQ(g_heard, (std::vector<std::string>{"base:syscommand", "base:close", "base:destroy", "base:ncdestroy"}));
    // The window is gone, so there is no procedure to replace and the answer is 0.
    EXPECT_EQ(SetWindowLong(excel, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(SubProc)), 0);
}

TEST_F(Queue, WindowLifeFocusAndTexts)
{
    WNDCLASS wc{};
    wc.lpfnWndProc = BaseProc;
    wc.lpszClassName = "theiconclass";
    ATOM atom = RegisterClass(&wc);
    EXPECT_NE(atom, 0);
    EXPECT_EQ(RegisterClass(&wc), 0) << "a name is registered once";
    EXPECT_EQ(CreateWindow("NoSuchClass", "", 0, 0, 0, 10, 10, 0, 0, 0, nullptr), 0);
    // Class names match without regard to case. GetClassName below still returns the name as it
    // was registered.
    HWND top = CreateWindow("THEICONCLASS", "Kestrova", WS_OVERLAPPED, 10, 20, 64, 48, 0, 0, 0, nullptr);
    ASSERT_NE(top, 0);
    WNDCLASS cc{};
    cc.lpfnWndProc = ChildProc;
    cc.lpszClassName = "part";
    ASSERT_NE(RegisterClass(&cc), 0);
    HWND child = CreateWindow("part", "", WS_CHILD, 0, 0, 5, 5, top, 101, 0, nullptr);
    ASSERT_NE(child, 0);
    char name[32];
    EXPECT_EQ(GetClassName(top, name, sizeof name), 12);
    EXPECT_STREQ(name, "theiconclass");
    EXPECT_EQ(GetDlgItem(top, 101), child);
    EXPECT_EQ(GetDlgCtrlID(child), 101);
    EXPECT_EQ(GetParent(child), top);
    RECT r;
    ASSERT_TRUE(GetWindowRect(top, &r));
    EXPECT_EQ(r.left, 10);
    // The bottom edge is y plus height: 20 + 48 = 68.
    EXPECT_EQ(r.bottom, 68);
    // SWP_NOSIZE makes the two zero sizes ignored. The width of 64 stays, so the right edge
    // becomes 100 + 64 = 164.
    SetWindowPos(top, 0, 100, 200, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    GetWindowRect(top, &r);
    EXPECT_EQ(r.left, 100);
    EXPECT_EQ(r.right, 164);
    EXPECT_EQ(CreateWindow("theiconclass", "", 0, 0, 0, 1, 1, 0x7777, 0, 0, nullptr), 0) << "no such parent";
    EXPECT_EQ(KVWIN_CREATE("X", RefuseProc, 0), 0) << "WM_CREATE answered -1";

    char text[8];
    // Eight bytes hold seven characters and the terminator, so the last letter is lost. The result
    // counts the characters copied.
    EXPECT_EQ(GetWindowText(top, text, sizeof text), 7);
    EXPECT_STREQ(text, "Kestrov") << "cut to the room given";
    EXPECT_TRUE(SetWindowText(top, "Icon"));
    EXPECT_EQ(GetWindowTextLength(top), 4);
    EXPECT_EQ(GetWindowText(top, text, sizeof text), 4);
    EXPECT_STREQ(text, "Icon");

    g_heard.clear();
    // SetFocus returns the window that had the focus before, and 0 means that none had it.
    EXPECT_EQ(SetFocus(child), 0);
    EXPECT_EQ(GetFocus(), child);
    EXPECT_EQ(SetFocus(top), child);
    EXPECT_EQ(SetActiveWindow(top), 0);
    EXPECT_EQ(GetActiveWindow(), top);
    // EnableWindow tells whether the window was disabled before the call: no the first time, yes
    // when it is enabled again below.
    EXPECT_FALSE(EnableWindow(top, FALSE));
    EXPECT_FALSE(IsWindowEnabled(top));
    EXPECT_EQ(GetFocus(), 0) << "a disabled window loses the focus";
    EXPECT_TRUE(EnableWindow(top, TRUE));
    // ShowWindow returns the earlier visibility, so showing a hidden window gives FALSE and hiding
    // it again gives TRUE.
    EXPECT_FALSE(ShowWindow(top, SW_SHOW));
    EXPECT_TRUE(IsWindowVisible(top));
    EXPECT_TRUE(ShowWindow(top, SW_HIDE));
    // The order matters: the old window hears killfocus before the new one hears setfocus, and a
    // window being disabled loses the focus before it hears enable.
    EXPECT_EQ(g_heard, (std::vector<std::string>{"child:setfocus", "child:killfocus", "base:setfocus", "base:activate",
                                                 "base:killfocus", "base:enable", "base:enable", "base:show",
                                                 "base:show"}));

    EXPECT_FALSE(UnregisterClass("theiconclass", 0)) << "windows of it still exist";
    g_heard.clear();
    // This message is still waiting when its window is destroyed, and the length check below
    // expects it to be gone.
    PostMessage(child, WM_USER + 1, 0, 0);
    EXPECT_TRUE(DestroyWindow(top));
    // The parent hears destroy first, the child then goes through both of its messages, and the
    // parent's ncdestroy comes last.
    EXPECT_EQ(g_heard, (std::vector<std::string>{"base:destroy", "child:destroy", "child:ncdestroy", "base:ncdestroy"}));
    EXPECT_FALSE(IsWindow(top));
    EXPECT_FALSE(IsWindow(child));
    EXPECT_EQ(GetActiveWindow(), 0);
    EXPECT_EQ(KVQUEUE_LENGTH(), 0) << "messages to a destroyed window are dropped";
    EXPECT_FALSE(DestroyWindow(top));
    EXPECT_TRUE(UnregisterClass("THEICONCLASS", 0));
    EXPECT_EQ(SendMessage(top, WM_USER, 0, 0), 0);
}

LRESULT ChildProcAlias(HWND h, UINT m, WPARAM w, LPARAM l)
{
    return ChildProc(h, m, w, l);
}

TEST_F(Queue, PaintComesWhenTheQueueIsOtherwiseEmpty)
{
    HWND a = KVWIN_CREATE("A", ChildProcAlias, 0);
    InvalidateRect(a, nullptr, TRUE);
    PostMessage(a, WM_USER, 0, 0);
    MSG m;
    // The paint was requested before the post, yet the posted message comes first, because
    // WM_PAINT is handed out when nothing else is waiting.
    ASSERT_TRUE(PeekMessage(&m, 0, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, UINT(WM_USER));
    ASSERT_TRUE(PeekMessage(&m, 0, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, UINT(WM_PAINT));
    // Dispatching takes the message through ChildProc to DefWindowProc, which validates the
    // window. Without that, the next PeekMessage would find another paint.
    DispatchMessage(&m);
    EXPECT_FALSE(PeekMessage(&m, 0, 0, 0, PM_REMOVE)) << "one paint per invalidation";
    InvalidateRect(a, nullptr, TRUE);
    g_heard.clear();
    UpdateWindow(a);
    // The first call has already painted the window, so the second finds nothing invalid and sends
    // nothing.
    UpdateWindow(a);
    EXPECT_EQ(g_heard, (std::vector<std::string>{"child:paint"}));
}

TEST_F(Queue, TimersFireOnTheFrozenClock)
{
    KVCLOCK_FREEZE(1000);
    HWND a = KVWIN_CREATE("A", BaseProc, 0);
    EXPECT_EQ(SetTimer(a, 5, 100, nullptr), 5u);
    MSG m;
    EXPECT_FALSE(PeekMessage(&m, 0, 0, 0, PM_REMOVE));
    // The timer was set at 1000 and is due at 1100. The clock now reads 1099, one short.
    KVCLOCK_ADVANCE(99);
    EXPECT_FALSE(PeekMessage(&m, 0, 0, 0, PM_REMOVE));
    // The clock reaches 1449, past 1100, 1200, 1300 and 1400, but a single WM_TIMER is delivered.
    // Another 100 then makes the timer due again.
    KVCLOCK_ADVANCE(350);
    ASSERT_TRUE(PeekMessage(&m, 0, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, UINT(WM_TIMER));
    EXPECT_EQ(m.wParam, 5u);
    EXPECT_FALSE(PeekMessage(&m, 0, 0, 0, PM_REMOVE)) << "a late timer fires once, not once per period";
    KVCLOCK_ADVANCE(100);
    EXPECT_TRUE(PeekMessage(&m, 0, 0, 0, PM_REMOVE));
    EXPECT_TRUE(KillTimer(a, 5));
    EXPECT_FALSE(KillTimer(a, 5));
    KVCLOCK_ADVANCE(1000);
    EXPECT_FALSE(PeekMessage(&m, 0, 0, 0, PM_REMOVE));
    // With a timer running, GetMessage would have something to wait for. It has been killed, so
    // the call returns WM_QUIT.
    EXPECT_FALSE(GetMessage(&m, 0, 0, 0)) << "no timer left and nothing posted: GetMessage gives up";
}

TEST_F(Queue, EscapeThroughTheKeyState)
{
    HWND a = KVWIN_CREATE("A", BaseProc, 0);
    SetFocus(a);
    EXPECT_EQ(GetAsyncKeyState(VK_ESCAPE), 0);
    KVKEY_PRESS(VK_ESCAPE);
    // Bit 0x8000 says the key is down and bit 1 that it was pressed since the last look. The
    // result is a signed 16-bit value and negative when the key is down, hence the mask.
    EXPECT_EQ(GetAsyncKeyState(VK_ESCAPE) & 0xFFFF, 0x8001);
    EXPECT_EQ(GetAsyncKeyState(VK_ESCAPE) & 0xFFFF, 0x8000) << "the 'pressed since' bit is reported once";
    EXPECT_EQ(GetKeyState(VK_ESCAPE), 0) << "the queue's key state moves only when the message is taken";
    KVKEY_RELEASE(VK_ESCAPE);
    EXPECT_EQ(GetAsyncKeyState(VK_ESCAPE), 0);

    // A press and release between two looks is still seen once.
    KVKEY_PRESS(VK_ESCAPE);
    KVKEY_RELEASE(VK_ESCAPE);
    EXPECT_EQ(GetAsyncKeyState(VK_ESCAPE), 1);
    EXPECT_EQ(GetAsyncKeyState(VK_ESCAPE), 0);

    std::vector<std::string> seen;
    MSG m;
    // The queue still holds both press and release pairs. Each GetKeyState below sees the state as
    // of the message just taken, not the present state of the key.
    while (PeekMessage(&m, 0, 0, 0, PM_REMOVE)) {
        EXPECT_EQ(m.hwnd, a) << "keys go to the focus window";
        if (m.message == WM_KEYDOWN)
            seen.push_back("down " + std::to_string(GetKeyState(VK_ESCAPE)));
        if (m.message == WM_KEYUP)
            seen.push_back("up " + std::to_string(GetKeyState(VK_ESCAPE)));
        if (m.message == WM_CHAR)
            seen.push_back("char " + std::to_string(m.wParam));
        TranslateMessage(&m);
    }
    // Every press flips the low bit. The first gives 0x8001, read as -32767, and its release
    // leaves 1. The second flips the bit back, giving 0x8000 or -32768, then 0. The character
    // comes before the release, although the release was already queued.
    EXPECT_EQ(seen, (std::vector<std::string>{"down -32767", "char 27", "up 1", "down -32768", "char 27", "up 0"}));

    // From another thread (the web workbench), the key counts too.
    std::thread([] { KVQUEUE_POST_FROM_ANY_THREAD(0, WM_KEYDOWN, VK_ESCAPE, 1); }).join();
    EXPECT_EQ(GetAsyncKeyState(VK_ESCAPE) & 0xFFFF, 0x8001);
    ASSERT_TRUE(PeekMessage(&m, 0, 0, 0, PM_REMOVE));
    // The key was posted with window 0 and is still directed to the window with the focus.
    EXPECT_EQ(m.hwnd, a);
}

TEST_F(Queue, TranslateMakesCharacters)
{
    struct Case {
        int vk;
        bool shift;
        int ch; // 0: no WM_CHAR
    } cases[] = {{'A', false, 'a'}, {'A', true, 'A'}, {'7', false, '7'}, {VK_RETURN, false, '\r'},
                 {VK_SPACE, false, ' '}, {VK_BACK, false, 8}, {VK_LEFT, false, 0}, {VK_F1, false, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.vk);
        if (c.shift)
            KVKEY_PRESS(VK_SHIFT);
        KVKEY_PRESS(c.vk);
        MSG m;
        // This skips the Shift press, if there is one, and stops at the press of the key itself,
        // which is left in m for the check below.
        while (PeekMessage(&m, 0, 0, 0, PM_REMOVE) && m.wParam != static_cast<WPARAM>(c.vk))
            TranslateMessage(&m);
        EXPECT_EQ(TranslateMessage(&m), c.ch != 0);
        // This marker follows any WM_CHAR just made. If the marker is the next message out, the
        // key made no character.
        PostMessage(0, WM_USER, 0, 0);
        ASSERT_TRUE(PeekMessage(&m, 0, 0, 0, PM_REMOVE));
        if (c.ch) {
            EXPECT_EQ(m.message, UINT(WM_CHAR));
            EXPECT_EQ(m.wParam, static_cast<WPARAM>(c.ch));
        } else {
            EXPECT_EQ(m.message, UINT(WM_USER));
        }
        KVKEY_RELEASE(c.vk);
        if (c.shift)
            KVKEY_RELEASE(VK_SHIFT);
        // The marker, the releases and anything else left are removed so that the next case starts
        // with an empty queue.
        while (PeekMessage(&m, 0, 0, 0, PM_REMOVE)) {
        }
    }
}

TEST_F(Queue, HardwareInputOffDropsKeys)
{
    EXPECT_EQ(KVINPUT_ENABLED(), 1);
    // EnableHardwareInput returns the earlier state, so turning input off gives TRUE here and
    // turning it on again gives FALSE below.
    EXPECT_TRUE(EnableHardwareInput(FALSE));
    EXPECT_EQ(KVINPUT_ENABLED(), 0);
    KVKEY_PRESS(VK_ESCAPE);
    KVKEY_TYPE("abc");
    // All three ways of sending keys are tried while input is off: a press, typed text and a post
    // from the inbox.
    KVQUEUE_POST_FROM_ANY_THREAD(0, WM_KEYDOWN, VK_ESCAPE, 1);
    EXPECT_EQ(GetAsyncKeyState(VK_ESCAPE), 0);
    MSG m;
    EXPECT_FALSE(PeekMessage(&m, 0, 0, 0, PM_REMOVE));
    EXPECT_FALSE(EnableHardwareInput(TRUE));
    KVKEY_TYPE("ok");
    std::string typed;
    // The filter lets through WM_CHAR alone. Getting just "ok" shows that "abc" was dropped and
    // not held back until input came on again.
    while (PeekMessage(&m, 0, WM_CHAR, WM_CHAR, PM_REMOVE))
        typed += static_cast<char>(m.wParam);
    EXPECT_EQ(typed, "ok");
}

TEST_F(Queue, Cursor)
{
    struct Case {
        LPCSTR id;
        const char *name;
    } cases[] = {{IDC_ARROW, "arrow"}, {IDC_WAIT, "wait"}, {IDC_IBEAM, "ibeam"}, {IDC_CROSS, "cross"}};
    for (const Case &c : cases) {
        HCURSOR h = LoadCursor(0, c.id);
        ASSERT_NE(h, 0);
        SetCursor(h);
        EXPECT_STREQ(KVCURSOR_NAME(KVCURSOR_CURRENT()), c.name);
    }
    // An unknown number and an unknown name both give 0, not a default cursor.
    EXPECT_EQ(LoadCursor(0, MAKEINTRESOURCE(1)), 0);
    EXPECT_EQ(LoadCursor(0, "ZWKCURSOR"), 0);
    HCURSOR wait = LoadCursor(0, IDC_WAIT);
    SetCursor(wait);
    EXPECT_EQ(SetCursor(0), wait);
    EXPECT_STREQ(KVCURSOR_NAME(KVCURSOR_CURRENT()), "none");
    // ShowCursor keeps a counter and returns its new value: two hides lead to -2, and it takes two
    // shows to get back to 0.
    EXPECT_EQ(ShowCursor(FALSE), -1);
    EXPECT_EQ(ShowCursor(FALSE), -2);
    EXPECT_EQ(ShowCursor(TRUE), -1);
    EXPECT_EQ(ShowCursor(TRUE), 0);

    RECT box{100, 100, 200, 150};
    ClipCursor(&box);
    // The middle of the screen lies beyond the box, so the position is pulled in to 199, 149. The
    // right and bottom edges, 200 and 150, are themselves outside.
    SetCursorPos(GetSystemMetrics(SM_CXSCREEN) / 2, GetSystemMetrics(SM_CYSCREEN) / 2);
    POINT p;
    GetCursorPos(&p);
    EXPECT_EQ(p.x, 199);
    EXPECT_EQ(p.y, 149);
    RECT got;
    EXPECT_EQ(KVCURSOR_CLIP(&got), 1);
    EXPECT_EQ(got.right, 200);
    ClipCursor(nullptr);
    EXPECT_EQ(KVCURSOR_CLIP(&got), 0);
    // With the clip removed, a position outside the old box is kept as given.
    SetCursorPos(512, 384);
    GetCursorPos(&p);
    EXPECT_EQ(p.x, 512);
}

} // namespace
