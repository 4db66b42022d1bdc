// Filter criteria (tukf) built from fuzzed configuration, as scripts and
// configuration files describe them: operation codes (known and unknown),
// operands of every kind (nothing, constants of several types, columns by
// index, by name or by nothing), truthy tests, and or / and nesting.  Each
// criterion is bound to a small table and checked:
// - `toDatum`, `hash`, `isEqual` and evaluation of every row never fail;
// - a clone evaluates every row alike, and hashes alike;
// - a clone equals its original and writes the same configuration datum,
//   unless a NaN constant (which equals nothing) is inside;
// - two criteria built from the same bytes are equal and hash alike, and
//   any two equal criteria hash alike.

#include <fuzz_input.h>

#include <tukf_andfiltercriterion.h>
#include <tukf_orfiltercriterion.h>
#include <tukf_simplefiltercriterion.h>
#include <tukf_truthyfiltercriterion.h>

#include <tukb_basictable.h>

#include <tukp_columnid.h>
#include <tukp_columninfo.h>
#include <tukp_columnorvalue.h>
#include <tukp_rowref.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kyrma_managedptr.h>
#include <kyrma_testallocator.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>

namespace fuzz_filterconfig {

namespace {

using kemd::Datum;
using Criterion = std::shared_ptr<tukf::FilterCriterion>;

const int k_MAX_DEPTH    = 3;
const int k_MAX_CHILDREN = 4;
const int k_ROWS         = 4;

struct Builder {
    FuzzInput &in;
    bool       hasNaN = false;

    Datum constant()
    {
        switch (in.takeInRange(0, 5)) {
          case 0:
            return Datum::createNull();
          case 1:
            return Datum::createInteger(in.takeInRange(-3, 3));
          case 2: {
            const double value = in.takeDouble();
            hasNaN             = hasNaN || std::isnan(value);
            return Datum::createDouble(value);
          }
          case 3:
            return Datum::createBoolean(in.takeBool());
          default:
            return Datum::copyString(in.takeBytes(in.takeInRange(0, 6)), nullptr);
        }
    }

    tukp::ColumnOrValue operand()
    {
        tukp::ColumnOrValue result;
        switch (in.takeInRange(0, 4)) {
          case 0:
            break;
          case 1: {
            const Datum value = constant();
            result.setValue(value);
            Datum::destroy(value, nullptr);
            break;
          }
          case 2:
            result.setColumn(tukp::ColumnId(in.takeInRange(-2, 5)));
            break;
          case 3:
            result.setColumn(tukp::ColumnId(in.takeBytes(in.takeInRange(0, 2))));
            break;
          default:
            result.setColumn(tukp::ColumnId());
            break;
        }
        return result;
    }

    Criterion criterion(int depth)
    {
        const int kind = in.takeInRange(0, depth < k_MAX_DEPTH ? 3 : 1);
        if (kind == 0) {
            const auto operation = tukf::SimpleFilterCriterion::Operation(
                in.takeInRange(-1, 10));
            const tukp::ColumnOrValue lhs = operand();
            const tukp::ColumnOrValue rhs = operand();
            return std::make_shared<tukf::SimpleFilterCriterion>(
                operation, lhs, rhs, in.takeBool());
        }
        if (kind == 1) {
            return std::make_shared<tukf::TruthyFilterCriterion>(operand());
        }
        const int children = in.takeInRange(0, k_MAX_CHILDREN);
        if (kind == 2) {
            auto either = std::make_shared<tukf::OrFilterCriterion>();
            for (int i = 0; i < children; ++i) {
                either->addCriterion(criterion(depth + 1));
            }
            return either;
        }
        auto both = std::make_shared<tukf::AndFilterCriterion>();
        for (int i = 0; i < children; ++i) {
            both->addCriterion(criterion(depth + 1));
        }
        return both;
    }
};

// Columns "a", "b", "" and "a" again, cells of mixed kinds.
tukb::BasicTable &table()
{
    static tukb::BasicTable *grid = [] {
        tukb::BasicTable      *t = new tukb::BasicTable();
        const tukp::ColumnInfo columns[] = {
            tukp::ColumnInfo("a", tukp::ColumnType::e_UNKNOWN),
            tukp::ColumnInfo("b", tukp::ColumnType::e_UNKNOWN),
            tukp::ColumnInfo("", tukp::ColumnType::e_UNKNOWN),
            tukp::ColumnInfo("a", tukp::ColumnType::e_UNKNOWN)};
        t->insertCols(0, columns, 4);
        t->appendRows(k_ROWS);
        t->setValue(0, 0, Datum::createInteger(1));
        t->setValue(1, 0, Datum::createDouble(NAN));
        t->setValue(2, 0, Datum::createStringRef("Abc", nullptr));
        t->setValue(0, 1, Datum::createStringRef("aBC", nullptr));
        t->setValue(1, 1, Datum::createBoolean(true));
        t->setValue(3, 1, Datum::createStringRef("0", nullptr));
        t->setValue(2, 2, Datum::createDouble(-0.0));
        t->setValue(3, 3, Datum::createStringRef("yes", nullptr));
        return t;
    }();
    return *grid;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput first(data, size), second(data, size);
    Builder   builder{first}, again{second};
    const Criterion criterion = builder.criterion(0);
    const Criterion twin      = again.criterion(0);
    const tukb::BasicTable &grid = table();
    criterion->bind(grid);

    kyrma::TestAllocator allocator;
    {
        kyrma::ManagedPtr<tukf::FilterCriterion> clone =
            criterion->clone(&allocator);
        clone->bind(grid);
        for (int row = 0; row < k_ROWS; ++row) {
            const tukp::RowRef reference{&grid, row};
            FUZZ_CHECK(criterion->evaluate(reference) == clone->evaluate(reference));
        }
        FUZZ_CHECK(criterion->hash() == clone->hash());
        FUZZ_CHECK(criterion->hash() == twin->hash());

        kemd::ManagedDatum original(&allocator), copied(&allocator);
        criterion->toDatum(&original);
        clone->toDatum(&copied);
        FUZZ_CHECK(original.datum().type() == Datum::e_MAP);
        if (!builder.hasNaN) {
            FUZZ_CHECK(criterion->isEqual(*clone));
            FUZZ_CHECK(clone->isEqual(*twin));
            FUZZ_CHECK(original.datum() == copied.datum());
        }
        for (const tukf::FilterCriterion *other : {clone.get(), twin.get()}) {
            if (criterion->isEqual(*other)) {
                FUZZ_CHECK(criterion->hash() == other->hash());
            }
        }
        std::pmr::vector<int> columns;
        criterion->appendDependentColumns(&columns);
        for (int column : columns) {
            FUZZ_CHECK(column >= 0 && column < grid.numColumns());
        }
    }
    FUZZ_CHECK(allocator.numBlocksInUse() == 0);
    return 0;
}

}  // namespace fuzz_filterconfig
