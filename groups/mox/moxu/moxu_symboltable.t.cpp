/*
 * Works on the table directly, without `Symbol`, to check the slot formula, the two counts and the
 * reuse of nodes. Since `intern` hands out a raw counted entry, each test gives its references
 * back through `drop`, or plays the two halves of a drop by hand to fix the order of a race. The
 * table is shared by the whole process, so tests use texts of their own and compare bucket sizes
 * relatively or look for an unused slot.
 */
#include <moxu_symboltable.h>

#include <kyrh_defaultstringhash.h>

#include <gtest/gtest.h>

#include <latch>
#include <string>
#include <thread>
#include <vector>

namespace {

using moxu::SymbolTable;
using moxu::SymbolTable_Entry;

// `fetch_sub` returns the old value, so 1 means that this was the last reference. The life this
// caller has yet to end keeps the entry in place until `release` runs.
void drop(const SymbolTable_Entry *entry)
{
    if (entry->d_refCount.fetch_sub(1) == 1) {
        entry->d_bucket_p->release(entry);
    }
}

TEST(SymbolTable, SlotsComeFromTheFirstThreeUnsignedBytes)
{
    // The last case works out as 255 % 48 = 15, 128 % 48 = 32 and 1, so 34560 + 1536 + 1 = 36097;
    // it would fail if bytes were read as signed.
    const struct {
        std::string text;
        int         slot;
    } cases[] = {
        {"", 0},
        {"000", 0},                            // '0' is 48
        {"a", (97 % 48) * 2304},
        {"a0", (97 % 48) * 2304},              // shares "a"'s slot
        {"abc", 1 * 2304 + 2 * 48 + 3},
        {"abcdef", 1 * 2304 + 2 * 48 + 3},     // only three bytes count
        {std::string(1, char(200)), 8 * 2304}, // 200 mod 48 = 8
        {std::string("\xff\x80\x01", 3), 15 * 2304 + 32 * 48 + 1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.slot, SymbolTable::slotOf(c.text)) << c.text;
    }
    EXPECT_EQ(110592, SymbolTable::k_NUM_SLOTS);
}

TEST(SymbolTable, EntriesCarryTheirTextHashAndCounts)
{
    SymbolTable             *table = SymbolTable::instance();
    EXPECT_EQ(table, SymbolTable::instance());
    const SymbolTable_Entry *entry = table->intern("st-entry");
    entry->waitUntilReady();
    EXPECT_EQ("st-entry", entry->text());
    EXPECT_EQ(kyrh::DefaultStringHash::hash("st-entry"), entry->d_hash);
    EXPECT_EQ(1, entry->d_refCount.load());
    // Normally guarded by the bucket lock; reading it bare is fine here because no other thread
    // uses this entry.
    EXPECT_EQ(1, entry->d_lifeCount);
    EXPECT_EQ(table->bucket(SymbolTable::slotOf("st-entry")), entry->d_bucket_p);
    EXPECT_NE(entry->text().data(), std::string_view("st-entry").data())
        << "the entry owns its copy";
    EXPECT_EQ('\0', entry->text().data()[entry->text().size()]);

    const SymbolTable_Entry *again = table->intern("st-entry");
    EXPECT_EQ(entry, again);
    EXPECT_EQ(2, entry->d_refCount.load());
    // The reference count rose from 1, not from 0, so no new life began.
    EXPECT_EQ(1, entry->d_lifeCount);
    // Takes the count from 2 to 1 without a release; the next drop reaches 0 and releases.
    drop(again);
    drop(entry);
}

TEST(SymbolTable, TheLastReleaseFreesTheEntryAndItsNodeIsReused)
{
    SymbolTable              *table  = SymbolTable::instance();
    const SymbolTable_Entry  *first  = table->intern("st-reuse-1");
    // Fetched while the reference is held, because the entry is gone after `drop`.
    moxu::SymbolTable_Bucket *bucket = first->d_bucket_p;
    // Includes "st-reuse-1" itself, hence one less after the drop.
    const std::size_t         before = bucket->size();
    drop(first);
    EXPECT_EQ(before - 1, bucket->size());
    // Same bucket ("st-" decides), another text: the freed node comes back.
    const SymbolTable_Entry *second = table->intern("st-reuse-2");
    EXPECT_EQ(bucket, second->d_bucket_p);
    // Spare nodes are taken from the back, so the one freed last is used first. Only the addresses
    // are compared; the entry there now holds the second text.
    EXPECT_EQ(first, second) << "the node of the freed entry is reused";
    second->waitUntilReady();
    EXPECT_EQ("st-reuse-2", second->text());
    drop(second);
}

TEST(SymbolTable, ARevivalBeforeTheLateReleaseKeepsOneEntry)
{
    // The reference count drops to 0 without a lock; a revival comes in
    // before the dropping thread's release.
    SymbolTable             *table = SymbolTable::instance();
    const SymbolTable_Entry *entry = table->intern("st-revive");
    const std::size_t        size  = entry->d_bucket_p->size();
    ASSERT_EQ(1, entry->d_refCount.fetch_sub(1));   // the drop, no release yet
    // Raises the count from 0 again while the first life is still open, which makes two lives.
    const SymbolTable_Entry *revived = table->intern("st-revive");
    EXPECT_EQ(entry, revived);
    EXPECT_EQ(2, entry->d_lifeCount);
    // Ends the first life only, so the revived entry must stay in the set.
    entry->d_bucket_p->release(entry);              // the late release
    EXPECT_EQ(1, entry->d_lifeCount);
    EXPECT_EQ(size, entry->d_bucket_p->size());
    revived->waitUntilReady();
    EXPECT_EQ("st-revive", revived->text());
    moxu::SymbolTable_Bucket *bucket = revived->d_bucket_p;
    drop(revived);
    EXPECT_EQ(size - 1, bucket->size());
}

TEST(SymbolTable, RacingFirstUsesOfASlotInstallOneBucket)
{
    // Texts of one slot that nothing has used yet in this process (buckets
    // stay, and the test may run again): "\x05\x05" and a third byte.
    std::string prefix;
    // Third bytes 5 to 47 are all below 48 and so name 43 different slots, from 5 * 2304 + 5 * 48
    // + 5 = 11765 on; each run of the test uses one up.
    for (char third = 5; third < 48 && prefix.empty(); ++third) {
        const std::string candidate{'\x05', '\x05', third};
        if (!SymbolTable::instance()->bucket(SymbolTable::slotOf(candidate))) {
            prefix = candidate;
        }
    }
    ASSERT_FALSE(prefix.empty());
    const int slot = SymbolTable::slotOf(prefix);
    const int                               threads = 6;
    std::latch                              start(threads);
    std::vector<const SymbolTable_Entry *>  entries(threads);
    std::vector<std::thread>                workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            // The number comes after the third byte, so the texts differ but share the slot.
            const std::string text = prefix + std::to_string(t);
            start.arrive_and_wait();
            entries[t] = SymbolTable::instance()->intern(text);
        });
    }
    for (std::thread &worker : workers) {
        worker.join();
    }
    moxu::SymbolTable_Bucket *bucket = SymbolTable::instance()->bucket(slot);
    ASSERT_NE(nullptr, bucket);
    // An entry put into a bucket that was then thrown away would be missing from this count.
    EXPECT_EQ(std::size_t(threads), bucket->size());
    for (const SymbolTable_Entry *entry : entries) {
        EXPECT_EQ(bucket, entry->d_bucket_p);
        drop(entry);
    }
    EXPECT_EQ(0u, bucket->size());
    EXPECT_EQ(bucket, SymbolTable::instance()->bucket(slot)) << "never cleared";
}

}  // namespace
