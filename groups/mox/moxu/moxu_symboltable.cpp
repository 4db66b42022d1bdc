/*
 * Interns texts in two steps: the slot of the first bytes picks a bucket, and the bucket finds or
 * makes the entry under its lock. A new entry first points at the caller's string and is switched
 * to its own copy after the lock is released, with the text lock and the ready flag guarding that
 * switch. `release` undoes this when the last life ends, keeping the set node for the next new
 * text. Buckets are installed without a lock and stay in place from then on.
 */
#include <moxu_symboltable.h>

#include <kyrh_defaultstringhash.h>
#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>

#include <cstring>
#include <new>

namespace moxu {
namespace {

// Atomic because threads losing the race on different slots may count at the same time.
std::atomic<int> g_discardedBuckets(0);

bool sameText(const SymbolTable_Entry &a, const SymbolTable_Entry &b)
{
    return a.text() == b.text();
}

}  // namespace

// SymbolTable_Entry

SymbolTable_Entry::SymbolTable_Entry(std::string_view text,
                                     std::uint32_t    hash,
                                     bool             ready)
: d_refCount(0)
, d_lifeCount(0)
, d_begin_p(text.data())
, d_end_p(text.data() + text.size())
, d_bucket_p(nullptr)
, d_hash(hash)
, d_textLock(0)
, d_ready(ready ? 1 : 0)
{
}

// Busy wait; it lasts while the creating thread allocates and copies the text.
void SymbolTable_Entry::waitUntilReady() const
{
    while (!d_ready.load()) {
    }
}

void SymbolTable_Entry::lockText() const
{
    while (d_textLock.exchange(1)) {
    }
}

void SymbolTable_Entry::unlockText() const
{
    d_textLock.store(0);
}

// SymbolTable_Bucket

bool SymbolTable_Bucket::Equal::operator()(const SymbolTable_Entry &a,
                                           const SymbolTable_Entry &b) const
{
    // Comparing the hashes first avoids reading the text, and perhaps taking a text lock, for most
    // unequal pairs.
    if (a.d_hash != b.d_hash) {
        return false;
    }
    // An entry that is not ready may be swapping its text pointers from
    // the caller's string to its own copy: read them under its text lock.
    const SymbolTable_Entry *locked = nullptr;
    // At most one side can be unready, since lookup keys are built ready; one lock is therefore
    // enough.
    if (!a.d_ready.load()) {
        locked = &a;
    }
    else if (!b.d_ready.load()) {
        locked = &b;
    }
    if (!locked) {
        return sameText(a, b);
    }
    locked->lockText();
    const bool equal = sameText(a, b);
    locked->unlockText();
    return equal;
}

SymbolTable_Bucket::SymbolTable_Bucket(kyrma::Allocator *allocator)
: d_allocator_p(allocator)
, d_entries(allocator)
, d_freeNodes(allocator)
{
    d_entries.max_load_factor(1.0f);
}

const SymbolTable_Entry *SymbolTable_Bucket::intern(std::string_view text,
                                                    std::uint32_t    hash)
{
    // The key only borrows `text`, so a lookup that finds its entry allocates no copy.
    const SymbolTable_Entry  key(text, hash, true);
    const SymbolTable_Entry *entry   = nullptr;
    bool                     created = false;
    {
        kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
        Set::iterator                  found = d_entries.find(key);
        if (found == d_entries.end()) {
            if (d_freeNodes.empty()) {
                found = d_entries.emplace(text, hash, false).first;
            }
            else {
                Set::node_type node = std::move(d_freeNodes.back().node);
                d_freeNodes.pop_back();
                // The entry in a spare node still has its old hash and counts, and is rebuilt in
                // place before insertion, because the set files the node by `d_hash`.
                SymbolTable_Entry &reused = node.value();
                reused.~SymbolTable_Entry();
                ::new (&reused) SymbolTable_Entry(text, hash, false);
                found = d_entries.insert(std::move(node)).position;
            }
            // Set under the lock, before another thread can find the entry, as holders need it to
            // call `release`.
            found->d_bucket_p = this;
            created = true;
        }
        entry = &*found;
        // Rising from 0 starts a life. If a holder drops 1 to 0 and this call comes before its
        // `release`, the life count goes from 1 to 2, and the late release takes it back to 1, so
        // the entry stays.
        if (entry->d_refCount.fetch_add(1) == 0) {
            ++entry->d_lifeCount;
        }
    }
    if (created) {
        // Published already: others wait for `d_ready` before reading.
        char *copy = static_cast<char *>(d_allocator_p->allocate(text.size() + 1));
        if (!text.empty()) {
            std::memcpy(copy, text.data(), text.size());
        }
        copy[text.size()] = '\0';
        // Both pointers change under the text lock, so that a comparison in `Equal` cannot see the
        // start of one string with the end of the other.
        entry->lockText();
        entry->d_begin_p = copy;
        entry->d_end_p   = copy + text.size();
        entry->d_ready.store(1);
        entry->unlockText();
    }
    return entry;
}

void SymbolTable_Bucket::release(const SymbolTable_Entry *entry)
{
    char *copy = nullptr;
    {
        kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
        // More than zero means that a revival has begun another life, whose own release will come
        // later.
        if (--entry->d_lifeCount == 0) {
            // The lookup compares texts, so it must come before the pointers are cleared.
            Set::iterator found = d_entries.find(*entry);
            copy = const_cast<char *>(entry->d_begin_p);
            entry->d_begin_p = nullptr;
            entry->d_end_p   = nullptr;
            if (found != d_entries.end() && &*found == entry) {
                d_freeNodes.push_back(FreeNode{d_entries.extract(found)});
            }
        }
    }
    // Null when the entry lives on; otherwise the text is freed outside the lock.
    if (copy) {
        d_allocator_p->deallocate(copy);
    }
}

std::size_t SymbolTable_Bucket::size()
{
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
    return d_entries.size();
}

// SymbolTable

SymbolTable::SymbolTable(kyrma::Allocator *allocator)
: d_allocator_p(allocator)
, d_slots(static_cast<std::atomic<SymbolTable_Bucket *> *>(allocator->allocate(
      sizeof(std::atomic<SymbolTable_Bucket *>) * k_NUM_SLOTS)))
{
    // The memory is raw, so each atomic is constructed in place, starting as "no bucket".
    for (int i = 0; i < k_NUM_SLOTS; ++i) {
        ::new (&d_slots[i]) std::atomic<SymbolTable_Bucket *>(nullptr);
    }
}

SymbolTable *SymbolTable::instance()
{
    // Made once and never freed: symbols may be dropped during exit.
    static SymbolTable *const s_table = [] {
        kyrma::Allocator *allocator = kyrma::DefaultAllocator::orGlobal(nullptr);
        return ::new (allocator->allocate(sizeof(SymbolTable)))
            SymbolTable(allocator);
    }();
    return s_table;
}

int SymbolTable::slotOf(std::string_view text)
{
    unsigned c[3] = {0, 0, 0};
    for (std::size_t i = 0; i < 3 && i < text.size(); ++i) {
        // Going through unsigned char keeps bytes above 127 from giving a negative remainder.
        c[i] = static_cast<unsigned char>(text[i]);
    }
    // "abc" is 97, 98, 99, so 1 * 2304 + 2 * 48 + 3 = 2403. The largest result is 47 * 2304 + 47 *
    // 48 + 47 = 110591, the last slot.
    return int((c[0] % 48) * 2304 + (c[1] % 48) * 48 + (c[2] % 48));
}

const SymbolTable_Entry *SymbolTable::intern(std::string_view text)
{
    std::atomic<SymbolTable_Bucket *> &slot   = d_slots[slotOf(text)];
    SymbolTable_Bucket                *bucket = slot.load();
    if (!bucket) {
        SymbolTable_Bucket *made = ::new (d_allocator_p->allocate(
            sizeof(SymbolTable_Bucket))) SymbolTable_Bucket(d_allocator_p);
        // Succeeds only while the slot is still null, so an installed bucket is never replaced and
        // its pointer can be used without a lock.
        if (slot.compare_exchange_strong(bucket, made)) {
            bucket = made;
        }
        else {
            // Another thread installed one first; `bucket` now holds it.
            made->~SymbolTable_Bucket();
            d_allocator_p->deallocate(made);
            ++g_discardedBuckets;
        }
    }
    return bucket->intern(text, kyrh::DefaultStringHash::hash(text));
}

SymbolTable_Bucket *SymbolTable::bucket(int slot) const
{
    // No range check: `slot` must lie in 0 to `k_NUM_SLOTS` - 1, as `slotOf` returns it.
    return d_slots[slot].load();
}

int SymbolTable::numDiscardedBuckets()
{
    return g_discardedBuckets.load();
}

}  // namespace moxu
