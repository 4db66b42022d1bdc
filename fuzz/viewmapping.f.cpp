// The view mapping of the view-mapping machinery (tukxi::ViewMapping) on
// sequences of table events made from the fuzz bytes: column and row
// deletes, moves (triples of either direction, or range orders), inserts
// and cell updates, in the normal form of events.  A shadow table whose
// cells remember the starting cell they came from and whether they were
// updated is brought forward by every event one by one; the events folded
// into the mapping build one event, which, replayed on a fresh shadow of
// the starting table, must give the same table, in both move forms.  The
// built parts are checked for the normal form (deletes and inserts
// descending, backward triples, disjoint cells).
// Nothing is a reader of outside input: this is an oracle harness.

#include <fuzz_input.h>

#include <tukxi_viewmapping.h>

#include <tukt_tableevent.h>
#include <tukt_tableeventbuilder.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace fuzz_viewmapping {

namespace {

using tukt::CellRange;
using tukt::IndexMove;
using tukt::IndexRange;
using tukt::TableEvent;

struct Cell {
    int  id      = -1;  // row * 1000 + column at the start, -1 when new
    bool updated = false;
    bool operator==(const Cell &) const = default;
};

struct Shadow {
    std::vector<std::vector<Cell>> rows;
    int                            columns;

    Shadow(int rowCount, int columnCount)
    : rows(rowCount, std::vector<Cell>(columnCount))
    , columns(columnCount)
    {
        for (int r = 0; r < rowCount; ++r) {
            for (int c = 0; c < columnCount; ++c) {
                rows[r][c].id = r * 1000 + c;
            }
        }
    }
    bool operator==(const Shadow &) const = default;
};

template <class T>
void moveBlock(std::vector<T> *v, IndexMove move)
{
    IndexMove::normalize(&move);
    if (move.count > 0 && move.destination != move.position) {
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
    FUZZ_CHECK(reordered.size() == v->size());
    *v = reordered;
}

// One dimension's deletes, moves and inserts on a vector of T.
template <class T>
void applyParts(std::vector<T>        *v,
                const TableEvent       &event,
                tukt::Span<IndexRange>  deletes,
                tukt::Span<IndexRange>  moveRanges,
                tukt::Span<IndexMove>   moves,
                tukt::Span<IndexRange>  inserts,
                const T                &fresh)
{
    for (const IndexRange &d : deletes) {
        FUZZ_CHECK(d.position >= 0 && d.position + d.count <= int(v->size()));
        v->erase(v->begin() + d.position, v->begin() + d.position + d.count);
    }
    if (event.version) {
        reorder(v, moveRanges);
    }
    else {
        for (const IndexMove &m : moves) {
            moveBlock(v, m);
        }
    }
    for (const IndexRange &i : inserts) {
        FUZZ_CHECK(i.position >= 0 && i.position <= int(v->size()));
        v->insert(v->begin() + i.position, i.count, fresh);
    }
}

void apply(Shadow *shadow, const TableEvent &event)
{
    for (std::vector<Cell> &row : shadow->rows) {
        applyParts(&row, event, event.columnDeletes, event.columnMoveRanges,
                   event.columnMoves, event.columnInserts, Cell());
    }
    // The column count, whatever the number of rows.
    std::vector<char> columns(shadow->columns);
    applyParts(&columns, event, event.columnDeletes, event.columnMoveRanges,
               event.columnMoves, event.columnInserts, char(0));
    shadow->columns = int(columns.size());
    applyParts(&shadow->rows, event, event.rowDeletes, event.rowMoveRanges,
               event.rowMoves, event.rowInserts,
               std::vector<Cell>(shadow->columns));
    for (const CellRange &c : event.cellUpdates) {
        for (int r = c.rowStart; r < c.rowStart + c.rowCount; ++r) {
            for (int k = c.columnStart; k < c.columnStart + c.columnCount; ++k) {
                shadow->rows[r][k].updated = true;
            }
        }
    }
}

// The parts of one dimension of an event of the input's, on `*size`
// elements, which it updates.
struct Dimension {
    std::vector<IndexRange> deletes, moveRanges, inserts;
    std::vector<IndexMove>  moves;

    Dimension(FuzzInput &in, int *size, int keep, int version, int limit)
    {
        int bound = *size;
        for (int p = *size; in.takeBool();) {
            p -= in.takeInRange(1, 6);
            const int n = std::min(in.takeInRange(1, 3), bound - p);
            if (p < 0 || *size - n < keep) {
                break;
            }
            deletes.push_back(IndexRange{p, n});
            *size -= n;
            bound = p;
        }
        if (version) {
            if (in.takeBool()) {
                for (int p = 0; p < *size;) {
                    const int n = std::min(in.takeInRange(1, 3), *size - p);
                    moveRanges.push_back(IndexRange{p, n});
                    p += n;
                }
                for (std::size_t i = moveRanges.size(); i > 1; --i) {
                    std::swap(moveRanges[i - 1],
                              moveRanges[in.takeInRange(0, int(i) - 1)]);
                }
            }
        }
        else {
            for (int k = in.takeInRange(0, 3); k > 0; --k) {
                const int n = in.takeInRange(0, *size);
                const int p = in.takeInRange(0, *size - n);
                moves.push_back(IndexMove{in.takeInRange(0, *size), p, n});
            }
        }
        int added = 0;
        for (int p = *size + 1; in.takeBool() && *size + added < limit;) {
            p -= in.takeInRange(1, 5);
            if (p < 0) {
                break;
            }
            inserts.push_back(IndexRange{p, in.takeInRange(1, 2)});
            added += inserts.back().count;
        }
        *size += added;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput         in(data, size);
    const int         startRows    = in.takeInRange(0, 24);
    const int         startColumns = in.takeInRange(1, 8);
    Shadow            replayed(startRows, startColumns);
    tukxi::ViewMapping mapping;
    mapping.reset(startRows, startColumns);
    int rows = startRows, columns = startColumns;
    for (int k = in.takeInRange(0, 12); k > 0 && in.remaining() > 0; --k) {
        const int version = in.takeInRange(0, 1);
        Dimension c(in, &columns, 1, version, 16);
        Dimension r(in, &rows, 0, version, 60);
        std::vector<CellRange> cells;
        for (int n = in.takeInRange(0, 4); n > 0 && rows > 0; --n) {
            const int row = in.takeInRange(0, rows - 1);
            const int col = in.takeInRange(0, columns - 1);
            cells.push_back(CellRange{row, in.takeInRange(1, rows - row), col,
                                      in.takeInRange(1, columns - col)});
        }
        TableEvent event(version);
        event.columnDeletes    = c.deletes;
        event.columnMoveRanges = c.moveRanges;
        event.columnMoves      = c.moves;
        event.columnInserts    = c.inserts;
        event.rowDeletes       = r.deletes;
        event.rowMoveRanges    = r.moveRanges;
        event.rowMoves         = r.moves;
        event.rowInserts       = r.inserts;
        event.cellUpdates      = cells;
        apply(&replayed, event);
        mapping.applyColumnChanges(event);
        mapping.applyRowChanges(event);
        mapping.addCellUpdates(event);
    }
    for (int version = 0; version < 2; ++version) {
        tukt::TableEventBuilder builder(version, nullptr);
        mapping.buildEvent(&builder);
        TableEvent event;
        builder.event(&event);
        Shadow start(startRows, startColumns);
        apply(&start, event);
        FUZZ_CHECK(start == replayed);
        for (auto *part : {&builder.rowDeletes, &builder.rowInserts,
                           &builder.columnDeletes, &builder.columnInserts}) {
            for (std::size_t i = 1; i < part->size(); ++i) {
                FUZZ_CHECK((*part)[i - 1].position > (*part)[i].position);
            }
        }
        for (auto *part : {&builder.rowMoves, &builder.columnMoves}) {
            for (const IndexMove &m : *part) {
                FUZZ_CHECK(m.destination < m.position && m.count > 0);
            }
        }
        // Disjoint cells: replaying the updates alone marks each once.
        std::vector<std::vector<int>> marks(replayed.rows.size(),
                                            std::vector<int>(replayed.columns));
        for (const CellRange &c : builder.cellUpdates) {
            for (int r = c.rowStart; r < c.rowStart + c.rowCount; ++r) {
                for (int k = c.columnStart; k < c.columnStart + c.columnCount; ++k) {
                    FUZZ_CHECK(++marks[r][k] == 1);
                }
            }
        }
    }
    return 0;
}

}  // namespace fuzz_viewmapping
