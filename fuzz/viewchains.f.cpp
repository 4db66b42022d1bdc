// A chain of views over a basic table: filter, column select, buffer,
// storage, unique and schema, each over the one before
// (tukx::FilterTableTransformer, ColumnSelectTableTransformer,
// BufferTableTransformer, StorageTableTransformer, UniqueTableTransformer,
// SchemaTableTransformer).  Fuzzed steps edit the base (row inserts,
// deletes, moves in both encodings, cell writes alone and in transactions,
// column inserts and deletes), change the criteria and the selection,
// buffer and flush, toggle smart updates, add and write own columns and
// change keys.  A shadow on every view replays that view's events on its
// own copy of its cells (tukx::TestTableShadow); after every step each
// shadow must equal its view, and the unique view must show one row per
// distinct key of its base.

#include <fuzz_input.h>

#include <tukx_buffertabletransformer.h>
#include <tukx_columnselecttabletransformer.h>
#include <tukx_filtertabletransformer.h>
#include <tukx_schematabletransformer.h>
#include <tukx_storagetabletransformer.h>
#include <tukx_testtableshadow.h>
#include <tukx_uniquetabletransformer.h>

#include <tukf_simplefiltercriterion.h>

#include <tukb_basictable.h>

#include <tukp_columnid.h>
#include <tukp_columninfo.h>
#include <tukp_columnorvalue.h>

#include <tukt_indexrange.h>

#include <kemd_datum.h>
#include <kyrma_managedptr.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace fuzz_viewchains {

namespace {

using kemd::Datum;
using Selection = tukx::ColumnSelectTableTransformer_Selection;

// Both insert paths test this first. A batch that would cross it is dropped whole, and an insert
// inside a transaction adds one row only while the base is below it, so the base stays at 30 rows
// or fewer.
const int   k_MAX_ROWS    = 30;
// Base edits skip entry 0, while selections draw from all five names, so a selection can ask for a
// column the base does not have at that moment.
const char *k_NAMES[]     = {"id", "v", "w", "z", "x"};
const int   k_NAME_COUNT = 5;

// Points at the FuzzInput on the entry function's stack, so it holds only during one call: set
// before the first pick and cleared before the return.
FuzzInput *s_input = nullptr;

// Both ends are included. Callers must keep low <= high, which is why the steps test for rows,
// columns or names before asking for an index up to count - 1.
int pick(int low, int high)
{
    return s_input->takeInRange(low, high);
}

// One step of base edits.
void editBase(tukb::BasicTable *base, int *nextId)
{
    // Counted before the edit. This is enough for the steps that make one change; the cell-write
    // step below asks the base again because its own inserts add rows.
    const int rows = base->numRows();
    switch (pick(0, 7)) {
      case 0: {
        const int count    = pick(1, 3);
        // The position may equal the row count, which appends.
        const int position = pick(0, rows);
        // With 29 rows and a count of 2 the sum is 31, so nothing is inserted, though the picks
        // have been used up.
        if (rows + count <= k_MAX_ROWS) {
            base->insertRows(tukt::IndexRange{position, count});
            // Looked up on each insert because column moves can carry "id" to another index.
            const int id = base->columnIndex("id");
            for (int i = 0; i < count && id >= 0; ++i) {
                base->setValue(position + i, id, Datum::createInteger((*nextId)++));
            }
        }
        break;
      }
      case 1:
        if (rows > 0) {
            const int position = pick(0, rows - 1);
            base->removeRows(tukt::IndexRange{position, pick(1, rows - position)});
        }
        break;
      case 2:
        if (rows > 0) {
            std::vector<tukt::IndexRange> order;
            // Cuts the rows into adjacent blocks that cover each row once. With 5 rows and picks 2
            // and 3 the blocks are {0, 2} and {2, 3}. A count is at least 1, so the loop ends.
            for (int start = 0; start < rows;) {
                const int count = pick(1, rows - start);
                order.push_back(tukt::IndexRange{start, count});
                start += count;
            }
            // Shuffles whole blocks by swapping from the back, so the list still names every row
            // exactly once. Swapping the two blocks above gives the row order 2, 3, 4, 0, 1.
            for (std::size_t i = order.size(); i > 1; --i) {
                std::swap(order[i - 1], order[pick(0, int(i) - 1)]);
            }
            base->moveRows(tukt::Span<tukt::IndexRange>(order));
        }
        break;
      case 3:
        if (rows > 0) {
            const int position = pick(0, rows - 1);
            const int count    = pick(1, rows - position);
            // The destination comes first and is picked without regard to the block, so it may
            // also lie inside the block or equal the row count. Braces evaluate left to right, so
            // the picks are used in a fixed order.
            base->moveRows(tukt::IndexMove{pick(0, rows), position, count});
        }
        break;
      case 4: {
        const int columns = base->numColumns();
        if (columns > 1) {
            // The shuffled order is built before the encoding is chosen, so its picks are used up
            // even when the single move is taken.
            std::vector<tukt::IndexRange> order;
            for (int start = 0; start < columns;) {
                const int count = pick(1, columns - start);
                order.push_back(tukt::IndexRange{start, count});
                start += count;
            }
            for (std::size_t i = order.size(); i > 1; --i) {
                std::swap(order[i - 1], order[pick(0, int(i) - 1)]);
            }
            if (s_input->takeBool()) {
                base->moveCols(tukt::Span<tukt::IndexRange>(order));
            }
            else {
                const int position = pick(0, columns - 1);
                base->moveCols(tukt::IndexMove{pick(0, columns), position,
                                               pick(1, columns - position)});
            }
        }
        break;
      }
      case 5: {
        // A named column comes or goes.
        const char *name    = k_NAMES[pick(1, k_NAME_COUNT - 1)];
        const int   present = base->columnIndex(name);
        // A name is inserted only when it is absent, so the base never holds two columns of one
        // name. Removing "v" or "w" can take away the column that the criteria or the unique key
        // refer to.
        if (present >= 0) {
            base->removeCols(tukt::IndexRange{present, 1});
        }
        else if (base->numColumns() < 8) {
            const tukp::ColumnInfo info(name, tukp::ColumnType::e_UNKNOWN);
            base->insertCols(pick(0, base->numColumns()), &info, 1);
        }
        break;
      }
      default: {
        if (rows == 0 || base->numColumns() == 0) {
            break;
        }
        const bool transaction = s_input->takeBool();
        if (transaction) {
            base->beginTransaction();
        }
        const int edits = transaction ? pick(1, 4) : 1;
        for (int k = 0; k < edits; ++k) {
            // The row count is read anew since an earlier round may have inserted a row. Values 0
            // to 3 repeat often, which yields shared keys and cells that match the filter
            // constants, drawn from the same range.
            base->setValue(pick(0, base->numRows() - 1),
                           pick(0, base->numColumns() - 1),
                           Datum::createInteger(pick(0, 3)));
            // The new row may land above a cell already written in this transaction: after a write
            // at row 2, an insert at 0 leaves that cell at row 3 by the time the transaction ends.
            if (transaction && base->numRows() < k_MAX_ROWS && s_input->takeBool()) {
                base->insertRows(tukt::IndexRange{pick(0, base->numRows()), 1});
            }
        }
        if (transaction) {
            base->endTransaction();
        }
      }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput in(data, size);
    s_input = &in;

    kyrma::ManagedPtr<tukb::BasicTable> owned =
        kyrma::ManagedPtrUtil::make<tukb::BasicTable>(nullptr);
    // Each raw pointer is taken before its owner is moved into the next view, because the owner
    // gives the object up in the move. The steps use these pointers to reach the middle of the
    // chain.
    tukb::BasicTable      *base      = owned.get();
    const tukp::ColumnInfo columns[] = {
        tukp::ColumnInfo("id", tukp::ColumnType::e_UNKNOWN),
        tukp::ColumnInfo("v", tukp::ColumnType::e_UNKNOWN),
        tukp::ColumnInfo("w", tukp::ColumnType::e_UNKNOWN)};
    base->insertCols(0, columns, 3);
    int nextId = 0;
    for (int i = 0, n = pick(0, 6); i < n; ++i) {
        base->appendRows(1);
        // Only "id" and "v" are filled here; "w" stays unset until an edit writes it.
        base->setValue(i, 0, Datum::createInteger(nextId++));
        base->setValue(i, 1, Datum::createInteger(pick(0, 3)));
    }

    auto filterOwned = kyrma::ManagedPtrUtil::make<tukx::FilterTableTransformer>(
        nullptr, nullptr, kyrma::ManagedPtr<tukp::Table>(std::move(owned)));
    tukx::FilterTableTransformer *filter = filterOwned.get();
    auto selectOwned =
        kyrma::ManagedPtrUtil::make<tukx::ColumnSelectTableTransformer>(
            nullptr, nullptr, kyrma::ManagedPtr<tukp::Table>(std::move(filterOwned)));
    tukx::ColumnSelectTableTransformer *select = selectOwned.get();
    auto bufferOwned = kyrma::ManagedPtrUtil::make<tukx::BufferTableTransformer>(
        nullptr, nullptr, kyrma::ManagedPtr<tukp::Table>(std::move(selectOwned)));
    tukx::BufferTableTransformer *buffer = bufferOwned.get();
    auto storageOwned = kyrma::ManagedPtrUtil::make<tukx::StorageTableTransformer>(
        nullptr, nullptr, kyrma::ManagedPtr<tukp::Table>(std::move(bufferOwned)));
    tukx::StorageTableTransformer *storage = storageOwned.get();
    const std::vector<std::string> keys = {in.takeBool() ? "v" : "w"};
    auto uniqueOwned = kyrma::ManagedPtrUtil::make<tukx::UniqueTableTransformer>(
        nullptr, pick(0, 1), keys, nullptr,
        kyrma::ManagedPtr<tukp::Table>(std::move(storageOwned)));
    tukx::UniqueTableTransformer *unique = uniqueOwned.get();
    // The outermost view is a local that holds the rest of the chain, so the raw pointers above
    // stay good until the function returns.
    tukx::SchemaTableTransformer  schema(
        "name", nullptr, kyrma::ManagedPtr<tukp::Table>(std::move(uniqueOwned)));

    // Shadow i belongs to view i; the removal loop at the end relies on this order.
    const tukp::Table *views[] = {filter, select, buffer, storage, unique, &schema};
    std::vector<std::unique_ptr<tukx::TestTableShadow>> shadows;
    for (const tukp::Table *view : views) {
        shadows.push_back(std::make_unique<tukx::TestTableShadow>(view));
        const_cast<tukp::Table *>(view)->appendObserver(shadows.back().get());
    }
    std::vector<std::string> ownNames;

    // Values 8 to 11 fall to the default, so four of the twelve choices edit the base and each
    // other action has one.
    while (in.remaining() > 0) {
        switch (pick(0, 11)) {
          case 0: {
            std::vector<tukx::FilterTableTransformer::CriterionPtr> criteria;
            // Zero criteria is a valid draw and replaces whatever filter was set before.
            for (int k = pick(0, 2); k > 0; --k) {
                tukp::ColumnOrValue constant;
                constant.setValue(Datum::createInteger(pick(0, 3)));
                criteria.push_back(std::make_shared<tukf::SimpleFilterCriterion>(
                    tukf::SimpleFilterCriterion::Operation(pick(0, 5)),
                    tukp::ColumnOrValue(tukp::ColumnId(in.takeBool() ? "v" : "w")),
                    constant, true));
            }
            filter->setFilterCriterion(
                tukt::Span<tukx::FilterTableTransformer::CriterionPtr>(criteria));
            break;
          }
          case 1: {
            std::vector<Selection> selections;
            for (int k = pick(0, 4); k > 0; --k) {
                const char *alias = pick(0, 3) == 0 ? k_NAMES[pick(0, k_NAME_COUNT - 1)]
                                                    : "";
                // Names are drawn independently, so one column can be selected twice, and an alias
                // can equal the name of another column.
                selections.emplace_back(k_NAMES[pick(0, k_NAME_COUNT - 1)], alias);
            }
            select->setSelection(selections.data(), int(selections.size()));
            break;
          }
          case 2:
            buffer->enableBuffering();
            break;
          case 3:
            buffer->disableBuffering();
            break;
          case 4:
            buffer->setSmartUpdates(in.takeBool());
            break;
          case 5:
            if (ownNames.size() < 3) {
                // The number is taken before the name is added, giving own0, own1 and own2 without
                // repeats.
                ownNames.push_back("own" + std::to_string(ownNames.size()));
                storage->appendColumn(
                    tukp::ColumnInfo(ownNames.back(), tukp::ColumnType::e_UNKNOWN));
            }
            break;
          case 6:
            if (!ownNames.empty()) {
                storage->setColumnValue(ownNames[pick(0, int(ownNames.size()) - 1)],
                                        Datum::createInteger(pick(0, 3)));
            }
            break;
          case 7:
            // The bounds come from the storage view, not the base: the filter may hide every row
            // and the selection may leave no columns.
            if (storage->numRows() > 0 && storage->numColumns() > 0) {
                storage->setValue(pick(0, storage->numRows() - 1),
                                  pick(0, storage->numColumns() - 1),
                                  Datum::createInteger(pick(0, 3)));
            }
            break;
          default:
            editBase(base, &nextId);
        }
        // Checked before the next step, so a mismatch is caught at the step that brought it about.
        for (const auto &shadow : shadows) {
            FUZZ_CHECK(shadow->failure().empty());
        }
        if (unique->isUnique()) {
            // One row per distinct key of its base.
            const int        key = storage->columnIndex(keys[0]);
            std::set<std::string> distinct;
            // A missing key column skips the loop, since there is no cell to read at -1, and then
            // fails the check below: a view that reports itself unique must have its key. Key
            // cells 1, 3, 1 give two distinct texts, so two rows are expected.
            for (int r = 0; key >= 0 && r < storage->numRows(); ++r) {
                distinct.insert(tukx::TestTableShadow::cellText(*storage, r, key));
            }
            FUZZ_CHECK(key >= 0 && int(distinct.size()) == unique->numRows());
        }
    }
    // The shadows are declared after the views and so are destroyed first. Without this loop the
    // views would still hold pointers to dead observers while the chain is torn down.
    for (std::size_t i = 0; i < shadows.size(); ++i) {
        const_cast<tukp::Table *>(views[i])->removeObserver(shadows[i].get());
    }
    s_input = nullptr;
    return 0;
}

}  // namespace fuzz_viewchains
