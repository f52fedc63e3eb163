// addin — the add-in's life in the host: load, open, run commands, close.
#include "host/addin.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "host/menubar.h"
#include "host/registry.h"
#include "host/services.h"
#include "host/valuetext.h"
#include "host/xlvalue.h"
#include "platform/win16/user.h"
#include "platform/win16/win16.h"

namespace fs = std::filesystem;

namespace {
// Holds one add-in library at a time and drives it through its exported entry points. KVHOST_SETUP
// prepares the drive, services and main window, then KVADDIN_LOAD opens the library and starts it.
// A menu command is found by its texts, its bar is reached if it is not shown, and its macro runs
// through the registry. This handle is set from a successful load until KVADDIN_UNLOAD, and the
// entry point calls depend on it.
void *g_library = nullptr;      // the loaded add-in, or null
const uint16_t k_instance = 0x2A40; // the instance handle LIBMAIN is given

template <typename F>
F entry(const char *name)
{
    // Null means either no add-in or no such export, so callers test it. The cast is unchecked: F
    // must match the export's real signature.
    return g_library ? reinterpret_cast<F>(dlsym(g_library, name)) : nullptr;
}
} // namespace

std::string KVHOST_DEFAULT_ROOT(void)
{
    // A variable that is set but empty counts as not set.
    if (const char *r = getenv("KVHOST_ROOT"); r && *r)
        return r;
    if (const char *h = getenv("HOME"); h && *h)
        return std::string(h) + "/.local/share/kestrova";
    // The user id keeps the fallback folders of different users apart.
    return "/tmp/kestrova-" + std::to_string(getuid());
}

std::string KVHOST_DEFAULT_ADDIN(void)
{
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    // With a bare name dlopen searches the system's library paths instead of one folder.
    if (ec)
        return "libkestrova.so";
    return (exe.parent_path() / "libkestrova.so").string();
}

bool KVHOST_SETUP(const std::string &root, std::string &error)
{
    std::error_code ec;
    fs::create_directories(fs::path(root) / "KESTROVA", ec);
    if (ec) {
        error = "cannot create the workspace folder " + root + ": " + ec.message();
        return false;
    }
    if (!KVDOS_MAP_DRIVE('C', fs::absolute(root).string().c_str())) {
        error = "cannot map drive C: to " + root;
        return false;
    }
    KVDOS_SETDRIVE(3);
    KVDOS_CHDIR("C:\\");
    KVHOST_INIT_SERVICES();
    // The spreadsheet's main window: the add-in hooks it, parents its boxes and icon to it.
    KvHostState &h = KVHOST();
    // A repeated setup keeps a window that still exists; a stale handle gets a new window.
    if (!h.main_hwnd || !IsWindow((HWND)h.main_hwnd)) {
        HWND w = KVWIN_CREATE("XLMAIN", DefWindowProc, 0);
        if (!w) {
            error = "cannot create the main window";
            return false;
        }
        SetWindowText(w, KVHOST_TITLE);
        ShowWindow(w, SW_SHOWNORMAL);
        SetActiveWindow(w);
        h.main_hwnd = w;
    }
    return true;
}

bool KVADDIN_LOAD(const std::string &host_path, std::string &error, int *opened)
{
    if (g_library) {
        error = "an add-in is already loaded";
        return false;
    }
    // RTLD_NOW resolves every function at once, so a missing one fails here with a message and not
    // in the middle of a later call.
    void *lib = dlopen(host_path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        const char *why = dlerror();
        error = "cannot load the add-in " + host_path + ": " + (why ? why : "unknown reason");
        return false;
    }
    using LibMain = int16_t (*)(uint16_t, uint16_t, uint16_t, const char *);
    auto libmain = reinterpret_cast<LibMain>(dlsym(lib, "LIBMAIN"));
    auto open = reinterpret_cast<int16_t (*)(void)>(dlsym(lib, "xlAutoOpen"));
    // Both entry points are checked before g_library is set, so a refused library leaves the host
    // as if nothing had been loaded.
    if (!libmain || !open) {
        error = "the add-in " + host_path + " has no " + (libmain ? "xlAutoOpen" : "LIBMAIN") + " entry point";
        dlclose(lib);
        return false;
    }
    g_library = lib;
    KVHOST_INIT_SERVICES(); // the callback is in place before the add-in's first call
    KVREG_ADD_MODULE(KVHOST().addin_dos_name, lib);
    libmain(k_instance, 0, 0, "");
    // An answer of 0 does not fail the load; it reaches the caller through *opened alone.
    int r = open();
    if (opened)
        *opened = r;
    return true;
}

int KVADDIN_AUTO_OPEN(void)
{
    auto open = entry<int16_t (*)(void)>("xlAutoOpen");
    return open ? open() : 0;
}

bool KVADDIN_LOADED(void)
{
    return g_library != nullptr;
}

bool KVADDIN_CALL_ENTRY(const std::string &name, int *answer)
{
    auto fn = entry<int16_t (*)(void)>(name.c_str());
    // False means the call could not be made. An entry point that answers 0 still gives true.
    if (!fn)
        return false;
    int r = fn();
    if (answer)
        *answer = r;
    return true;
}

void KVADDIN_UNLOAD(void)
{
    if (!g_library)
        return;
    // Both farewell calls come while g_library is still set, since entry() looks them up through
    // it, and before dlclose unmaps their code.
    if (auto close = entry<int16_t (*)(void)>("xlAutoClose"))
        close();
    if (auto wep = entry<int16_t (*)(int16_t)>("WEP"))
        wep(0);
    void *lib = g_library;
    g_library = nullptr;
    KVREG_REMOVE_MODULE(lib); // what the add-in left registered cannot be called any more
    dlclose(lib);
}

bool KVHOST_RUN_MACRO(const std::string &macro, std::string &error)
{
    const KvRegEntry *e = KVREG_FIND_FUNCTION(macro);
    if (!e) {
        error = "the command's macro " + macro + " is not registered";
        return false;
    }
    XLOPER result;
    bool ok = KVREG_CALL(*e, 0, nullptr, result);
    // The result is freed unread, whether or not the call worked: a macro that answers FALSE or an
    // error value still counts as run.
    KVX_FREE(result);
    if (!ok)
        error = "the command's macro " + macro + " cannot be called without arguments";
    return ok;
}

namespace {
// Commands a user takes to move between bars: an add-in's "... Menu..." and "Return To ..."
// entries. Only these are tried when the wanted command is on a bar not shown, because any
// other command could do real work (or close the add-in) on the way.
bool switches_bars(const KvCommand &k)
{
    if (k.builtin || k.macro.empty() || !k.enabled)
        return false;
    // Drops the & of access keys and ignores case, so "&Return To Main" is compared as "RETURN TO
    // MAIN". That phrase must start the text, while MENU may stand anywhere.
    std::string t;
    for (char ch : k.text)
        if (ch != '&')
            t += (char)toupper((unsigned char)ch);
    return t.find("MENU") != std::string::npos || t.rfind("RETURN TO", 0) == 0;
}

// Walks the switching commands until bar `target` is shown; false when no walk leads there.
bool reach_bar(int target, std::string &error)
{
    std::set<std::pair<int, std::string>> tried; // (bar, macro) already run from that bar
    // The step limit and the tried set end the walk when two bars merely lead to each other.
    for (int step = 0; step < 8 && KVBARS().shown != target; step++) {
        KvBar *bar = KVBAR_FIND(KVBARS().shown);
        if (!bar)
            break;
        const KvCommand *pick = nullptr;
        for (const KvMenu &m : bar->menus)
            for (const KvCommand &k : m.commands)
                if (!pick && m.enabled && switches_bars(k) && !tried.count({bar->id, k.macro}))
                    pick = &k;
        if (!pick)
            break;
        tried.insert({bar->id, pick->macro});
        // Copied because the macro may rebuild the menus, which would leave pick pointing at a
        // command that is gone.
        std::string macro = pick->macro;
        if (!KVHOST_RUN_MACRO(macro, error))
            return false;
    }
    if (KVBARS().shown != target) {
        error = "no menu of the shown bar " + std::to_string(KVBARS().shown) + " leads to bar " + std::to_string(target);
        return false;
    }
    return true;
}
} // namespace

bool KVHOST_RUN_COMMAND(const std::string &menu, const std::string &command, std::string &error)
{
    std::vector<KvCommandPlace> places = KVBARS_FIND_COMMAND(menu, command);
    if (places.empty()) {
        error = "no menu \"" + menu + "\" with a command \"" + command + "\" on any bar";
        return false;
    }
    // When several places match, the first one found is used.
    KvCommandPlace p = places.front();
    if (p.bar != KVBARS().shown && !reach_bar(p.bar, error))
        return false;
    // Looked up afresh, since the macros run on the way may have changed the bars and the saved
    // positions may no longer exist.
    KvBar *bar = KVBAR_FIND(p.bar);
    if (!bar || p.menu >= (int)bar->menus.size() || p.command >= (int)bar->menus[p.menu].commands.size()) {
        error = "the command \"" + command + "\" went away while its bar was reached";
        return false;
    }
    const KvMenu &m = bar->menus[p.menu];
    // A copy, not a reference: its macro text must outlive whatever the macro does to the menus.
    const KvCommand k = m.commands[p.command];
    if (!m.enabled || !k.enabled) {
        error = "the command \"" + k.text + "\" of menu \"" + m.text + "\" is disabled";
        return false;
    }
    if (k.builtin) {
        error = "\"" + k.text + "\" is one of the host's own commands; it does nothing here";
        return false;
    }
    return KVHOST_RUN_MACRO(k.macro, error);
}
