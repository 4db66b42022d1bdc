#include <tukx_testtableshadow.h>

#include <tukxi_permutationutil.h>

#include <tukp_columninfo.h>
#include <tukp_table.h>

#include <tukt_tableevent.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>

#include <sstream>

namespace tukx {
namespace {

// Replays one dimension's deletes, moves and inserts on `values`, marking
// the inserted positions in `fresh` (true).
template <class VALUE>
void replay(std::vector<VALUE>           *values,
            std::vector<bool>            *fresh,
            int                           version,
            tukt::Span<tukt::IndexRange>  deletes,
            tukt::Span<tukt::IndexRange>  moveRanges,
            tukt::Span<tukt::IndexMove>   moves,
            tukt::Span<tukt::IndexRange>  inserts)
{
    for (const tukt::IndexRange &range : deletes) {
        values->erase(values->begin() + range.position,
                      values->begin() + range.position + range.count);
    }
    if (version == 0) {
        tukxi::PermutationUtil::applyMoves(values, moves);
    }
    else if (!moveRanges.empty()) {
        tukxi::PermutationUtil::applyRangeOrder(values, moveRanges, 0);
    }
    fresh->assign(values->size(), false);
    int shift = 0;
    for (std::uint32_t k = inserts.size(); k > 0; --k) {
        const tukt::IndexRange &range = inserts[k - 1];
        values->insert(values->begin() + range.position + shift, range.count,
                       VALUE());
        fresh->insert(fresh->begin() + range.position + shift, range.count,
                      true);
        shift += range.count;
    }
}

}  // namespace

TestTableShadow::TestTableShadow(const tukp::Table *view)
: d_view_p(view)
{
    resynchronize();
}

TestTableShadow::~TestTableShadow() = default;

void TestTableShadow::resynchronize()
{
    d_rows.clear();
    for (int r = 0; r < d_view_p->numRows(); ++r) {
        d_rows.push_back(readRow(r));
    }
    d_names = readNames();
}

std::string TestTableShadow::cell(int row, int column) const
{
    kemd::ManagedDatum buffer;
    std::ostringstream text;
    text << *d_view_p->valuePtr(&buffer, row, column);
    return text.str();
}

TestTableShadow::Row TestTableShadow::readRow(int row) const
{
    Row values;
    for (int c = 0; c < d_view_p->numColumns(); ++c) {
        values.push_back(cell(row, c));
    }
    return values;
}

std::vector<std::string> TestTableShadow::readNames() const
{
    std::vector<std::string> names;
    for (int c = 0; c < d_view_p->numColumns(); ++c) {
        names.emplace_back(d_view_p->columnInfo(c).name);
    }
    return names;
}

void TestTableShadow::setAdoptNames(bool adopt)
{
    if (d_adoptNames && !adopt) {
        d_names = readNames();
    }
    d_adoptNames = adopt;
}

void TestTableShadow::setEventPending(const tukp::Table *)
{
    d_pending = true;
}

void TestTableShadow::processEvent(const tukp::Table *,
                                   const tukt::TableEvent &event)
{
    d_pending = false;
    ++d_events;
    std::ostringstream when;
    when << "event " << d_events << " " << event;

    std::vector<bool> freshColumns;
    replay(&d_names, &freshColumns, event.version, event.columnDeletes,
           event.columnMoveRanges, event.columnMoves, event.columnInserts);
    for (Row &row : d_rows) {
        std::vector<bool> unused;
        replay(&row, &unused, event.version, event.columnDeletes,
               event.columnMoveRanges, event.columnMoves, event.columnInserts);
    }
    std::vector<bool> freshRows;
    replay(&d_rows, &freshRows, event.version, event.rowDeletes,
           event.rowMoveRanges, event.rowMoves, event.rowInserts);

    if (int(d_rows.size()) != d_view_p->numRows()
        || int(d_names.size()) != d_view_p->numColumns()) {
        check(when.str());
        return;
    }
    for (std::size_t r = 0; r < freshRows.size(); ++r) {
        if (freshRows[r]) {
            d_rows[r] = readRow(int(r));
        }
    }
    for (std::size_t c = 0; c < freshColumns.size(); ++c) {
        if (freshColumns[c]) {
            d_names[c] = d_view_p->columnInfo(int(c)).name;
            for (std::size_t r = 0; r < d_rows.size(); ++r) {
                if (!freshRows[r]) {
                    d_rows[r][c] = cell(int(r), int(c));
                }
            }
        }
    }
    for (const tukt::CellRange &cells : event.cellUpdates) {
        for (int r = cells.rowStart; r < cells.rowStart + cells.rowCount; ++r) {
            for (int c = cells.columnStart;
                 c < cells.columnStart + cells.columnCount; ++c) {
                if (r < 0 || c < 0 || r >= int(d_rows.size())
                    || c >= int(d_names.size())) {
                    if (d_failure.empty()) {
                        d_failure = when.str() + ": cell update outside";
                    }
                    return;
                }
                d_rows[r][c] = cell(r, c);
            }
        }
    }
    if (d_adoptNames) {
        d_names = readNames();
    }
    check(when.str());
}

bool TestTableShadow::check(const std::string &when)
{
    std::vector<Row> now;
    for (int r = 0; r < d_view_p->numRows(); ++r) {
        now.push_back(readRow(r));
    }
    const std::vector<std::string> names = readNames();
    if (now == d_rows && names == d_names) {
        return true;
    }
    if (d_failure.empty()) {
        std::ostringstream message;
        message << when << ": the copy has " << d_rows.size() << " rows, "
                << d_names.size() << " columns; the view " << now.size()
                << " rows, " << names.size() << " columns";
        for (std::size_t r = 0; r < now.size() && r < d_rows.size(); ++r) {
            if (now[r] != d_rows[r]) {
                message << "; first differing row " << r;
                break;
            }
        }
        if (names != d_names) {
            message << "; the column names differ";
        }
        d_failure = message.str();
    }
    // Carries on from the view's state, so later events are judged alone.
    d_rows  = now;
    d_names = names;
    return false;
}

}  // namespace tukx
