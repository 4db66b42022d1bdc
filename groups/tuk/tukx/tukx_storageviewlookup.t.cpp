/*
 * Checks that the lookup finds a storage view only when its direct base is exactly a basic table,
 * and that reads through such a view add to the counters of both view and base. The first test
 * also runs one lookup over changing types, since it keeps its answer for the last type met.
 */
#include <tukx_storageviewlookup.h>

#include <tukx_storagetabletransformer.h>

#include <tukb_basictable.h>

#include <kyrma_managedptr.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>

namespace tukx_storageviewlookup_t {
namespace {

// A table derived from the basic table: its cells are not read in place.
class DerivedTable : public tukb::BasicTable {};

template <class TABLE>
kyrma::ManagedPtr<tukp::Table> makeBase()
{
    return kyrma::ManagedPtr<tukp::Table>(kyrma::ManagedPtrUtil::make<TABLE>(nullptr));
}

TEST(StorageViewLookup, FindsOnlyStorageViewsOverBasicTables)
{
    tukx::StorageTableTransformer overBasic(nullptr, makeBase<tukb::BasicTable>());
    tukx::StorageTableTransformer overOther(nullptr, makeBase<DerivedTable>());
    tukx::StorageTableTransformer overNothing(nullptr, kyrma::ManagedPtr<tukp::Table>());
    // The base here is itself a storage view over a basic table; `basicBase` looks one level down
    // only and gives null.
    tukx::StorageTableTransformer overView(
        nullptr, kyrma::ManagedPtr<tukp::Table>(
                     kyrma::ManagedPtrUtil::make<tukx::StorageTableTransformer>(
                         nullptr, nullptr, makeBase<tukb::BasicTable>())));
    tukb::BasicTable basic;
    EXPECT_NE(nullptr, overBasic.basicBase());
    EXPECT_EQ(nullptr, overOther.basicBase());
    EXPECT_EQ(nullptr, overNothing.basicBase());
    EXPECT_EQ(nullptr, overView.basicBase());

    tukx::StorageViewLookup lookup;
    // The order matters. Views and basic tables alternate, so the kept answer has to change both
    // ways. The views over other bases share one dynamic type with `overBasic`, so the type alone
    // cannot decide and the base is asked for each table.
    struct Case {
        const tukp::Table *table;
        bool               found;
    } const cases[] = {{&overBasic, true},    {&basic, false},   {&overOther, false},
                       {&overNothing, false}, {nullptr, false},  {&overView, false},
                       {&basic, false},       {&overBasic, true}};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case &c = cases[i];
        EXPECT_EQ(c.found ? c.table : nullptr, lookup.find(c.table)) << "case " << i;
    }
    // A fresh lookup that meets a basic table first.
    tukx::StorageViewLookup other;
    // The first type met is no view, and that answer must not stick for the view that follows.
    EXPECT_EQ(nullptr, other.find(&basic));
    EXPECT_EQ(&overBasic, other.find(&overBasic));
}

TEST(StorageViewLookup, TheViewsReadCounterIsTheOneItsValueReadsAddTo)
{
    tukx::StorageTableTransformer view(nullptr, makeBase<tukb::BasicTable>());
    const tukp::ColumnInfo info("a", tukp::ColumnType::e_UNKNOWN);
    // `basicBase` gives a pointer to const, but the table itself was not created const, so it may
    // be changed through the cast.
    const_cast<tukb::BasicTable *>(view.basicBase())->insertCols(0, &info, 1);
    const_cast<tukb::BasicTable *>(view.basicBase())->appendRows(2);
    // The values are copied here, as `readCounter` returns a pointer to a count that goes on
    // changing.
    const std::int64_t viewBefore = *view.readCounter();
    const std::int64_t baseBefore = *view.basicBase()->readCounter();
    kemd::ManagedDatum buffer;
    // Column 0 belongs to the base, so this one read passes through the view and raises both
    // counters by 1.
    ASSERT_NE(nullptr, view.valuePtrChecked(&buffer, 1, 0));
    EXPECT_EQ(viewBefore + 1, *view.readCounter());
    EXPECT_EQ(baseBefore + 1, *view.basicBase()->readCounter());
    EXPECT_EQ(view.statistics()->valuePtrCount, *view.readCounter());
}

}  // namespace
}  // namespace tukx_storageviewlookup_t
