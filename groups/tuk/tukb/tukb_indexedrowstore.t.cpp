#include <tukb_indexedrowstore.h>

#include <tukt_datumorderingvisitor.h>
#include <tukt_indexmove.h>
#include <tukt_indexrange.h>
#include <tukt_span.h>

#include <tukxi_permutationutil.h>

#include <kemd_datum.h>
#include <kemt_date.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <new>
#include <random>
#include <string>
#include <vector>

namespace tukb_indexedrowstore_t {
namespace {

using kemd::Datum;
using tukb::IndexedRowStore;
using tukt::IndexMove;
using tukt::IndexRange;

bool keyLess(const Datum &lhs, const Datum &rhs)
{
    return tukt::DatumOrderingVisitor::keyLess(lhs, rhs);
}

bool tiedByOrder(const Datum &lhs, const Datum &rhs)
{
    return !keyLess(lhs, rhs) && !keyLess(rhs, lhs);
}

// Whether `lhs` and `rhs` are the same key: of one type and equal, or
// both NaN (which equals nothing).
bool sameKey(const Datum &lhs, const Datum &rhs)
{
    if (lhs.type() != rhs.type()) {
        return false;
    }
    if (lhs.type() == Datum::e_DOUBLE && std::isnan(lhs.theDouble())) {
        return std::isnan(rhs.theDouble());
    }
    return lhs == rhs;
}

// Keys of mixed kinds with ties across the number kinds (5, 5.0, 5 as a
// 64-bit integer; 1 and true; 0, -0.0, +0.0 and false), NaNs, strings of
// the same bytes in different forms and blocks, the null key, dates,
// times and binaries; owned by the allocator given.
class KeyPool {
  public:
    explicit KeyPool(kyrma::Allocator *allocator)
    : d_allocator_p(allocator)
    {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const double inf = std::numeric_limits<double>::infinity();
        for (int i = -2; i <= 5; ++i) {
            add(Datum::createInteger(i));
            add(Datum::createDouble(i));
            add(Datum::createInteger64(i, allocator));
        }
        add(Datum::createDouble(0.5));
        add(Datum::createDouble(-0.0));
        add(Datum::createDouble(nan));
        add(Datum::createDouble(-nan));
        add(Datum::createDouble(inf));
        add(Datum::createDouble(-inf));
        add(Datum::createDouble(9223372036854775808.0));   // 2^63
        add(Datum::createDouble(-9223372036854775808.0));  // -2^63
        add(Datum::createInteger64(std::numeric_limits<std::int64_t>::min(),
                                   allocator));
        add(Datum::createInteger64(std::numeric_limits<std::int64_t>::max(),
                                   allocator));
        add(Datum::createInteger64((std::int64_t(1) << 53) + 1, allocator));
        add(Datum::createDouble(double(std::int64_t(1) << 53)));
        add(Datum::createInteger64(std::int64_t(1) << 53, allocator));
        add(Datum::createBoolean(true));
        add(Datum::createBoolean(false));
        add(Datum::createNull());
        for (const char *text : {"", "a", "A", "ab", "subscription-12",
                                 "subscription-13", "a string of the block form"}) {
            add(Datum::copyString(text, allocator));
            add(Datum::copyString(text, allocator));  // another block
            add(Datum::createStringRef(text, allocator));
        }
        add(Datum::createDate(kemt::Date::fromSerialDate(700000)));
        add(Datum::createDate(kemt::Date::fromSerialDate(700001)));
        add(Datum::createTimeFromMicroseconds(5));
        add(Datum::createTimeFromMicroseconds(6));
        add(Datum::copyBinary("ab", 2, allocator));
        add(Datum::copyBinary("ab", 2, allocator));
        add(Datum::copyBinary("abc", 3, allocator));
    }

    KeyPool(const KeyPool &)            = delete;
    KeyPool &operator=(const KeyPool &) = delete;

    ~KeyPool()
    {
        for (const Datum &key : d_keys) {
            Datum::destroy(key, d_allocator_p);
        }
    }

    const std::vector<Datum> &keys() const { return d_keys; }

  private:
    void add(const Datum &key) { d_keys.push_back(key); }

    kyrma::Allocator  *d_allocator_p;
    std::vector<Datum> d_keys;
};

// Every pair of the pool's keys: the store's ties are the key order's, and
// tied keys hash alike.
TEST(IndexedRowStoreTest, KeysTieAsTheKeyOrderTiesThemAndTiedKeysHashAlike)
{
    kyrma::TestAllocator allocator;
    {
        const KeyPool pool(&allocator);
        int           ties = 0;
        for (const Datum &lhs : pool.keys()) {
            for (const Datum &rhs : pool.keys()) {
                const bool tied = tiedByOrder(lhs, rhs);
                ASSERT_EQ(tied, IndexedRowStore::keysTie(lhs, rhs))
                    << Datum::typeName(lhs.type()) << " / "
                    << Datum::typeName(rhs.type());
                if (tied) {
                    ++ties;
                    ASSERT_EQ(IndexedRowStore::keyHash(lhs),
                              IndexedRowStore::keyHash(rhs))
                        << Datum::typeName(lhs.type()) << " / "
                        << Datum::typeName(rhs.type());
                }
            }
        }
        // The cross-kind ties are there to be met.
        EXPECT_GT(ties, int(pool.keys().size()) * 2);
    }
    EXPECT_EQ(0, allocator.numBlocksInUse());
}

TEST(IndexedRowStoreTest, TheTiesAcrossKindsAreTheOnesTheKeyOrderMakes)
{
    kyrma::TestAllocator allocator;
    const double         nan = std::numeric_limits<double>::quiet_NaN();
    const Datum          big = Datum::createInteger64(std::int64_t(1) << 40, &allocator);
    const Datum          odd =
        Datum::createInteger64((std::int64_t(1) << 53) + 1, &allocator);
    const Datum text   = Datum::copyString("a string of the block form", &allocator);
    const Datum shared = Datum::createStringRef("a string of the block form", &allocator);
    const struct {
        Datum lhs, rhs;
        bool  tied;
    } cases[] = {
        {Datum::createInteger(5), Datum::createDouble(5.0), true},
        {Datum::createInteger(1), Datum::createBoolean(true), true},
        {Datum::createBoolean(false), Datum::createDouble(-0.0), true},
        {Datum::createDouble(-0.0), Datum::createDouble(0.0), true},
        {Datum::createDouble(nan), Datum::createDouble(-nan), true},
        {Datum::createDouble(nan), Datum::createInteger(5), false},
        {big, Datum::createDouble(double(std::int64_t(1) << 40)), true},
        {odd, Datum::createDouble(double(std::int64_t(1) << 53)), false},
        {Datum::createDouble(0.5), Datum::createInteger(0), false},
        {text, shared, true},
        {Datum::createNull(), Datum::createInteger(0), false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.tied, IndexedRowStore::keysTie(c.lhs, c.rhs));
        EXPECT_EQ(c.tied, tiedByOrder(c.lhs, c.rhs));
        if (c.tied) {
            EXPECT_EQ(IndexedRowStore::keyHash(c.lhs), IndexedRowStore::keyHash(c.rhs));
        }
    }
    for (const Datum &key : {big, odd, text, shared}) {
        Datum::destroy(key, &allocator);
    }
    EXPECT_EQ(0, allocator.numBlocksInUse());
}

// The store against an ordered multimap of key -> row in the key order,
// kept the way an ordered index is kept: a new key at the end of its ties,
// a re-key entered anew after the ties of its new key, a look-up the first
// of the ties.  The model names rows by a stable id; `ids` gives the row
// order and moves apply to it as to the store's records.
class Model {
  public:
    typedef std::multimap<Datum, int, tukt::DatumOrderingVisitor::KeyLess> Index;

    int numRows() const { return int(d_ids.size()); }

    const Datum &key(int row) const { return d_entries[d_ids[row]]->first; }

    int findRow(const Datum &key) const
    {
        const Index::const_iterator it = d_index.lower_bound(key);
        if (it == d_index.end() || keyLess(key, it->first)) {
            return -1;
        }
        return rowOf(it->second);
    }

    int findOrAppend(const Datum &key, bool *appended)
    {
        const int row = findRow(key);
        *appended     = row < 0;
        if (row >= 0) {
            return row;
        }
        d_ids.push_back(enter(key));
        return numRows() - 1;
    }

    void setKey(int row, const Datum &value)
    {
        const int id = d_ids[row];
        if (d_entries[id]->first == value) {
            return;
        }
        const Index::iterator old = d_entries[id];
        d_entries[id]             = d_index.emplace(value, id);
        d_index.erase(old);
    }

    void insertRows(const IndexRange &range)
    {
        for (int i = 0; i < range.count; ++i) {
            d_ids.insert(d_ids.begin() + range.position + i,
                         enter(Datum::createNull()));
        }
    }

    void removeRows(const IndexRange &range)
    {
        for (int i = 0; i < range.count; ++i) {
            d_index.erase(d_entries[d_ids[range.position + i]]);
        }
        d_ids.erase(d_ids.begin() + range.position,
                    d_ids.begin() + range.position + range.count);
    }

    void moveRows(const IndexMove &move)
    {
        IndexMove backward = move;
        IndexMove::normalize(&backward);
        tukxi::PermutationUtil::applyMoves(&d_ids,
                                           tukt::Span<IndexMove>(&backward, 1));
    }

    void moveRows(tukt::Span<IndexRange> order)
    {
        tukxi::PermutationUtil::applyRangeOrder(&d_ids, order, 0);
    }

  private:
    int enter(const Datum &key)
    {
        const int id = int(d_entries.size());
        d_entries.push_back(d_index.emplace(key, id));
        return id;
    }

    int rowOf(int id) const
    {
        return int(std::find(d_ids.begin(), d_ids.end(), id) - d_ids.begin());
    }

    Index                        d_index;
    std::vector<Index::iterator> d_entries;  // by id
    std::vector<int>             d_ids;      // by row
};

// Random appends, look-ups, re-keys (by `setKey` and through the key
// column), row inserts, removals and both kinds of moves over a pool of
// keys that tie across kinds: after every step the store reads every row's
// key as the model holds it and finds every pool key on the model's row.
TEST(IndexedRowStoreTest, EditsAndLookUpsMatchAnOrderedMultimapOfTheKeys)
{
    kyrma::TestAllocator allocator;
    {
        const KeyPool pool(&allocator);
        const int     numKeys = int(pool.keys().size());
        for (int round = 0; round < 40; ++round) {
            std::mt19937    rng(9300 + round);
            IndexedRowStore store(&allocator);
            Model           model;
            // Some rounds keep few keys, so that ties stand on many rows.
            const int span = round % 2 ? numKeys : 1 + int(rng() % 8);
            const int base = int(rng() % (numKeys - span + 1));
            const auto pick = [&]() -> const Datum & {
                return pool.keys()[base + int(rng() % span)];
            };
            store.insertColumns(IndexRange{0, 2});
            store.setKeyColumn(round % 3 == 0 ? -1 : 1);
            for (int step = 0; step < 200; ++step) {
                const int what = int(rng() % 10);
                const int size = model.numRows();
                if (what < 3 || size == 0) {
                    const Datum &key = pick();
                    bool         added, expectedAdded;
                    const int    row      = store.findOrAppend(key, &added);
                    const int    expected = model.findOrAppend(key, &expectedAdded);
                    ASSERT_EQ(expectedAdded, added) << "round " << round;
                    ASSERT_EQ(expected, row) << "round " << round << ", step " << step;
                }
                else if (what == 3) {
                    const int row = int(rng() % size);
                    const Datum &key = pick();
                    if (store.keyColumn() >= 0 && rng() % 2) {
                        store.set(row, store.keyColumn(), key);
                    }
                    else {
                        store.setKey(row, key);
                    }
                    model.setKey(row, key);
                }
                else if (what == 4) {
                    // Re-keyed to its own key, or to another that ties it.
                    const int          row = int(rng() % size);
                    std::vector<Datum> tied{store.key(row)};
                    for (const Datum &key : pool.keys()) {
                        if (tiedByOrder(key, store.key(row))) {
                            tied.push_back(key);
                        }
                    }
                    const Datum key = tied[rng() % tied.size()];
                    store.setKey(row, key);
                    model.setKey(row, key);
                }
                else if (what == 5) {
                    const IndexRange range{int(rng() % (size + 1)), 1 + int(rng() % 3)};
                    store.insertRows(range);
                    model.insertRows(range);
                }
                else if (what == 6) {
                    const int        position = int(rng() % size);
                    const IndexRange range{position,
                                           1 + int(rng() % std::min(3, size - position))};
                    store.removeRows(range);
                    model.removeRows(range);
                }
                else if (what == 7) {
                    IndexMove move;
                    move.position    = int(rng() % size);
                    move.count       = 1 + int(rng() % (size - move.position));
                    move.destination = int(rng() % (size + 1));
                    store.moveRows(move);
                    model.moveRows(move);
                }
                else if (what == 8) {
                    std::vector<IndexRange> order;
                    for (int end = size; end > 0;) {
                        const int count = std::min(end, 1 + int(rng() % 3));
                        order.push_back(IndexRange{end - count, count});
                        end -= count;
                    }
                    const tukt::Span<IndexRange> span(order.data(), order.size());
                    store.moveRows(span);
                    model.moveRows(span);
                }
                else {
                    const Datum &key = pick();
                    ASSERT_EQ(model.findRow(key), store.findRow(key))
                        << "round " << round << ", step " << step;
                }
                ASSERT_EQ(model.numRows(), store.numRows()) << "round " << round;
                for (int r = 0; r < model.numRows(); ++r) {
                    const Datum &key = store.key(r);
                    ASSERT_TRUE(sameKey(model.key(r), key))
                        << "round " << round << ", step " << step << ", row " << r;
                    if (store.keyColumn() >= 0) {
                        ASSERT_TRUE(sameKey(store.cell(r, store.keyColumn()), key));
                    }
                }
                for (const Datum &key : pool.keys()) {
                    ASSERT_EQ(model.findRow(key), store.findRow(key))
                        << "round " << round << ", step " << step << ", "
                        << Datum::typeName(key.type());
                }
            }
        }
    }
    EXPECT_EQ(0, allocator.numBlocksInUse());
    EXPECT_EQ(0, allocator.numMismatches());
}

TEST(IndexedRowStoreTest, AnIndexOfManyKeysFindsEveryRowAndGivesBackItsMemory)
{
    // 150,000 keys take an index of several megabytes, which lies on whole
    // huge pages: every key is still found on its row, through growth and a
    // removal, and every block goes back as it came.
    kyrma::TestAllocator allocator;
    {
        constexpr int   k_KEYS = 150000;
        IndexedRowStore store(&allocator);
        for (int i = 0; i < k_KEYS; ++i) {
            bool appended = false;
            ASSERT_EQ(i, store.findOrAppend(Datum::createInteger(i * 7), &appended));
            ASSERT_TRUE(appended);
        }
        for (int i = 0; i < k_KEYS; ++i) {
            bool appended = true;
            ASSERT_EQ(i, store.findOrAppend(Datum::createInteger(i * 7), &appended));
            ASSERT_FALSE(appended);
        }
        store.removeRows(IndexRange{0, k_KEYS / 2});
        for (int i = 0; i < k_KEYS; ++i) {
            const int expected = i < k_KEYS / 2 ? -1 : i - k_KEYS / 2;
            ASSERT_EQ(expected, store.findRow(Datum::createInteger(i * 7))) << i;
        }
    }
    EXPECT_EQ(0, allocator.numBlocksInUse());
    EXPECT_EQ(0, allocator.numMismatches());
}


// The edits of the failed-allocation sweep: keys appended through several
// growths of the index, rows inserted under the null key, rows removed.
void editUnderFailures(IndexedRowStore *store, int round)
{
    const std::string padding(40, 'k');   // a key of its own block
    for (int i = 0; i < 60; ++i) {
        const std::string text = padding + std::to_string(round * 1000 + i);
        bool              appended = false;
        store->findOrAppend(Datum::createStringRef(text.c_str(), nullptr), &appended);
        if (i % 17 == 5) {
            store->insertRows(IndexRange{store->numRows() / 2, 2});
        }
        if (i % 13 == 12) {
            store->removeRows(IndexRange{1, 3});
        }
    }
}

// The store's rows as texts: each key, and the row its look-up finds.
std::vector<std::string> rowsAndLookUps(const IndexedRowStore &store)
{
    std::vector<std::string> out;
    for (int row = 0; row < store.numRows(); ++row) {
        const Datum &key = store.key(row);
        out.push_back(((key.type() == Datum::e_NIL) ? std::string("null") : std::string(key.theString())) + " "
                      + std::to_string(store.findRow(key)));
    }
    return out;
}

TEST(IndexedRowStoreTest, AFailedAllocationLeavesTheIndexSoundAndNoBlockLost)
{
    // The allocator fails from its k-th request on, for every k until the
    // edits get through: whatever the failure interrupted, the rows left
    // are all found on the rows a look-up should give, later edits (more
    // growth) work, and the store's end gives back every block once.
    std::vector<std::string> expected;
    {
        IndexedRowStore store;
        editUnderFailures(&store, 0);
        expected = rowsAndLookUps(store);
    }
    bool through = false;
    for (int k = 0; !through; ++k) {
        kyrma::TestAllocator allocator;
        {
            IndexedRowStore store(&allocator);
            allocator.setAllocationLimit(k);
            try {
                editUnderFailures(&store, 0);
                through = true;
            }
            catch (const std::bad_alloc &) {
            }
            allocator.setAllocationLimit(-1);
            if (through) {
                EXPECT_EQ(expected, rowsAndLookUps(store));
            }
            for (int row = 0; row < store.numRows(); ++row) {
                const Datum &key = store.key(row);
                const int    found = store.findRow(key);
                ASSERT_LE(0, found) << "k " << k << " row " << row;
                ASSERT_TRUE(found == row || (key.type() == Datum::e_NIL)) << "k " << k << " row " << row;
            }
            editUnderFailures(&store, 1);
            editUnderFailures(&store, 2);
            for (int row = 0; row < store.numRows(); ++row) {
                ASSERT_LE(0, store.findRow(store.key(row))) << "k " << k << " row " << row;
            }
            store.removeRows(IndexRange{0, store.numRows()});
        }
        ASSERT_EQ(0, allocator.numBlocksInUse()) << "k " << k;
        ASSERT_EQ(0, allocator.numMismatches()) << "k " << k;
    }
}

}  // namespace
}  // namespace tukb_indexedrowstore_t
