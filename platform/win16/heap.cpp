// heap — the global heap: movable blocks behind 16-bit handles.
//
// Each block lives in its own 64-byte aligned allocation so that the address sanitizer sees
// every overrun and every use after free. A block moves whenever Windows could move it (on
// GlobalCompact and on GlobalReAlloc while unlocked), so a pointer kept past its unlock shows
// up as a fault in the tests instead of working by luck.
#include "win16.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr size_t kAlign = 64;
constexpr DWORD kDefaultBudget = 64u * 1024u * 1024u;
constexpr unsigned char kGarbage = 0xCD; // what a block not asked to be zeroed holds
constexpr size_t kMaxHandles = 0xFFFF;   // handles 1 .. 0xFFFF

struct Block {
    bool live = false;
    unsigned char *data = nullptr; // 64-byte aligned; never null while live
    DWORD bytes = 0;               // size as asked
    size_t room = 0;               // size of the allocation behind data (a multiple of 64, at least 64)
    UINT flags = 0;                // GMEM_ flags of the allocation
    unsigned locks = 0;            // GlobalLock and GlobalFix count
    std::string label;
};

struct Heap {
    std::vector<Block> blocks = std::vector<Block>(1); // indexed by handle; slot 0 unused; grows to 0xFFFF+1
    size_t cursor = 1;        // where the search for a free handle starts: a freed handle comes back late
    int live = 0;             // live blocks
    DWORD used = 0;           // bytes handed out (as asked)
    DWORD budget = kDefaultBudget;
    int fail_alloc_at = 0;    // countdown to the allocation that fails; 0 = none
    int fail_lock_at = 0;     // countdown to the lock that fails; 0 = none
    long alloc_calls = 0;     // allocations asked for since start
    long lock_calls = 0;      // locks asked for since start
};

Heap &heap()
{
    static Heap h;
    return h;
}

Block *find(HGLOBAL h)
{
    if (h == 0 || h >= heap().blocks.size())
        return nullptr;
    Block &b = heap().blocks[h];
    return b.live ? &b : nullptr;
}

size_t room_for(DWORD bytes)
{
    size_t r = (static_cast<size_t>(bytes) + kAlign - 1) / kAlign * kAlign;
    return r ? r : kAlign;
}

unsigned char *raw_alloc(size_t room)
{
    return static_cast<unsigned char *>(std::aligned_alloc(kAlign, room));
}

// Moves a block to a fresh allocation, as Windows moves an unlocked movable block.
bool move_block(Block &b, size_t room)
{
    unsigned char *fresh = raw_alloc(room);
    if (!fresh)
        return false;
    std::memcpy(fresh, b.data, b.bytes < room ? b.bytes : room);
    std::free(b.data);
    b.data = fresh;
    b.room = room;
    return true;
}

// Handles count upwards and wrap only at 0xFFFF, so a stale handle stays invalid for long.
size_t next_handle()
{
    Heap &hp = heap();
    size_t h = hp.cursor;
    for (;;) {
        if (h >= hp.blocks.size()) {
            if (hp.blocks.size() <= kMaxHandles) {
                hp.blocks.emplace_back();
                return hp.blocks.size() - 1;
            }
            h = 1;
        }
        if (!hp.blocks[h].live)
            return h;
        h++;
    }
}

DWORD bytes_left()
{
    Heap &hp = heap();
    return hp.used < hp.budget ? hp.budget - hp.used : 0;
}

bool budget_allows(DWORD old_bytes, DWORD new_bytes)
{
    Heap &hp = heap();
    return static_cast<unsigned long long>(hp.used) - old_bytes + new_bytes <= hp.budget;
}

bool injected_alloc_failure()
{
    Heap &hp = heap();
    hp.alloc_calls++;
    if (hp.fail_alloc_at > 0 && --hp.fail_alloc_at == 0)
        return true;
    return false;
}

} // namespace

extern "C" HGLOBAL GlobalAllocLabeled(UINT flags, DWORD bytes, const char *label)
{
    Heap &hp = heap();
    if (injected_alloc_failure())
        return 0;
    if (!budget_allows(0, bytes) || hp.live >= static_cast<int>(kMaxHandles))
        return 0;
    size_t h = next_handle();
    size_t room = room_for(bytes);
    unsigned char *data = raw_alloc(room);
    if (!data)
        return 0;
    std::memset(data, (flags & GMEM_ZEROINIT) ? 0 : kGarbage, room);
    Block &b = hp.blocks[h];
    b.live = true;
    b.data = data;
    b.bytes = bytes;
    b.room = room;
    b.flags = flags;
    b.locks = 0;
    b.label = label && *label ? label : "(no label)";
    hp.live++;
    hp.used += bytes;
    hp.cursor = h + 1;
    return static_cast<HGLOBAL>(h);
}

extern "C" HGLOBAL GlobalAlloc(UINT flags, DWORD bytes)
{
    return GlobalAllocLabeled(flags, bytes, nullptr);
}

extern "C" HGLOBAL GlobalReAlloc(HGLOBAL h, DWORD bytes, UINT flags)
{
    Block *b = find(h);
    if (!b)
        return 0;
    if (flags & GMEM_MODIFY) {
        // Only the discardable attribute can change; the size is ignored, as in Windows.
        b->flags = (b->flags & ~GMEM_DISCARDABLE) | (flags & GMEM_DISCARDABLE);
        return h;
    }
    if (injected_alloc_failure() || !budget_allows(b->bytes, bytes))
        return 0;
    size_t room = room_for(bytes);
    bool fits = room <= b->room;
    if (!fits || !b->locks) {
        // A locked block stays where its holder's pointer says unless the caller allows the move.
        if (b->locks && !(flags & GMEM_MOVEABLE))
            return 0;
        if (!move_block(*b, room))
            return 0;
    }
    if (bytes > b->bytes)
        std::memset(b->data + b->bytes, (flags & GMEM_ZEROINIT) ? 0 : kGarbage, b->room - b->bytes);
    heap().used = heap().used - b->bytes + bytes;
    b->bytes = bytes;
    return h;
}

extern "C" HGLOBAL GlobalFree(HGLOBAL h)
{
    Block *b = find(h);
    if (!b)
        return h;
    Heap &hp = heap();
    std::free(b->data);
    hp.used -= b->bytes;
    hp.live--;
    *b = Block();
    return 0;
}

extern "C" LPVOID GlobalLock(HGLOBAL h)
{
    Block *b = find(h);
    if (!b)
        return nullptr;
    Heap &hp = heap();
    hp.lock_calls++;
    if (hp.fail_lock_at > 0 && --hp.fail_lock_at == 0)
        return nullptr;
    if (b->locks >= GMEM_LOCKCOUNT)
        return nullptr;
    b->locks++;
    return b->data;
}

extern "C" BOOL GlobalUnlock(HGLOBAL h)
{
    Block *b = find(h);
    if (!b || b->locks == 0)
        return FALSE;
    b->locks--;
    return b->locks != 0;
}

extern "C" DWORD GlobalSize(HGLOBAL h)
{
    Block *b = find(h);
    return b ? b->bytes : 0;
}

extern "C" UINT GlobalFlags(HGLOBAL h)
{
    Block *b = find(h);
    if (!b)
        return GMEM_INVALID_HANDLE;
    return (b->flags & GMEM_DISCARDABLE) | (b->locks & GMEM_LOCKCOUNT);
}

extern "C" DWORD GlobalCompact(DWORD wanted)
{
    Heap &hp = heap();
    for (size_t h = 1; h < hp.blocks.size(); h++) {
        Block &b = hp.blocks[h];
        if (b.live && b.locks == 0 && (b.flags & GMEM_MOVEABLE))
            move_block(b, b.room); // a failed move leaves the block where it was
    }
    return bytes_left();
}

extern "C" void GlobalFix(HGLOBAL h)
{
    Block *b = find(h);
    if (b && b->locks < GMEM_LOCKCOUNT)
        b->locks++;
}

extern "C" void GlobalUnfix(HGLOBAL h)
{
    Block *b = find(h);
    if (b && b->locks)
        b->locks--;
}

extern "C" HGLOBAL GlobalHandle(const void *p)
{
    if (!p)
        return 0;
    Heap &hp = heap();
    auto *addr = static_cast<const unsigned char *>(p);
    for (size_t h = 1; h < hp.blocks.size(); h++) {
        Block &b = hp.blocks[h];
        if (b.live && addr >= b.data && addr < b.data + b.room)
            return static_cast<HGLOBAL>(h);
    }
    return 0;
}

extern "C" DWORD GetFreeSpace(UINT flags)
{
    return bytes_left();
}

extern "C" int KVHEAP_LIVE_BLOCKS(void)
{
    return heap().live;
}

extern "C" size_t KVHEAP_LIVE_REPORT(char *out, size_t size)
{
    Heap &hp = heap();
    std::string all;
    char line[96];
    for (size_t h = 1; h < hp.blocks.size(); h++) {
        const Block &b = hp.blocks[h];
        if (!b.live)
            continue;
        std::snprintf(line, sizeof line, "handle %5zu  %10lu bytes  %u locks  ", h,
                      static_cast<unsigned long>(b.bytes), b.locks);
        all += line;
        all += b.label;
        all += '\n';
    }
    if (out && size) {
        size_t n = all.size() < size - 1 ? all.size() : size - 1;
        std::memcpy(out, all.data(), n);
        out[n] = '\0';
    }
    return all.size();
}

extern "C" void KVHEAP_FAIL_ALLOC_AT(int n)
{
    heap().fail_alloc_at = n > 0 ? n : 0;
}

extern "C" void KVHEAP_FAIL_LOCK_AT(int n)
{
    heap().fail_lock_at = n > 0 ? n : 0;
}

extern "C" long KVHEAP_ALLOC_CALLS(void)
{
    return heap().alloc_calls;
}

extern "C" long KVHEAP_LOCK_CALLS(void)
{
    return heap().lock_calls;
}

extern "C" void KVHEAP_SET_BUDGET(DWORD bytes)
{
    heap().budget = bytes ? bytes : kDefaultBudget;
}

extern "C" void KVHEAP_FREE_ALL(void)
{
    Heap &hp = heap();
    for (size_t h = 1; h < hp.blocks.size(); h++) {
        Block &b = hp.blocks[h];
        if (b.live) {
            std::free(b.data);
            b = Block();
        }
    }
    hp.live = 0;
    hp.used = 0;
    hp.fail_alloc_at = 0;
    hp.fail_lock_at = 0;
}
