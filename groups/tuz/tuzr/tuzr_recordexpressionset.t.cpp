/*
 * Takes one record expression set through its normal order of calls: the expression is added
 * first, setting the columns binds it, and each row of a small table then becomes the current
 * record before the sum is read.
 */
#include <tuzr_recordexpressionset.h>

#include <tuzr_tablerowexpressionrecord.h>

#include <tuzz_lumoenvironment.h>

#include <tukb_basictable.h>

#include <kemd_datum.h>
#include <kyrma_defaultallocator.h>

#include <gtest/gtest.h>

#include <memory>

namespace {

using kemd::Datum;

TEST(RecordExpressionSet, EvaluatesRowAfterRowThroughItsImplementation)
{
    kyrma::Allocator *a      = kyrma::DefaultAllocator::instance();
    void             *memory = a->allocate(sizeof(tuzz::LumoEnvironment));
    kyrma::ManagedPtr<tuzz::LumoEnvironment> environment(
        new (memory) tuzz::LumoEnvironment(tuzz::LumoEnvironment::Config()), a);
    // The id must be read here, because the environment is moved into the set next.
    const int id  = environment->neighborhood().rootNamespaceId();
    auto      set = std::make_shared<tuzr::RecordExpressionSet>(id, std::move(environment));

    tukb::BasicTable table;
    table.insertCols(tukt::IndexRange{0, 2});
    table.appendRows(3);
    for (int r = 0; r < 3; ++r) {
        table.setValue(r, 0, Datum::createDouble(r));
        table.setValue(r, 1, Datum::createDouble(10));
    }
    auto *sum = set->addExpression("X + Y", "Total");
    // The length counts columns, not expressions, so it stays 0 until setColumns.
    EXPECT_EQ(0, set->length());
    set->setColumns({"X", "Y"});
    EXPECT_EQ(2, set->length());
    EXPECT_EQ(sum, set->impl().namedHandle("TOTAL"));
    for (int r = 0; r < 3; ++r) {
        tuzr::TableRowExpressionRecord::TableRow row = {&table, r};
        tuzr::TableRowExpressionRecord           record(&row);
        set->setRecord(&record);
        EXPECT_EQ(&record, set->record());
        // Rows 0, 1 and 2 give 10, 11 and 12, so a value kept from the previous row would fail.
        EXPECT_EQ(Datum::createDouble(10 + r), sum->value());
    }
    EXPECT_NE(nullptr, set->column("total"));
    EXPECT_EQ(set->column("total"), set->column("TOTAL"));
}

}  // namespace
