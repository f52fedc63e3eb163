// queue — the task's message queue, timers, the key state and hardware input.
//
// Everything here runs on the main thread except KVQUEUE_POST_FROM_ANY_THREAD, which only
// appends to a locked inbox; the main thread moves the inbox into the queue whenever it looks.
#include "user_state.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

using namespace kvuser;

namespace {

// The hand-over point between threads. The mutex guards messages, and arrived is signalled after
// an append so that a blocked GetMessage wakes up.
struct Inbox {
    std::mutex lock;
    std::condition_variable arrived;
    std::vector<MSG> messages;
};

Inbox &inbox()
{
    static Inbox box;
    return box;
}

// A zero hwnd accepts messages for every window, and the range 0 to 0 accepts every message
// number. Otherwise both ends count: 0x100 to 0x102 lets 0x102 through but not 0x103.
bool matches(const MSG &m, HWND hwnd, UINT first, UINT last)
{
    if (hwnd && m.hwnd != hwnd)
        return false;
    if (first == 0 && last == 0)
        return true;
    return m.message >= first && m.message <= last;
}

MSG make(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    MSG m{hwnd, message, wparam, lparam, GetTickCount(), state().cursor_pos};
    return m;
}

// A key message taken from the queue moves the key state the program sees.
void note_key(const MSG &m)
{
    State &s = state();
    unsigned vk = m.wParam & 0xFF;
    if (m.message == WM_KEYDOWN || m.message == WM_SYSKEYDOWN) {
        // Only the change from up to down flips the toggle, so down, down, up, down flips it
        // twice, not three times. The test must run before key_down is set.
        if (!s.key_down[vk])
            s.key_toggle[vk] ^= 1;
        s.key_down[vk] = 1;
    } else if (m.message == WM_KEYUP || m.message == WM_SYSKEYUP) {
        s.key_down[vk] = 0;
    }
}

HWND input_target()
{
    State &s = state();
    return s.focus ? s.focus : s.active;
}

void hardware_key(int vk, bool down)
{
    State &s = state();
    unsigned k = static_cast<unsigned>(vk) & 0xFF;
    if (down) {
        s.async_down[k] = 1;
        // Stays set after the release until GetAsyncKeyState reads it, so a quick tap between two
        // polls is still noticed.
        s.async_since[k] = 1;
    } else {
        s.async_down[k] = 0;
    }
    LPARAM repeat_and_flags = down ? 1 : static_cast<LPARAM>(0xC0000001u);
    s.queue.push_back(make(input_target(), down ? WM_KEYDOWN : WM_KEYUP, k, repeat_and_flags));
}

// Builds WM_PAINT on demand from needs_paint instead of queueing it. The flag stays set here even
// for a removing read; DispatchMessage clears it, so a WM_PAINT fetched but not dispatched comes
// back.
bool paint_due(HWND filter, MSG *msg)
{
    for (auto &[h, w] : state().windows) {
        if (w.needs_paint && (!filter || filter == h)) {
            *msg = make(h, WM_PAINT, 0, 0);
            return true;
        }
    }
    return false;
}

bool timer_due(HWND filter, MSG *msg, bool remove)
{
    DWORD now = GetTickCount();
    for (Timer &t : state().timers) {
        // The signed difference survives the wrap of the tick count: due 0xFFFFFFF0 and now 0x10
        // differ by +32, so the timer is due. This holds while the two lie less than 2^31 ms
        // apart.
        if ((filter && filter != t.hwnd) || static_cast<int32_t>(now - t.due) < 0)
            continue;
        *msg = make(t.hwnd, WM_TIMER, t.id, reinterpret_cast<LPARAM>(t.proc));
        // Counting from now drops missed ticks: with a period of 100, due 1000 and now 1350, the
        // next is due at 1450. Without remove the same timer is reported again.
        if (remove)
            t.due = now + t.ms; // one WM_TIMER however late it is, as Windows does
        return true;
    }
    return false;
}

// Finds the next message for the filter. Posted messages first, then (asking the idle hook
// once when nothing is posted) WM_QUIT, WM_PAINT and WM_TIMER.
bool next_message(MSG *msg, HWND hwnd, UINT first, UINT last, bool remove)
{
    State &s = state();
    for (int round = 0; round < 2; round++) {
        drain_inbox();
        for (auto it = s.queue.begin(); it != s.queue.end(); ++it) {
            if (!matches(*it, hwnd, first, last))
                continue;
            *msg = *it;
            if (remove) {
                // The message is copied out first because erase invalidates the iterator. Only
                // removal moves the key state, so peeking at a key leaves GetKeyState unchanged.
                s.queue.erase(it);
                note_key(*msg);
            }
            return true;
        }
        // The second round only collects what the hook posted. in_idle_hook keeps the hook from
        // being entered again when it reads messages itself.
        if (round == 1 || !s.idle_hook || s.in_idle_hook)
            break;
        s.in_idle_hook = true;
        int posted = s.idle_hook(s.idle_context);
        s.in_idle_hook = false;
        if (!posted)
            break;
    }
    // Posted messages that fit the filter go ahead of the quit flag. WM_QUIT belongs to no window,
    // so hwnd is ignored and only the message range can hold it back.
    if (s.quit && matches(make(0, WM_QUIT, 0, 0), 0, first, last)) {
        *msg = make(0, WM_QUIT, static_cast<WPARAM>(s.quit_code), 0);
        if (remove)
            s.quit = false;
        return true;
    }
    if (matches(make(hwnd, WM_PAINT, 0, 0), hwnd, first, last) && paint_due(hwnd, msg))
        return true;
    if (matches(make(hwnd, WM_TIMER, 0, 0), hwnd, first, last) && timer_due(hwnd, msg, remove))
        return true;
    return false;
}

// How long until the next timer is due, in ms; -1 when there is none.
long next_timer_wait()
{
    long best = -1;
    DWORD now = GetTickCount();
    for (const Timer &t : state().timers) {
        long wait = static_cast<int32_t>(t.due - now);
        // An overdue timer counts as 0, since a negative wait would read as no timer.
        wait = wait < 0 ? 0 : wait;
        if (best < 0 || wait < best)
            best = wait;
    }
    return best;
}

} // namespace

namespace kvuser {

void drain_inbox()
{
    std::vector<MSG> got;
    {
        std::lock_guard<std::mutex> guard(inbox().lock);
        got.swap(inbox().messages);
    }
    State &s = state();
    for (MSG &m : got) {
        bool key = m.message == WM_KEYDOWN || m.message == WM_KEYUP;
        if (key && !s.input_enabled)
            continue; // hardware input is off: the key never happened
        if (key) {
            unsigned vk = m.wParam & 0xFF;
            s.async_down[vk] = m.message == WM_KEYDOWN;
            if (m.message == WM_KEYDOWN)
                s.async_since[vk] = 1;
            if (!m.hwnd)
                m.hwnd = input_target();
        }
        if (m.hwnd && !window(m.hwnd))
            continue; // the window went away before its message arrived
        m.time = GetTickCount();
        s.queue.push_back(m);
    }
}

// Removes the window's queued messages and its timers. Inbox entries are not touched; drain_inbox
// drops them once window() no longer knows the handle.
void forget_window_messages(HWND hwnd)
{
    State &s = state();
    for (auto it = s.queue.begin(); it != s.queue.end();)
        it = it->hwnd == hwnd ? s.queue.erase(it) : it + 1;
    for (auto it = s.timers.begin(); it != s.timers.end();)
        it = it->hwnd == hwnd ? s.timers.erase(it) : it + 1;
}

} // namespace kvuser

extern "C" BOOL PostMessage(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (hwnd && !window(hwnd))
        return FALSE;
    state().queue.push_back(make(hwnd, message, wparam, lparam));
    return TRUE;
}

// Calls the window procedure directly and returns its result, so the message overtakes everything
// queued and does not pass through note_key.
extern "C" LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    Window *w = window(hwnd);
    if (!w)
        return 0;
    return w->proc(hwnd, message, wparam, lparam);
}

extern "C" BOOL PeekMessage(MSG *msg, HWND hwnd, UINT first, UINT last, UINT remove)
{
    MSG scratch;
    return next_message(msg ? msg : &scratch, hwnd, first, last, (remove & PM_REMOVE) != 0);
}

extern "C" BOOL GetMessage(MSG *msg, HWND hwnd, UINT first, UINT last)
{
    MSG scratch;
    if (!msg)
        msg = &scratch;
    State &s = state();
    for (;;) {
        if (next_message(msg, hwnd, first, last, true))
            return msg->message != WM_QUIT;
        if (!s.blocking) {
            // Nothing can arrive: answer as if the task were told to quit, never hang.
            s.starved++;
            *msg = make(0, WM_QUIT, 0, 0);
            return FALSE;
        }
        long wait = next_timer_wait();
        // The guard ends with each pass of the loop, as it must, because next_message locks the
        // same mutex through drain_inbox.
        std::unique_lock<std::mutex> guard(inbox().lock);
        auto more = [] { return !inbox().messages.empty(); };
        // The predicate is tested before sleeping, so a message posted since next_message looked
        // is not missed. With timers set, the wait also ends when the earliest is due.
        if (wait < 0)
            inbox().arrived.wait(guard, more);
        else
            inbox().arrived.wait_for(guard, std::chrono::milliseconds(wait), more);
    }
}

extern "C" BOOL TranslateMessage(const MSG *msg)
{
    if (!msg || msg->message != WM_KEYDOWN)
        return FALSE;
    State &s = state();
    unsigned vk = msg->wParam & 0xFF;
    bool shift = s.key_down[VK_SHIFT] || s.async_down[VK_SHIFT];
    int ch = 0;
    if (vk >= 'A' && vk <= 'Z')
        ch = shift ? static_cast<int>(vk) : static_cast<int>(vk) - 'A' + 'a';
    else if ((vk >= '0' && vk <= '9') || vk == VK_SPACE)
        ch = static_cast<int>(vk);
    else if (vk == VK_RETURN || vk == VK_ESCAPE || vk == VK_BACK || vk == VK_TAB)
        ch = static_cast<int>(vk);
    if (!ch)
        return FALSE;
    // Right behind its key, before anything posted later.
    MSG c = make(msg->hwnd, WM_CHAR, static_cast<WPARAM>(ch), msg->lParam);
    s.queue.push_front(c);
    return TRUE;
}

extern "C" LRESULT DispatchMessage(const MSG *msg)
{
    if (!msg)
        return 0;
    // timer_due puts the callback into lParam. It is called in place of the window procedure, so
    // it also serves timers without a window.
    if (msg->message == WM_TIMER && msg->lParam) {
        reinterpret_cast<TIMERPROC>(msg->lParam)(msg->hwnd, WM_TIMER, static_cast<UINT>(msg->wParam), msg->time);
        return 0;
    }
    Window *w = window(msg->hwnd);
    if (!w)
        return 0;
    // Cleared before the call, so a needs_paint set again inside the procedure survives and brings
    // another WM_PAINT.
    if (msg->message == WM_PAINT)
        w->needs_paint = false; // one WM_PAINT per invalidation, whatever the procedure does
    return w->proc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

// Sets a flag instead of queueing, which lets next_message deliver posted messages first. A second
// call before WM_QUIT is taken replaces the code.
extern "C" void PostQuitMessage(int code)
{
    state().quit = true;
    state().quit_code = code;
}

extern "C" UINT SetTimer(HWND hwnd, UINT id, UINT ms, TIMERPROC proc)
{
    State &s = state();
    if (hwnd && !window(hwnd))
        return 0;
    if (!hwnd) {
        // A timer without a window gets an id of its own.
        UINT fresh = 1;
        // Finds the lowest id no windowless timer holds: with 1 and 3 taken it settles on 2. The
        // caller's id is discarded, so KillTimer needs the returned one.
        for (bool taken = true; taken; fresh++) {
            taken = false;
            for (const Timer &t : s.timers)
                taken = taken || (!t.hwnd && t.id == fresh);
            if (!taken)
                break;
        }
        id = fresh;
    }
    for (Timer &t : s.timers) {
        if (t.hwnd == hwnd && t.id == id) {
            t.ms = ms;
            t.proc = proc;
            t.due = GetTickCount() + ms;
            return id;
        }
    }
    s.timers.push_back({hwnd, id, ms, proc, GetTickCount() + ms});
    return id ? id : 1;
}

extern "C" BOOL KillTimer(HWND hwnd, UINT id)
{
    State &s = state();
    for (auto it = s.timers.begin(); it != s.timers.end(); ++it) {
        if (it->hwnd == hwnd && it->id == id) {
            s.timers.erase(it);
            return TRUE;
        }
    }
    return FALSE;
}

// Touches the inbox alone, because state() belongs to the main thread. The window check and the
// time stamp are left to drain_inbox.
extern "C" void KVQUEUE_POST_FROM_ANY_THREAD(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    MSG m{hwnd, message, wparam, lparam, 0, {0, 0}};
    {
        std::lock_guard<std::mutex> guard(inbox().lock);
        inbox().messages.push_back(m);
    }
    inbox().arrived.notify_all();
}

extern "C" void KVQUEUE_SET_IDLE_HOOK(int (*hook)(void *context), void *context)
{
    state().idle_hook = hook;
    state().idle_context = context;
}

extern "C" void KVQUEUE_SET_BLOCKING(int on)
{
    state().blocking = on != 0;
}

extern "C" int KVQUEUE_LENGTH(void)
{
    return static_cast<int>(state().queue.size());
}

extern "C" long KVQUEUE_STARVED(void)
{
    return state().starved;
}

// Reports the key as of the last key message taken from the queue, so a press still queued does
// not show. Bit 15 means down, bit 0 is the toggle.
extern "C" SHORT GetKeyState(int vk)
{
    drain_inbox();
    State &s = state();
    unsigned k = static_cast<unsigned>(vk) & 0xFF;
    return static_cast<SHORT>((s.key_down[k] ? 0x8000 : 0) | s.key_toggle[k]);
}

// Reports the key ahead of the queue, as soon as the press is made or drained from the inbox. Bit
// 0 means pressed since the previous call, and reading clears it.
extern "C" SHORT GetAsyncKeyState(int vk)
{
    drain_inbox();
    State &s = state();
    unsigned k = static_cast<unsigned>(vk) & 0xFF;
    int r = (s.async_down[k] ? 0x8000 : 0) | s.async_since[k];
    s.async_since[k] = 0;
    return static_cast<SHORT>(r);
}

extern "C" void KVKEY_PRESS(int vk)
{
    if (state().input_enabled)
        hardware_key(vk, true);
}

extern "C" void KVKEY_RELEASE(int vk)
{
    if (state().input_enabled)
        hardware_key(vk, false);
}

extern "C" void KVKEY_TYPE(const char *text)
{
    State &s = state();
    if (!text || !s.input_enabled)
        return;
    // Only WM_CHAR is queued, so the key states stay as they were. The cast keeps a byte such as
    // 0xE9 at 233 instead of letting it go negative.
    for (const char *p = text; *p; p++)
        s.queue.push_back(make(input_target(), WM_CHAR, static_cast<unsigned char>(*p), 1));
}

extern "C" BOOL EnableHardwareInput(BOOL enable)
{
    drain_inbox(); // what came before the switch still counts
    BOOL old = state().input_enabled;
    state().input_enabled = enable != 0;
    return old;
}

extern "C" int KVINPUT_ENABLED(void)
{
    return state().input_enabled;
}

// The inbox lives outside State, so it is emptied separately; otherwise its old messages would be
// drained into the fresh state.
extern "C" void KVUSER_RESET(void)
{
    {
        std::lock_guard<std::mutex> guard(inbox().lock);
        inbox().messages.clear();
    }
    state() = State();
}
