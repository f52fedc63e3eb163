// registry — REGISTER, REGISTER.ID, UNREGISTER, SET.NAME of registered names, and calls.
#include "host/registry.h"

#include <dlfcn.h>

#include <cstring>
#include <map>
#include <utility>

#include "host/services.h"
#include "host/valuetext.h"
#include "host/xlvalue.h"
#include "platform/win16/win16.h"

namespace {
struct Module {
    std::string dos_name;
    void *library = nullptr;
    bool owned = false; // loaded by REGISTER itself, closed with the table
};
std::vector<Module> g_modules;
std::vector<KvRegEntry> g_entries;                // registration order
std::map<std::string, double> g_names;            // upper-cased function text -> register id
double g_next_id = 101;                           // ids are never reused while the host runs

void *module_library(const std::string &module)
{
    for (const Module &m : g_modules)
        if (KVTEXT_SAME(m.dos_name, module))
            return m.library;
    // Not loaded yet: a DOS path goes through the drive map, anything else is a host path.
    std::string path = module;
    if (module.size() > 2 && module[1] == ':') {
        char host[1024];
        if (!KVDOS_TO_HOST_PATH(module.c_str(), host, sizeof host))
            return nullptr;
        path = host;
    }
    void *lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lib)
        g_modules.push_back(Module{module, lib, true});
    return lib;
}

bool type_text_valid(const std::string &t)
{
    if (t.empty() || t.size() > 31)
        return false;
    for (char ch : t)
        if (!strchr("ACIJR", toupper((unsigned char)ch)))
            return false;
    return true;
}

KvRegEntry *entry_by_id(double id)
{
    for (KvRegEntry &e : g_entries)
        if (e.id == id)
            return &e;
    return nullptr;
}

KvRegEntry *entry_by_procedure(const std::string &module, const std::string &procedure)
{
    for (KvRegEntry &e : g_entries)
        if (KVTEXT_SAME(e.module, module) && KVTEXT_SAME(e.procedure, procedure))
            return &e;
    return nullptr;
}

// Registers one procedure; the id, or 0 when the module or export cannot be found.
double register_procedure(const std::vector<std::string> &t, int macro_type)
{
    const std::string &module = t[0], &procedure = t[1], &type_text = t[2];
    if (KvRegEntry *e = entry_by_procedure(module, procedure)) {
        e->uses++;
        return e->id;
    }
    if (!type_text_valid(type_text) || procedure.empty())
        return 0;
    void *lib = module_library(module);
    if (!lib)
        return 0;
    void *fn = dlsym(lib, KVTEXT_UPPER(procedure).c_str());
    if (!fn)
        return 0;
    KvRegEntry e;
    e.id = g_next_id++;
    e.module = module;
    e.procedure = procedure;
    e.type_text = KVTEXT_UPPER(type_text);
    e.function_text = t[3];
    e.argument_text = t[4];
    e.macro_type = macro_type;
    e.category = t[5];
    e.shortcut = t[6];
    e.fn = fn;
    e.library = lib;
    g_entries.push_back(e);
    if (!e.function_text.empty())
        g_names[KVTEXT_UPPER(e.function_text)] = e.id;
    return e.id;
}

void remove_entry(double id)
{
    for (size_t i = 0; i < g_entries.size(); i++)
        if (g_entries[i].id == id) {
            g_entries.erase(g_entries.begin() + i);
            return;
        }
}

// ---- calls by type text ---------------------------------------------------------------------
// Every argument travels as one machine word: on this platform pointers and integers up
// to 64 bits share the same argument registers and stack slots, so a prototype of n words
// is the callee's own prototype as far as the call is concerned. n is always the callee's
// own argument count.
template <typename R, size_t... I>
R call_words_n(void *fn, const uintptr_t *w, std::index_sequence<I...>)
{
    using F = R (*)(decltype((void)I, uintptr_t())...);
    return reinterpret_cast<F>(fn)(w[I]...);
}

template <typename R, size_t N = 0>
R call_words(void *fn, size_t n, const uintptr_t *w)
{
    if constexpr (N > 30)
        return R();
    else {
        if (n == N)
            return call_words_n<R>(fn, w, std::make_index_sequence<N>{});
        return call_words<R, N + 1>(fn, n, w);
    }
}

int svc_register(KvCall &c)
{
    c.result = KVX_ERR(xlerrValue);
    if (c.count < 3)
        return xlretSuccess; // the one-argument form (open an add-in by name) is not offered
    std::vector<std::string> t(7);
    for (int i = 0; i < 7; i++) {
        int a = i < 5 ? i : i + 1; // argument 6 is the macro type
        if (!c.missing(a) && !KVARG_TEXT(c.arg(a), t[i]))
            return xlretSuccess;
    }
    double macro_type = 1;
    if (!c.missing(5) && !KVARG_NUMBER(c.arg(5), macro_type))
        return xlretSuccess;
    double id = register_procedure(t, (int)macro_type);
    if (id != 0)
        c.result = KVX_NUM(id);
    return xlretSuccess;
}

int svc_register_id(KvCall &c)
{
    c.result = KVX_ERR(xlerrValue);
    std::string module, procedure, type_text;
    if (!KVARG_TEXT(c.arg(0), module) || !KVARG_TEXT(c.arg(1), procedure))
        return xlretSuccess;
    if (KvRegEntry *e = entry_by_procedure(module, procedure)) {
        c.result = KVX_NUM(e->id);
        return xlretSuccess;
    }
    // Not registered yet: with a type text it is registered now, without a name.
    if (c.missing(2) || !KVARG_TEXT(c.arg(2), type_text))
        return xlretSuccess;
    double id = register_procedure({module, procedure, type_text, "", "", "", ""}, 1);
    if (id != 0)
        c.result = KVX_NUM(id);
    return xlretSuccess;
}

int svc_unregister(KvCall &c)
{
    c.result = KVX_BOOL(false);
    if (KVX_TYPE(c.arg(0)) == xltypeStr) {
        // By function text: the registration goes at once, whatever its use count.
        auto it = g_names.find(KVTEXT_UPPER(KVX_TEXT(c.arg(0))));
        if (it == g_names.end() || !entry_by_id(it->second))
            return xlretSuccess;
        remove_entry(it->second);
        c.result = KVX_BOOL(true);
        return xlretSuccess;
    }
    double id = 0;
    if (!KVARG_NUMBER(c.arg(0), id))
        return xlretSuccess;
    KvRegEntry *e = entry_by_id(id);
    if (!e)
        return xlretSuccess;
    // The name stays defined until SET.NAME removes it, as registered names do.
    if (--e->uses <= 0)
        remove_entry(id);
    c.result = KVX_BOOL(true);
    return xlretSuccess;
}
} // namespace

void KVREG_ADD_MODULE(const std::string &dos_name, void *library)
{
    g_modules.push_back(Module{dos_name, library, false});
}

void KVREG_REMOVE_MODULE(void *library)
{
    for (size_t i = g_entries.size(); i-- > 0;)
        if (g_entries[i].library == library)
            g_entries.erase(g_entries.begin() + i);
    for (size_t i = g_modules.size(); i-- > 0;)
        if (g_modules[i].library == library) {
            if (g_modules[i].owned)
                dlclose(library);
            g_modules.erase(g_modules.begin() + i);
        }
}

void KVREG_RESET(void)
{
    for (const Module &m : g_modules)
        if (m.owned)
            dlclose(m.library);
    g_modules.clear();
    g_entries.clear();
    g_names.clear();
}

const std::vector<KvRegEntry> &KVREG_ENTRIES(void)
{
    return g_entries;
}

const KvRegEntry *KVREG_FIND_FUNCTION(const std::string &name)
{
    auto it = g_names.find(KVTEXT_UPPER(name));
    if (it != g_names.end())
        return entry_by_id(it->second);
    for (const KvRegEntry &e : g_entries)
        if (KVTEXT_SAME(e.procedure, name))
            return &e;
    return nullptr;
}

bool KVREG_NAME_DEFINED(const std::string &name)
{
    return g_names.count(KVTEXT_UPPER(name)) != 0;
}

bool KVREG_DELETE_NAME(const std::string &name)
{
    return g_names.erase(KVTEXT_UPPER(name)) != 0;
}

bool KVREG_CALL(const KvRegEntry &e, int count, const XLOPER *const *args, XLOPER &result)
{
    result = KVX_ERR(xlerrValue);
    size_t n = e.type_text.size() - 1;
    uintptr_t words[30] = {0};
    XLOPER values[30];             // the callee's own copies of R arguments
    std::string texts[30];         // C arguments, alive through the call
    for (size_t i = 0; i < n; i++) {
        const XLOPER *a = (int)i < count ? args[i] : nullptr;
        char kind = e.type_text[i + 1];
        double d = 0;
        bool b = false;
        switch (kind) {
        case 'R':
            values[i] = a ? *a : KVX_MISSING();
            words[i] = (uintptr_t)&values[i];
            break;
        case 'C':
            if (a && !KVX_IS_MISSING(a) && !KVARG_TEXT(a, texts[i]))
                return false;
            words[i] = (uintptr_t)texts[i].c_str();
            break;
        case 'A':
            if (a && !KVX_IS_MISSING(a) && !KVARG_BOOL(a, b))
                return false;
            words[i] = (uintptr_t)(b ? 1 : 0);
            break;
        default: // I, J
            if (a && !KVX_IS_MISSING(a) && !KVARG_NUMBER(a, d))
                return false;
            words[i] = kind == 'I' ? (uintptr_t)(intptr_t)(int16_t)(int)d : (uintptr_t)(intptr_t)(int32_t)(long)d;
            break;
        }
    }
    switch (e.type_text[0]) {
    case 'A':
        result = KVX_BOOL(call_words<int16_t>(e.fn, n, words) != 0);
        break;
    case 'I':
        result = KVX_NUM(call_words<int16_t>(e.fn, n, words));
        break;
    case 'J':
        result = KVX_NUM(call_words<int32_t>(e.fn, n, words));
        break;
    case 'C': {
        const char *s = (const char *)call_words<void *>(e.fn, n, words);
        result = s ? KVX_STR(s) : KVX_ERR(xlerrValue);
        break;
    }
    default: { // R
        XLOPER *r = (XLOPER *)call_words<void *>(e.fn, n, words);
        result = r ? KVX_COPY(*r) : KVX_ERR(xlerrNum);
        // A value the add-in marked as its own goes back to it once copied.
        if (r && (r->xltype & xlbitDLLFree)) {
            if (void *f = dlsym(e.library, "xlAutoFree"))
                reinterpret_cast<void (*)(XLOPER *)>(f)(r);
        }
        break;
    }
    }
    return true;
}

std::string KVREG_LISTING(void)
{
    std::string out;
    for (const KvRegEntry &e : g_entries) {
        out += e.procedure + "  \"" + e.type_text + "\"  \"" + e.function_text + "\"  \"" + e.argument_text + "\"  " +
               std::to_string(e.macro_type) + "  \"" + e.category + "\"\n";
    }
    out += std::to_string(g_entries.size()) + " procedures registered\n";
    return out;
}

void KVHOST_ADD_REGISTER_SERVICES(void)
{
    KVHOST_ADD_SERVICE(xlfRegister, "REGISTER", svc_register, 1, 30);
    KVHOST_ADD_SERVICE(xlfRegisterId, "REGISTER.ID", svc_register_id, 2, 3);
    KVHOST_ADD_SERVICE(xlfUnregister, "UNREGISTER", svc_unregister, 1, 1);
}
