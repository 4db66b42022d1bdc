#ifndef INCLUDED_MOXU_SYMBOLTABLE
#define INCLUDED_MOXU_SYMBOLTABLE

// The process-wide table of interned strings behind `moxu::Symbol`.  Texts
// map by their first three bytes to one of 110,592 buckets, each with its
// own lock and hash set of entries, so interning never takes a global lock.
// A bucket is made on first use, installed by one compare-and-swap, and
// lives (like the table) until the process ends.
//
// An entry is published under its bucket's lock before its own copy of the
// text exists; readers wait for its ready flag (`waitUntilReady`).  Two
// counts keep a release that races a revival safe: the reference count
// (atomic, the holders) and the life count (under the bucket lock, one per
// rise of the reference count from 0); the entry goes when the life count
// reaches 0.
//
// Thread safety: every function may be called from any thread at once.
// Callers normally use `moxu::Symbol`, not this table.
//
//   moxu::SymbolTable_Entry *e = moxu::SymbolTable::instance()->intern("x");
//   ...   // e's reference count includes the caller's
//   if (e->d_refCount.fetch_sub(1) == 1) { e->d_bucket_p->release(e); }

#include <atomic>
#include <cstdint>
#include <memory_resource>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <kyrmt_mutex.h>

namespace kyrma { class Allocator; }

namespace moxu {

class SymbolTable_Bucket;

// One interned text; lives in a node of its bucket's hash set.  The
// members are mutable because the set hands out const elements.
struct SymbolTable_Entry {
    // A lookup key for `text` with `hash`: ready, no bucket.
    SymbolTable_Entry(std::string_view text, std::uint32_t hash, bool ready);

    // Spins until the owned copy of the text is in place.
    void waitUntilReady() const;

    // The text; only after `waitUntilReady` (or while holding the text
    // lock).
    std::string_view text() const
    {
        return std::string_view(d_begin_p, std::size_t(d_end_p - d_begin_p));
    }

    void lockText() const;
    void unlockText() const;

    mutable std::atomic<std::int32_t> d_refCount;
    mutable std::int32_t              d_lifeCount;    // under bucket lock
    mutable const char               *d_begin_p;      // under text lock
    mutable const char               *d_end_p;
    mutable SymbolTable_Bucket       *d_bucket_p;
    std::uint32_t                     d_hash;
    mutable std::atomic<std::int32_t> d_textLock;
    mutable std::atomic<std::int32_t> d_ready;
};

// One slot's entries, under one lock.
class SymbolTable_Bucket {
  public:
    explicit SymbolTable_Bucket(kyrma::Allocator *allocator);

    SymbolTable_Bucket(const SymbolTable_Bucket &) = delete;
    SymbolTable_Bucket &operator=(const SymbolTable_Bucket &) = delete;

    // The entry for `text` (hash `hash`), its reference count raised by one
    // for the caller, made and filled in when new.
    const SymbolTable_Entry *intern(std::string_view text, std::uint32_t hash);

    // Called when `entry`'s reference count dropped to 0: one life ends;
    // the entry goes (its node kept for reuse) when it was the last.
    void release(const SymbolTable_Entry *entry);

    // Number of entries; for tests.
    std::size_t size();

  private:
    struct Hash {
        std::size_t operator()(const SymbolTable_Entry &entry) const
        {
            return entry.d_hash;
        }
    };
    struct Equal {
        bool operator()(const SymbolTable_Entry &a,
                        const SymbolTable_Entry &b) const;
    };
    typedef std::pmr::unordered_set<SymbolTable_Entry, Hash, Equal> Set;

    // A node taken out of the set, kept for the next insertion (wrapped so
    // that the vector does not hand it its own allocator).
    struct FreeNode {
        Set::node_type node;
    };

    kyrmt::Mutex               d_lock;
    kyrma::Allocator          *d_allocator_p;
    Set                        d_entries;
    std::pmr::vector<FreeNode> d_freeNodes;
};

class SymbolTable {
  public:
    static constexpr int k_NUM_SLOTS = 48 * 48 * 48;

    // The table, made on first use from the global allocator (never freed).
    static SymbolTable *instance();

    // The slot of `text`: (c0 % 48) * 2304 + (c1 % 48) * 48 + (c2 % 48)
    // over its first three bytes as unsigned values, missing ones 0.
    static int slotOf(std::string_view text);

    // The entry for `text`, its reference count raised for the caller.
    const SymbolTable_Entry *intern(std::string_view text);

    // The bucket of `slot`, null while none was made; for tests.
    SymbolTable_Bucket *bucket(int slot) const;

    // Number of buckets that lost the race to install themselves; for tests.
    static int numDiscardedBuckets();

  private:
    explicit SymbolTable(kyrma::Allocator *allocator);

    kyrma::Allocator                 *d_allocator_p;
    std::atomic<SymbolTable_Bucket *> *d_slots;
};

}  // namespace moxu

#endif
