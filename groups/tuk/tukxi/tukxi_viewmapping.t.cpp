#include <tukxi_viewmapping.h>

#include <tukxi_cellupdateset.h>
#include <tukxi_cellupdateutil.h>
#include <tukxi_indexmap.h>
#include <tukxi_insertdeletemap.h>

#include <tukt_tableevent.h>
#include <tukt_tableeventbuilder.h>
#include <tukt_tableeventutil.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <new>
#include <random>
#include <vector>

namespace tukxi_viewmapping_t {
namespace {

using tukt::CellRange;
using tukt::IndexMove;
using tukt::IndexRange;
using tukt::TableEvent;
using tukt::TableEventBuilder;
using tukxi::ViewMapping;

// A table as its observer copies it: every cell names the starting cell it
// came from (row * 1000 + column, -1 when new) and whether it was updated.
struct Shadow {
    std::vector<std::vector<int>>  id;
    std::vector<std::vector<bool>> updated;
    int                            columnCount;

    Shadow(int rows, int columns)
    : id(rows, std::vector<int>(columns))
    , updated(rows, std::vector<bool>(columns, false))
    , columnCount(columns)
    {
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < columns; ++c) {
                id[r][c] = r * 1000 + c;
            }
        }
    }
    int rows() const { return int(id.size()); }
    int columns() const { return columnCount; }
    bool operator==(const Shadow &) const = default;
};

// A block move of a table event on a plain vector, element by element.
template <class T>
void moveBlock(std::vector<T> *v, IndexMove move)
{
    IndexMove::normalize(&move);
    if (move.count && move.destination != move.position) {
        std::rotate(v->begin() + move.destination, v->begin() + move.position,
                    v->begin() + move.position + move.count);
    }
}

template <class T>
void reorder(std::vector<T> *v, tukt::Span<IndexRange> order)
{
    if (order.empty()) {
        return;
    }
    std::vector<T> reordered;
    for (const IndexRange &r : order) {
        reordered.insert(reordered.end(), v->begin() + r.position,
                         v->begin() + r.position + r.count);
    }
    *v = reordered;
}

// Applies `event` to `shadow` part by part, as the event format says.
void apply(Shadow *shadow, const TableEvent &event)
{
    auto eachRow = [&](auto &&f) {
        for (std::size_t r = 0; r < shadow->id.size(); ++r) {
            f(&shadow->id[r], &shadow->updated[r]);
        }
    };
    for (const IndexRange &d : event.columnDeletes) {
        shadow->columnCount -= d.count;
        eachRow([&](auto *id, auto *up) {
            id->erase(id->begin() + d.position, id->begin() + d.position + d.count);
            up->erase(up->begin() + d.position, up->begin() + d.position + d.count);
        });
    }
    if (event.version) {
        eachRow([&](auto *id, auto *up) {
            reorder(id, event.columnMoveRanges);
            reorder(up, event.columnMoveRanges);
        });
    }
    else {
        for (const IndexMove &m : event.columnMoves) {
            eachRow([&](auto *id, auto *up) {
                moveBlock(id, m);
                moveBlock(up, m);
            });
        }
    }
    for (const IndexRange &i : event.columnInserts) {
        shadow->columnCount += i.count;
        eachRow([&](auto *id, auto *up) {
            id->insert(id->begin() + i.position, i.count, -1);
            up->insert(up->begin() + i.position, i.count, false);
        });
    }
    const int columns = shadow->columns();
    for (const IndexRange &d : event.rowDeletes) {
        shadow->id.erase(shadow->id.begin() + d.position,
                         shadow->id.begin() + d.position + d.count);
        shadow->updated.erase(shadow->updated.begin() + d.position,
                              shadow->updated.begin() + d.position + d.count);
    }
    if (event.version) {
        reorder(&shadow->id, event.rowMoveRanges);
        reorder(&shadow->updated, event.rowMoveRanges);
    }
    else {
        for (const IndexMove &m : event.rowMoves) {
            moveBlock(&shadow->id, m);
            moveBlock(&shadow->updated, m);
        }
    }
    for (const IndexRange &i : event.rowInserts) {
        shadow->id.insert(shadow->id.begin() + i.position, i.count,
                          std::vector<int>(columns, -1));
        shadow->updated.insert(shadow->updated.begin() + i.position, i.count,
                               std::vector<bool>(columns, false));
    }
    for (const CellRange &c : event.cellUpdates) {
        for (int r = c.rowStart; r < c.rowStart + c.rowCount; ++r) {
            for (int k = c.columnStart; k < c.columnStart + c.columnCount; ++k) {
                shadow->updated[r][k] = true;
            }
        }
    }
}

void absorb(ViewMapping *mapping, const TableEvent &event)
{
    mapping->applyColumnChanges(event);
    mapping->applyRowChanges(event);
    mapping->addCellUpdates(event);
}

// Every part of `actual` equals that of `expected`.
void expectSameParts(const TableEventBuilder &expected, const TableEventBuilder &actual)
{
    ASSERT_EQ(expected.columnDeletes, actual.columnDeletes);
    ASSERT_EQ(expected.columnMoveRanges, actual.columnMoveRanges);
    ASSERT_EQ(expected.columnMoves, actual.columnMoves);
    ASSERT_EQ(expected.columnInserts, actual.columnInserts);
    ASSERT_EQ(expected.rowDeletes, actual.rowDeletes);
    ASSERT_EQ(expected.rowMoveRanges, actual.rowMoveRanges);
    ASSERT_EQ(expected.rowMoves, actual.rowMoves);
    ASSERT_EQ(expected.rowInserts, actual.rowInserts);
    ASSERT_EQ(expected.cellUpdates, actual.cellUpdates);
}

// In both move forms: `actual` builds every part as `expected` does, and
// its event replayed on the starting table (`rows` x `columns`) gives
// `replayed`.
void expectSameBuiltEvents(ViewMapping          *expected,
                           ViewMapping          *actual,
                           const Shadow         &replayed,
                           int                   rows,
                           int                   columns,
                           kyrma::TestAllocator *ta)
{
    for (int version = 0; version < 2; ++version) {
        TableEventBuilder one(version, ta), other(version, ta);
        actual->buildEvent(&one);
        expected->buildEvent(&other);
        ASSERT_NO_FATAL_FAILURE(expectSameParts(other, one)) << "version " << version;
        TableEvent event;
        one.event(&event);
        Shadow start(rows, columns);
        apply(&start, event);
        ASSERT_EQ(replayed, start) << "version " << version << " " << event;
    }
}

TableEventBuilder build(ViewMapping *mapping, int version)
{
    TableEventBuilder builder(version, nullptr);
    mapping->buildEvent(&builder);
    return builder;
}

TEST(ViewMappingTest, FoldsEventsIntoOne)
{
    ViewMapping mapping;
    mapping.reset(3, 2);
    EXPECT_TRUE(build(&mapping, 0).isEmpty());

    // Inserted then deleted: no trace.
    mapping.reset(3, 1);
    const IndexRange one{1, 1};
    TableEvent       insert, remove;
    insert.rowInserts = tukt::Span<IndexRange>(&one, 1);
    remove.rowDeletes = tukt::Span<IndexRange>(&one, 1);
    absorb(&mapping, insert);
    absorb(&mapping, remove);
    EXPECT_TRUE(build(&mapping, 0).isEmpty());

    // An updated cell whose row goes.
    mapping.reset(3, 1);
    const CellRange  cell{0, 1, 0, 1};
    const IndexRange first{0, 1};
    TableEvent       update, removeFirst;
    update.cellUpdates     = tukt::Span<CellRange>(&cell, 1);
    removeFirst.rowDeletes = tukt::Span<IndexRange>(&first, 1);
    absorb(&mapping, update);
    absorb(&mapping, removeFirst);
    TableEventBuilder built = build(&mapping, 0);
    EXPECT_EQ((std::pmr::vector<IndexRange>{{0, 1}}), built.rowDeletes);
    EXPECT_TRUE(built.cellUpdates.empty());

    // Two moves fold into one.
    mapping.reset(3, 1);
    const IndexMove moves[] = {{0, 2, 1}, {0, 1, 1}};
    for (const IndexMove &m : moves) {
        TableEvent move;
        move.rowMoves = tukt::Span<IndexMove>(&m, 1);
        absorb(&mapping, move);
    }
    built = build(&mapping, 0);
    EXPECT_EQ((std::pmr::vector<IndexMove>{{1, 2, 1}}), built.rowMoves);
    TableEventBuilder ranges = build(&mapping, 1);
    EXPECT_EQ((std::pmr::vector<IndexRange>{{0, 1}, {2, 1}, {1, 1}}),
              ranges.rowMoveRanges);

    // A column insert, then a cell update across it.
    mapping.reset(1, 1);
    const IndexRange column{0, 1};
    const CellRange  wide{0, 1, 0, 2};
    TableEvent       both;
    both.columnInserts = tukt::Span<IndexRange>(&column, 1);
    absorb(&mapping, both);
    TableEvent cells;
    cells.cellUpdates = tukt::Span<CellRange>(&wide, 1);
    absorb(&mapping, cells);
    built = build(&mapping, 0);
    EXPECT_EQ((std::pmr::vector<IndexRange>{{0, 1}}), built.columnInserts);
    EXPECT_EQ((std::pmr::vector<CellRange>{{0, 1, 0, 2}}), built.cellUpdates);
    EXPECT_TRUE(built.rowInserts.empty());
}

// Forward, backward and no-op triples fed to the index map, the cell-update
// set and the view mapping, each checked against the plain replay.
TEST(ViewMappingTest, TriplesOfEveryDirection)
{
    const IndexMove cases[] = {
        {0, 3, 2}, {1, 4, 2}, {5, 0, 2}, {4, 1, 2}, {6, 2, 3}, {6, 0, 1},
        {3, 1, 2}, {2, 1, 2}, {1, 1, 3}, {0, 0, 6}, {2, 4, 0},
    };
    const int size = 6;
    for (const IndexMove &move : cases) {
        std::vector<int> expected(size);
        std::iota(expected.begin(), expected.end(), 0);
        moveBlock(&expected, move);

        tukxi::IndexMap map(size, nullptr);
        map.move(move);
        std::pmr::vector<int> indexes;
        map.toIndexes(&indexes);
        EXPECT_EQ(expected, std::vector<int>(indexes.begin(), indexes.end()))
            << "index map " << move;

        // One marked cell per row, at column = row: rows and columns alike.
        for (int columns = 0; columns < 2; ++columns) {
            tukxi::CellUpdateSet set;
            for (int i = 0; i < size; ++i) {
                set.add(CellRange{i, 1, i, 1});
            }
            if (columns) {
                set.moveColumns(move);
            }
            else {
                set.moveRows(move);
            }
            std::pmr::vector<CellRange> out;
            set.collectUpdates(&out);
            std::vector<int> where(size, -1);  // original index -> new
            for (const CellRange &c : out) {
                ASSERT_EQ(1, c.rowCount * c.columnCount) << move;
                where[columns ? c.rowStart : c.columnStart] =
                    columns ? c.columnStart : c.rowStart;
            }
            for (int i = 0; i < size; ++i) {
                EXPECT_EQ(expected[where[i]], i)
                    << (columns ? "columns " : "rows ") << move;
            }
        }

        for (int version = 0; version < 2; ++version) {
            Shadow      start(size, size), replayed(size, size);
            ViewMapping mapping;
            mapping.reset(size, size);
            TableEvent columnMove, rowMove, cellUpdate;
            const CellRange diagonal{2, 1, 2, 1};
            columnMove.columnMoves = tukt::Span<IndexMove>(&move, 1);
            rowMove.rowMoves       = tukt::Span<IndexMove>(&move, 1);
            cellUpdate.cellUpdates = tukt::Span<CellRange>(&diagonal, 1);
            for (const TableEvent *e : {&cellUpdate, &columnMove, &rowMove}) {
                apply(&replayed, *e);
                absorb(&mapping, *e);
            }
            TableEventBuilder built = build(&mapping, version);
            TableEvent        event;
            built.event(&event);
            apply(&start, event);
            EXPECT_EQ(replayed, start) << "view mapping " << move
                                       << " version " << version;
        }
    }
}

// A random event of a table of `rows` x `columns` in the normal form.
struct RandomEvent {
    std::vector<IndexRange> columnDeletes, columnMoveRanges, columnInserts;
    std::vector<IndexMove>  columnMoves;
    std::vector<IndexRange> rowDeletes, rowMoveRanges, rowInserts;
    std::vector<IndexMove>  rowMoves;
    std::vector<CellRange>  cells;
    int                     version = 0;

    static std::vector<IndexRange> deletes(std::mt19937 &rng, int size, int keep)
    {
        std::vector<IndexRange> out;
        int                     limit = size, removed = 0;
        for (int p = size - 1 - int(rng() % 4); p >= 0 && rng() % 3;
             p -= 1 + int(rng() % 5)) {
            const int n = std::min(int(1 + rng() % 3), limit - p);
            if (n <= 0 || size - removed - n < keep) {
                break;
            }
            out.push_back({p, n});
            removed += n;
            limit = p;
        }
        return out;
    }
    static std::vector<IndexRange> inserts(std::mt19937 &rng, int size)
    {
        std::vector<IndexRange> out;
        for (int p = size - int(rng() % 3); p >= 0 && rng() % 3;
             p -= 1 + int(rng() % 4)) {
            out.push_back({p, 1 + int(rng() % 2)});
        }
        return out;
    }
    static std::vector<IndexMove> moves(std::mt19937 &rng, int size)
    {
        std::vector<IndexMove> out;
        for (int k = int(rng() % 3); k > 0 && size > 0; --k) {
            const int n = int(rng() % size), p = int(rng() % (size - n + 1));
            out.push_back({int(rng() % (size + 1)), p, n});
        }
        return out;
    }
    static std::vector<IndexRange> order(std::mt19937 &rng, int size)
    {
        std::vector<IndexRange> out;
        for (int p = 0; p < size;) {
            const int n = std::min(size - p, 1 + int(rng() % 3));
            out.push_back({p, n});
            p += n;
        }
        std::shuffle(out.begin(), out.end(), rng);
        return rng() % 4 ? out : std::vector<IndexRange>();
    }

    RandomEvent(std::mt19937 &rng, int rows, int columns)
    : version(int(rng() % 2))
    {
        auto sum = [](const std::vector<IndexRange> &v) {
            int n = 0;
            for (const IndexRange &r : v) {
                n += r.count;
            }
            return n;
        };
        if (rng() % 3 == 0) {
            columnDeletes = deletes(rng, columns, 1);
            columns -= sum(columnDeletes);
            if (version) {
                columnMoveRanges = order(rng, columns);
            }
            else {
                columnMoves = moves(rng, columns);
            }
            columnInserts = inserts(rng, columns);
            columns += sum(columnInserts);
        }
        if (rng() % 2) {
            rowDeletes = deletes(rng, rows, 0);
            rows -= sum(rowDeletes);
            if (version) {
                rowMoveRanges = order(rng, rows);
            }
            else {
                rowMoves = moves(rng, rows);
            }
            rowInserts = inserts(rng, rows);
            rows += sum(rowInserts);
        }
        for (int k = int(rng() % 4); k > 0 && rows > 0; --k) {
            const int r = int(rng() % rows), c = int(rng() % columns);
            cells.push_back({r, 1 + int(rng() % (rows - r)), c,
                             1 + int(rng() % (columns - c))});
        }
    }

    TableEvent event() const
    {
        TableEvent e(version);
        e.columnDeletes    = columnDeletes;
        e.columnMoveRanges = columnMoveRanges;
        e.columnMoves      = columnMoves;
        e.columnInserts    = columnInserts;
        e.rowDeletes       = rowDeletes;
        e.rowMoveRanges    = rowMoveRanges;
        e.rowMoves         = rowMoves;
        e.rowInserts       = rowInserts;
        e.cellUpdates      = cells;
        return e;
    }
};

// Random sequences of events folded into one: the built event replayed on
// the starting table gives what the sequence gives, in both move forms,
// with deletes and inserts descending and cells disjoint.
TEST(ViewMappingTest, BuiltEventEqualsTheSequence)
{
    std::mt19937         rng(28128);
    kyrma::TestAllocator ta;
    for (int round = 0; round < 300; ++round) {
        const int   rows = int(rng() % 12), columns = 1 + int(rng() % 6);
        Shadow      replayed(rows, columns);
        ViewMapping mapping(&ta);
        mapping.reset(rows, columns);
        for (int k = int(rng() % 8); k > 0; --k) {
            const RandomEvent random(rng, replayed.rows(), replayed.columns());
            apply(&replayed, random.event());
            absorb(&mapping, random.event());
        }
        for (int version = 0; version < 2; ++version) {
            TableEventBuilder built(version, &ta);
            mapping.buildEvent(&built);
            TableEvent event;
            built.event(&event);
            Shadow start(rows, columns);
            apply(&start, event);
            ASSERT_EQ(replayed, start) << "round " << round << " version "
                                       << version << " " << event;
            for (std::size_t i = 1; i < built.rowDeletes.size(); ++i) {
                ASSERT_GT(built.rowDeletes[i - 1].position,
                          built.rowDeletes[i].position);
            }
            for (std::size_t i = 1; i < built.rowInserts.size(); ++i) {
                ASSERT_GT(built.rowInserts[i - 1].position,
                          built.rowInserts[i].position);
            }
            for (const IndexMove &m : built.rowMoves) {
                ASSERT_LT(m.destination, m.position);
            }
            Shadow painted(replayed.rows(), replayed.columns());
            for (const CellRange &c : built.cellUpdates) {
                for (int r = c.rowStart; r < c.rowStart + c.rowCount; ++r) {
                    for (int k = c.columnStart; k < c.columnStart + c.columnCount;
                         ++k) {
                        ASSERT_FALSE(painted.updated[r][k]) << "a cell twice";
                        painted.updated[r][k] = true;
                    }
                }
            }
        }
    }
    EXPECT_EQ(0, ta.numMismatches());
}

// Transactions of cell writes alone give the cells exactly as a set fed
// the same rectangles in the same order gives them, whether the
// rectangles share their columns (folded without the set) or not.
TEST(ViewMappingTest, CellWritesAloneFoldAsTheSetWould)
{
    std::mt19937 rng(2201);
    for (int round = 0; round < 200; ++round) {
        const bool    oneRange = round % 2 == 0;
        ViewMapping   mapping;
        tukxi::CellUpdateSet reference;
        mapping.reset(40, 6);
        for (int k = int(rng() % 30); k > 0; --k) {
            const int start = int(rng() % 40);
            const CellRange cell{start, 1 + int(rng() % unsigned(std::min(3, 40 - start))),
                                 oneRange ? 2 : int(rng() % 6), oneRange ? 2 : 1};
            TableEvent event;
            event.cellUpdates = tukt::Span<CellRange>(&cell, 1);
            mapping.addCellUpdates(event);
            reference.add(cell);
        }
        TableEventBuilder built(0, nullptr);
        mapping.buildEvent(&built);
        std::pmr::vector<CellRange> expected;
        reference.collectUpdates(&expected);
        ASSERT_EQ(expected, built.cellUpdates) << "round " << round;
    }
}

// One-cell writes given as `addCellUpdateJoined` (which joins a run down
// a column into one rectangle) build exactly the event that the same
// writes given as events of one cell each build, part by part: long random
// sequences of runs down a column, scattered cells, repeats and whole
// random events (row and column changes, rectangles) between them, on
// tables small and large enough for every way the cells are normalised.
TEST(ViewMappingTest, OneCellWritesBuildWhatTheirEventsBuild)
{
    std::mt19937         rng(91733);
    kyrma::TestAllocator ta;
    for (int round = 0; round < 400; ++round) {
        const int rows    = round % 5 == 0 ? 200 + int(rng() % 400) : int(rng() % 60);
        const int columns = 1 + int(rng() % 6);
        Shadow      replayed(rows, columns);
        ViewMapping joined(&ta), single(&ta);
        joined.reset(rows, columns);
        single.reset(rows, columns);
        const int steps = int(rng() % 12);
        for (int k = 0; k < steps; ++k) {
            if (rng() % 3 == 0) {
                const RandomEvent random(rng, replayed.rows(), replayed.columns());
                apply(&replayed, random.event());
                absorb(&joined, random.event());
                absorb(&single, random.event());
                continue;
            }
            if (replayed.rows() == 0) {
                continue;
            }
            // A burst of writes: a run down a column (maybe from a cell
            // already written), or cells anywhere, some twice.
            const bool run    = rng() % 2;
            const int  column = int(rng() % unsigned(replayed.columns()));
            int        row    = int(rng() % unsigned(replayed.rows()));
            for (int n = 1 + int(rng() % 70); n > 0; --n) {
                const int c = run ? column : int(rng() % unsigned(replayed.columns()));
                const int r = run ? row : int(rng() % unsigned(replayed.rows()));
                joined.addCellUpdateJoined(r, c);
                const CellRange cell{r, 1, c, 1};
                TableEvent      event;
                event.cellUpdates = tukt::Span<CellRange>(&cell, 1);
                absorb(&single, event);
                apply(&replayed, event);
                if (run && rng() % 8 != 0) {
                    row = row + 1 < replayed.rows() ? row + 1 : row;
                }
            }
        }
        for (int version = 0; version < 2; ++version) {
            TableEventBuilder one(version, &ta), other(version, &ta);
            joined.buildEvent(&one);
            single.buildEvent(&other);
            ASSERT_EQ(other.columnDeletes, one.columnDeletes) << "round " << round;
            ASSERT_EQ(other.columnMoveRanges, one.columnMoveRanges) << "round " << round;
            ASSERT_EQ(other.columnMoves, one.columnMoves) << "round " << round;
            ASSERT_EQ(other.columnInserts, one.columnInserts) << "round " << round;
            ASSERT_EQ(other.rowDeletes, one.rowDeletes) << "round " << round;
            ASSERT_EQ(other.rowMoveRanges, one.rowMoveRanges) << "round " << round;
            ASSERT_EQ(other.rowMoves, one.rowMoves) << "round " << round;
            ASSERT_EQ(other.rowInserts, one.rowInserts) << "round " << round;
            ASSERT_EQ(other.cellUpdates, one.cellUpdates) << "round " << round;
            TableEvent event;
            one.event(&event);
            Shadow start(rows, columns);
            apply(&start, event);
            ASSERT_EQ(replayed, start) << "round " << round << " " << event;
        }
    }
    EXPECT_EQ(0, ta.numMismatches());
}

// The cells a built event says are a column band are one (their check
// passes), and they are the normal form: shuffled and normalised as any
// cells are, they come back as they were.
void expectNormalBand(const std::pmr::vector<CellRange> &cells, std::mt19937 &rng)
{
    ASSERT_TRUE(tukt::TableEventUtil::isColumnBand(tukt::Span<CellRange>(cells)));
    std::pmr::vector<CellRange> shuffled(cells);
    std::shuffle(shuffled.begin(), shuffled.end(), rng);
    tukxi::CellUpdateUtil::normalize(&shuffled);
    ASSERT_EQ(cells, shuffled);
}

// Writes of one column (scattered cells, repeats, runs, rectangles of many
// rows) on tables small and large enough for every way the rows are
// joined, some with a write of another column or row changes among them:
// whenever the built event's cells are said to be a column band, they are
// one in normal form, and without row changes they are what a set fed the
// same cells gives.
TEST(ViewMappingTest, CellsSaidToBeABandAreTheNormalFormOfTheWrites)
{
    std::mt19937         rng(52021);
    kyrma::TestAllocator ta;
    int                  bands = 0, others = 0;
    for (int round = 0; round < 600; ++round) {
        // Large tables take few writes far apart (rows sorted, not set as
        // bits), small ones many close together; row changes come on small
        // tables, replayed to know the counts after them.
        const bool large      = round % 4 == 0;
        const bool rowChanges = !large && round % 5 == 1;
        const bool another    = round % 7 == 2;
        int        rows       = large ? 70000 + int(rng() % 200000) : 1 + int(rng() % 300);
        int        columns    = 1 + int(rng() % 4);
        ViewMapping          mapping(&ta);
        tukxi::CellUpdateSet reference;
        mapping.reset(rows, columns);
        if (rowChanges) {
            Shadow            replayed(rows, columns);
            const RandomEvent random(rng, rows, columns);
            RandomEvent       structure = random;
            structure.cells.clear();
            apply(&replayed, structure.event());
            absorb(&mapping, structure.event());
            rows    = replayed.rows();
            columns = replayed.columns();
        }
        if (rows == 0 || columns == 0) {
            continue;
        }
        const int now    = columns;
        const int column = int(rng() % unsigned(now));
        const int n      = 1 + int(rng() % (large ? 120 : 700));
        for (int k = 0; k < n; ++k) {
            const int r = int(rng() % unsigned(rows));
            const int c = another && k == n / 2 ? (column + 1) % now : column;
            const unsigned how = rng() % 8;
            CellRange cell{r, 1, c, 1};
            if (how == 0) {
                cell.rowCount = 1 + int(rng() % unsigned(std::min(40, rows - r)));
                TableEvent event;
                event.cellUpdates = tukt::Span<CellRange>(&cell, 1);
                mapping.addCellUpdates(event);
            }
            else if (how == 1) {
                mapping.addCellUpdateJoined(r, c);
            }
            else {
                mapping.addCellUpdate(r, c);
            }
            reference.add(cell);
        }
        TableEventBuilder built(0, &ta);
        if (!mapping.buildEvent(&built)) {
            ++others;
            continue;
        }
        ++bands;
        ASSERT_NO_FATAL_FAILURE(expectNormalBand(built.cellUpdates, rng)) << "round " << round;
        if (!rowChanges) {
            std::pmr::vector<CellRange> expected;
            reference.collectUpdates(&expected);
            ASSERT_EQ(expected, built.cellUpdates) << "round " << round;
        }
    }
    // Both answers came, each many times.
    EXPECT_LT(200, bands);
    EXPECT_LT(50, others);
    EXPECT_EQ(0, ta.numMismatches());
}

TEST(ViewMappingTest, ReorderColumnRangeKeepsTheOutside)
{
    ViewMapping mapping;
    mapping.reset(2, 10);
    const IndexRange order[] = {{1, 2}, {0, 1}};
    mapping.reorderColumnRange(tukt::Span<IndexRange>(order, 2), {3, 3});
    std::pmr::vector<int> columns;
    mapping.columns().toIndexes(&columns);
    EXPECT_EQ((std::pmr::vector<int>{0, 1, 2, 4, 5, 3, 6, 7, 8, 9}), columns);
    TableEventBuilder built = build(&mapping, 1);
    EXPECT_EQ((std::pmr::vector<IndexRange>{{0, 3}, {4, 2}, {3, 1}, {6, 4}}),
              built.columnMoveRanges);
}

// A mapping whose rows were read right after the reset takes every row
// change on its map; one that was not keeps deletes and inserts in
// blocks.  Long random sequences (mostly deletes and inserts, with cells,
// column changes and now and then a move) build the same event on both,
// part by part, and that event replayed on the start gives the sequence's
// result.
TEST(ViewMappingTest, BlockedRowsBuildWhatTheMapBuilds)
{
    std::mt19937         rng(40961);
    kyrma::TestAllocator ta;
    for (int round = 0; round < 60; ++round) {
        const int   rows = int(rng() % 80), columns = 1 + int(rng() % 4);
        Shadow      replayed(rows, columns);
        ViewMapping blocked(&ta), mapped(&ta);
        blocked.reset(rows, columns);
        mapped.reset(rows, columns);
        mapped.rows();
        const int steps = int(rng() % 200);
        for (int k = 0; k < steps; ++k) {
            RandomEvent random(rng, replayed.rows(), replayed.columns());
            if (rng() % 30) {
                // Mostly deletes and inserts alone.
                random.rowMoves.clear();
                random.rowMoveRanges.clear();
                if (rng() % 2) {
                    random.rowDeletes = RandomEvent::deletes(rng, replayed.rows(), 0);
                    int left = replayed.rows();
                    for (const IndexRange &d : random.rowDeletes) {
                        left -= d.count;
                    }
                    random.rowInserts = RandomEvent::inserts(rng, left);
                    random.cells.clear();
                }
            }
            apply(&replayed, random.event());
            absorb(&blocked, random.event());
            absorb(&mapped, random.event());
        }
        std::pmr::vector<int> a, b;
        blocked.rows().toIndexes(&a);
        mapped.rows().toIndexes(&b);
        ASSERT_EQ(b, a) << "round " << round;
        ASSERT_NO_FATAL_FAILURE(expectSameBuiltEvents(&mapped, &blocked, replayed, rows,
                                                      columns, &ta))
            << "round " << round;
    }
    EXPECT_EQ(0, ta.numMismatches());
}

// Rows edited by deletes and inserts alone change form with their count
// and runs (flat while short and scattered, in blocks beyond the flat
// limit): long sequences of scattered single-row edits, shrinking and
// growing range edits that cross the limit both ways, rectangles of cells
// among them and a move at the end build, at every phase, the same event
// as a mapping that takes every change on its map; at the end the event
// replayed on the start gives the sequence's result, and both mappings
// hold the same rows.
TEST(ViewMappingTest, EditedRowsAcrossTheFlatLimitBuildWhatTheMapBuilds)
{
    std::mt19937         rng(12289);
    kyrma::TestAllocator ta;
    const int            limit = tukxi::InsertDeleteMap::k_FLAT_LIMIT;
    for (int round = 0; round < 2; ++round) {
        const int   rows = limit / 2 + 1000 + int(rng() % 500), columns = 2;
        Shadow      replayed(rows, columns);
        ViewMapping edited(&ta), mapped(&ta);
        edited.reset(rows, columns);
        mapped.reset(rows, columns);
        mapped.rows();
        auto both = [&](const TableEvent &event) {
            apply(&replayed, event);
            absorb(&edited, event);
            absorb(&mapped, event);
        };
        auto rowEdit = [&](bool insert, int position, int count) {
            const IndexRange range{position, count};
            TableEvent       event;
            (insert ? event.rowInserts : event.rowDeletes) =
                tukt::Span<IndexRange>(&range, 1);
            both(event);
        };
        auto scatter = [&](int steps) {
            for (int k = 0; k < steps; ++k) {
                const int n = replayed.rows();
                if (k % 25 == 0 && n > 0) {
                    const int       r = int(rng() % n);
                    const CellRange cell{r, 1 + int(rng() % std::min(n - r, 40)),
                                         int(rng() % columns), 1};
                    TableEvent      event;
                    event.cellUpdates = tukt::Span<CellRange>(&cell, 1);
                    both(event);
                }
                if (rng() % 2 || n == 0) {
                    rowEdit(true, int(rng() % (n + 1)), 1);
                }
                else {
                    rowEdit(false, int(rng() % n), 1);
                }
            }
        };
        auto checkpoint = [&](const char *phase) {
            for (int version = 0; version < 2; ++version) {
                TableEventBuilder one(version, &ta), other(version, &ta);
                edited.buildEvent(&one);
                mapped.buildEvent(&other);
                ASSERT_NO_FATAL_FAILURE(expectSameParts(other, one))
                    << "round " << round << " " << phase << " version " << version;
            }
        };
        bool wasShort = false, wasLong = false;
        for (int cycle = 0; cycle < 2; ++cycle) {
            scatter(700);
            ASSERT_NO_FATAL_FAILURE(checkpoint("scattered"));
            while (replayed.rows() > limit / 2 - 800) {  // shrink: flat
                const int count = 20 + int(rng() % 100);
                rowEdit(false, int(rng() % (replayed.rows() - count)), count);
            }
            wasShort = true;
            scatter(300);
            ASSERT_NO_FATAL_FAILURE(checkpoint("short"));
            while (replayed.rows() <= limit + 500) {  // grow: in blocks
                rowEdit(true, int(rng() % (replayed.rows() + 1)), 100 + int(rng() % 400));
                scatter(3);
            }
            wasLong = true;
            scatter(300);
            ASSERT_NO_FATAL_FAILURE(checkpoint("long"));
        }
        ASSERT_TRUE(wasShort && wasLong);
        const IndexMove move{10, 500, 40};
        TableEvent      event;
        event.rowMoves = tukt::Span<IndexMove>(&move, 1);
        both(event);
        scatter(50);
        ASSERT_NO_FATAL_FAILURE(
            expectSameBuiltEvents(&mapped, &edited, replayed, rows, columns, &ta))
            << "round " << round;
        std::pmr::vector<int> a, b;
        edited.rows().toIndexes(&a);
        mapped.rows().toIndexes(&b);
        ASSERT_EQ(b, a) << "round " << round;
    }
    EXPECT_EQ(0, ta.numMismatches());
}

// Many single-cell writes (which a bit map of the table takes once they
// are enough) build exactly what the same cells given as one-cell events
// build, among rectangles and row and column changes, on tables of one
// word a row and of several; the built event replayed gives the sequence.
TEST(ViewMappingTest, SingleCellWritesBuildWhatTheirEventsBuild)
{
    std::mt19937         rng(22002);
    kyrma::TestAllocator ta;
    for (int round = 0; round < 400; ++round) {
        const int   rows = 1 + int(rng() % 160), columns = 1 + int(rng() % 140);
        Shadow      replayed(rows, columns);
        ViewMapping single(&ta), reference(&ta);
        single.reset(rows, columns);
        reference.reset(rows, columns);
        for (int step = int(rng() % 6); step >= 0; --step) {
            const int kind = int(rng() % 10);
            if (kind < 7 && replayed.rows() > 0) {
                // A burst of single cells, sometimes within a few rows.
                const int first = int(rng() % replayed.rows());
                const int span  = rng() % 2 ? replayed.rows() - first
                                            : std::min(3, replayed.rows() - first);
                for (int k = int(rng() % 900); k > 0; --k) {
                    const CellRange cell{first + int(rng() % span), 1,
                                         int(rng() % replayed.columns()), 1};
                    single.addCellUpdate(cell.rowStart, cell.columnStart);
                    TableEvent event;
                    event.cellUpdates = tukt::Span<CellRange>(&cell, 1);
                    reference.addCellUpdates(event);
                    apply(&replayed, event);
                }
            }
            else if (kind < 8 && replayed.rows() > 0) {
                // Rectangles alone.
                std::vector<CellRange> cells;
                for (int k = 1 + int(rng() % 3); k > 0; --k) {
                    const int r = int(rng() % replayed.rows());
                    const int c = int(rng() % replayed.columns());
                    cells.push_back({r, 1 + int(rng() % (replayed.rows() - r)), c,
                                     1 + int(rng() % (replayed.columns() - c))});
                }
                TableEvent event;
                event.cellUpdates = cells;
                apply(&replayed, event);
                absorb(&single, event);
                absorb(&reference, event);
            }
            else {
                const RandomEvent random(rng, replayed.rows(), replayed.columns());
                apply(&replayed, random.event());
                absorb(&single, random.event());
                absorb(&reference, random.event());
            }
        }
        ASSERT_NO_FATAL_FAILURE(expectSameBuiltEvents(&reference, &single, replayed, rows,
                                                      columns, &ta))
            << "round " << round;
    }
    EXPECT_EQ(0, ta.numMismatches());
}

// Single cells written over large tables (tens of thousands of words of
// bit map, rows of every width up to two words), with now and then a row
// or column change that moves the map's cells out, build what their
// one-cell events build.
TEST(ViewMappingTest, LargeMapsOfSingleCellsBuildWhatTheirEventsBuild)
{
    std::mt19937         rng(30117);
    kyrma::TestAllocator ta;
    const int            widths[] = {1, 3, 15, 16, 31, 33, 64, 65};
    for (const int columns : widths) {
        const int   rows = 16400 + int(rng() % 400);
        Shadow      replayed(rows, columns);
        ViewMapping single(&ta), reference(&ta);
        single.reset(rows, columns);
        reference.reset(rows, columns);
        for (int step = 0; step < 3; ++step) {
            // Enough for a map of a word or two a row, some cells twice,
            // the last rows and columns among them.
            const int writes = step == 0 ? 4200 + int(rng() % 800) : 1000 + int(rng() % 2000);
            for (int k = writes; k > 0 && replayed.rows() > 0; --k) {
                const int       r = rng() % 16 == 0 ? replayed.rows() - 1
                                                    : int(rng() % replayed.rows());
                const int       c = rng() % 8 == 0 ? replayed.columns() - 1
                                                   : int(rng() % replayed.columns());
                const CellRange cell{r, 1, c, 1};
                single.addCellUpdate(r, c);
                TableEvent event;
                event.cellUpdates = tukt::Span<CellRange>(&cell, 1);
                reference.addCellUpdates(event);
                apply(&replayed, event);
            }
            if (step < 2 && rng() % 2) {
                const RandomEvent random(rng, replayed.rows(), replayed.columns());
                apply(&replayed, random.event());
                absorb(&single, random.event());
                absorb(&reference, random.event());
            }
        }
        ASSERT_NO_FATAL_FAILURE(expectSameBuiltEvents(&reference, &single, replayed, rows,
                                                      columns, &ta))
            << columns << " columns";
    }
    EXPECT_EQ(0, ta.numMismatches());
}

// One mapping reused over many cycles, as a table reuses its own across
// transactions: each cycle a new shape (rows of every width around a word,
// more or fewer rows than the cycle before), single cells enough for the
// bit map or not, and now and then row inserts, deletes and moves and
// column inserts and deletes before, between or after them.  Each cycle
// builds what a fresh mapping fed the same cells as events builds, so no
// bit of an earlier cycle's map survives its reset.
TEST(ViewMappingTest, ReusedMappingsBuildEachCycleAsAFreshOne)
{
    std::mt19937         rng(33017);
    kyrma::TestAllocator ta;
    const int            widths[] = {1, 2, 15, 16, 17, 63, 64, 65, 100, 128, 130};
    ViewMapping          single(&ta);
    for (int cycle = 0; cycle < 300; ++cycle) {
        const int   columns = widths[rng() % (sizeof widths / sizeof *widths)];
        const int   rows    = 1 + int(rng() % (rng() % 4 == 0 ? 3000 : 200));
        Shadow      replayed(rows, columns);
        ViewMapping reference(&ta);
        single.reset(rows, columns);
        reference.reset(rows, columns);
        for (int step = int(rng() % 3); step >= 0; --step) {
            if (rng() % 3 == 0) {
                const RandomEvent random(rng, replayed.rows(), replayed.columns());
                apply(&replayed, random.event());
                absorb(&single, random.event());
                absorb(&reference, random.event());
            }
            // From a few cells to a few a row: the map goes on for some.
            const int writes = int(rng() % (4 * std::max(rows, 16)));
            for (int k = writes; k > 0 && replayed.rows() > 0 && replayed.columns() > 0;
                 --k) {
                const CellRange cell{int(rng() % replayed.rows()), 1,
                                     int(rng() % replayed.columns()), 1};
                single.addCellUpdate(cell.rowStart, cell.columnStart);
                TableEvent event;
                event.cellUpdates = tukt::Span<CellRange>(&cell, 1);
                reference.addCellUpdates(event);
                apply(&replayed, event);
            }
        }
        ASSERT_NO_FATAL_FAILURE(expectSameBuiltEvents(&reference, &single, replayed, rows,
                                                      columns, &ta))
            << "cycle " << cycle << ", " << rows << " x " << columns;
    }
    EXPECT_EQ(0, ta.numMismatches());
}

// The one rectangle told without a builder is what the builder gives, as
// a band, with every other part empty; and a transaction of one write
// alone is always told so.  Random short sequences of one-cell writes
// (joined or not, repeated), runs down a column, rectangles (some without
// cells), enough cells now and then for the bit map, and row and column
// changes (some that change nothing).  The held cells told likewise
// (cells only, none in the bit map or the set) cover exactly the cells
// changed, and are told whenever the one rectangle is.
TEST(ViewMappingTest, OneRectangleIsWhatTheBuilderGives)
{
    std::mt19937         rng(4107);
    kyrma::TestAllocator ta;
    int                  told = 0, heldTold = 0, heldNot = 0;
    for (int round = 0; round < 3000; ++round) {
        const int   rows = 1 + int(rng() % 20), columns = 1 + int(rng() % 6);
        Shadow      replayed(rows, columns);
        ViewMapping mapping(&ta);
        mapping.reset(rows, columns);
        const int steps     = round % 3 == 0 ? 1 : int(rng() % 5);
        bool      lonePlain = steps == 1;  // one write with cells, nothing else
        for (int step = 0; step < steps; ++step) {
            const int kind = int(rng() % 9);
            const int r    = replayed.rows() ? int(rng() % replayed.rows()) : 0;
            const int c    = int(rng() % replayed.columns());
            if (replayed.rows() == 0 || kind >= 7) {
                const RandomEvent random(rng, replayed.rows(), replayed.columns());
                apply(&replayed, random.event());
                absorb(&mapping, random.event());
                lonePlain = false;
            }
            else if (kind < 3) {
                const CellRange cell{r, 1, c, 1};
                if (kind == 0) {
                    mapping.addCellUpdate(r, c);
                }
                else {
                    mapping.addCellUpdateJoined(r, c);
                }
                TableEvent event;
                event.cellUpdates = tukt::Span<CellRange>(&cell, 1);
                apply(&replayed, event);
            }
            else if (kind == 3) {
                const int end = r + 1 + int(rng() % unsigned(replayed.rows() - r));
                mapping.addCellRunJoined(r, end, c);
                const CellRange run{r, end - r, c, 1};
                TableEvent      event;
                event.cellUpdates = tukt::Span<CellRange>(&run, 1);
                apply(&replayed, event);
            }
            else if (kind == 4) {
                // Many single cells: the bit map may take them.
                for (int k = 40 + int(rng() % 80); k > 0; --k) {
                    const int       row = int(rng() % replayed.rows());
                    const int       col = int(rng() % replayed.columns());
                    const CellRange cell{row, 1, col, 1};
                    mapping.addCellUpdate(row, col);
                    TableEvent event;
                    event.cellUpdates = tukt::Span<CellRange>(&cell, 1);
                    apply(&replayed, event);
                }
                lonePlain = false;
            }
            else {
                const CellRange cells{r, int(rng() % unsigned(1 + replayed.rows() - r)), c,
                                      int(rng() % unsigned(1 + replayed.columns() - c))};
                TableEvent      event;
                event.cellUpdates = tukt::Span<CellRange>(&cells, 1);
                apply(&replayed, event);
                absorb(&mapping, event);
                if (cells.rowCount == 0 || cells.columnCount == 0) {
                    lonePlain = false;
                }
            }
        }
        CellRange one{-1, -1, -1, -1};
        const bool isOne = mapping.isOneRectangle(&one);
        ASSERT_TRUE(!lonePlain || isOne) << "round " << round;
        tukt::Span<CellRange> held;
        const bool            isHeld = mapping.heldCellsOnly(&held);
        ASSERT_TRUE(!isOne || isHeld) << "round " << round;
        if (isHeld) {
            ++heldTold;
            TableEvent cellsOnly;
            cellsOnly.cellUpdates = held;
            Shadow fromHeld(rows, columns);
            apply(&fromHeld, cellsOnly);
            ASSERT_EQ(replayed, fromHeld) << "round " << round << " " << cellsOnly;
        }
        else {
            ++heldNot;
        }
        const int         version = int(rng() % 2);
        TableEventBuilder built(version, &ta);
        const bool        band = mapping.buildEvent(&built);
        TableEvent        event;
        built.event(&event);
        Shadow start(rows, columns);
        apply(&start, event);
        ASSERT_EQ(replayed, start) << "round " << round << " " << event;
        if (!isOne) {
            continue;
        }
        ++told;
        TableEventBuilder expected(version, &ta);
        expected.cellUpdates.push_back(one);
        ASSERT_NO_FATAL_FAILURE(expectSameParts(expected, built)) << "round " << round;
        ASSERT_TRUE(band) << "round " << round;
    }
    // Not all rounds are single writes: the other answer is taken too.
    EXPECT_LT(300, told);
    EXPECT_GT(2900, told);
    EXPECT_LT(told + 100, heldTold);
    EXPECT_LT(300, heldNot);
    EXPECT_EQ(0, ta.numMismatches());
}

TEST(ViewMappingTest, AFailedChangeLeavesItFailedAndItsReplacementGoesFromTheStartToTheEnd)
{
    // A column insert, a cell, then edits of rows (or columns) with the
    // allocator failing from its first request on: the edit that throws
    // makes the mapping failed, the later ones are ignored without a
    // throw, and the replacement keeps the columns unless a column change
    // failed.  The next reset clears the failure.
    for (const bool columnsFail : {false, true}) {
        SCOPED_TRACE(columnsFail ? "a column change fails" : "a row change fails");
        kyrma::TestAllocator allocator;
        ViewMapping          mapping(&allocator);
        mapping.reset(40, 4);
        const IndexRange inserted{1, 1};
        TableEvent       columns;
        columns.columnInserts = tukt::Span<IndexRange>(&inserted, 1);
        mapping.applyColumnChanges(columns);
        mapping.addCellUpdate(2, 2);
        int rows = 40, columnCount = 5;
        bool threw = false;
        allocator.setAllocationLimit(0);
        // Scattered edits until one needs memory.
        for (int i = 0; i < 30 && !threw; ++i) {
            const IndexRange one{3 + 2 * i, 1};
            TableEvent       event;
            try {
                if (columnsFail) {
                    const IndexRange column{columnCount - 1, 1};
                    event.columnDeletes = tukt::Span<IndexRange>(&column, 1);
                    mapping.applyColumnChanges(event);
                    --columnCount;
                    mapping.addCellUpdate(0, 0);
                }
                else {
                    event.rowDeletes = tukt::Span<IndexRange>(&one, 1);
                    mapping.applyRowChanges(event);
                    mapping.addCellUpdate(one.position, 1);
                }
            }
            catch (const std::bad_alloc &) {
                threw = true;
            }
            if (!columnsFail) {
                --rows;  // the table's edit is made, whether or not it folded
            }
        }
        allocator.setAllocationLimit(-1);
        ASSERT_TRUE(threw);
        EXPECT_TRUE(mapping.failed());
        // Ignored now: a row insert, cells, a column insert.
        const IndexRange more{0, 3};
        TableEvent       later;
        later.rowInserts = tukt::Span<IndexRange>(&more, 1);
        mapping.applyRowChanges(later);
        rows += 3;
        for (int r = 0; r < 100; ++r) {
            mapping.addCellUpdate(r % rows, r % columnCount);
        }
        TableEventBuilder replacement(0, &allocator);
        mapping.buildReplacement(&replacement, 40, 4, rows, columnCount);
        EXPECT_EQ(std::vector<IndexRange>({{0, 40}}),
                  std::vector<IndexRange>(replacement.rowDeletes.begin(),
                                          replacement.rowDeletes.end()));
        EXPECT_EQ(std::vector<IndexRange>({{0, rows}}),
                  std::vector<IndexRange>(replacement.rowInserts.begin(),
                                          replacement.rowInserts.end()));
        EXPECT_TRUE(replacement.cellUpdates.empty());
        const std::vector<IndexRange> columnDeletes(replacement.columnDeletes.begin(),
                                                    replacement.columnDeletes.end());
        const std::vector<IndexRange> columnInserts(replacement.columnInserts.begin(),
                                                    replacement.columnInserts.end());
        if (columnsFail) {
            EXPECT_EQ(std::vector<IndexRange>({{0, 4}}), columnDeletes);
            EXPECT_EQ(std::vector<IndexRange>({{0, columnCount}}), columnInserts);
        }
        else {
            EXPECT_TRUE(columnDeletes.empty());
            EXPECT_EQ(std::vector<IndexRange>({{1, 1}}), columnInserts);
        }
        EXPECT_TRUE(replacement.columnMoves.empty());

        // A reset starts anew: the next change is taken and built.
        mapping.reset(rows, columnCount);
        EXPECT_FALSE(mapping.failed());
        mapping.addCellUpdate(1, 1);
        TableEventBuilder built(0, &allocator);
        mapping.buildEvent(&built);
        EXPECT_EQ(std::vector<CellRange>({{1, 1, 1, 1}}),
                  std::vector<CellRange>(built.cellUpdates.begin(), built.cellUpdates.end()));
        EXPECT_TRUE(built.rowDeletes.empty());
        EXPECT_TRUE(built.columnInserts.empty());
    }
}

}  // namespace
}  // namespace tukxi_viewmapping_t
