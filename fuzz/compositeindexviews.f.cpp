// The composite-row view (tukx::CompositeRowTableTransformer) over two or
// three basic tables and the index provider
// (tukx::IndexProviderTableTransformer) over one of them, driven by fuzzed
// edits: segment appends, removals (with and without header correction)
// and clears; row inserts, deletes, both kinds of moves, column inserts
// and deletes and cell writes, alone or inside a transaction of one table
// while another table changes; and index children requested and released
// at random.  A shadow replays every event of the composite view and of
// every held child on its own copy of their cells; after every step each
// shadow must equal its table, the composite must show the rows of its
// segments one after another, and each child exactly the base rows whose
// key matches, in base order.

#include <fuzz_input.h>

#include <tukx_compositerowtabletransformer.h>
#include <tukx_indexprovidertabletransformer.h>
#include <tukx_indexprovidertabletransformerchildimp.h>
#include <tukx_testtableshadow.h>

#include <tukb_basictable.h>

#include <tukp_columnid.h>
#include <tukp_columninfo.h>

#include <tukt_indexmove.h>
#include <tukt_indexrange.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kyrma_managedptr.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace fuzz_compositeindexviews {

namespace {

using kemd::Datum;
using tukb::BasicTable;
using TablePtr = std::shared_ptr<tukp::Table>;

const int k_MAX_ROWS    = 30;
const int k_MAX_COLUMNS = 5;

std::string textOf(const tukp::Table &table, int row, int column)
{
    kemd::ManagedDatum buffer;
    std::ostringstream text;
    text << *table.valuePtr(&buffer, row, column);
    return text.str();
}

std::shared_ptr<BasicTable> makeTable(int columns, int rows, int tag)
{
    auto table = std::make_shared<BasicTable>();
    std::vector<tukp::ColumnInfo> infos;
    for (int c = 0; c < columns; ++c) {
        infos.emplace_back(std::string(1, char('a' + c + tag)),
                           tukp::ColumnType::e_UNKNOWN);
    }
    table->insertCols(0, infos.data(), columns);
    table->appendRows(rows);
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            table->setValue(r, c, Datum::createInteger((r + c) % 3));
        }
    }
    return table;
}

// One edit of `table` from the input.
void edit(BasicTable *table, FuzzInput *input)
{
    const int rows    = table->numRows();
    const int columns = table->numColumns();
    switch (input->takeInRange(0, 7)) {
      case 0:
        if (rows < k_MAX_ROWS) {
            table->insertRows(tukt::IndexRange{input->takeInRange(0, rows),
                                               input->takeInRange(1, 3)});
        }
        break;
      case 1:
        if (rows > 0) {
            const int p = input->takeInRange(0, rows - 1);
            table->removeRows(tukt::IndexRange{p, input->takeInRange(1, rows - p)});
        }
        break;
      case 2:
        if (rows > 1) {
            const int cut = input->takeInRange(1, rows - 1);
            const std::vector<tukt::IndexRange> order = {{cut, rows - cut},
                                                         {0, cut}};
            table->moveRows(tukt::Span<tukt::IndexRange>(order));
        }
        break;
      case 3:
        if (rows > 1) {
            const int p = input->takeInRange(0, rows - 1);
            table->moveRows(tukt::IndexMove{input->takeInRange(0, rows), p,
                                            input->takeInRange(1, rows - p)});
        }
        break;
      case 4:
        if (columns < k_MAX_COLUMNS) {
            table->insertCols(tukt::IndexRange{input->takeInRange(0, columns), 1});
        }
        break;
      case 5:
        if (columns > 1) {
            table->removeCols(tukt::IndexRange{input->takeInRange(0, columns - 1), 1});
        }
        break;
      default:
        if (rows > 0 && columns > 0) {
            table->setValue(input->takeInRange(0, rows - 1),
                            input->takeInRange(0, columns - 1),
                            Datum::createInteger(input->takeInRange(0, 2)));
        }
        break;
    }
}

struct Held {
    int                              column;
    int                              value;
    TablePtr                         child;
    std::unique_ptr<tukx::TestTableShadow> shadow;
};

// Says what a shadow saw go wrong before the check stops the program.
void report(const tukx::TestTableShadow &shadow)
{
    if (!shadow.failure().empty()) {
        std::fprintf(stderr, "%s\n", shadow.failure().c_str());
    }
}

void checkComposite(const tukx::CompositeRowTableTransformer &view)
{
    int row = 0;
    for (int s = 0; s < view.numSegments(); ++s) {
        const tukp::Table &table = *view.segmentTable(s);
        FUZZ_CHECK(view.segment(s).d_rowOffset == row);
        for (int r = 0; r < table.numRows(); ++r, ++row) {
            for (int c = 0; c < view.numColumns(); ++c) {
                const std::string expected =
                    c < table.numColumns() ? textOf(table, r, c) : "[nil]";
                FUZZ_CHECK(textOf(view, row, c) == expected);
            }
        }
    }
    FUZZ_CHECK(row == view.numRows());
}

void checkChild(const tukx::IndexProviderTableTransformer &provider,
                const BasicTable                          &base,
                const Held                                &held)
{
    const auto &child =
        static_cast<const tukx::IndexProviderTableTransformerChildImp &>(
            *held.child);
    std::vector<int> expected;
    if (held.column < base.numColumns()) {
        const std::string value = std::to_string(held.value);
        for (int r = 0; r < base.numRows(); ++r) {
            if (textOf(base, r, held.column) == value) {
                expected.push_back(r);
            }
        }
    }
    FUZZ_CHECK(child.numRows() == int(expected.size()));
    for (int r = 0; r < child.numRows(); ++r) {
        FUZZ_CHECK(child.baseRow(r) == expected[r]);
        FUZZ_CHECK(provider.childRowOf(&child, expected[r]) == r);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput input(data, size);
    std::vector<std::shared_ptr<BasicTable>> tables;
    const int count = input.takeInRange(2, 3);
    for (int t = 0; t < count; ++t) {
        tables.push_back(makeTable(input.takeInRange(1, 3),
                                   input.takeInRange(0, 6), t));
    }
    tukx::CompositeRowTableTransformer view;
    const bool corrected = input.takeBool();
    if (!corrected) {
        view.disableHeaderCorrection();
    }
    tukx::TestTableShadow shadow(&view);
    view.appendObserver(&shadow);

    // The provider observes a table of its own, kept alive by a shared
    // pointer so that the composite can show it too.
    std::shared_ptr<BasicTable>         indexed = tables[0];
    tukx::IndexProviderTableTransformer provider(
        kyrma::ManagedPtrUtil::share<tukp::Table>(indexed));
    std::vector<Held> held;

    for (int step = 0; step < 64 && input.remaining() > 0; ++step) {
        switch (input.takeInRange(0, 9)) {
          case 0:
            if (view.numSegments() < 4) {
                view.appendSegment(TablePtr(
                    tables[input.takeInRange(0, int(tables.size()) - 1)]));
            }
            break;
          case 1:
            if (view.numSegments() > 0) {
                // Without header correction the next lead's names show
                // without an event.
                shadow.setAdoptNames(!corrected);
                view.removeSegment(input.takeInRange(0, view.numSegments() - 1));
                shadow.setAdoptNames(false);
            }
            break;
          case 2:
            if (input.takeInRange(0, 3) == 0) {
                view.clear();
            }
            break;
          case 3: {
            // A transaction on one table while another one changes.
            BasicTable *first  = tables[input.takeInRange(0, count - 1)].get();
            BasicTable *second = tables[input.takeInRange(0, count - 1)].get();
            first->beginTransaction();
            edit(first, &input);
            if (second != first) {
                edit(second, &input);
            }
            edit(first, &input);
            first->endTransaction();
            break;
          }
          case 4:
            if (held.size() < 3) {
                Held entry;
                entry.column = input.takeInRange(0, 3);
                entry.value  = input.takeInRange(0, 2);
                provider.childForKey(&entry.child, tukp::ColumnId(entry.column),
                                     Datum::createInteger(entry.value));
                entry.shadow =
                    std::make_unique<tukx::TestTableShadow>(entry.child.get());
                entry.child->appendObserver(entry.shadow.get());
                held.push_back(std::move(entry));
            }
            break;
          case 5:
            if (!held.empty()) {
                const int index = input.takeInRange(0, int(held.size()) - 1);
                held[index].child->removeObserver(held[index].shadow.get());
                held.erase(held.begin() + index);
            }
            break;
          default:
            edit(tables[input.takeInRange(0, count - 1)].get(), &input);
            break;
        }
        const bool same = shadow.check("step");
        report(shadow);
        FUZZ_CHECK(shadow.failure().empty());
        FUZZ_CHECK(same);
        checkComposite(view);
        for (const Held &entry : held) {
            report(*entry.shadow);
            FUZZ_CHECK(entry.shadow->failure().empty());
            checkChild(provider, *indexed, entry);
        }
    }
    for (Held &entry : held) {
        entry.child->removeObserver(entry.shadow.get());
    }
    held.clear();
    view.removeObserver(&shadow);
    return 0;
}

}  // namespace fuzz_compositeindexviews
