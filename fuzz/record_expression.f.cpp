// Formula texts from scripts compiled against three columns and evaluated
// over two records: no input may crash, read outside its text (the error
// log included) or compute a value twice for one record.  A second set of
// the same texts reads the same rows through a record the set cannot read
// in place: every value must be the same.  The first set is given the
// second row as a record, or as a basic table's row whose cells a reader
// took, or as the next row after such a row (the input's length modulo 3),
// and a cell of that row may change after it was given (the length
// divided by 3 is odd).

#include <tuzr_recordexpressionsetjatimpl.h>
#include <tuzr_recordexpressionrecord.h>
#include <tuzr_tableviewexpressionrecord.h>

#include <tuzz_lumoenvironment.h>

#include <tukb_basictable.h>

#include <ryhqiv_clockvariables.h>
#include <kemt_datetime.h>

#include <jatx_parsetree.h>
#include <jatx_rowcells.h>

#include <kemd_datum.h>
#include <kyrma_defaultallocator.h>

#include "support/fuzz_input.h"

#include <cctype>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace fuzz_record_expression {
namespace {

tuzz::LumoEnvironment *environment()
{
    static tuzz::LumoEnvironment *instance = [] {
        auto *e = new tuzz::LumoEnvironment(tuzz::LumoEnvironment::Config());
        e->neighborhood().currentTimeVariable()->setClock(
            [] { return kemt::Datetime(2026, 1, 2, 3, 4, 5); });
        return e;
    }();
    return instance;
}

void fillTable(tukb::BasicTable *t)
{
    t->insertCols(tukt::IndexRange{0, 3});
    t->appendRows(2);
    t->setValue(0, 0, kemd::Datum::createDouble(2.5));
    t->setValue(0, 1, kemd::Datum::createInteger(-3));
    t->setValue(0, 2, kemd::Datum::createDouble(0));
    t->setValue(1, 0, kemd::Datum::createDouble(1e300));
    t->setValue(1, 1, kemd::Datum::createInteger(0));
}

// A record over a row that reads it through the table's own read: never
// read in place.
class PlainRecord final : public tuzr::RecordExpressionRecord {
  public:
    PlainRecord(const tukp::Table *table, int row)
    : d_plainTable_p(table)
    , d_plainRow(row)
    {}

    const kemd::Datum &getValue(kemd::ManagedDatum *scratch, int index) const override
    {
        return *d_plainTable_p->valuePtr(scratch, d_plainRow, index);
    }

  private:
    const tukp::Table *d_plainTable_p;
    int                d_plainRow;
};

std::string printed(const kemd::Datum &value)
{
    std::ostringstream out;
    out << value.type() << ' ' << value;
    return out.str();
}

// Whether `text` may give another value at each evaluation (random
// numbers; the clock is fixed), names matched without case.
bool unsteady(const std::string &text)
{
    std::string upper(text);
    for (char &c : upper) {
        c = char(std::toupper(static_cast<unsigned char>(c)));
    }
    return upper.find("RAND") != std::string::npos;
}

// The environment stays with the harness: the set gets a pointer that
// does not free it.
kyrma::ManagedPtr<tuzz::LumoEnvironment> borrowedEnvironment()
{
    return kyrma::ManagedPtr<tuzz::LumoEnvironment>(
        environment(), nullptr, [](void *, void *) {});
}

}  // close unnamed namespace
}  // namespace fuzz_record_expression

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace fuzz_record_expression;
    const std::string input(reinterpret_cast<const char *>(data), size);
    std::vector<std::string> texts;
    std::size_t from = 0;
    while (texts.size() < 4 && from <= input.size()) {
        std::size_t end = input.find('\n', from);
        if (end == std::string::npos) {
            end = input.size();
        }
        texts.push_back(input.substr(from, end - from));
        from = end + 1;
    }

    tukb::BasicTable table;
    fillTable(&table);
    tuzr::RecordExpressionSetJatImpl set(
        environment()->neighborhood().rootNamespaceId(), borrowedEnvironment());
    tuzr::RecordExpressionSetJatImpl plain(
        environment()->neighborhood().rootNamespaceId(), borrowedEnvironment());
    std::vector<tuzr::RecordExpressionSetJatImpl::Handle *> handles, plainHandles;
    bool                                                    steady = true;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const std::string name = "E" + std::to_string(i);
        handles.push_back(set.addExpression(texts[i].c_str(),
                                            i % 2 ? name.c_str() : nullptr));
        plainHandles.push_back(plain.addExpression(texts[i].c_str(),
                                                   i % 2 ? name.c_str() : nullptr));
        steady = steady && !unsteady(texts[i]);
    }
    set.setColumns({"X", "y", "Z"});
    plain.setColumns({"X", "y", "Z"});

    const int  secondRow = int(size % 3);  // 0 a record, 1 a row's cells, 2 the next row
    const bool edit      = size / 3 % 2;
    for (int row = 0; row < 2; ++row) {
        tuzr::TableViewExpressionRecord record(&table, row);
        if (secondRow == 2 || (row == 1 && secondRow == 1)) {
            jatx::RowCells cells;
            tuzr::RecordExpressionSetJatImpl::describeRow(&cells, table, row);
            if (row == 1 && secondRow == 2) {
                set.nextBasicRow(cells);
            }
            else {
                set.setBasicRecord(&record, cells);
            }
        }
        else {
            set.setRecord(&record);
        }
        PlainRecord plainRecord(&table, row);
        plain.setRecord(&plainRecord);
        if (row == 1 && edit) {
            table.setValue(1, 2, kemd::Datum::createDouble(-0.5));
        }
        for (std::size_t i = 0; i < handles.size(); ++i) {
            auto              *handle = handles[i];
            const kemd::Datum *first  = &handle->value();
            FUZZ_CHECK(first == &handle->value());  // computed once per record
            for (int column : handle->columns()) {
                FUZZ_CHECK(column >= 0 && column < 3);
            }
            FUZZ_CHECK(!steady || printed(*first) == printed(plainHandles[i]->value()));
        }
    }

    // Errors at any position stay within the text when logged.
    if (!texts.empty() && !texts[0].empty()) {
        jatx::ParseErrors errors;
        errors.emplace_back(std::int32_t(texts[0].size() * 3), "late");
        errors.emplace_back(-5, "early");
        tuzr::RecordExpressionSetJatImpl::logExpressionErrors(texts[0], errors);
    }
    return 0;
}
