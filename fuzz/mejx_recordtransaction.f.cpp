// Random edits of the section tables of a script data source (two
// sections over two tables, one and two records a row), with the data
// source's transactions opened and closed between them, sections removed
// and appended again.  A shadow list of record ids follows every record
// event the listener receives; after each delivery, and at the end, the
// shadow must equal the records as the translator holds them (survivors
// keep their ids, inserted positions hold new ones).

#include <fuzz_input.h>

#include <mejx_basictable.h>
#include <mejx_datasource.h>

#include <mejpi_testcontext.h>

#include <tujg_eventlistener.h>
#include <tujg_recordevent.h>
#include <tujg_recordtemplatetranslator.h>
#include <tujg_recordtemplatetranslatorsection.h>

#include <tukb_basictable.h>
#include <tukp_columninfo.h>

#include <tuzz_lumoenvironment.h>

#include <zukp_scriptobject.h>
#include <zukp_testscriptobject.h>
#include <zuku_datumutil.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kyrma_managedptr.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace fuzz_mejx_recordtransaction {
namespace {

// Signed and 64 bits wide so that -1 can stand for an inserted record whose id is not known yet.
typedef std::vector<std::int64_t> Ids;

// The record ids in display order, section by section and row by row. A row stores only its first
// id and its records count up from there: two rows of two records starting at 4 and 9 give 4, 5,
// 9, 10.
Ids currentIds(const tujg::RecordTemplateTranslator &translator)
{
    Ids ids;
    for (const auto *entry : translator.sections()) {
        for (const auto &row : entry->section->rows()) {
            for (int k = 0; k < row->numRecords; ++k) {
                ids.push_back(std::int64_t(row->firstRecordId) + k);
            }
        }
    }
    return ids;
}

// Replays events on a plain list, in the order deletes, moves, inserts, updates. The positions of
// each step refer to the list as the steps before it left it, so the order must not change. The
// list starts empty, so the listener has to be attached before the first section is appended.
struct Shadow : tujg::EventListener {
    const tujg::RecordTemplateTranslator *translator = nullptr;
    Ids                                    list;

    void processEvent(const tujg::RecordEvent &event) override
    {
        // Ranges are applied one after another, each to the list already shortened by the previous
        // ones: {1, 2} on four records leaves the first and the last, and a further range counts
        // in those two.
        for (const tukt::IndexRange &range : event.deletes) {
            FUZZ_CHECK(range.position >= 0 && range.count >= 0 &&
                       range.position + range.count <= int(list.size()));
            list.erase(list.begin() + range.position,
                       list.begin() + range.position + range.count);
        }
        // In this form the ranges name old positions in their new order, and all are read from the
        // unchanged list: {2, 2} then {0, 2} turns a, b, c, d into c, d, a, b. Together they must
        // give a list of the same length. No ranges means no reordering.
        if (event.pairForm) {
            Ids reordered;
            for (const tukt::IndexRange &range : event.pairMoves) {
                FUZZ_CHECK(range.position + range.count <= int(list.size()));
                reordered.insert(reordered.end(), list.begin() + range.position,
                                 list.begin() + range.position + range.count);
            }
            if (!event.pairMoves.empty()) {
                FUZZ_CHECK(reordered.size() == list.size());
                list = reordered;
            }
        }
        else {
            // Taken by value because normalizing writes to it. The rotation needs the destination
            // at or before the position: destination 1, position 3, count 2 turns 0 1 2 3 4 5 into
            // 0 3 4 1 2 5.
            for (tukt::IndexMove move : event.moves) {
                tukt::IndexMove::normalize(&move);
                FUZZ_CHECK(move.position + move.count <= int(list.size()));
                std::rotate(list.begin() + move.destination, list.begin() + move.position,
                            list.begin() + move.position + move.count);
            }
        }
        for (const tukt::IndexRange &range : event.inserts) {
            FUZZ_CHECK(range.position <= int(list.size()));
            // The event gives only positions, so placeholders go in here and `check` fills in the
            // ids.
            list.insert(list.begin() + range.position, std::size_t(range.count), -1);
        }
        // Updates leave ids and order alone, so only their range is tested, against the list after
        // the inserts.
        for (const tukt::IndexRange &range : event.updates) {
            FUZZ_CHECK(range.position + range.count <= int(list.size()));
        }
        // While a transaction is open the comparison is put off, and placeholders may pile up over
        // several events until one arrives with no transaction active.
        if (!translator->isTransactionActive()) {
            check();
        }
    }

    // Survivors in place, new ids where records were inserted.
    void check()
    {
        const Ids current = currentIds(*translator);
        FUZZ_CHECK(current.size() == list.size());
        // The ids held before any placeholder is filled. A new record must not carry one of them:
        // the list 7, -1, 8 accepts 7, 12, 8 and then stores 12 as an id to be kept from now on,
        // but it rejects 7, 8, 8.
        const std::set<std::int64_t> old(list.begin(), list.end());
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (list[i] < 0) {
                FUZZ_CHECK(!old.count(current[i]));
                list[i] = current[i];
            }
            else {
                FUZZ_CHECK(list[i] == current[i]);
            }
        }
    }
};

// The script value [[{c: {x: {expr: 'X'}}}], ...] with `levels` levels.
kemd::Datum makeTemplate(std::vector<std::unique_ptr<zukp::TestScriptObject>> *keep,
                         int                                                   levels)
{
    // The objects are owned by `keep`, and the script values refer to them by pointer, so `keep`
    // must outlive the values. Growing the vector does not move the objects themselves.
    auto object = [keep](int kind) {
        keep->push_back(std::make_unique<zukp::TestScriptObject>(kind));
        return keep->back().get();
    };
    zukp::TestScriptObject *top = object(zukp::ScriptObject::e_ARRAY);
    // Each pass adds one level with objects of its own, so two levels share nothing. The
    // expression names the column "X" of the section tables.
    for (int i = 0; i < levels; ++i) {
        zukp::TestScriptObject *expr  = object(zukp::ScriptObject::e_OBJECT);
        zukp::TestScriptObject *cells = object(zukp::ScriptObject::e_OBJECT);
        zukp::TestScriptObject *named = object(zukp::ScriptObject::e_OBJECT);
        zukp::TestScriptObject *level = object(zukp::ScriptObject::e_ARRAY);
        expr->putField("expr", kemd::Datum::createStringRef("X", nullptr));
        cells->putField("x", zuku::DatumUtil::createScriptObject(expr));
        named->putField("c", zuku::DatumUtil::createScriptObject(cells));
        level->pushElement(zuku::DatumUtil::createScriptObject(named));
        top->pushElement(zuku::DatumUtil::createScriptObject(level));
    }
    return zuku::DatumUtil::createScriptObject(top);
}

}  // close unnamed namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // Built on the first input and shared by all later ones in the process; the data source and
    // the tables are new for each input.
    static const std::shared_ptr<tuzz::LumoEnvironment> environment =
        std::make_shared<tuzz::LumoEnvironment>(tuzz::LumoEnvironment::Config());

    FuzzInput          in(data, size);
    mejpi::TestContext context;
    std::vector<std::unique_ptr<zukp::TestScriptObject>> keep;
    kyrma::ManagedPtr<mejx::BasicTable> tables[2];
    kemd::Datum                         tableValues[2];
    for (int t = 0; t < 2; ++t) {
        tables[t] = kyrma::ManagedPtrUtil::make<mejx::BasicTable>(
            nullptr, nullptr, &context, nullptr, t ? "b" : "a");
        tukb::BasicTable      *basic     = tables[t]->basicTable();
        const tukp::ColumnInfo columns[] = {
            tukp::ColumnInfo("X", tukp::ColumnType::e_UNKNOWN),
            tukp::ColumnInfo("Kind", tukp::ColumnType::e_UNKNOWN)};
        basic->insertCols(0, columns, 2);
        // A table may start with no rows, so sections are also appended over empty tables.
        basic->appendRows(in.takeInRange(0, 4));
        keep.push_back(std::make_unique<zukp::TestScriptObject>(zukp::ScriptObject::e_OBJECT));
        keep.back()->setHostedObject(tables[t].get());
        tableValues[t] = zuku::DatumUtil::createScriptObject(keep.back().get());
    }
    // Section A gets one level and section B two, so a row of B stands for two records: with three
    // rows in each table the list has 3 + 6 = 9 ids.
    const kemd::Datum templates[2] = {makeTemplate(&keep, 1), makeTemplate(&keep, 2)};
    const char *const names[2]     = {"A", "B"};

    // Declared before the data source so that it outlives the translator that calls it.
    Shadow shadow;
    {
        mejx::DataSource source(nullptr, &context, nullptr, "ds", environment);
        // The translator pointer is set before the listener is attached, since handling an event
        // reads it.
        shadow.translator = source.translator().get();
        source.translator()->setEventListener(&shadow);
        kemd::ManagedDatum result;
        bool               present[2] = {false, false};
        for (int t = 0; t < 2; ++t) {
            source.appendSection(&result, names[t], tableValues[t], "Kind", templates[t]);
            FUZZ_CHECK(result.datum().type() != kemd::Datum::e_ERROR);
            present[t] = true;
        }
        // Ends after 40 steps or when the input runs out. Table edits also happen while the
        // table's section is removed, so a later append can start from rows that changed in the
        // meantime.
        for (int step = 0; step < 40 && in.remaining() > 0; ++step) {
            const int        t     = in.takeInRange(0, 1);
            tukb::BasicTable *basic = tables[t]->basicTable();
            const int        rows  = basic->numRows();
            switch (in.takeInRange(0, 7)) {
              case 0: {
                // The upper bound is the row count itself, which inserts after the last row.
                const int at = in.takeInRange(0, rows);
                basic->insertRows(tukt::IndexRange{at, in.takeInRange(1, 3)});
              } break;
              case 1:
                if (rows > 0) {
                    const int at = in.takeInRange(0, rows - 1);
                    // The count is limited to the rows left from `at` on: with 5 rows and `at` 3,
                    // one or two are removed.
                    basic->removeRows(
                        tukt::IndexRange{at, in.takeInRange(1, rows - at)});
                }
                break;
              case 2:
                if (rows > 1) {
                    const int from  = in.takeInRange(0, rows - 1);
                    const int count = in.takeInRange(1, rows - from);
                    // The destination is chosen so that the whole block fits: 5 rows and a block
                    // of 3 allow 0 to 2. It may equal `from`, which gives a move that changes
                    // nothing.
                    const int to    = in.takeInRange(0, rows - count);
                    basic->moveRows(tukt::IndexMove{to, from, count});
                }
                break;
              case 3:
                if (rows > 0) {
                    basic->setValue(in.takeInRange(0, rows - 1), 0,
                                    kemd::Datum::createInteger(in.takeInRange(0, 9)));
                }
                break;
              case 4:
                // Opening and closing are chosen independently, so transactions may be opened
                // twice in a row or closed when none is open.
                source.beginTransaction();
                break;
              case 5:
                source.endTransaction();
                break;
              case 6:
                // Removes the section if it is there and appends it again if not, with `present`
                // as the expected state.
                if (present[t]) {
                    source.removeSection(&result, names[t]);
                    FUZZ_CHECK(result.datum().type() != kemd::Datum::e_ERROR);
                    present[t] = false;
                }
                else {
                    source.appendSection(&result, names[t], tableValues[t], "Kind",
                                         templates[t]);
                    FUZZ_CHECK(result.datum().type() != kemd::Datum::e_ERROR);
                    present[t] = true;
                }
                break;
              // Appending under a name already in use must be answered with an error value in
              // `result`, which is then cleared, and must not add a section.
              default:
                if (present[t]) {
                    source.appendSection(&result, names[t], tableValues[t], "Kind",
                                         templates[t]);
                    FUZZ_CHECK(result.datum().type() == kemd::Datum::e_ERROR);
                    result.clear();
                }
                break;
            }
            // Holds after every step, also inside a transaction: the number of sections follows an
            // append or a removal at once.
            FUZZ_CHECK(source.getNumSections() == int(present[0]) + int(present[1]));
        }
        // Closes a transaction that the steps may have left open, then compares once more, even if
        // closing it delivered no event.
        source.endTransaction();
        shadow.check();
        // Detached before the data source is destroyed, so that its teardown does not reach the
        // shadow.
        source.translator()->setEventListener(nullptr);
    }
    return 0;
}

}  // namespace fuzz_mejx_recordtransaction
