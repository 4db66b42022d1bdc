// The record template translator (tujg::RecordTemplateTranslator) as a
// model check: two sections over two scripted base tables, templates of
// one and of two records (the latter using logical row numbers), and an
// expression selector reading a column, driven by random row inserts,
// deletes, moves (triples and range orders), cell writes and transactions
// taken from the fuzz bytes.  After every listener event: the merged event
// replayed on a mirror list of record ids gives the translator's records
// (survivors keep their ids, inserted records have new ones), and the
// record count and all cells read through a cursor equal those of a fresh
// translator built over the same bases.
// Nothing is a reader of outside input: this is an oracle harness.

#include <fuzz_input.h>

#include <tujg_eventlistener.h>
#include <tujg_expressiontemplateselector.h>
#include <tujg_cellfilter.h>
#include <tujg_recordcellcursor.h>
#include <tujg_recordcursor.h>
#include <tujg_recordevent.h>
#include <tujg_recordtemplatetranslator.h>
#include <tujg_recordtemplatetranslatorsection.h>
#include <tujg_testrecordtemplate.h>

#include <tujt_propertybag.h>
#include <tuzz_lumoenvironment.h>

#include <tukb_basictable.h>
#include <tukp_columninfo.h>

#include <ryhqiv_neighborhood.h>

#include <kemd_datum.h>
#include <kyrma_managedptr.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace fuzz_translator_events {
namespace {

using kemd::Datum;
using tujg::RecordTemplateTranslator;

// Tested before an insert of up to 3 rows, so a table can reach 26 rows (23 + 3). The bound
// matters because the mirror rebuilds a whole translator on each event.
const int k_MAX_ROWS = 24;

// Built on first use and then shared by the runs in this process, and by the translator under test
// and the fresh ones compared with it.
std::shared_ptr<tuzz::LumoEnvironment> &environment()
{
    static std::shared_ptr<tuzz::LumoEnvironment> env =
        std::make_shared<tuzz::LumoEnvironment>(tuzz::LumoEnvironment::Config());
    return env;
}

// The type index equals the record count (0, 1 or 2), so the type numbers printed by contents()
// tell which template a row got.
kyrma::ManagedPtr<tujg::RecordTemplateFactory> factory(int records)
{
    tujg::TestRecordTemplateConfig config;
    config.numRecords     = records;
    config.numLogicalRows = records;
    config.usesLogicalRow = records > 1;
    config.contentColumns = {0};
    config.typeIndex      = records;
    return kyrma::ManagedPtrUtil::make<tujg::TestRecordTemplateFactory>(nullptr, config);
}

// Builds the translator's templates and sections over `bases`.
void populate(RecordTemplateTranslator                       *translator,
              const std::vector<std::shared_ptr<tukb::BasicTable>> &bases)
{
    // The names differ in case from the selector values "two", "TWO" and "None", so choosing a
    // template also exercises how names are matched.
    auto two = factory(2);
    translator->addTemplate("Two", &two);
    auto none = factory(0);
    translator->addTemplate("none", &none);
    for (std::size_t i = 0; i < bases.size(); ++i) {
        // Made anew for each section, since insertSection takes the list by move.
        RecordTemplateTranslator::Selectors selectors;
        selectors.push_back(kyrma::ManagedPtrUtil::make<tujg::ExpressionTemplateSelector>(
            nullptr, "Sel", environment(), environment()->neighborhood().rootNamespaceId()));
        // Section i reads bases[i] through shared ownership, so every translator populated from
        // the same bases sees the same live tables.
        translator->insertSection(
            int(i), factory(1), std::move(selectors),
            kyrma::ManagedPtrUtil::share(std::shared_ptr<tukp::Table>(bases[i])));
    }
}

// Every cell of every record, with its value, and the type list.
std::string contents(const RecordTemplateTranslator &translator)
{
    std::ostringstream   out;
    tujg::CellFilter     filter;
    tujg::RecordCellCursor cursor(&translator, 0, translator.numRows(), filter, false);
    int                  type, record, column;
    tujt::PropertyBag   *bag;
    while (cursor.next(&type, &record, &column, &bag)) {
        out << record << ':' << type << '=';
        // A cell with no bag or an empty one still prints its record and type, so a lost value
        // shows up as a difference in the text.
        if (bag && bag->size() > 0) {
            out << bag->at(0)->value();
        }
        out << ' ';
    }
    // A second pass over the records themselves, so that one for which the cell cursor yields
    // nothing still counts in the comparison.
    tujg::RecordCursor types(&translator, 0, translator.numRows());
    while (types.next()) {
        out << types.typeIndex() << ',';
    }
    return out.str();
}

std::vector<std::int64_t> currentIds(const RecordTemplateTranslator &translator)
{
    // A row stores only its first id and the rest follow on: first id 7 with 2 records gives 7, 8.
    // A row of no records adds nothing.
    std::vector<std::int64_t> ids;
    for (const auto *entry : translator.sections()) {
        for (const auto &row : entry->section->rows()) {
            for (int k = 0; k < row->numRecords; ++k) {
                ids.push_back(std::int64_t(row->firstRecordId) + k);
            }
        }
    }
    return ids;
}

// Both pointers are borrowed and must be set, and the list and highest id seeded, before the first
// event arrives. Between events the list holds real ids only; -1 stands for an inserted record
// whose id is not yet known.
struct Mirror : tujg::EventListener {
    const RecordTemplateTranslator                  *translator = nullptr;
    const std::vector<std::shared_ptr<tukb::BasicTable>> *bases = nullptr;
    std::vector<std::int64_t>                        list;
    std::int64_t                                     highestId = -1;

    void processEvent(const tujg::RecordEvent &event) override
    {
        // Deletes, moves and inserts are replayed in this order, and each range's positions refer
        // to the list as the ranges before it left it.
        for (const auto &range : event.deletes) {
            FUZZ_CHECK(range.count >= 0 && range.position >= 0
                       && range.position + range.count <= int(list.size()));
            list.erase(list.begin() + range.position,
                       list.begin() + range.position + range.count);
        }
        // Taken by value because normalize rewrites it. std::rotate needs the destination at or
        // before the position: with a b c d, position 2, count 1 and destination 0 give c a b d.
        for (tukt::IndexMove move : event.moves) {
            FUZZ_CHECK(move.count >= 0 && move.position >= 0
                       && move.position + move.count <= int(list.size())
                       && move.destination >= 0 && move.destination <= int(list.size()));
            tukt::IndexMove::normalize(&move);
            std::rotate(list.begin() + move.destination, list.begin() + move.position,
                        list.begin() + move.position + move.count);
        }
        // The event carries positions but no ids, so placeholders go in and are filled from the
        // translator below. A position equal to the size appends.
        for (const auto &range : event.inserts) {
            FUZZ_CHECK(range.count >= 0 && range.position >= 0
                       && range.position <= int(list.size()));
            list.insert(list.begin() + range.position, std::size_t(range.count), -1);
        }
        // Updates leave the ids alone, so only their range is checked here; the cell values are
        // covered by the comparison with the fresh translator.
        for (const auto &range : event.updates) {
            FUZZ_CHECK(range.position >= 0 && range.position + range.count <= int(list.size()));
        }
        const std::vector<std::int64_t> ids = currentIds(*translator);
        FUZZ_CHECK(ids.size() == list.size());
        FUZZ_CHECK(int(ids.size()) == translator->numRows());
        // Kept apart from highestId so that new ids are compared with the highest from before this
        // event. With 5 as the highest, inserts numbered 7 then 6 both pass.
        std::int64_t highest = highestId;
        for (std::size_t i = 0; i < ids.size(); ++i) {
            if (list[i] == -1) {
                FUZZ_CHECK(ids[i] > highestId);   // ids are never reused
                list[i] = ids[i];
            }
            FUZZ_CHECK(list[i] == ids[i]);
            highest = std::max(highest, ids[i]);
        }
        highestId = highest;
        // It has no listener, so building it does not call back into this method. Its ids are
        // never compared: contents() prints record positions, not ids.
        RecordTemplateTranslator fresh;
        populate(&fresh, *bases);
        FUZZ_CHECK(fresh.numRows() == translator->numRows());
        FUZZ_CHECK(contents(fresh) == contents(*translator));
    }
};

// Covers names in other cases, a string that names no added template, and a value that is not a
// string. The literals live as long as the program, so references to them stay good.
Datum selectorValue(FuzzInput &in)
{
    switch (in.takeInRange(0, 4)) {
      case 0: return Datum::createStringRef("two", 3, nullptr);
      case 1: return Datum::createStringRef("TWO", 3, nullptr);
      case 2: return Datum::createStringRef("None", 4, nullptr);
      case 3: return Datum::createStringRef("other", 5, nullptr);
      default: return Datum::createInteger(2);
    }
}

std::shared_ptr<tukb::BasicTable> makeBase(FuzzInput &in)
{
    auto table = std::make_shared<tukb::BasicTable>();
    // The second column's name must match the "Sel" expression given to the selectors, and column
    // 0 is the one the templates show.
    const tukp::ColumnInfo columns[] = {tukp::ColumnInfo("A", tukp::ColumnType::e_UNKNOWN),
                                        tukp::ColumnInfo("Sel", tukp::ColumnType::e_UNKNOWN)};
    table->insertCols(0, columns, 2);
    // Zero rows is allowed, so a section can start out empty.
    const int rows = in.takeInRange(0, 4);
    table->appendRows(rows);
    for (int r = 0; r < rows; ++r) {
        table->setValue(r, 0, Datum::createInteger(r));
        table->setValue(r, 1, selectorValue(in));
    }
    return table;
}

void step(FuzzInput &in, RecordTemplateTranslator *translator, tukb::BasicTable *base,
          int *value)
{
    const int rows = base->numRows();
    switch (in.takeInRange(0, 7)) {
      case 0:
        if (rows < k_MAX_ROWS) {
            base->insertRows(tukt::IndexRange{in.takeInRange(0, rows), in.takeInRange(1, 3)});
        }
        break;
      case 1:
        if (rows > 0) {
            // Drawn first because it bounds the count: with 5 rows and start 3, the count is 1 or
            // 2.
            const int start = in.takeInRange(0, rows - 1);
            base->removeRows(tukt::IndexRange{start, in.takeInRange(1, rows - start)});
        }
        break;
      case 2:
        if (rows > 1) {
            const int position = in.takeInRange(0, rows - 1);
            const int count    = in.takeInRange(1, rows - position);
            // The destination may be any position from 0 to the row count, including one inside
            // the moved range.
            base->moveRows(tukt::IndexMove{in.takeInRange(0, rows), position, count});
        }
        break;
      case 3:
        if (rows > 1) {
            // The cut lies from 1 to rows - 1, so both ranges are non-empty and together name each
            // row once: 5 rows cut at 2 give {2, 3} and {0, 2}.
            const int               cut = in.takeInRange(1, rows - 1);
            const tukt::IndexRange order[] = {{cut, rows - cut}, {0, cut}};
            base->moveRows(tukt::Span<tukt::IndexRange>(order, 2));
        }
        break;
      case 4:
        if (rows > 0) {
            base->setValue(in.takeInRange(0, rows - 1), 0, Datum::createInteger((*value)++));
        }
        break;
      case 5:
        if (rows > 0) {
            base->setValue(in.takeInRange(0, rows - 1), 1, selectorValue(in));
        }
        break;
      case 6:
        // Begins and ends are not paired by the script: begins may follow one another, and an end
        // may come with no transaction open.
        translator->beginTransaction();
        break;
      default:
        translator->endTransaction();
        break;
    }
}

}  // namespace
}  // namespace fuzz_translator_events

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace fuzz_translator_events;
    FuzzInput in(data, size);
    // Declared before the translator and the mirror, so the tables outlive both. A braced list is
    // evaluated left to right, so the same bytes build the same bases.
    std::vector<std::shared_ptr<tukb::BasicTable>> bases = {makeBase(in), makeBase(in)};
    RecordTemplateTranslator translator;
    Mirror                   mirror;
    mirror.translator = &translator;
    mirror.bases      = &bases;
    populate(&translator, bases);
    // Seeded after populate and before the listener is attached, so the initial records are the
    // starting point and not replayed as inserts.
    mirror.list = currentIds(translator);
    for (std::int64_t id : mirror.list) {
        mirror.highestId = std::max(mirror.highestId, id);
    }
    translator.setEventListener(&mirror);
    // Starts above the initial cell values (0 to 3) and grows with each write, so no written
    // number repeats an earlier one.
    int value = 100;
    for (int i = 0; i < 40 && in.remaining() > 0; ++i) {
        step(in, &translator, bases[std::size_t(in.takeInRange(0, 1))].get(), &value);
    }
    // Done while the mirror still listens, so that changes held by a transaction the script left
    // open can be checked too.
    translator.endTransaction();
    // The mirror is destroyed before the translator, so it is detached first.
    translator.setEventListener(nullptr);
    return 0;
}
