// Filter equation texts from scripts through the translation into native
// criteria and through the recognition of "column = literal": no text may
// crash, and a text that translates natively must test every row of a
// small fixed table as its equation criterion does, wherever both read
// the same cells (every column the native criterion names is a column of
// the table, spelled as the table spells it, and no constant of it is an
// ERROR value, which the native form rejects by design).

#include <tuzx_comparisonfiltercriterion.h>
#include <tuzx_equationfiltercriterion.h>
#include <tuzx_filterutil.h>

#include <tuzz_lumoenvironment.h>

#include <tukf_combinationfiltercriterion.h>
#include <tukf_truthyfiltercriterion.h>

#include <tukb_basictable.h>

#include <tukp_columnid.h>
#include <tukp_columninfo.h>
#include <tukp_columnorvalue.h>
#include <tukp_rowref.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>

#include "support/fuzz_input.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace fuzz_filter_equation {
namespace {

std::shared_ptr<tuzz::LumoEnvironment> &environment()
{
    static std::shared_ptr<tuzz::LumoEnvironment> instance =
        std::make_shared<tuzz::LumoEnvironment>(tuzz::LumoEnvironment::Config());
    return instance;
}

// Columns a, b, price, name over rows of numbers, nils, texts and booleans.
tukb::BasicTable &table()
{
    static tukb::BasicTable *instance = [] {
        using kemd::Datum;
        auto                  *t         = new tukb::BasicTable();
        const tukp::ColumnInfo columns[] = {
            tukp::ColumnInfo("a", tukp::ColumnType::e_UNKNOWN),
            tukp::ColumnInfo("b", tukp::ColumnType::e_UNKNOWN),
            tukp::ColumnInfo("price", tukp::ColumnType::e_UNKNOWN),
            tukp::ColumnInfo("name", tukp::ColumnType::e_UNKNOWN)};
        t->insertCols(0, columns, 4);
        const Datum rows[][4] = {
            {Datum::createDouble(1), Datum::createDouble(2), Datum::createDouble(4.5),
             Datum::createStringRef("apple", nullptr)},
            {Datum::createDouble(0), Datum::createInteger(3), Datum::createNull(),
             Datum::createStringRef("Pear", nullptr)},
            {Datum::createNull(), Datum::createDouble(-1), Datum::createDouble(5),
             Datum::createNull()},
            {Datum::createBoolean(true), Datum::createDouble(2),
             Datum::createStringRef("5", nullptr), Datum::createStringRef("", nullptr)},
        };
        t->appendRows(4);
        for (int r = 0; r < 4; ++r) {
            for (int c = 0; c < 4; ++c) {
                t->setValue(r, c, rows[r][c]);
            }
        }
        return t;
    }();
    return *instance;
}

bool readsSameCells(const tukp::ColumnOrValue &operand)
{
    if (const kemd::Datum *constant = operand.constant()) {
        return constant->type() != kemd::Datum::e_ERROR;
    }
    const tukp::ColumnId *column = operand.column();
    return column && column->resolvedIndex() >= 0
           && table().columnInfo(column->resolvedIndex()).name == column->name();
}

// Whether `criterion` (bound) reads only cells its equation reads alike.
bool comparable(const tukf::FilterCriterion &criterion)
{
    if (auto *c = dynamic_cast<const tuzx::ComparisonFilterCriterion *>(&criterion)) {
        return readsSameCells(c->lhOperand()) && readsSameCells(c->rhOperand());
    }
    if (auto *t = dynamic_cast<const tukf::TruthyFilterCriterion *>(&criterion)) {
        return t->operand().constant() || readsSameCells(t->operand());
    }
    if (auto *m = dynamic_cast<const tukf::CombinationFilterCriterion *>(&criterion)) {
        for (const auto &child : m->criteria()) {
            if (!comparable(*child)) {
                return false;
            }
        }
        return true;
    }
    return false;
}

}  // close unnamed namespace
}  // namespace fuzz_filter_equation

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace fuzz_filter_equation;
    if (size > 4096) {
        return 0;
    }
    const std::string equation(reinterpret_cast<const char *>(data), size);
    tukb::BasicTable &rows = table();

    bool native    = false;
    auto criterion = tuzx::FilterUtil::createCriterion(
        nullptr, equation, environment(), 0, &native);
    tuzx::EquationFilterCriterion reference(equation, environment(), 0);
    reference.bind(rows);
    if (!native) {
        FUZZ_CHECK(criterion);
        FUZZ_CHECK(criterion->isEqual(reference));
    }
    else if (!criterion) {
        for (int r = 0; r < rows.numRows(); ++r) {   // a true constant
            FUZZ_CHECK(reference.evaluate(tukp::RowRef{&rows, r}));
        }
    }
    else {
        criterion->bind(rows);
        std::pmr::vector<int> columns;
        criterion->appendDependentColumns(&columns);
        for (int column : columns) {
            FUZZ_CHECK(column >= 0 && column < rows.numColumns());
        }
        auto clone = criterion->clone(nullptr);
        FUZZ_CHECK(clone->isEqual(*criterion) && clone->hash() == criterion->hash());
        kemd::ManagedDatum datum;
        criterion->toDatum(&datum);
        FUZZ_CHECK(datum.datum().type() == kemd::Datum::e_MAP);
        if (comparable(*criterion)) {
            for (int r = 0; r < rows.numRows(); ++r) {
                const tukp::RowRef row{&rows, r};
                FUZZ_CHECK(criterion->evaluate(row) == reference.evaluate(row));
            }
        }
    }

    // A recognised equality is the native comparison of that column with
    // that value.
    std::string        column;
    kemd::ManagedDatum value;
    if (tuzx::FilterUtil::extractEquality(nullptr, equation, &column, &value)) {
        auto *comparison =
            dynamic_cast<const tuzx::ComparisonFilterCriterion *>(criterion.get());
        FUZZ_CHECK(native && comparison);
        FUZZ_CHECK(comparison->operation() == tuzx::ComparisonFilterCriterion::e_EQUALS);
        const tukp::ColumnOrValue &lhs = comparison->lhOperand();
        const tukp::ColumnOrValue &rhs = comparison->rhOperand();
        const tukp::ColumnOrValue &name = lhs.column() ? lhs : rhs;
        const tukp::ColumnOrValue &literal = lhs.column() ? rhs : lhs;
        FUZZ_CHECK(name.column() && name.column()->name() == column);
        FUZZ_CHECK(literal.constant());
        const bool same = *literal.constant() == value.datum()
                          || (literal.constant()->type() == kemd::Datum::e_DOUBLE
                              && value.datum().type() == kemd::Datum::e_DOUBLE
                              && literal.constant()->theDouble()
                                     != literal.constant()->theDouble());
        FUZZ_CHECK(same);
    }
    return 0;
}
