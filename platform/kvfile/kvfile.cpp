// kvfile — the Expert file store: the ".NET" file, the min/max array and the training caches.
//
// File layout, version 1. Every number is little-endian in the width given; a text field is
// written as its whole fixed array (bytes after the NUL included), so it comes back byte for byte.
//
//   header      char[8] "KVEXPERT", u16 version (1), u16 0, u32 record bytes R
//   records     R bytes, in this order:
//     password  u8 kind (0 none, 1 argon2id hash), u16 length n (<= 127), n bytes of the
//               libsodium hash string (its salt and limits inside). The clear text is never stored.
//     NETSIZES  char netname[27], u16 hidden_layers, u16 layer_nodes[9], u16 connect_in_out,
//               u16 custom_hidden, f32 train_error, f32 unseen_error, i32 cycles, char notes[190],
//               char saved_date[11], char saved_time[9], i32 total_train_time, u16 store_tag
//     MB        u16 auto_expert, u16 switch_tasks, u16 quick_exit, u16 spare
//     RECALL x2 (ask data, then unseen data): char data_file[27], char data_path[110],
//               u8 ask_format, char data_ranges[1200], u16 ranges_set, u16 data_rows
//     TRAINPAR  u16 train_chart, i32 stop_cycles, f32 stop_error, i32 time_limit, u16 time_hours,
//               u16 time_minutes, u16 time_seconds, f32 learning_rate, f32 user_learning_rate,
//               u16 learning_rate_fixed, char train_file[31], u16 use_unseen, u16 auto_stop,
//               char train_ranges[1200], u16 auto_learn, u16 train_rows, u16 cache_columns,
//               u16 auto_save, f32 outlier_weighting, f32 direct_emphasis
//     HIST      i32 record_every, u16 record_on, u16 record_weights, i32 cycles_since_record
//     ALGO      char algorithm_name[10], char activation_name[9], char library_file[13],
//               f32 low_scale, f32 high_scale, u16 algorithm, u16 activation, f32 lambda
//               (function addresses and library handles are not stored: a load binds the
//               user library named by library_file again)
//     DATES     char date[11], char time[9]: the texts given to SAVENET
//     MINMAX    u16 columns c (0: no array), then 2 x c cells: u16 kind; kind 1 (text):
//               u16 length n (1..255) and n bytes without NUL; kind 2 (number): f32; 3, 4: nothing
//     NET       u16 present (0/1); when 1: char net_head[13], i16 num_hidden_layers,
//               i16 layer_size[9], i16 direct_connections, f32 net_factor, f32 smoothed_error,
//               f32 previous_smoothed_error
//   weights     when NET is present: kvmesh's weights block of that shape (nodes, connections,
//               last changes), whose exact size the shape gives
//   trailer     u32 bytes before the trailer, u32 zlib crc32 of those bytes
//
// A reader checks the length and the checksum over the whole file before it believes any of
// it, and checks every count against the file's size before allocating, so a damaged or
// hostile file is refused without reading garbage or allocating more than the file could hold.
// A save writes a temporary file beside the target and renames it over the target only when
// complete, so a failed save never destroys the Expert already on disk.
#include "engine/kvfile.h"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kvaux/algo.h"
#include "kvmesh/kvmesh.h"
#include "platform/kvfile/kvfile_store.h"

static int16_t date_separator = '/';
static int16_t time_separator = ':';
static int16_t date_order_code;

static const char FILE_TAG[8] = {'K', 'V', 'E', 'X', 'P', 'E', 'R', 'T'};
static const uint16_t FILE_VERSION = 1;
static const uint32_t HEADER_BYTES = 16;
static const uint32_t TRAILER_BYTES = 8;
static const uint32_t MAX_RECORD_BYTES = 64u * 1024u; // far more than the records and 512 min/max texts
static const uint16_t MAX_HASH_BYTES = 127;
static const uint16_t MAX_TRI_TEXT = 255;

static int STORE_ERROR(const char *text)
{
    MessageBox(0, text, "Kestrova Error", MB_OK | MB_ICONEXCLAMATION);
    return 0;
}

// ---- password hashes -------------------------------------------------------------------------

// Loaded Experts with a password keep only the hash: the in-memory password becomes a mark that
// names the kept hash, so a later save of that Expert stores the same hash again. A mark begins
// with a control character no dialog or macro lets a user type.
#define HASH_MARK '\x01'
#define KEPT_HASHES 16
static struct {
    uint32_t id;
    char hash[MAX_HASH_BYTES + 1];
} kept[KEPT_HASHES];
static uint32_t next_kept_id = 1;

static int SODIUM_READY(void)
{
    static int ready = 0;
    if (!ready)
        ready = sodium_init() >= 0 ? 1 : -1;
    return ready == 1;
}

// The cost of a new hash: interactive limits, or libsodium's minimum when KVFILE_FAST_HASH=1
// (tests; interactive limits cost about 90 ms a hash).
static void HASH_LIMITS(unsigned long long *ops, size_t *mem)
{
    const char *fast = getenv("KVFILE_FAST_HASH");
    if (fast && strcmp(fast, "1") == 0) {
        *ops = crypto_pwhash_OPSLIMIT_MIN;
        *mem = crypto_pwhash_MEMLIMIT_MIN;
    } else {
        *ops = crypto_pwhash_OPSLIMIT_INTERACTIVE;
        *mem = crypto_pwhash_MEMLIMIT_INTERACTIVE;
    }
}

static void KEEP_HASH(const char *hash, char *password_out)
{
    int slot = (int)(next_kept_id % KEPT_HASHES);
    kept[slot].id = next_kept_id;
    snprintf(kept[slot].hash, sizeof kept[slot].hash, "%s", hash);
    snprintf(password_out, 14, "%c%u", HASH_MARK, (unsigned)next_kept_id);
    next_kept_id++;
}

static const char *KEPT_HASH(const char *mark)
{
    uint32_t id = (uint32_t)strtoul(mark + 1, nullptr, 10);
    const auto &k = kept[id % KEPT_HASHES];
    return (id != 0 && k.id == id) ? k.hash : nullptr;
}

int16_t KVFILE_PASSWORD_IS_MARK(const char *password)
{
    return password && password[0] == HASH_MARK;
}

static int IS_NO_PASSWORD(const char *password)
{
    return password[0] == 0 || strcmp(password, "NONE") == 0;
}

// ---- little-endian writer and bounded reader ----------------------------------------------------

struct OUT_BYTES {
    std::vector<uint8_t> b;
    void u8(uint8_t v) { b.push_back(v); }
    void u16(uint16_t v) { u8((uint8_t)v), u8((uint8_t)(v >> 8)); }
    void u32(uint32_t v) { u16((uint16_t)v), u16((uint16_t)(v >> 16)); }
    void i16(int16_t v) { u16((uint16_t)v); }
    void i32(int32_t v) { u32((uint32_t)v); }
    void f32(float v)
    {
        uint32_t u;
        memcpy(&u, &v, 4);
        u32(u);
    }
    void text(const char *t, size_t n) { b.insert(b.end(), (const uint8_t *)t, (const uint8_t *)t + n); }
};

struct IN_BYTES {
    const uint8_t *p;
    size_t left;
    bool ok = true;
    bool take(void *out, size_t n)
    {
        if (!ok || left < n) {
            ok = false;
            memset(out, 0, n);
            return false;
        }
        memcpy(out, p, n);
        p += n;
        left -= n;
        return true;
    }
    uint8_t u8()
    {
        uint8_t v;
        take(&v, 1);
        return v;
    }
    uint16_t u16()
    {
        uint8_t v[2];
        take(v, 2);
        return (uint16_t)(v[0] | v[1] << 8);
    }
    uint32_t u32()
    {
        uint16_t lo = u16();
        return lo | (uint32_t)u16() << 16;
    }
    int16_t i16() { return (int16_t)u16(); }
    int32_t i32() { return (int32_t)u32(); }
    float f32()
    {
        uint32_t u = u32();
        float f;
        memcpy(&f, &u, 4);
        return f;
    }
    // A fixed text array; its last byte is forced to 0 so no reader runs past it.
    void text(char *t, size_t n)
    {
        take(t, n);
        t[n - 1] = 0;
    }
};

// ---- the records -----------------------------------------------------------------------------

struct FILE_RECORDS {
    uint8_t password_kind = 0;
    char hash[MAX_HASH_BYTES + 1] = {0};
    NETSIZES_STRUCT netsizes{};
    MB_STRUCT mb{};
    RECALLSTRUCT current_recall{}, train_recall{};
    TRAINPARSTRUCT trainpar{};
    HISTSTRUCT hist{};
    ALGOSTRUCT algo{};
    char date[11] = {0}, time[9] = {0};
    uint16_t minmax_columns = 0;
    size_t minmax_offset = 0; // where the min/max cells begin in the record bytes
    uint16_t has_net = 0;
    KVRUN_NETSTRUCT net_shape{};
};

static void PUT_RECALL(OUT_BYTES &o, const RECALLSTRUCT *r)
{
    o.text(r->data_file, sizeof r->data_file);
    o.text(r->data_path, sizeof r->data_path);
    o.u8(r->ask_format);
    o.text(r->data_ranges, sizeof r->data_ranges);
    o.u16(r->ranges_set);
    o.u16(r->data_rows);
}

static void GET_RECALL(IN_BYTES &in, RECALLSTRUCT *r)
{
    in.text(r->data_file, sizeof r->data_file);
    in.text(r->data_path, sizeof r->data_path);
    r->ask_format = in.u8();
    in.text(r->data_ranges, sizeof r->data_ranges);
    r->ranges_set = in.u16();
    r->data_rows = in.u16();
}

// Writes a min/max cell; 0 when its block cannot be read.
static int PUT_TRI_CELL(OUT_BYTES &o, const KV_TRI_CELL &cell)
{
    if (cell.kind == KV_TRI_TEXT && cell.block) {
        const char *t = (const char *)GlobalLock(cell.block);
        if (!t)
            return 0;
        size_t n = strnlen(t, GlobalSize(cell.block));
        if (n > MAX_TRI_TEXT)
            n = MAX_TRI_TEXT;
        o.u16(KV_TRI_TEXT);
        o.u16((uint16_t)n);
        o.text(t, n);
        GlobalUnlock(cell.block);
    } else if (cell.kind == KV_TRI_NUMBER && cell.block) {
        const float *f = (const float *)GlobalLock(cell.block);
        if (!f)
            return 0;
        o.u16(KV_TRI_NUMBER);
        o.f32(*f);
        GlobalUnlock(cell.block);
    } else {
        // A text or number cell without its block cannot be told apart from a blank one.
        o.u16(cell.kind == KV_TRI_OTHER ? KV_TRI_OTHER : KV_TRI_BLANK);
    }
    return 1;
}

static int PUT_RECORDS(OUT_BYTES &o, const char *hash, NETSIZES_STRUCT *n, MB_STRUCT *mb,
                       RECALLSTRUCT *current_recall, RECALLSTRUCT *train_recall, TRAINPARSTRUCT *t,
                       HISTSTRUCT *h, KVRUN_NETSTRUCT *net, HGLOBAL *minmax_handle, ALGOSTRUCT *a,
                       const char *date_text, const char *time_text)
{
    size_t hash_length = hash ? strlen(hash) : 0;
    o.u8(hash ? 1 : 0);
    o.u16((uint16_t)hash_length);
    o.text(hash ? hash : "", hash_length);

    o.text(n->netname, sizeof n->netname);
    o.u16(n->hidden_layers);
    for (uint16_t v : n->layer_nodes)
        o.u16(v);
    o.u16(n->connect_in_out);
    o.u16(n->custom_hidden);
    o.f32(n->train_error);
    o.f32(n->unseen_error);
    o.i32(n->cycles);
    o.text(n->notes, sizeof n->notes);
    o.text(n->saved_date, sizeof n->saved_date);
    o.text(n->saved_time, sizeof n->saved_time);
    o.i32(n->total_train_time);
    o.u16(n->store_tag);

    o.u16(mb->auto_expert);
    o.u16(mb->switch_tasks);
    o.u16(mb->quick_exit);
    o.u16(mb->spare);

    PUT_RECALL(o, current_recall);
    PUT_RECALL(o, train_recall);

    o.u16(t->train_chart);
    o.i32(t->stop_cycles);
    o.f32(t->stop_error);
    o.i32(t->time_limit);
    o.u16(t->time_hours);
    o.u16(t->time_minutes);
    o.u16(t->time_seconds);
    o.f32(t->learning_rate);
    o.f32(t->user_learning_rate);
    o.u16(t->learning_rate_fixed);
    o.text(t->train_file, sizeof t->train_file);
    o.u16(t->use_unseen);
    o.u16(t->auto_stop);
    o.text(t->train_ranges, sizeof t->train_ranges);
    o.u16(t->auto_learn);
    o.u16(t->train_rows);
    o.u16(t->cache_columns);
    o.u16(t->auto_save);
    o.f32(t->outlier_weighting);
    o.f32(t->direct_emphasis);

    o.i32(h->record_every);
    o.u16(h->record_on);
    o.u16(h->record_weights);
    o.i32(h->cycles_since_record);

    o.text(a->algorithm_name, sizeof a->algorithm_name);
    o.text(a->activation_name, sizeof a->activation_name);
    o.text(a->library_file, sizeof a->library_file);
    o.f32(a->low_scale);
    o.f32(a->high_scale);
    o.u16(a->algorithm);
    o.u16(a->activation);
    o.f32(a->lambda);

    char date[11] = {0}, time[9] = {0};
    snprintf(date, sizeof date, "%s", date_text ? date_text : "");
    snprintf(time, sizeof time, "%s", time_text ? time_text : "");
    o.text(date, sizeof date);
    o.text(time, sizeof time);

    HGLOBAL mm = minmax_handle ? *minmax_handle : 0;
    uint16_t columns = mm ? (uint16_t)(GlobalSize(mm) / (2 * sizeof(KV_TRI_CELL))) : 0;
    o.u16(columns);
    if (columns) {
        const KV_TRI_CELL *cells = (const KV_TRI_CELL *)GlobalLock(mm);
        if (!cells)
            return STORE_ERROR("Internal Error: Notify ZWK - Unable To Lock Memory In Procedure savenet (minmax_handle)");
        int ok = 1;
        for (int i = 0; i < 2 * columns && ok; i++)
            ok = PUT_TRI_CELL(o, cells[i]);
        GlobalUnlock(mm);
        if (!ok)
            return STORE_ERROR("Internal Error: Notify ZWK - Unable To Lock Memory In Procedure savenet (minmax cell)");
    }

    int has_net = net && !NO_NET_EXISTS(net);
    o.u16(has_net ? 1 : 0);
    if (has_net) {
        o.text(net->net_head, sizeof net->net_head);
        o.i16(net->num_hidden_layers);
        for (int16_t v : net->layer_size)
            o.i16(v);
        o.i16(net->direct_connections);
        o.f32(net->net_factor);
        o.f32(net->smoothed_error);
        o.f32(net->previous_smoothed_error);
    }
    return 1;
}

// The record bytes of a file read into r. Min/max cells are only skipped over (and checked) here.
static int GET_RECORDS(IN_BYTES &in, FILE_RECORDS &r)
{
    const uint8_t *start = in.p;
    r.password_kind = in.u8();
    uint16_t hash_length = in.u16();
    if (r.password_kind > 1 || hash_length > MAX_HASH_BYTES || (r.password_kind == 1) != (hash_length > 0))
        return 0;
    in.take(r.hash, hash_length);
    r.hash[hash_length] = 0;
    if (strlen(r.hash) != hash_length)
        return 0;

    NETSIZES_STRUCT *n = &r.netsizes;
    in.text(n->netname, sizeof n->netname);
    n->hidden_layers = in.u16();
    for (uint16_t &v : n->layer_nodes)
        v = in.u16();
    n->connect_in_out = in.u16();
    n->custom_hidden = in.u16();
    n->train_error = in.f32();
    n->unseen_error = in.f32();
    n->cycles = in.i32();
    in.text(n->notes, sizeof n->notes);
    in.text(n->saved_date, sizeof n->saved_date);
    in.text(n->saved_time, sizeof n->saved_time);
    n->total_train_time = in.i32();
    n->store_tag = in.u16();
    if (n->hidden_layers > 7)
        return 0;

    r.mb.auto_expert = in.u16();
    r.mb.switch_tasks = in.u16();
    r.mb.quick_exit = in.u16();
    r.mb.spare = in.u16();

    GET_RECALL(in, &r.current_recall);
    GET_RECALL(in, &r.train_recall);

    TRAINPARSTRUCT *t = &r.trainpar;
    t->train_chart = in.u16();
    t->stop_cycles = in.i32();
    t->stop_error = in.f32();
    t->time_limit = in.i32();
    t->time_hours = in.u16();
    t->time_minutes = in.u16();
    t->time_seconds = in.u16();
    t->learning_rate = in.f32();
    t->user_learning_rate = in.f32();
    t->learning_rate_fixed = in.u16();
    in.text(t->train_file, sizeof t->train_file);
    t->use_unseen = in.u16();
    t->auto_stop = in.u16();
    in.text(t->train_ranges, sizeof t->train_ranges);
    t->auto_learn = in.u16();
    t->train_rows = in.u16();
    t->cache_columns = in.u16();
    t->auto_save = in.u16();
    t->outlier_weighting = in.f32();
    t->direct_emphasis = in.f32();

    r.hist.record_every = in.i32();
    r.hist.record_on = in.u16();
    r.hist.record_weights = in.u16();
    r.hist.cycles_since_record = in.i32();

    ALGOSTRUCT *a = &r.algo;
    in.text(a->algorithm_name, sizeof a->algorithm_name);
    in.text(a->activation_name, sizeof a->activation_name);
    in.text(a->library_file, sizeof a->library_file);
    a->low_scale = in.f32();
    a->high_scale = in.f32();
    a->algorithm = in.u16();
    a->activation = in.u16();
    a->lambda = in.f32();

    in.text(r.date, sizeof r.date);
    in.text(r.time, sizeof r.time);

    r.minmax_columns = in.u16();
    if (r.minmax_columns > 512)
        return 0;
    r.minmax_offset = (size_t)(in.p - start);
    for (int i = 0; i < 2 * r.minmax_columns && in.ok; i++) {
        uint16_t kind = in.u16();
        if (kind == KV_TRI_TEXT) {
            uint16_t length = in.u16();
            if (length == 0 || length > MAX_TRI_TEXT)
                return 0;
            uint8_t skip[MAX_TRI_TEXT];
            in.take(skip, length);
            if (memchr(skip, 0, length))
                return 0;
        } else if (kind == KV_TRI_NUMBER) {
            in.f32();
        } else if (kind != KV_TRI_BLANK && kind != KV_TRI_OTHER) {
            return 0;
        }
    }

    r.has_net = in.u16();
    if (r.has_net > 1)
        return 0;
    if (r.has_net) {
        KVRUN_NETSTRUCT *s = &r.net_shape;
        in.text(s->net_head, sizeof s->net_head);
        s->num_hidden_layers = in.i16();
        for (int16_t &v : s->layer_size)
            v = in.i16();
        s->direct_connections = in.i16();
        s->net_factor = in.f32();
        s->smoothed_error = in.f32();
        s->previous_smoothed_error = in.f32();
        if (s->num_hidden_layers < 0 || s->num_hidden_layers > 7)
            return 0;
        for (int j = 0; j < KV_MAX_LAYERS; j++) {
            bool used = j <= s->num_hidden_layers + 1;
            if (used ? (s->layer_size[j] < 1 || s->layer_size[j] > KV_MAX_LAYER_NODES) : s->layer_size[j] != 0)
                return 0;
        }
    }
    return in.ok && in.left == 0;
}

// Bytes of kvmesh's weights block for a shape (24 per node, 8 + 4 per connection).
static uint64_t WEIGHTS_BYTES(const KVRUN_NETSTRUCT *s)
{
    int L = s->num_hidden_layers + 1;
    uint64_t nodes = 0, connections = 0;
    for (int j = 0; j <= L; j++)
        nodes += (uint64_t)s->layer_size[j];
    for (int j = 1; j <= L; j++) {
        uint64_t incoming = (uint64_t)s->layer_size[j - 1] + 1;
        if (j == L && s->direct_connections)
            incoming += (uint64_t)s->layer_size[0];
        connections += (uint64_t)s->layer_size[j] * incoming;
    }
    return nodes * 24 + connections * 12;
}

// ---- reading a whole file ----------------------------------------------------------------------

// An open, checked Expert file: the checksum and length are right and the records parse.
struct CHECKED_FILE {
    HFILE file = HFILE_ERROR;
    std::vector<uint8_t> records;
    FILE_RECORDS r;
    ~CHECKED_FILE()
    {
        if (file != HFILE_ERROR)
            _lclose(file);
    }
};

static int READ_EXACT(HFILE f, void *out, UINT n)
{
    return _lread(f, out, n) == n;
}

// 1 when path holds a readable Expert, which c then describes; 0 (quietly) otherwise.
static int OPEN_CHECKED(const char *path, CHECKED_FILE &c)
{
    if (!path || !path[0])
        return 0;
    c.file = _lopen(path, OF_READ);
    if (c.file == HFILE_ERROR)
        return 0;
    LONG size = _llseek(c.file, 0, 2);
    if (size < (LONG)(HEADER_BYTES + TRAILER_BYTES) || _llseek(c.file, 0, 0) != 0)
        return 0;
    uint32_t body = (uint32_t)size - TRAILER_BYTES;

    // Checksum over everything before the trailer, in pieces.
    uLong crc = crc32(0L, Z_NULL, 0);
    uint8_t buffer[8192];
    for (uint32_t done = 0; done < body;) {
        UINT piece = body - done < sizeof buffer ? (UINT)(body - done) : (UINT)sizeof buffer;
        if (!READ_EXACT(c.file, buffer, piece))
            return 0;
        crc = crc32(crc, buffer, piece);
        done += piece;
    }
    uint8_t trailer[TRAILER_BYTES];
    if (!READ_EXACT(c.file, trailer, TRAILER_BYTES))
        return 0;
    IN_BYTES t{trailer, TRAILER_BYTES};
    uint32_t stated_body = t.u32(), stated_crc = t.u32();
    if (stated_body != body || stated_crc != (uint32_t)crc)
        return 0;

    uint8_t header[HEADER_BYTES];
    if (_llseek(c.file, 0, 0) != 0 || !READ_EXACT(c.file, header, HEADER_BYTES))
        return 0;
    IN_BYTES h{header, HEADER_BYTES};
    char tag[8];
    h.take(tag, 8);
    uint16_t version = h.u16();
    h.u16();
    uint32_t record_bytes = h.u32();
    if (memcmp(tag, FILE_TAG, 8) != 0 || version != FILE_VERSION || record_bytes > MAX_RECORD_BYTES ||
        record_bytes > body - HEADER_BYTES)
        return 0;

    c.records.resize(record_bytes);
    if (!READ_EXACT(c.file, c.records.data(), record_bytes))
        return 0;
    IN_BYTES in{c.records.data(), record_bytes};
    if (!GET_RECORDS(in, c.r))
        return 0;
    uint64_t weights = c.r.has_net ? WEIGHTS_BYTES(&c.r.net_shape) : 0;
    return (uint64_t)HEADER_BYTES + record_bytes + weights == body;
}

// ---- the min/max array ---------------------------------------------------------------------

int16_t ALLOCMINMAX(HGLOBAL *minmax_handle, uint16_t columns)
{
    if (!minmax_handle)
        return 0;
    if (*minmax_handle)
        FREEMINMAX(minmax_handle);
    *minmax_handle = GlobalAllocLabeled(GHND, (DWORD)2 * columns * sizeof(KV_TRI_CELL), "allocminmax (minmax_handle)");
    if (!*minmax_handle)
        return STORE_ERROR("Unable To Allocate Memory Needed To Continue - (Procedure allocminmax) Please Reboot Now");
    return 1;
}

int16_t FREEMINMAX(HGLOBAL *minmax_handle)
{
    if (!minmax_handle || !*minmax_handle)
        return 1;
    HGLOBAL mm = *minmax_handle;
    KV_TRI_CELL *cells = (KV_TRI_CELL *)GlobalLock(mm);
    if (cells) {
        size_t count = GlobalSize(mm) / sizeof(KV_TRI_CELL);
        for (size_t i = 0; i < count; i++) {
            if (cells[i].block)
                GlobalFree(cells[i].block);
            cells[i].block = 0;
        }
        GlobalUnlock(mm);
    }
    while (GlobalFlags(mm) & GMEM_LOCKCOUNT)
        GlobalUnlock(mm);
    GlobalFree(mm);
    *minmax_handle = 0;
    if (!cells)
        return STORE_ERROR("Internal Error: Notify ZWK - Unable To Lock Memory In Procedure freeminmax");
    return 1;
}

// Builds the min/max array of a checked file into *minmax_handle; 0 on a memory failure.
static int LOAD_MINMAX(const CHECKED_FILE &c, HGLOBAL *minmax_handle)
{
    FREEMINMAX(minmax_handle);
    uint16_t columns = c.r.minmax_columns;
    if (columns == 0)
        return 1;
    if (!ALLOCMINMAX(minmax_handle, columns))
        return 0;
    KV_TRI_CELL *cells = (KV_TRI_CELL *)GlobalLock(*minmax_handle);
    if (!cells) {
        FREEMINMAX(minmax_handle);
        return STORE_ERROR("Internal Error: Notify ZWK - Unable To Lock Memory In Procedure loadnet (minmax_handle)");
    }
    IN_BYTES in{c.records.data() + c.r.minmax_offset, c.records.size() - c.r.minmax_offset};
    int ok = 1;
    for (int i = 0; i < 2 * columns && ok; i++) {
        uint16_t kind = in.u16();
        cells[i].kind = kind;
        if (kind == KV_TRI_TEXT) {
            uint16_t length = in.u16();
            cells[i].block = GlobalAllocLabeled(GHND, (DWORD)length + 1, "read_tri_type_cell");
            char *t = cells[i].block ? (char *)GlobalLock(cells[i].block) : nullptr;
            if (!t) {
                ok = 0;
                break;
            }
            in.take(t, length);
            GlobalUnlock(cells[i].block);
        } else if (kind == KV_TRI_NUMBER) {
            cells[i].block = GlobalAllocLabeled(GHND, 4, "read_tri_type_cell");
            float *f = cells[i].block ? (float *)GlobalLock(cells[i].block) : nullptr;
            if (!f) {
                ok = 0;
                break;
            }
            *f = in.f32();
            GlobalUnlock(cells[i].block);
        }
    }
    GlobalUnlock(*minmax_handle);
    if (!ok) {
        FREEMINMAX(minmax_handle);
        return STORE_ERROR("Unable To Allocate Memory Needed To Continue - (Procedure read_tri_type_cell) Please Reboot Now");
    }
    return 1;
}

// ---- loading -------------------------------------------------------------------------------

int16_t REVERSIBLE_LOADNET(const char *file_name, struct NETSIZES_STRUCT *netsizes)
{
    CHECKED_FILE c;
    if (!netsizes || !OPEN_CHECKED(file_name, c))
        return 0;
    char password[14];
    if (c.r.password_kind == 1)
        KEEP_HASH(c.r.hash, password);
    else
        strcpy(password, "NONE");
    *netsizes = c.r.netsizes;
    memcpy(netsizes->password, password, sizeof password);
    return 1;
}

// Releases a user library the record holds before its fields are replaced.
static void RELEASE_ALGO_LIBRARIES(ALGOSTRUCT *algo)
{
    if (algo->aux_library)
        FreeLibrary(algo->aux_library);
    if (algo->user_library)
        FreeLibrary(algo->user_library);
    algo->aux_library = algo->user_library = 0;
    algo->derivative_fn = nullptr;
    algo->activation_fn = nullptr;
    algo->name_fn = nullptr;
}

int16_t IRREVERSIBLE_LOADNET(const char *file_name, struct NETSIZES_STRUCT *netsizes, struct MB_STRUCT *mb,
                             struct RECALLSTRUCT *current_recall, struct RECALLSTRUCT *train_recall,
                             struct TRAINPARSTRUCT *trainpar, struct HISTSTRUCT *hist,
                             struct KVRUN_NETSTRUCT *net, HGLOBAL *minmax_handle, struct ALGOSTRUCT *algo,
                             int16_t flag)
{
    if (!netsizes || !mb || !current_recall || !train_recall || !trainpar || !hist || !net || !minmax_handle ||
        !algo)
        return 0;
    CHECKED_FILE c;
    if (!OPEN_CHECKED(file_name, c))
        return 0;
    if (net->is_locked)
        return STORE_ERROR("Internal Error: Notify ZWK - irreversible_loadnet Received Locked Net");

    // The network first: it is the part most likely to fail (memory), before any record changes.
    if (!NO_NET_EXISTS(net))
        FREENET(net);
    INIT_KVRUN_NETSTRUCT(net);
    if (c.r.has_net) {
        const KVRUN_NETSTRUCT &s = c.r.net_shape;
        net->num_hidden_layers = s.num_hidden_layers;
        memcpy(net->layer_size, s.layer_size, sizeof net->layer_size);
        net->direct_connections = s.direct_connections;
        if (!MAKENET(net))
            return 0;
        LONG weights_at = (LONG)(HEADER_BYTES + c.records.size());
        if (_llseek(c.file, weights_at, 0) != weights_at || !READ_NET_WGTS_FROM_FILE(c.file, net, 0)) {
            FREENET(net);
            INIT_KVRUN_NETSTRUCT(net);
            return 0;
        }
        memcpy(net->net_head, s.net_head, sizeof net->net_head);
        net->net_factor = s.net_factor;
        net->smoothed_error = s.smoothed_error;
        net->previous_smoothed_error = s.previous_smoothed_error;
    }
    if (!LOAD_MINMAX(c, minmax_handle)) {
        FREENET(net);
        INIT_KVRUN_NETSTRUCT(net);
        return 0;
    }

    char password[14];
    if (c.r.password_kind == 1)
        KEEP_HASH(c.r.hash, password);
    else
        strcpy(password, "NONE");
    *netsizes = c.r.netsizes;
    memcpy(netsizes->password, password, sizeof password);
    *mb = c.r.mb;
    *current_recall = c.r.current_recall;
    *train_recall = c.r.train_recall;
    *trainpar = c.r.trainpar;
    *hist = c.r.hist;

    RELEASE_ALGO_LIBRARIES(algo);
    *algo = c.r.algo;
    if (algo->activation == KV_ACT_USER && !CHANGE_ENTIRE_ALGOSTRUCT(algo->algorithm, KV_ACT_USER, algo))
        return 0; // the library's own message was shown; the caller resets the records
    return 1;
}

int16_t READ_DATES_OF_FILE(const char *path, struct NETSIZES_STRUCT *netsizes)
{
    CHECKED_FILE c;
    if (!netsizes || !OPEN_CHECKED(path, c))
        return 0;
    memcpy(netsizes->saved_date, c.r.date, sizeof netsizes->saved_date);
    memcpy(netsizes->saved_time, c.r.time, sizeof netsizes->saved_time);
    return 1;
}

int16_t RETRIEVE_PASSWORD(const char *path, char *password)
{
    CHECKED_FILE c;
    if (password)
        password[0] = 0;
    if (!password || !OPEN_CHECKED(path, c))
        return 0;
    // Only the hash is on disk: a protected Expert answers a text no typed password equals.
    if (c.r.password_kind == 1)
        snprintf(password, 14, "%c", HASH_MARK);
    else
        strcpy(password, "NONE");
    return 1;
}

int16_t KVFILE_VERIFY_PASSWORD(const char *path, const char *typed, int16_t *matches, int16_t *has_password)
{
    CHECKED_FILE c;
    if (matches)
        *matches = 0;
    if (has_password)
        *has_password = 0;
    if (!OPEN_CHECKED(path, c))
        return 0;
    const char *given = (typed && typed[0]) ? typed : "NONE";
    int match;
    if (c.r.password_kind == 0) {
        match = strcmp(given, "NONE") == 0;
    } else {
        match = SODIUM_READY() && !IS_NO_PASSWORD(given) &&
                crypto_pwhash_str_verify(c.r.hash, given, strlen(given)) == 0;
    }
    if (matches)
        *matches = (int16_t)match;
    if (has_password)
        *has_password = c.r.password_kind == 1;
    return 1;
}

// ---- saving --------------------------------------------------------------------------------

// The temporary file beside path: the same name with the extension "$$$".
static void TEMP_PATH_FOR(const char *path, char *out, size_t size)
{
    std::string p(path);
    size_t slash = p.find_last_of("\\/:");
    size_t dot = p.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        dot = p.size();
    p = p.substr(0, dot) + ".$$$";
    snprintf(out, size, "%s", p.c_str());
}

// Appends the trailer (length and checksum of everything before it) to the file at path.
static int APPEND_TRAILER(const char *path)
{
    HFILE f = _lopen(path, OF_READWRITE);
    if (f == HFILE_ERROR)
        return 0;
    uLong crc = crc32(0L, Z_NULL, 0);
    uint8_t buffer[8192];
    uint32_t body = 0;
    int ok = 1;
    for (;;) {
        UINT got = _lread(f, buffer, sizeof buffer);
        if (got == (UINT)HFILE_ERROR) {
            ok = 0;
            break;
        }
        crc = crc32(crc, buffer, got);
        body += got;
        if (got < sizeof buffer)
            break;
    }
    if (ok) {
        OUT_BYTES t;
        t.u32(body);
        t.u32((uint32_t)crc);
        ok = _llseek(f, 0, 2) == (LONG)body && _lwrite(f, t.b.data(), (UINT)t.b.size()) == t.b.size();
    }
    if (_lclose(f) != 0)
        ok = 0;
    return ok;
}

// Makes the file's bytes durable before it replaces the old Expert.
static int SYNC_HOST_FILE(const char *host_path)
{
    int fd = open(host_path, O_RDONLY);
    if (fd < 0)
        return 0;
    int ok = fsync(fd) == 0;
    close(fd);
    return ok;
}

int16_t SAVENET(const char *path, struct NETSIZES_STRUCT *netsizes, struct MB_STRUCT *mb,
                struct RECALLSTRUCT *current_recall, struct RECALLSTRUCT *train_recall,
                struct TRAINPARSTRUCT *trainpar, struct HISTSTRUCT *hist, struct KVRUN_NETSTRUCT *net,
                HGLOBAL *minmax_handle, struct ALGOSTRUCT *algo, const char *date_text, const char *time_text)
{
    if (!path || !path[0] || !netsizes || !mb || !current_recall || !train_recall || !trainpar || !hist || !algo)
        return 0;

    // The password as it will be stored.
    char hash[MAX_HASH_BYTES + 1] = {0};
    const char *stored_hash = nullptr;
    char password[14];
    memcpy(password, netsizes->password, sizeof password);
    password[13] = 0;
    if (KVFILE_PASSWORD_IS_MARK(password)) {
        stored_hash = KEPT_HASH(password);
        if (!stored_hash)
            return STORE_ERROR("Internal Error: Notify ZWK - savenet lost the password of the Expert");
    } else if (!IS_NO_PASSWORD(password)) {
        unsigned long long ops;
        size_t mem;
        HASH_LIMITS(&ops, &mem);
        static_assert(crypto_pwhash_STRBYTES <= MAX_HASH_BYTES + 1, "hash room");
        if (!SODIUM_READY() || crypto_pwhash_str(hash, password, strlen(password), ops, mem) != 0)
            return STORE_ERROR("Unable To Allocate Memory Needed To Continue - (Procedure savenet (password)) Please Reboot Now");
        stored_hash = hash;
    }

    OUT_BYTES records;
    if (!PUT_RECORDS(records, stored_hash, netsizes, mb, current_recall, train_recall, trainpar, hist, net,
                     minmax_handle, algo, date_text, time_text))
        return 0;
    if (records.b.size() > MAX_RECORD_BYTES)
        return STORE_ERROR("Internal Error: Notify ZWK - savenet records too large");
    OUT_BYTES head;
    head.text(FILE_TAG, 8);
    head.u16(FILE_VERSION);
    head.u16(0);
    head.u32((uint32_t)records.b.size());

    char temp[128];
    TEMP_PATH_FOR(path, temp, sizeof temp);
    char host_temp[4096], host_target[4096];
    if (!KVDOS_TO_HOST_PATH(temp, host_temp, sizeof host_temp) ||
        !KVDOS_TO_HOST_PATH(path, host_target, sizeof host_target)) {
        char text[200];
        snprintf(text, sizeof text, "Unable To Create File %s", path);
        return STORE_ERROR(text);
    }

    HFILE f = _lcreat(temp, 0);
    if (f == HFILE_ERROR) {
        char text[200];
        snprintf(text, sizeof text, "Unable To Create File %s", path);
        return STORE_ERROR(text);
    }
    int ok = _lwrite(f, head.b.data(), (UINT)head.b.size()) == head.b.size() &&
             _lwrite(f, records.b.data(), (UINT)records.b.size()) == records.b.size();
    if (_lclose(f) != 0)
        ok = 0;
    if (ok && net && !NO_NET_EXISTS(net))
        ok = SAVE_WGTS_OF_NET_TO_FILE(temp, net);
    if (ok)
        ok = APPEND_TRAILER(temp) && SYNC_HOST_FILE(host_temp);
    if (ok)
        ok = rename(host_temp, host_target) == 0;
    if (!ok) {
        remove(host_temp);
        return STORE_ERROR("Unable To Write To File.  Check Disk Space And File Integrity");
    }
    return 1;
}

// ---- network and caches ------------------------------------------------------------------------

int16_t ALLOC_NET(struct NETSIZES_STRUCT *netsizes, struct KVRUN_NETSTRUCT *net)
{
    if (!netsizes || !net)
        return 0;
    if (netsizes->hidden_layers > 7)
        return STORE_ERROR("Internal Error: Notify ZWK - MakeNet Received Bad Layer Sizes");
    if (!NO_NET_EXISTS(net)) {
        if (net->is_locked)
            return STORE_ERROR("Internal Error: Notify ZWK - alloc_net Received Locked Net");
        FREENET(net);
    }
    INIT_KVRUN_NETSTRUCT(net);
    net->num_hidden_layers = (int16_t)netsizes->hidden_layers;
    for (int j = 0; j <= netsizes->hidden_layers + 1; j++)
        net->layer_size[j] = (int16_t)netsizes->layer_nodes[j];
    net->direct_connections = netsizes->connect_in_out ? 1 : 0;
    return MAKENET(net) ? 1 : 0;
}

int16_t FREE_NET_AND_HIST_IF_EXISTS(struct KVRUN_NETSTRUCT *net, int16_t *history_active)
{
    if (net && !NO_NET_EXISTS(net))
        FREENET(net); // refuses, with its own message, while the engine holds the network locked
    if (history_active)
        *history_active = 0;
    return (!net || NO_NET_EXISTS(net)) ? 1 : 0;
}

static void free_block(HGLOBAL *handle)
{
    if (handle && *handle) {
        while (GlobalFlags(*handle) & GMEM_LOCKCOUNT)
            GlobalUnlock(*handle);
        GlobalFree(*handle);
        *handle = 0;
    }
}

int16_t PURE_FREE_TRAIN_CACHES(uint16_t cache_columns, HGLOBAL *minmax_handle, HGLOBAL *train_cache_handle,
                               HGLOBAL *train_unseen_cache_handle, HGLOBAL *train_order_handle,
                               HGLOBAL *stddev_handle, struct TRAINPARSTRUCT *trainpar)
{
    free_block(train_cache_handle);
    free_block(train_unseen_cache_handle);
    free_block(train_order_handle);
    free_block(stddev_handle);
    return FREEMINMAX(minmax_handle);
}

int16_t CREATE_FILE_AND_WRITE_TO_IT(const char *path, const void *data, int32_t length)
{
    if (!path || length < 0 || (length > 0 && !data))
        return 0;
    HFILE f = _lcreat(path, 0);
    if (f == HFILE_ERROR) {
        char text[160];
        snprintf(text, sizeof text, "Unable To Create File %s", path);
        MessageBox(0, text, "Kestrova Error", MB_OK | MB_ICONEXCLAMATION);
        return 0;
    }
    const char *p = (const char *)data;
    int32_t left = length;
    int ok = 1;
    while (ok && left > 0) {
        UINT piece = left > 0x8000 ? 0x8000u : (UINT)left;
        ok = _lwrite(f, p, piece) == piece;
        p += piece;
        left -= (int32_t)piece;
    }
    if (_lclose(f) != 0)
        ok = 0;
    if (!ok) {
        char text[160];
        snprintf(text, sizeof text, "Unable To Write File %s", path);
        MessageBox(0, text, "Kestrova Error", MB_OK | MB_ICONEXCLAMATION);
    }
    return ok ? 1 : 0;
}

int16_t INFORM_KVFILE_INTL(int16_t date_sep, int16_t time_sep, int16_t date_order)
{
    date_separator = date_sep;
    time_separator = time_sep;
    date_order_code = date_order;
    return 1;
}
