#include <tukb_rowstore.h>

#include <tukb_basictable.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kemma_hugepageutil.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace tukb_rowstore_t {
namespace {

using tukb::BasicTable;
using tukb::RowStore;
using tukt::IndexMove;
using tukt::IndexRange;
using Grid = std::vector<std::vector<int>>;

// The cells as integers, -1 for a null cell.
Grid grid(const RowStore &store)
{
    Grid result(store.numRows());
    for (int r = 0; r < store.numRows(); ++r) {
        for (const kemd::Datum &cell : store.row(r)) {
            result[r].push_back(cell.type() == kemd::Datum::e_NIL ? -1 : cell.theInteger());
        }
    }
    return result;
}

// Rows 0 .. rows-1 of one column holding their index.
void fillColumn(RowStore *store, int rows)
{
    store->insertColumns(IndexRange{0, 1});
    store->insertRows(IndexRange{0, rows});
    for (int r = 0; r < rows; ++r) {
        store->set(r, 0, kemd::Datum::createInteger(r));
    }
}

TEST(RowStoreTest, RowsWithoutColumnsHoldNoRowObjects)
{
    kyrma::TestAllocator allocator;
    {
        RowStore store(&allocator);
        store.insertRows(IndexRange{0, 3});
        EXPECT_EQ(3, store.numRows());
        EXPECT_EQ(0, allocator.numBlocksInUse());
        EXPECT_TRUE(store.row(1).empty());
        store.insertColumns(IndexRange{0, 2});
        EXPECT_EQ(Grid({{-1, -1}, {-1, -1}, {-1, -1}}), grid(store));
        // Removing every column frees the rows and keeps their count.
        kemd::ManagedDatum text(&allocator);
        text.adopt(kemd::Datum::copyString(std::string(30, 's'), &allocator));
        store.set(0, 1, text.datum());
        text.clear();
        store.removeColumns(IndexRange{0, 2});
        EXPECT_EQ(3, store.numRows());
        EXPECT_TRUE(store.row(0).empty());
        // Moves of rows without columns change nothing and hold nothing.
        store.moveRows(IndexMove{0, 2, 1});
        const IndexRange order[] = {{2, 1}, {0, 2}};
        store.moveRows(tukt::Span<IndexRange>(order, 2));
        EXPECT_EQ(0, allocator.numBlocksInUse());
    }
    EXPECT_EQ(0, allocator.numBlocksInUse());
    EXPECT_EQ(0, allocator.numMismatches());
}

TEST(RowStoreTest, RemovingAListOfRanges)
{
    RowStore store;
    fillColumn(&store, 8);
    const IndexRange deletes[] = {{5, 2}, {1, 1}};
    store.removeRows(tukt::Span<IndexRange>(deletes, 2));
    EXPECT_EQ(Grid({{0}, {2}, {3}, {4}, {7}}), grid(store));
    EXPECT_EQ(5, store.numRows());
}

TEST(RowStoreTest, InsertingAListOfRanges)
{
    RowStore store;
    fillColumn(&store, 4);
    // Counted before the inserts: two rows before old row 3, one at the
    // end, one at the front.
    const IndexRange inserts[] = {{4, 1}, {3, 2}, {0, 1}};
    store.insertRows(tukt::Span<IndexRange>(inserts, 3));
    EXPECT_EQ(Grid({{-1}, {0}, {1}, {2}, {-1}, {-1}, {3}, {-1}}), grid(store));
}

TEST(RowStoreTest, SetCheckedRefusesCoordinatesOutside)
{
    RowStore store;
    store.insertColumns(IndexRange{0, 2});
    store.insertRows(IndexRange{0, 2});
    const kemd::Datum value = kemd::Datum::createInteger(5);
    EXPECT_EQ(-1, store.setChecked(0, 2, value));
    EXPECT_EQ(-1, store.setChecked(2, 0, value));
    EXPECT_EQ(-1, store.setChecked(-1, 0, value));
    EXPECT_EQ(-1, store.setChecked(0, -1, value));
    EXPECT_EQ(Grid({{-1, -1}, {-1, -1}}), grid(store));
    EXPECT_EQ(0, store.setChecked(1, 1, value));
    EXPECT_EQ(Grid({{-1, -1}, {-1, 5}}), grid(store));
}

TEST(RowStoreTest, SettingACellToItselfKeepsTheValue)
{
    kyrma::TestAllocator allocator;
    {
        RowStore          store(&allocator);
        const std::string text(40, 't');
        store.insertColumns(IndexRange{0, 1});
        store.insertRows(IndexRange{0, 1});
        kemd::ManagedDatum original(&allocator);
        original.adopt(kemd::Datum::copyString(text, &allocator));
        store.set(0, 0, original.datum());
        store.set(0, 0, store.cell(0, 0));
        EXPECT_EQ(text, store.cell(0, 0).theString());
    }
    EXPECT_EQ(0, allocator.numBlocksInUse());
    EXPECT_EQ(0, allocator.numMismatches());
}

// A plain model of the store: rows of integer cells.
struct Model {
    Grid cells;
    int  columns = 0;
};

template <class T>
void rotateBlock(std::vector<T> *v, IndexMove move)
{
    IndexMove::normalize(&move);
    std::rotate(v->begin() + move.destination, v->begin() + move.position,
                v->begin() + move.position + move.count);
}

template <class T>
std::vector<T> reordered(const std::vector<T> &v,
                         const std::vector<IndexRange> &order)
{
    std::vector<T> result;
    for (const IndexRange &range : order) {
        result.insert(result.end(), v.begin() + range.position,
                      v.begin() + range.position + range.count);
    }
    return result;
}

// A random order of `n` elements as ranges.
std::vector<IndexRange> randomOrder(std::mt19937 &rng, int n)
{
    std::vector<IndexRange> blocks;
    for (int p = 0; p < n;) {
        const int count = std::min<int>(n - p, 1 + rng() % 3);
        blocks.push_back(IndexRange{p, count});
        p += count;
    }
    std::shuffle(blocks.begin(), blocks.end(), rng);
    return blocks;
}

TEST(RowStoreTest, TheLayoutVersionChangesWithEveryEditButCellWrites)
{
    struct Case {
        int                               line;
        std::function<void(RowStore *)>   edit;
        bool                              moves;  // the version changes
    };
    const IndexRange k_ORDER[] = {{2, 2}, {0, 2}};
    const Case       k_CASES[] = {
        {__LINE__, [](RowStore *s) { s->set(1, 1, kemd::Datum::createInteger(9)); }, false},
        {__LINE__, [](RowStore *s) { s->setChecked(1, 1, kemd::Datum::createInteger(9)); }, false},
        {__LINE__, [](RowStore *s) { s->setPlain(0, 0, kemd::Datum::createInteger(9)); }, false},
        {__LINE__, [](RowStore *s) { s->adopt(0, 1, kemd::Datum::createInteger(9)); }, false},
        {__LINE__, [](RowStore *s) { s->insertRows(IndexRange{1, 1}); }, true},
        {__LINE__, [&](RowStore *s) { s->insertRows({k_ORDER, 2}); }, true},
        {__LINE__, [](RowStore *s) { s->removeRows(IndexRange{1, 1}); }, true},
        {__LINE__, [&](RowStore *s) { s->removeRows({k_ORDER, 2}); }, true},
        {__LINE__, [](RowStore *s) { s->moveRows(IndexMove{0, 2, 1}); }, true},
        {__LINE__, [&](RowStore *s) { s->moveRows({k_ORDER, 2}); }, true},
        {__LINE__, [](RowStore *s) { s->insertColumns(IndexRange{0, 1}); }, true},
        {__LINE__, [](RowStore *s) { s->removeColumns(IndexRange{1, 1}); }, true},
        {__LINE__, [](RowStore *s) { s->moveColumns(IndexMove{0, 2, 1}); }, true},
        {__LINE__, [&](RowStore *s) { s->moveColumns({k_ORDER, 2}); }, true},
        {__LINE__, [](RowStore *s) { s->clear(); }, true},
    };
    for (const Case &c : k_CASES) {
        kyrma::TestAllocator allocator;
        RowStore             store(&allocator);
        store.insertColumns(IndexRange{0, 4});
        store.insertRows(IndexRange{0, 4});
        const std::uint64_t before = store.layoutVersion();
        c.edit(&store);
        EXPECT_EQ(c.moves, store.layoutVersion() != before) << c.line;
    }
}

// The cells as integers, -1 for a null cell, a string cell as the number
// it starts with.
Grid seen(const RowStore &store)
{
    Grid result(store.numRows());
    for (int r = 0; r < store.numRows(); ++r) {
        for (const kemd::Datum &cell : store.row(r)) {
            result[r].push_back(cell.type() == kemd::Datum::e_NIL ? -1
                                : cell.type() == kemd::Datum::e_INTEGER
                                    ? cell.theInteger()
                                    : std::stoi(std::string(cell.theString())));
        }
    }
    return result;
}

// `count` distinct positions in [0, `end`], descending.
std::vector<int> descendingPositions(std::mt19937 &rng, int end, int count)
{
    std::vector<int> all(end + 1);
    for (int p = 0; p <= end; ++p) {
        all[p] = p;
    }
    std::shuffle(all.begin(), all.end(), rng);
    all.resize(std::min<int>(count, end + 1));
    std::sort(all.rbegin(), all.rend());
    return all;
}

// Disjoint ranges of [0, `rows`), each of one row or more, in descending
// positions (the deletes of an event).
std::vector<IndexRange> descendingDeletes(std::mt19937 &rng, int rows)
{
    std::vector<IndexRange> ranges;
    for (int p = int(rng() % (rows + 1)); p < rows;) {
        const int count = std::min<int>(rows - p, 1 + rng() % 3);
        ranges.push_back(IndexRange{p, count});
        p += count + int(rng() % 4);
    }
    std::reverse(ranges.begin(), ranges.end());
    return ranges;
}

// How a run of random edits is drawn: the seed, the largest row insert
// plus one, whether the edits of event lists (inserts and deletes of
// several ranges) are among them, and how often (in steps, 0: never) every
// row is removed and a run of new rows inserted into the empty store, whose
// rows then lie in one allocation in order until an edit moves them.
struct RandomEdits {
    unsigned seed;
    int      insertBound;
    bool     withLists;
    int      restartEvery = 0;
};

// Draws random edits of a store and of a plain model of it, and compares
// them after every edit; every block the store took is given back.
void checkRandomEdits(const RandomEdits &edits)
{
    SCOPED_TRACE(edits.seed);
    kyrma::TestAllocator allocator;
    {
        std::mt19937 rng(edits.seed);
        RowStore     store(&allocator);
        Model        model;
        int          next = 0;
        for (int step = 0; step < 3000; ++step) {
            const int rows = int(model.cells.size());
            const int op   = rng() % (edits.withLists ? 11 : 9);
            if (edits.restartEvery > 0 && step % edits.restartEvery == 0) {
                store.removeRows(IndexRange{0, rows});
                const IndexRange range{0, int(2 + rng() % (4 * edits.insertBound))};
                store.insertRows(range);
                model.cells.assign(range.count, std::vector<int>(model.columns, -1));
            }
            else if (op == 0) {
                const IndexRange range{int(rng() % (rows + 1)),
                                       int(rng() % edits.insertBound)};
                store.insertRows(range);
                model.cells.insert(model.cells.begin() + range.position,
                                   range.count,
                                   std::vector<int>(model.columns, -1));
            }
            else if (op == 1 && rows > 0) {
                const int position = rng() % rows;
                const IndexRange range{position,
                                       int(rng() % (rows - position + 1))};
                store.removeRows(range);
                model.cells.erase(model.cells.begin() + range.position,
                                  model.cells.begin() + range.position
                                      + range.count);
            }
            else if (op == 2 && rows > 0) {
                const int       position = rng() % rows;
                const IndexMove move{int(rng() % (rows + 1)), position,
                                     int(1 + rng() % (rows - position))};
                store.moveRows(move);
                rotateBlock(&model.cells, move);
            }
            else if (op == 3) {
                const std::vector<IndexRange> order = randomOrder(rng, rows);
                store.moveRows(tukt::Span<IndexRange>(order));
                model.cells = reordered(model.cells, order);
            }
            else if (op == 4 && model.columns < 6) {
                const IndexRange range{int(rng() % (model.columns + 1)),
                                       int(1 + rng() % 2)};
                store.insertColumns(range);
                for (std::vector<int> &row : model.cells) {
                    row.insert(row.begin() + range.position, range.count, -1);
                }
                model.columns += range.count;
            }
            else if (op == 5 && model.columns > 0) {
                const int        position = rng() % model.columns;
                const IndexRange range{position, 1};
                store.removeColumns(range);
                for (std::vector<int> &row : model.cells) {
                    row.erase(row.begin() + position);
                }
                --model.columns;
            }
            else if (op == 6 && model.columns > 0) {
                const int       position = rng() % model.columns;
                const IndexMove move{int(rng() % (model.columns + 1)),
                                     position,
                                     int(1 + rng() % (model.columns
                                                      - position))};
                store.moveColumns(move);
                for (std::vector<int> &row : model.cells) {
                    rotateBlock(&row, move);
                }
            }
            else if (op == 7) {
                const std::vector<IndexRange> order =
                    randomOrder(rng, model.columns);
                store.moveColumns(tukt::Span<IndexRange>(order));
                for (std::vector<int> &row : model.cells) {
                    row = reordered(row, order);
                }
            }
            else if (op == 9) {
                std::vector<IndexRange> ranges;
                const int               k = 1 + rng() % 3;
                for (int position : descendingPositions(rng, rows, k)) {
                    ranges.push_back(IndexRange{position,
                                                int(rng() % edits.insertBound)});
                }
                store.insertRows(tukt::Span<IndexRange>(ranges));
                for (const IndexRange &range : ranges) {
                    model.cells.insert(model.cells.begin() + range.position,
                                       range.count,
                                       std::vector<int>(model.columns, -1));
                }
            }
            else if (op == 10 && rows > 0) {
                const std::vector<IndexRange> ranges = descendingDeletes(rng, rows);
                if (!ranges.empty()) {
                    store.removeRows(tukt::Span<IndexRange>(ranges));
                }
                for (const IndexRange &range : ranges) {
                    model.cells.erase(model.cells.begin() + range.position,
                                      model.cells.begin() + range.position
                                          + range.count);
                }
            }
            else if (rows > 0 && model.columns > 0) {
                const int r = rng() % rows, c = rng() % model.columns;
                // Every other value is a string in a block of its own.
                const std::string text = std::to_string(next) + "-long-enough";
                if (next % 2) {
                    kemd::ManagedDatum value(&allocator);
                    value.adopt(kemd::Datum::copyString(text, &allocator));
                    store.set(r, c, value.datum());
                }
                else {
                    store.set(r, c, kemd::Datum::createInteger(next));
                }
                model.cells[r][c] = next++;
            }
            ASSERT_EQ(int(model.cells.size()), store.numRows()) << step;
            ASSERT_EQ(model.columns, store.numColumns()) << step;
            ASSERT_EQ(model.columns == 0 ? Grid(model.cells.size()) : model.cells,
                      seen(store))
                << step;
        }
    }
    EXPECT_EQ(0, allocator.numBlocksInUse());
    EXPECT_EQ(0, allocator.numMismatches());
}

TEST(RowStoreTest, RandomEditsMatchAPlainModel)
{
    const RandomEdits cases[] = {
        {106, 3, false},  // single rows and pairs
        {107, 7, true},   // runs of rows sharing an allocation, event lists
        {108, 7, true},
        {109, 12, false, 30},  // often one allocation of rows in order
        {110, 12, true, 45},
    };
    for (const RandomEdits &edits : cases) {
        checkRandomEdits(edits);
    }
}

TEST(RowStoreTest, RowsOfOneInsertShareAnAllocationFreedWithTheLast)
{
    kyrma::TestAllocator allocator;
    {
        RowStore store(&allocator);
        store.insertColumns(IndexRange{0, 2});
        store.insertRows(IndexRange{0, 4});
        EXPECT_EQ(2, allocator.numBlocksInUse());  // the row list, the rows
        store.insertRows(IndexRange{4, 1});
        EXPECT_EQ(3, allocator.numBlocksInUse());  // a single row alone
        store.set(3, 1, kemd::Datum::createInteger(9));
        store.removeRows(IndexRange{0, 3});
        EXPECT_EQ(3, allocator.numBlocksInUse());  // one of the four is left
        EXPECT_EQ(Grid({{-1, 9}, {-1, -1}}), grid(store));
        store.removeRows(IndexRange{0, 1});
        EXPECT_EQ(2, allocator.numBlocksInUse());
        store.removeRows(IndexRange{0, 1});
        EXPECT_EQ(1, allocator.numBlocksInUse());
        store.insertRows(IndexRange{0, 3});
        store.insertColumns(IndexRange{1, 1});
        EXPECT_EQ(Grid({{-1, -1, -1}, {-1, -1, -1}, {-1, -1, -1}}), grid(store));
        EXPECT_EQ(4, allocator.numBlocksInUse());  // widened rows are alone
    }
    EXPECT_EQ(0, allocator.numBlocksInUse());
    EXPECT_EQ(0, allocator.numMismatches());
}

// While a store keeps old words, every one-cell write of a number reports
// the word of the cell it replaced, in rows laid out at once, rows added
// one at a time and a store whose cells have held a string; a write over
// the string is refused and leaves the cell and the kept write as they
// were.  Once it stops, the writes keep nothing.
TEST(RowStoreTest, KeptOldWordsAreThoseOfTheCellsReplaced)
{
    enum class Rows { e_AT_ONCE, e_ONE_BY_ONE, e_WITH_A_STRING };
    for (const Rows rows : {Rows::e_AT_ONCE, Rows::e_ONE_BY_ONE, Rows::e_WITH_A_STRING}) {
        SCOPED_TRACE(int(rows));
        kyrma::TestAllocator allocator;
        {
            RowStore store(&allocator);
            store.insertColumns(IndexRange{0, 3});
            if (rows == Rows::e_ONE_BY_ONE) {
                for (int r = 0; r < 60; ++r) {
                    store.insertRows(IndexRange{r, 1});
                }
            }
            else {
                store.insertRows(IndexRange{0, 60});
            }
            const kemd::Datum *cells  = nullptr;
            std::size_t        stride = 0;
            ASSERT_EQ(rows != Rows::e_ONE_BY_ONE, store.flatRows(&cells, &stride));
            std::vector<int> model(180, 0);
            for (int i = 0; i < 180; ++i) {
                ASSERT_TRUE(store.setPlainUnread(i / 3, i % 3, kemd::Datum::createInteger(i)));
                model[std::size_t(i)] = i;
            }
            if (rows == Rows::e_WITH_A_STRING) {
                kemd::ManagedDatum text(&allocator);
                text.adopt(kemd::Datum::copyString(std::string(30, 's'), &allocator));
                store.set(7, 1, text.datum());
            }
            store.keepOldWords(true);
            // Kept whichever way the store writes: rows laid out at once
            // are read for it.
            EXPECT_EQ(rows != Rows::e_ONE_BY_ONE, store.flatRows(&cells, &stride));
            std::mt19937 rng(77);
            for (int k = 0; k < 2000; ++k) {
                const int row    = int(rng() % 60);
                const int column = int(rng() % 3);
                const bool string = rows == Rows::e_WITH_A_STRING && row == 7 && column == 1;
                const tukb::RowStore_KeptWrite before = store.keptWrite();
                const bool taken = store.setPlainUnread(row, column, kemd::Datum::createInteger(1000 + k));
                ASSERT_EQ(!string, taken) << k;
                if (string) {
                    EXPECT_EQ(kemd::Datum::e_STRING, store.cell(row, column).type());
                    EXPECT_EQ(before.row, store.keptWrite().row);
                    EXPECT_EQ(before.oldWord, store.keptWrite().oldWord);
                    continue;
                }
                const int old = model[std::size_t(row * 3 + column)];
                EXPECT_EQ(row, store.keptWrite().row) << k;
                EXPECT_EQ(column, store.keptWrite().column) << k;
                EXPECT_EQ(kemd::Datum::createInteger(old).word(), store.keptWrite().oldWord) << k;
                EXPECT_EQ(1000 + k, store.cell(row, column).theInteger()) << k;
                model[std::size_t(row * 3 + column)] = 1000 + k;
            }
            store.keepOldWords(false);
            const tukb::RowStore_KeptWrite last = store.keptWrite();
            ASSERT_TRUE(store.setPlainUnread(0, 0, kemd::Datum::createInteger(-1)));
            EXPECT_EQ(last.oldWord, store.keptWrite().oldWord);
            EXPECT_EQ(-1, store.cell(0, 0).theInteger());
        }
        EXPECT_EQ(0, allocator.numBlocksInUse());
    }
}

// The two plain writes of a number: the window writers' `setPlain`, which
// reads the old cell, and a table's one-cell `setPlainUnread`, which does
// not while no cell ever held a block.  Each must take exactly the cells
// without a block.
typedef bool (RowStore::*PlainWrite)(int, int, const kemd::Datum &);
const PlainWrite k_PLAIN_WRITES[] = {&RowStore::setPlain, &RowStore::setPlainUnread};

// How strings come into a store before the mixed writes.
enum class StringsBy { e_SET, e_ADOPT, e_ASSIGN };

// A string cell of the model: its number past this.
const int k_STRING = 1 << 30;

// Either plain write of a number is taken over a cell without a block and
// refused over a string, however the strings came in (written,
// adopted, or copied from a table), in a small store and in stores past a
// megabyte.  Numbers first, then strings, then numbers and strings at
// random (a refused plain write done by `set`, as a table does) match a
// plain model, and every block is freed.
TEST(RowStoreTest, PlainWritesRefuseStringsAtEverySize)
{
    struct Case {
        int       rows;
        int       columns;
        StringsBy by;
    };
    const Case cases[] = {
        {40, 3, StringsBy::e_SET},     {40, 3, StringsBy::e_ADOPT},
        {5000, 16, StringsBy::e_SET},  {5000, 16, StringsBy::e_ADOPT},
        {70000, 1, StringsBy::e_SET},  {5000, 16, StringsBy::e_ASSIGN},
        {40, 3, StringsBy::e_ASSIGN},
    };
    std::mt19937 rng(2201);
    for (const PlainWrite write : k_PLAIN_WRITES) {
        SCOPED_TRACE(write == k_PLAIN_WRITES[0] ? "setPlain" : "setPlainUnread");
        for (const Case &c : cases) {
            kyrma::TestAllocator allocator;
            {
                RowStore store(&allocator);
                store.insertColumns(IndexRange{0, c.columns});
                store.insertRows(IndexRange{0, c.rows});
                std::vector<int> model(std::size_t(c.rows) * std::size_t(c.columns), -1);
                const auto       pick = [&] {
                    return std::pair<int, int>(int(rng() % c.rows), int(rng() % c.columns));
                };
                const auto at = [&](const std::pair<int, int> &cell) -> int & {
                    return model[std::size_t(cell.first) * c.columns + cell.second];
                };
                const auto text = [](int value) {
                    return std::to_string(value) + " and a tail past the inline form";
                };
                for (int k = 0; k < 3000; ++k) {
                    const std::pair<int, int> cell = pick();
                    ASSERT_TRUE((store.*write)(cell.first, cell.second,
                                               kemd::Datum::createInteger(k)));
                    at(cell) = k;
                }
                std::vector<std::pair<int, int>> strings;
                for (int k = 0; k < 5; ++k) {
                    strings.push_back(pick());
                    at(strings.back()) = k_STRING + k;
                }
                if (c.by == StringsBy::e_ASSIGN) {
                    BasicTable source(&allocator);
                    source.insertCols(IndexRange{0, c.columns});
                    source.appendRows(c.rows);
                    for (int r = 0; r < c.rows; ++r) {
                        for (int col = 0; col < c.columns; ++col) {
                            const int value = model[std::size_t(r) * c.columns + col];
                            if (value >= k_STRING) {
                                const kemd::Datum string = kemd::Datum::copyString(
                                    text(value - k_STRING), &allocator);
                                source.setValue(r, col, string);
                                kemd::Datum::destroy(string, &allocator);
                            }
                            else if (value >= 0) {
                                source.setValue(r, col, kemd::Datum::createInteger(value));
                            }
                        }
                    }
                    store.assignFromTable(source);
                }
                for (int k = 0; k < int(strings.size()) && c.by != StringsBy::e_ASSIGN; ++k) {
                    const kemd::Datum string = kemd::Datum::copyString(text(k), &allocator);
                    if (c.by == StringsBy::e_ADOPT) {
                        store.adopt(strings[k].first, strings[k].second, string);
                    }
                    else {
                        store.set(strings[k].first, strings[k].second, string);
                        kemd::Datum::destroy(string, &allocator);
                    }
                }
                // Before any other string: each string cell refuses a number.
                for (const std::pair<int, int> &cell : strings) {
                    ASSERT_FALSE((store.*write)(cell.first, cell.second,
                                                kemd::Datum::createInteger(7)))
                        << c.rows << " rows, cell " << cell.first << "," << cell.second;
                }
                for (int k = 0; k < 4000; ++k) {
                    const std::pair<int, int> cell = pick();
                    if (rng() % 8 == 0) {
                        const kemd::Datum string = kemd::Datum::copyString(text(k), &allocator);
                        store.set(cell.first, cell.second, string);
                        kemd::Datum::destroy(string, &allocator);
                        at(cell) = k_STRING + k;
                        continue;
                    }
                    const kemd::Datum number = kemd::Datum::createInteger(k);
                    ASSERT_EQ(at(cell) < k_STRING,
                              (store.*write)(cell.first, cell.second, number))
                        << c.rows << " rows, cell " << cell.first << "," << cell.second;
                    if (at(cell) >= k_STRING) {
                        store.set(cell.first, cell.second, number);
                    }
                    at(cell) = k;
                }
                for (int r = 0; r < c.rows; ++r) {
                    for (int col = 0; col < c.columns; ++col) {
                        const int          value = model[std::size_t(r) * c.columns + col];
                        const kemd::Datum &cell  = store.cell(r, col);
                        if (value >= k_STRING) {
                            ASSERT_EQ(kemd::Datum::e_STRING, cell.type());
                            ASSERT_EQ(text(value - k_STRING), cell.theString());
                        }
                        else {
                            ASSERT_EQ(value, cell.type() == kemd::Datum::e_NIL ? -1
                                                                               : cell.theInteger());
                        }
                    }
                }
            }
            EXPECT_EQ(0, allocator.numBlocksInUse()) << c.rows << " rows";
            EXPECT_EQ(0, allocator.numMismatches());
        }
    }
}

// Whatever edits came between, a string still in the store refuses either
// plain write, and one stored after the store was emptied (every column
// removed, or cleared) does too; a store of numbers again takes them all.
// Every block is freed.
TEST(RowStoreTest, PlainWritesRefuseStringsAcrossEdits)
{
    const auto text = [](int value) {
        return std::to_string(value) + " and a tail past the inline form";
    };
    struct Case {
        int                                     line;
        // Edits after a string at (1, 1) of a 4 x 3 store of numbers; the
        // string's cell then, or (-1, -1) when the edits dropped it.
        std::function<void(RowStore *, kyrma::Allocator *)> edit;
        std::pair<int, int>                                 string;
    };
    const Case cases[] = {
        {__LINE__, [](RowStore *, kyrma::Allocator *) {}, {1, 1}},
        {__LINE__, [](RowStore *s, kyrma::Allocator *) { s->removeRows(IndexRange{0, 1}); },
         {0, 1}},
        {__LINE__, [](RowStore *s, kyrma::Allocator *) { s->removeRows(IndexRange{2, 2}); },
         {1, 1}},
        {__LINE__,
         [](RowStore *s, kyrma::Allocator *) { s->removeColumns(IndexRange{0, 1}); },
         {1, 0}},
        {__LINE__, [](RowStore *s, kyrma::Allocator *) { s->moveRows(IndexMove{4, 0, 2}); },
         {3, 1}},
        {__LINE__,
         [](RowStore *s, kyrma::Allocator *) { s->moveColumns(IndexMove{3, 1, 1}); },
         {1, 2}},
        {__LINE__,
         [](RowStore *s, kyrma::Allocator *) {
             s->insertRows(IndexRange{0, 2});
             s->insertColumns(IndexRange{0, 1});
         },
         {3, 2}},
        // Emptied, refilled with numbers: every plain write taken.
        {__LINE__,
         [](RowStore *s, kyrma::Allocator *) {
             s->removeColumns(IndexRange{0, 3});
             s->insertColumns(IndexRange{0, 3});
         },
         {-1, -1}},
        {__LINE__,
         [](RowStore *s, kyrma::Allocator *) {
             s->clear();
             s->insertColumns(IndexRange{0, 3});
             s->insertRows(IndexRange{0, 4});
         },
         {-1, -1}},
        // Emptied, then a string again, set or adopted.
        {__LINE__,
         [&text](RowStore *s, kyrma::Allocator *a) {
             s->clear();
             s->insertColumns(IndexRange{0, 3});
             s->insertRows(IndexRange{0, 4});
             const kemd::Datum string = kemd::Datum::copyString(text(2), a);
             s->set(2, 0, string);
             kemd::Datum::destroy(string, a);
         },
         {2, 0}},
        {__LINE__,
         [&text](RowStore *s, kyrma::Allocator *a) {
             s->removeColumns(IndexRange{0, 3});
             s->insertColumns(IndexRange{0, 3});
             s->adopt(3, 2, kemd::Datum::copyString(text(3), a));
         },
         {3, 2}},
    };
    for (const PlainWrite write : k_PLAIN_WRITES) {
        SCOPED_TRACE(write == k_PLAIN_WRITES[0] ? "setPlain" : "setPlainUnread");
        for (const Case &c : cases) {
            kyrma::TestAllocator allocator;
            {
                RowStore store(&allocator);
                store.insertColumns(IndexRange{0, 3});
                store.insertRows(IndexRange{0, 4});
                for (int r = 0; r < 4; ++r) {
                    for (int col = 0; col < 3; ++col) {
                        ASSERT_TRUE((store.*write)(r, col, kemd::Datum::createInteger(r)));
                    }
                }
                const kemd::Datum string = kemd::Datum::copyString(text(1), &allocator);
                store.set(1, 1, string);
                kemd::Datum::destroy(string, &allocator);
                c.edit(&store, &allocator);
                for (int r = 0; r < store.numRows(); ++r) {
                    for (int col = 0; col < store.numColumns(); ++col) {
                        const bool isString = std::pair<int, int>(r, col) == c.string;
                        ASSERT_EQ(isString, store.cell(r, col).type() == kemd::Datum::e_STRING)
                            << "line " << c.line << " cell " << r << "," << col;
                        ASSERT_EQ(!isString,
                                  (store.*write)(r, col, kemd::Datum::createInteger(5)))
                            << "line " << c.line << " cell " << r << "," << col;
                        if (isString) {
                            store.set(r, col, kemd::Datum::createInteger(5));
                        }
                        ASSERT_EQ(5, store.cell(r, col).theInteger()) << "line " << c.line;
                    }
                }
            }
            EXPECT_EQ(0, allocator.numBlocksInUse()) << "line " << c.line;
            EXPECT_EQ(0, allocator.numMismatches()) << "line " << c.line;
        }
    }
}

// A store whose rows take several huge pages keeps every cell written to
// it, in one allocation, through edits at both ends and in the middle.
TEST(RowStoreTest, ALargeStoreKeepsItsCells)
{
    kyrma::TestAllocator allocator;
    {
        const int rows = 200000;  // 48 bytes a row: above 8 MiB
        RowStore  store(&allocator);
        store.insertColumns(IndexRange{0, 3});
        store.insertRows(IndexRange{0, rows});
        EXPECT_EQ(2, allocator.numBlocksInUse());  // the row list, the rows
        std::mt19937     rng(5);
        std::vector<int> written(rows, -1);
        for (int i = 0; i < 20000; ++i) {
            const int row             = int(rng() % rows);
            written[std::size_t(row)] = i;
            store.set(row, 1, kemd::Datum::createInteger(i));
        }
        store.removeRows(IndexRange{rows - 10, 10});
        store.removeRows(IndexRange{100, 50});
        written.erase(written.end() - 10, written.end());
        written.erase(written.begin() + 100, written.begin() + 150);
        ASSERT_EQ(int(written.size()), store.numRows());
        for (int row = 0; row < store.numRows(); ++row) {
            const kemd::Datum &cell = store.cell(row, 1);
            ASSERT_EQ(written[std::size_t(row)],
                      cell.type() == kemd::Datum::e_NIL ? -1 : cell.theInteger())
                << "row " << row;
        }
    }
    EXPECT_EQ(0, allocator.numBlocksInUse());
    EXPECT_EQ(0, allocator.numMismatches());
}

// A block of rows from 2 MiB lies on whole advised huge pages from its
// first row on; it keeps its cells through edits and gives back exactly
// the memory it took, as a small block does.  So do the store's first
// block (rows without owner words) and a block inserted behind a row.
TEST(RowStoreTest, ALargeBlockOfRowsLiesOnHugePages)
{
    const struct {
        int  rows;   // of two columns: 32 bytes a row first, else 40
        int  lead;   // rows inserted alone before the block
        bool huge;
    } cases[] = {{1000, 0, false}, {70000, 0, true}, {120000, 0, true},
                 {1000, 1, false}, {60000, 1, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.lead);
        kyrma::TestAllocator allocator;
        {
            RowStore store(&allocator);
            store.insertColumns(IndexRange{0, 2});
            store.insertRows(IndexRange{0, c.lead});
            store.insertRows(IndexRange{c.lead, c.rows});
            store.removeRows(IndexRange{0, c.lead});
            EXPECT_EQ(2, allocator.numBlocksInUse()) << c.rows;
            const int probes[] = {0, 1, c.rows / 2, c.rows - 1};
            for (const int row : probes) {
                if (c.huge) {
                    EXPECT_TRUE(kemma::HugePageUtil::isAdvised(&store.cell(row, 0)))
                        << c.rows << " " << row;
                    EXPECT_TRUE(kemma::HugePageUtil::isAdvised(&store.cell(row, 1)))
                        << c.rows << " " << row;
                }
                store.set(row, 1, kemd::Datum::createInteger(row + 7));
            }
            store.removeRows(IndexRange{0, 1});
            EXPECT_EQ(8, store.cell(0, 1).theInteger()) << c.rows;
            EXPECT_EQ(c.rows / 2 + 7, store.cell(c.rows / 2 - 1, 1).theInteger()) << c.rows;
            EXPECT_EQ(c.rows + 6, store.cell(c.rows - 2, 1).theInteger()) << c.rows;
            EXPECT_EQ(kemd::Datum::e_NIL, store.cell(1, 1).type()) << c.rows;
        }
        EXPECT_EQ(0, allocator.numBlocksInUse()) << c.rows;
        EXPECT_EQ(0, allocator.numMismatches()) << c.rows;
    }
}

// The cells of `store` as `columns` integers a row, in order, -1 for a
// null cell and a string's leading number for a string; one vector for the
// whole store, so that a large one is read quickly.
std::vector<int> flatCells(const RowStore &store)
{
    std::vector<int> result;
    result.reserve(std::size_t(store.numRows()) * std::size_t(store.numColumns()));
    for (int r = 0; r < store.numRows(); ++r) {
        for (const kemd::Datum &cell : store.row(r)) {
            result.push_back(cell.type() == kemd::Datum::e_NIL       ? -1
                             : cell.type() == kemd::Datum::e_INTEGER ? cell.theInteger()
                             : cell.type() == kemd::Datum::e_STRING
                                 ? std::stoi(std::string(cell.theString()))
                                 : -2);
        }
    }
    return result;
}

// Blocks of new rows large enough to be written around the cache, beside
// small ones, start null in every cell, keep what is written over them,
// give their memory back, and match a plain model through inserts at both
// ends and in the middle and removals across blocks.
TEST(RowStoreTest, LargeBlocksOfNewRowsMatchAPlainModel)
{
    kyrma::TestAllocator allocator;
    {
        const int columns   = 5;       // 80 bytes a row in the first block, else 88
        const int large     = 110000;  // above 8 MiB in one block
        const int inserts[] = {large, 1, large + 1, 2, 5000};
        RowStore         store(&allocator);
        std::vector<int> model;  // `columns` a row
        std::mt19937     rng(17);
        store.insertColumns(IndexRange{0, columns});
        for (const int count : inserts) {
            const int row = int(rng() % (model.size() / columns + 1));
            store.insertRows(IndexRange{row, count});
            model.insert(model.begin() + row * columns, std::size_t(count) * columns, -1);
        }
        // The row list, one block for each insert.
        EXPECT_EQ(1 + int(std::size(inserts)), allocator.numBlocksInUse());
        ASSERT_EQ(model, flatCells(store));
        const int rows = int(model.size()) / columns;
        for (int i = 0; i < 10000; ++i) {
            const int r = int(rng() % rows), c = int(rng() % columns);
            if (i % 3 == 0) {
                // A string in a block of its own.
                const std::string  text = std::to_string(i) + "-long-enough";
                kemd::ManagedDatum value(&allocator);
                value.adopt(kemd::Datum::copyString(text, &allocator));
                store.set(r, c, value.datum());
            }
            else {
                store.set(r, c, kemd::Datum::createInteger(i));
            }
            model[std::size_t(r) * columns + std::size_t(c)] = i;
        }
        ASSERT_EQ(model, flatCells(store));
        const IndexRange removals[] = {{rows - large, large}, {1000, large}, {0, 3}};
        for (const IndexRange &range : removals) {
            store.removeRows(range);
            model.erase(model.begin() + range.position * columns,
                        model.begin() + (range.position + range.count) * columns);
        }
        ASSERT_EQ(model, flatCells(store));
    }
    EXPECT_EQ(0, allocator.numBlocksInUse());
    EXPECT_EQ(0, allocator.numMismatches());
}


// ---- rows filled whole

// Whether `store` lays its rows out in one allocation in order, and then
// whether the layout it gives is where its cells are.
bool flatAndTrue(const RowStore &store)
{
    const kemd::Datum *cells  = nullptr;
    std::size_t        stride = 0;
    if (!store.flatRows(&cells, &stride)) {
        return false;
    }
    for (int r = 0; r < store.numRows(); ++r) {
        const char *row = reinterpret_cast<const char *>(cells) + std::size_t(r) * stride;
        if (reinterpret_cast<const kemd::Datum *>(row) != &store.cell(r, 0)) {
            ADD_FAILURE() << "row " << r << " is not where the layout says";
        }
    }
    return true;
}

// The rows made at once in an empty store lie one row of cells apart (no
// word between them), however they are made: inserted, given their cells
// by the first columns, or inserted to be filled.  That block is given back
// with its last row, rows inserted beside it have blocks of their own, and
// once it is gone the next rows made at once in the emptied store lie so
// again.  The cells are the model's throughout.
TEST(RowStoreTest, RowsMadeAtOnceInAnEmptyStoreLieOneRowOfCellsApart)
{
    enum class Made { e_INSERTED, e_BY_COLUMNS, e_FILLED };
    for (const int columns : {1, 2, 3, 5}) {
        for (const Made made : {Made::e_INSERTED, Made::e_BY_COLUMNS, Made::e_FILLED}) {
            SCOPED_TRACE(testing::Message() << columns << " " << int(made));
            kyrma::TestAllocator allocator;
            {
                RowStore store(&allocator);
                if (made == Made::e_BY_COLUMNS) {
                    store.insertRows(IndexRange{0, 6});
                    store.insertColumns(IndexRange{0, columns});
                }
                else {
                    store.insertColumns(IndexRange{0, columns});
                    if (made == Made::e_FILLED) {
                        store.insertRowsToFill(IndexRange{0, 6});
                        store.finishFill();
                    }
                    else {
                        store.insertRows(IndexRange{0, 6});
                    }
                }
                const auto stride = [&store] {
                    const kemd::Datum *cells = nullptr;
                    std::size_t        apart = 0;
                    return store.flatRows(&cells, &apart) ? apart : 0;
                };
                EXPECT_EQ(sizeof(kemd::Datum) * columns, stride());
                EXPECT_TRUE(flatAndTrue(store));
                EXPECT_EQ(2, allocator.numBlocksInUse());  // the row list, the rows
                Grid model(6, std::vector<int>(columns, -1));
                for (int r = 0; r < 6; ++r) {
                    store.set(r, columns - 1, kemd::Datum::createInteger(r));
                    model[r][columns - 1] = r;
                }
                // Beside them: a block of two rows, and one row alone.
                store.insertRows(IndexRange{3, 2});
                store.insertRows(IndexRange{0, 1});
                model.insert(model.begin() + 3, 2, std::vector<int>(columns, -1));
                model.insert(model.begin(), std::vector<int>(columns, -1));
                EXPECT_EQ(4, allocator.numBlocksInUse());
                store.set(4, 0, kemd::Datum::createInteger(40));
                model[4][0] = 40;
                EXPECT_EQ(model, grid(store));
                // Five of the six first rows go: the block stays for the last.
                const IndexRange cuts[] = {{1, 3}, {3, 1}, {4, 1}};
                for (const IndexRange &cut : cuts) {
                    store.removeRows(cut);
                    model.erase(model.begin() + cut.position,
                                model.begin() + cut.position + cut.count);
                    EXPECT_EQ(4, allocator.numBlocksInUse());
                    EXPECT_EQ(model, grid(store));
                }
                store.removeRows(IndexRange{3, 1});
                model.erase(model.begin() + 3);
                EXPECT_EQ(3, allocator.numBlocksInUse());
                EXPECT_EQ(model, grid(store));
                // Emptied, the store makes such a block again.
                store.removeRows(IndexRange{0, store.numRows()});
                EXPECT_EQ(1, allocator.numBlocksInUse());
                store.insertRows(IndexRange{0, 4});
                EXPECT_EQ(sizeof(kemd::Datum) * columns, stride());
                EXPECT_TRUE(flatAndTrue(store));
                EXPECT_EQ(2, allocator.numBlocksInUse());
                EXPECT_EQ(Grid(4, std::vector<int>(columns, -1)), grid(store));
            }
            EXPECT_EQ(0, allocator.numBlocksInUse());
            EXPECT_EQ(0, allocator.numMismatches());
        }
    }
}

// Random runs of fills of new rows beside a plain store and a model of
// both: rows of `insertRowsToFill` read as nulls until written;
// `fillRow` takes exactly the whole rows of numbers not yet written, and
// moves them (the layout version changes); every other write and edit
// keeps the meaning it has after `insertRows` (a write of a row not yet
// written, an edit, or `finishFill` giving the rows left their nulls);
// once the fill is over the rows are laid out as the plain store's.
TEST(RowStoreTest, RowsFilledWholeMatchAPlainStore)
{
    for (const unsigned seed : {301u, 302u, 303u, 304u}) {
        SCOPED_TRACE(seed);
        kyrma::TestAllocator allocator;
        {
            std::mt19937      rng(seed);
            RowStore          store(&allocator);
            RowStore          plain(&allocator);
            Model             model;
            std::vector<bool> awaiting;  // the rows not yet written
            int               next = 0;
            auto              settle = [&] { awaiting.assign(awaiting.size(), false); };
            auto              both   = [&](const std::function<void(RowStore *)> &edit) {
                edit(&store);
                edit(&plain);
                settle();
            };
            store.insertColumns(IndexRange{0, 3});
            plain.insertColumns(IndexRange{0, 3});
            model.columns = 3;
            for (int step = 0; step < 1500; ++step) {
                const int rows = int(model.cells.size());
                const int op   = int(rng() % 12);
                const int r    = rows > 0 ? int(rng() % rows) : 0;
                const int c    = model.columns > 0 ? int(rng() % model.columns) : 0;
                if (op < 2 || rows == 0) {
                    // Often into an empty store: then one allocation in order.
                    if (rng() % 3 == 0) {
                        both([&](RowStore *s) { s->removeRows(IndexRange{0, rows}); });
                        model.cells.clear();
                        awaiting.clear();
                    }
                    const IndexRange range{int(rng() % (model.cells.size() + 1)),
                                           int(rng() % 9)};
                    store.insertRowsToFill(range);
                    plain.insertRows(range);
                    settle();
                    model.cells.insert(model.cells.begin() + range.position, range.count,
                                       std::vector<int>(model.columns, -1));
                    awaiting.insert(awaiting.begin() + range.position, range.count,
                                    range.count > 1 && model.columns > 0);
                }
                else if (op < 6) {
                    // A row of numbers, whole or not, or with a string in it.
                    const int          shape  = int(rng() % 6);
                    const int          column = shape == 0 ? 1 : 0;
                    const int          count  = model.columns + (shape == 1 ? -1 : 0);
                    const int          text   = shape == 2 ? int(rng() % model.columns) : -1;
                    kemd::ManagedDatum string(&allocator);
                    string.adopt(kemd::Datum::copyString(
                        std::to_string(next) + "-long-enough", &allocator));
                    std::vector<kemd::Datum> values;
                    for (int j = 0; j < std::max(count, 0); ++j) {
                        values.push_back(j == text ? string.datum()
                                                   : kemd::Datum::createInteger(next + j));
                    }
                    const bool expected = awaiting[r] && column == 0
                                          && count == model.columns && text < 0;
                    const std::uint64_t before = store.layoutVersion();
                    ASSERT_EQ(expected, store.fillRow(r, column, values.data(), count))
                        << step;
                    EXPECT_EQ(expected, store.layoutVersion() != before) << step;
                    if (expected) {
                        for (int j = 0; j < count; ++j) {
                            plain.set(r, j, values[j]);
                            model.cells[r][j] = next + j;
                        }
                        awaiting[r] = false;
                    }
                    next += model.columns;
                }
                else if (op < 9 && model.columns > 0) {
                    // One cell, in each form of write.
                    const int                form = int(rng() % 5);
                    const kemd::Datum        value = kemd::Datum::createInteger(next);
                    kemd::ManagedDatum       string(&allocator);
                    string.adopt(kemd::Datum::copyString(
                        std::to_string(next) + "-long-enough", &allocator));
                    if (form == 0) {
                        store.set(r, c, string.datum());
                        plain.set(r, c, string.datum());
                    }
                    else if (form == 1) {
                        if (!store.setPlain(r, c, value)) {
                            EXPECT_TRUE(awaiting[r] || store.cell(r, c).pointer()) << step;
                            store.set(r, c, value);
                        }
                        plain.set(r, c, value);
                    }
                    else if (form == 2) {
                        if (!store.setPlainUnread(r, c, value)) {
                            store.set(r, c, value);
                        }
                        plain.set(r, c, value);
                    }
                    else if (form == 3) {
                        store.adopt(r, c, value);
                        plain.adopt(r, c, value);
                    }
                    else {
                        kemd::Datum &cell = store.cellToWrite(r, c);
                        if (!cell.pointer()) {
                            cell = value;
                        }
                        else {
                            store.set(r, c, value);
                        }
                        plain.set(r, c, value);
                    }
                    model.cells[r][c] = next++;
                    if (awaiting[r]) {
                        settle();
                    }
                }
                else if (op == 9) {
                    const int       position = int(rng() % rows);
                    const IndexMove move{int(rng() % (rows + 1)), position,
                                         int(1 + rng() % (rows - position))};
                    both([&](RowStore *s) { s->moveRows(move); });
                    rotateBlock(&model.cells, move);
                }
                else if (op == 10) {
                    const IndexRange range{r, int(rng() % (rows - r + 1))};
                    both([&](RowStore *s) { s->removeRows(range); });
                    model.cells.erase(model.cells.begin() + range.position,
                                      model.cells.begin() + range.position + range.count);
                    awaiting.resize(model.cells.size());
                }
                else if (rng() % 2) {
                    both([&](RowStore *s) { s->moveColumns(IndexMove{3, 0, 1}); });
                    for (std::vector<int> &row : model.cells) {
                        rotateBlock(&row, IndexMove{3, 0, 1});
                    }
                }
                else {
                    store.finishFill();
                    settle();
                }
                ASSERT_EQ(model.cells, seen(store)) << step;
                ASSERT_EQ(model.cells, seen(plain)) << step;
                if (std::find(awaiting.begin(), awaiting.end(), true) == awaiting.end()) {
                    ASSERT_EQ(flatAndTrue(plain), flatAndTrue(store)) << step;
                }
            }
        }
        EXPECT_EQ(0, allocator.numBlocksInUse());
        EXPECT_EQ(0, allocator.numMismatches());
    }
}

// The same at a size whose rows are stored around the cache: rows filled
// whole in order and out of it, the rows left given their nulls by the
// writer's end or by a write of one cell; one allocation in order after.
TEST(RowStoreTest, LargeRowsFilledWholeMatchAPlainModel)
{
    for (const bool oneCell : {false, true}) {
        SCOPED_TRACE(oneCell);
        kyrma::TestAllocator allocator;
        {
            const int        columns = 5;       // 80 bytes a row (the first block)
            const int        rows    = 120000;  // above 8 MiB in one block
            RowStore         store(&allocator);
            std::vector<int> model(std::size_t(rows) * columns, -1);
            store.insertColumns(IndexRange{0, columns});
            store.insertRowsToFill(IndexRange{0, rows});
            auto fill = [&](int r) {
                kemd::Datum values[columns];
                for (int c = 0; c < columns; ++c) {
                    values[c] = kemd::Datum::createInteger(r * 10 + c);
                }
                const bool filled = store.fillRow(r, 0, values, columns);
                if (filled) {
                    for (int c = 0; c < columns; ++c) {
                        model[std::size_t(r) * columns + std::size_t(c)] = r * 10 + c;
                    }
                }
                return filled;
            };
            for (int r = 0; r < rows; r += 2) {
                ASSERT_TRUE(fill(r)) << r;
            }
            for (int r = rows - 1; r > 0; r -= 14) {
                ASSERT_TRUE(fill(r)) << r;
            }
            EXPECT_FALSE(fill(rows - 1));  // written already
            EXPECT_EQ(kemd::Datum::e_NIL, store.cell(1, 2).type());
            if (oneCell) {
                store.set(3, 1, kemd::Datum::createInteger(-7));
                model[3 * columns + 1] = -7;
                EXPECT_FALSE(fill(5));  // the fill is over
            }
            else {
                store.finishFill();
            }
            ASSERT_EQ(model, flatCells(store));
            EXPECT_TRUE(flatAndTrue(store));
            // The row list and the one block of the rows.
            EXPECT_EQ(2, allocator.numBlocksInUse());
        }
        EXPECT_EQ(0, allocator.numBlocksInUse());
        EXPECT_EQ(0, allocator.numMismatches());
    }
}

// Rows stored around the cache, of widths whose rows start on both
// 16-byte phases, each filled from the last row down (so that a store past
// a row's end would land in a row already filled): every cell reads back,
// no cell holds a pointer, and every row frees as its own; a row with a
// string in it, or with a double among its integers, is taken only when
// every value is its own copy, and a row refused reads as nulls.
TEST(RowStoreTest, LargeRowsFilledFromTheEndKeepTheirSlots)
{
    for (const int columns : {1, 4, 7}) {
        SCOPED_TRACE(columns);
        kyrma::TestAllocator allocator;
        {
            // Above 8 MiB: the first block's rows have no owner words.
            const int          rows = (9 << 20) / (16 * columns) + 2;
            RowStore           store(&allocator);
            kemd::ManagedDatum string(&allocator);
            string.adopt(kemd::Datum::copyString("a string long enough", &allocator));
            std::vector<double> model(std::size_t(rows) * columns, -1);
            store.insertColumns(IndexRange{0, columns});
            store.insertRowsToFill(IndexRange{0, rows});
            std::vector<kemd::Datum> values(static_cast<std::size_t>(columns));
            for (int r = rows - 1; r >= 0; --r) {
                // Every third row a double in it; the row one before the last
                // refused for its string, then filled with integers.
                for (int c = 0; c < columns; ++c) {
                    values[c] = r % 3 == 0 && c == columns - 1
                                    ? kemd::Datum::createDouble(r + 0.5)
                                    : kemd::Datum::createInteger(r * 10 + c);
                }
                if (r == rows - 2) {
                    const kemd::Datum integer = values[columns - 1];
                    values[columns - 1]       = string.datum();
                    ASSERT_FALSE(store.fillRow(r, 0, values.data(), columns));
                    EXPECT_EQ(kemd::Datum::e_NIL, store.cell(r, columns - 1).type());
                    values[columns - 1] = integer;
                }
                ASSERT_TRUE(store.fillRow(r, 0, values.data(), columns)) << r;
                for (int c = 0; c < columns; ++c) {
                    model[std::size_t(r) * columns + std::size_t(c)] =
                        values[c].type() == kemd::Datum::e_DOUBLE ? values[c].theDouble()
                                                                  : values[c].theInteger();
                }
            }
            store.finishFill();
            for (int r = 0; r < rows; ++r) {
                for (int c = 0; c < columns; ++c) {
                    const kemd::Datum &cell = store.cell(r, c);
                    ASSERT_EQ(nullptr, cell.pointer()) << r << " " << c;
                    const double seen = cell.type() == kemd::Datum::e_DOUBLE
                                            ? cell.theDouble()
                                            : double(cell.theInteger());
                    ASSERT_EQ(model[std::size_t(r) * columns + std::size_t(c)], seen)
                        << r << " " << c;
                }
            }
            EXPECT_TRUE(flatAndTrue(store));
        }
        EXPECT_EQ(0, allocator.numBlocksInUse());
        EXPECT_EQ(0, allocator.numMismatches());
    }
}

// Whether a row is taken whole is the test of each value alone: rows of
// numbers at the edges of the forms (zeros, infinities, NaNs, tagged
// words, random words, integers with and without a pointer, a string)
// beside rows of integers,
// taken exactly when every value is its own copy.
TEST(RowStoreTest, FillTakesARowExactlyWhenEveryValueIsItsOwnCopy)
{
    std::mt19937             rng(405);
    kyrma::TestAllocator     allocator;
    kemd::ManagedDatum       string(&allocator);
    string.adopt(kemd::Datum::copyString("another string long enough", &allocator));
    const std::uint64_t      edges[] = {0,
                                        0x8000000000000000,
                                        0x7FF0000000000000,  // +inf
                                        0xFFF0000000000000,  // -inf
                                        0x7FF8000000000000,
                                        0xFFF8000000000000,
                                        0x7FF9000000000005,  // the integer form
                                        0x7FF9000100000005,
                                        0x7FF8FFFF00000000,
                                        0x7FEFFFFFFFFFFFFF,
                                        0xFFEFFFFFFFFFFFFF};
    const int                columns = 4;
    RowStore                 store(&allocator);
    store.insertColumns(IndexRange{0, columns});
    const int rows = 400;
    store.insertRowsToFill(IndexRange{0, rows});
    for (int r = 0; r < rows; ++r) {
        std::vector<kemd::Datum> values;
        bool                     own = true;
        for (int c = 0; c < columns; ++c) {
            const int   pick  = int(rng() % 8);
            kemd::Datum value = kemd::Datum::createInteger(int(rng()));
            if (pick == 0) {
                value = kemd::Datum::fromRepresentation(edges[rng() % std::size(edges)]);
            }
            else if (pick == 1) {
                value = kemd::Datum::fromRepresentation(rng() | std::uint64_t(rng()) << 32);
            }
            else if (pick == 2 && rng() % 4 == 0) {
                value = string.datum();
            }
            else if (pick == 3 && rng() % 4 == 0) {
                // The integer form's word with a pointer beside it.
                value = kemd::Datum::fromRepresentation(0x7FF9000000000005,
                                                        const_cast<char *>("x"));
            }
            own &= value.isOwnCopy();
            values.push_back(value);
        }
        ASSERT_EQ(own, store.fillRow(r, 0, values.data(), columns)) << r;
        for (int c = 0; c < columns; ++c) {
            const kemd::Datum &cell = store.cell(r, c);
            if (own) {
                EXPECT_EQ(values[c].word(), cell.word()) << r;
                EXPECT_EQ(nullptr, cell.pointer()) << r;
            }
            else {
                EXPECT_EQ(kemd::Datum::e_NIL, cell.type()) << r;
            }
        }
    }
    store.clear();
    EXPECT_EQ(0, allocator.numMismatches());
}

}  // namespace
}  // namespace tukb_rowstore_t

namespace tukb_rowstore_t {
namespace {

// Every cell of `store`, texts too, row by row.
std::string cellsText(const RowStore &store)
{
    std::string out = std::to_string(store.numRows()) + "x"
                      + std::to_string(store.numColumns()) + ":";
    for (int r = 0; r < store.numRows(); ++r) {
        for (int c = 0; c < store.numColumns(); ++c) {
            const kemd::Datum &cell = store.cell(r, c);
            out += cell.type() == kemd::Datum::e_NIL       ? std::string("-")
                   : cell.type() == kemd::Datum::e_STRING ? std::string(cell.theString())
                                                          : std::to_string(cell.theInteger());
            out += c + 1 < store.numColumns() ? "," : ";";
        }
    }
    return out;
}

// The row and column inserts of a store whose allocation fails leave it as
// it was: the same cells in the same places, its own blocks, and later
// edits and its end free each block once.  Each case runs on a fresh store
// whose allocator fails from its k-th allocation on, for every k up to the
// first that lets the edit through, which then gives the cells of a store
// that never failed.
TEST(RowStoreTest, AnInsertWhoseAllocationFailsLeavesTheStoreAsItWas)
{
    const IndexRange three[] = {{12, 2}, {7, 1}, {0, 3}};
    const IndexRange front[] = {{1, 1}, {0, 4}};
    struct Case {
        const char                      *name;
        int                              columns;
        std::function<void(RowStore *)>  apply;
    };
    const Case cases[] = {
        {"one range of rows", 2, [](RowStore *s) { s->insertRows(IndexRange{5, 6}); }},
        {"one row", 2, [](RowStore *s) { s->insertRows(IndexRange{12, 1}); }},
        {"a list of three ranges", 2, [&](RowStore *s) {
             s->insertRows(tukt::Span<IndexRange>(three, 3));
         }},
        {"a list at the front", 2, [&](RowStore *s) {
             s->insertRows(tukt::Span<IndexRange>(front, 2));
         }},
        {"columns between others", 2, [](RowStore *s) { s->insertColumns(IndexRange{1, 2}); }},
        {"columns into rows without any", 0, [](RowStore *s) {
             s->insertColumns(IndexRange{0, 3});
         }},
    };
    // 12 rows: an integer, then a text beyond any inline storage.
    auto fill = [](RowStore *store, int columns) {
        store->insertColumns(IndexRange{0, columns});
        store->insertRows(IndexRange{0, 12});
        for (int r = 0; r < 12 && columns > 0; ++r) {
            store->set(r, 0, kemd::Datum::createInteger(r));
            const std::string text(40 + std::size_t(r), char('a' + r));
            store->set(r, 1, kemd::Datum::createStringRef(text, nullptr));
        }
    };
    for (const Case &each : cases) {
        SCOPED_TRACE(each.name);
        int failures = 0;
        for (int k = 0;; ++k) {
            ASSERT_LT(k, 1000) << "never got through";
            kyrma::TestAllocator allocator;
            bool                 threw = false;
            {
                RowStore store(&allocator);
                fill(&store, each.columns);
                const std::string before = cellsText(store);
                allocator.setAllocationLimit(k);
                try {
                    each.apply(&store);
                }
                catch (const std::bad_alloc &) {
                    threw = true;
                }
                allocator.setAllocationLimit(-1);
                if (threw) {
                    EXPECT_EQ(before, cellsText(store)) << k;
                }
                else {
                    RowStore plain;
                    fill(&plain, each.columns);
                    each.apply(&plain);
                    EXPECT_EQ(cellsText(plain), cellsText(store)) << k;
                }
                // Later edits reach every row.
                if (store.numColumns() > 0) {
                    for (int r = 0; r < store.numRows(); ++r) {
                        store.set(r, store.numColumns() - 1, kemd::Datum::createInteger(-r));
                    }
                }
                store.insertRows(IndexRange{1, 2});
                store.removeRows(IndexRange{0, store.numRows()});
            }
            EXPECT_EQ(0, allocator.numBlocksInUse()) << k;
            EXPECT_EQ(0, allocator.numMismatches()) << k;
            if (::testing::Test::HasFailure()) {
                return;  // the first failing case says enough
            }
            if (!threw) {
                break;
            }
            ++failures;
        }
        EXPECT_LT(0, failures) << "never reached the allocator";
    }
}

}  // namespace
}  // namespace tukb_rowstore_t
