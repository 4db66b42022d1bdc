/*
 * Drives one lookup over storage views with a basic, a derived and a storage base, a plain basic
 * table and null, checking both the returned base and the view counter. The expected values are
 * pointers into the tables, so the tables are built first and outlive the loop.
 */
#include <tukx_storagebaselookup.h>

#include <tukx_storagetabletransformer.h>

#include <tukb_basictable.h>

#include <kyrma_defaultallocator.h>
#include <kyrma_managedptr.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

namespace {

// Derived from the basic table: not one for in-place readers.
class DerivedTable : public tukb::BasicTable {};

kyrma::ManagedPtr<tukp::Table> owned(kyrma::ManagedPtr<tukb::BasicTable> table)
{
    return kyrma::ManagedPtr<tukp::Table>(std::move(table));
}

TEST(StorageBaseLookup, FindsTheBasicBaseOfStorageViewsOnly)
{
    kyrma::Allocator *allocator = kyrma::DefaultAllocator::orDefault(nullptr);
    kyrma::ManagedPtr<tukb::BasicTable> basicOwned =
        kyrma::ManagedPtrUtil::make<tukb::BasicTable>(allocator);
    // The address is taken while `basicOwned` still holds the table; the next line moves it into
    // the view.
    const tukb::BasicTable *basicBase = basicOwned.get();
    tukx::StorageTableTransformer overBasic(allocator, owned(std::move(basicOwned)));
    tukx::StorageTableTransformer overDerived(
        allocator,
        kyrma::ManagedPtr<tukp::Table>(kyrma::ManagedPtrUtil::make<DerivedTable>(allocator)));
    // A view over a view: its direct base is another storage view, so null is expected although a
    // basic table lies one level down.
    tukx::StorageTableTransformer overStorage(
        allocator, kyrma::ManagedPtr<tukp::Table>(kyrma::ManagedPtrUtil::make<
                       tukx::StorageTableTransformer>(allocator, allocator,
                                                      kyrma::ManagedPtr<tukp::Table>(
                                                          kyrma::ManagedPtrUtil::make<
                                                              tukb::BasicTable>(allocator)))));
    tukb::BasicTable plain;

    struct Case {
        const tukp::Table      *table;
        const tukb::BasicTable *base;   // expected, null: none
        std::int64_t           *reads;  // expected view counter
    };
    // Order matters: from `overDerived` to `overBasic` the view's type stays the same while the
    // base's type changes, so an answer kept for one must not stand for the other.
    const Case cases[] = {
        {&overBasic, basicBase, overBasic.readCounter()},
        {&plain, nullptr, nullptr},
        {&overDerived, nullptr, nullptr},
        {&overBasic, basicBase, overBasic.readCounter()},
        {&overStorage, nullptr, nullptr},
        {nullptr, nullptr, nullptr},
        {&overBasic, basicBase, overBasic.readCounter()},
    };
    // One lookup through every case twice, so that the kept answer of the
    // last type met is read back and replaced.
    tukx::StorageBaseLookup lookup;
    for (int pass = 0; pass < 2; ++pass) {
        for (const Case &c : cases) {
            // Reset for each case, so that null afterwards shows a failed lookup wrote nothing.
            std::int64_t *reads = nullptr;
            EXPECT_EQ(c.base, lookup.find(c.table, &reads)) << pass;
            EXPECT_EQ(c.reads, reads) << pass;
        }
    }
    // The view's counter is the one its own reads count on.
    const std::int64_t before = overBasic.statistics()->valuePtrCount;
    ++*overBasic.readCounter();
    EXPECT_EQ(before + 1, overBasic.statistics()->valuePtrCount);
}

}  // namespace
