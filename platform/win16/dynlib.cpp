// dynlib — LoadLibrary, GetProcAddress and FreeLibrary over dlopen, with Windows' numbers for
// what went wrong, so that callers can map them to their messages.
#include "win16.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

constexpr HINSTANCE kFirstHandle = 32; // below this a result is an error number

struct Module {
    void *dl = nullptr; // dlopen handle; null = free slot
    int uses = 0;       // LoadLibrary calls not yet matched by FreeLibrary
};

std::vector<Module> &modules() // index + kFirstHandle = the HINSTANCE
{
    static std::vector<Module> m;
    return m;
}

Module *find(HINSTANCE h)
{
    std::vector<Module> &m = modules();
    if (h < kFirstHandle || static_cast<size_t>(h - kFirstHandle) >= m.size())
        return nullptr;
    Module &mod = m[h - kFirstHandle];
    return mod.dl ? &mod : nullptr;
}

// The host file a name stands for; a Windows error number when there is none.
int host_file(const char *name, std::string &host)
{
    if (!name || !*name)
        return 2;
    std::string given = name;
    if (given.find('/') != std::string::npos) {
        host = given; // a host path
    } else {
        // Windows adds ".DLL" to a name without an extension.
        size_t last = given.find_last_of("\\:");
        if (given.find('.', last == std::string::npos ? 0 : last) == std::string::npos)
            given += ".DLL";
        char out[PATH_MAX];
        if (!KVDOS_TO_HOST_PATH(given.c_str(), out, sizeof out))
            return 3;
        host = out;
    }
    struct stat st;
    if (stat(host.c_str(), &st) != 0)
        return errno == ENOENT ? (stat(host.substr(0, host.find_last_of('/') + 1).c_str(), &st) == 0 ? 2 : 3) : 2;
    if (!S_ISREG(st.st_mode))
        return 2;
    return 0;
}

bool is_elf(const std::string &host)
{
    unsigned char head[4] = {};
    FILE *f = std::fopen(host.c_str(), "rb");
    if (!f)
        return false;
    size_t n = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
    return n == 4 && head[0] == 0x7F && head[1] == 'E' && head[2] == 'L' && head[3] == 'F';
}

} // namespace

extern "C" HINSTANCE LoadLibrary(LPCSTR dos_or_host_path)
{
    std::string host;
    if (int err = host_file(dos_or_host_path, host))
        return static_cast<HINSTANCE>(err);
    if (!is_elf(host))
        return 11;
    void *dl = dlopen(host.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!dl)
        return 20; // a library, but it or one it needs cannot be bound
    std::vector<Module> &m = modules();
    // The same library loaded again answers the same handle, counting its uses.
    size_t free_slot = m.size();
    for (size_t i = 0; i < m.size(); i++) {
        if (m[i].dl == dl) {
            m[i].uses++;
            dlclose(dl); // dlopen counted it too; one count per slot is enough
            return static_cast<HINSTANCE>(kFirstHandle + i);
        }
        if (!m[i].dl && free_slot == m.size())
            free_slot = i;
    }
    if (free_slot >= static_cast<size_t>(0xFFFF - kFirstHandle)) {
        dlclose(dl);
        return 0; // out of handles, Windows' "out of memory"
    }
    if (free_slot == m.size())
        m.emplace_back();
    m[free_slot].dl = dl;
    m[free_slot].uses = 1;
    return static_cast<HINSTANCE>(kFirstHandle + free_slot);
}

extern "C" FARPROC GetProcAddress(HINSTANCE module, LPCSTR name)
{
    Module *mod = find(module);
    if (!mod || !name || !*name)
        return nullptr;
    void *sym = dlsym(mod->dl, name);
    FARPROC fn = nullptr;
    static_assert(sizeof fn == sizeof sym);
    std::memcpy(&fn, &sym, sizeof fn);
    return fn;
}

extern "C" void FreeLibrary(HINSTANCE module)
{
    Module *mod = find(module);
    if (!mod || --mod->uses > 0)
        return;
    dlclose(mod->dl);
    *mod = Module();
}

extern "C" FARPROC MakeProcInstance(FARPROC proc, HINSTANCE instance)
{
    return proc;
}

extern "C" void FreeProcInstance(FARPROC proc)
{
}
