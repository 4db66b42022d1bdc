/*
 * Checks that reads return a stable entry address independent of the holder and selector
 * arguments, that edits shift the entries as expected, and that the reference bookkeeping keeps
 * the last observer given.
 */
#include <tukx_vectorresulttable.h>

#include <tukx_relationalserverobserver.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <string>

namespace tukx_vectorresulttable_t {
namespace {

using kemd::Datum;
using tukx::VectorResultTable;

// Gives the reference test distinct observer addresses to compare; the callbacks do nothing, since
// the table only stores the pointer.
class NoObserver : public tukx::RelationalServerObserver {
  public:
    void resultsChanged(tukt::Span<tukx::RelationResultChange>) override {}
    void resultsPending(tukt::Span<const tukx::RelationResultTable *>) override {}
    void serverPending(const tukx::RelationalServer *, bool) override {}
};

TEST(VectorResultTable, ValueAddressesStayUntilTheEntriesChangeWhateverHolderOrSelector)
{
    kyrma::TestAllocator allocator;
    VectorResultTable    table(&allocator);
    table.appendValue(Datum::createInteger(4));
    table.appendValue(Datum::copyString(std::string(30, 'q'), &allocator));
    kemd::ManagedDatum holderA(&allocator), holderB(&allocator);
    const Datum *first = table.value(&holderA, 1, 0);
    EXPECT_EQ(table.value(&holderB, 1, 7), first);
    EXPECT_EQ(table.value(nullptr, 1, 0), first);
    // The holder is still nil, so the read went to the table's own entry and put nothing into the
    // holder.
    EXPECT_EQ(holderA.datum().type(), Datum::e_NIL);
    EXPECT_EQ(first->theString(), std::string(30, 'q'));
    EXPECT_EQ(table.value(nullptr, 0, 0)->theInteger(), 4);
    // The entries go from (4, q...) to (-1, 4, q...); removing two from 0 then leaves only the
    // string, which `setValue` replaces by the integer 8.
    table.insertValue(0, Datum::createInteger(-1));
    EXPECT_EQ(table.numRows(), 3);
    EXPECT_EQ(table.value(nullptr, 0, 0)->theInteger(), -1);
    table.removeValues(0, 2);
    EXPECT_EQ(table.numRows(), 1);
    table.setValue(0, Datum::createInteger(8));
    EXPECT_EQ(table.value(nullptr, 0, 0)->theInteger(), 8);
}

TEST(VectorResultTable, ReferencesStoreTheLatestObserver)
{
    VectorResultTable table;
    NoObserver        a, b;
    EXPECT_EQ(table.referenceCount(), 0);
    EXPECT_EQ(table.observer(), nullptr);
    table.addReference(&a);
    table.addReference(&b);
    EXPECT_EQ(table.observer(), &b);
    // Two references were added, so the drops return 1 and then 0.
    EXPECT_EQ(table.dropReference(), 1);
    EXPECT_EQ(table.dropReference(), 0);
    int entry = 0;
    table.setCacheEntry(&entry);
    EXPECT_EQ(table.cacheEntry(), &entry);
}

}  // namespace
}  // namespace tukx_vectorresulttable_t
