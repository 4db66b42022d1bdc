/*
 * Checks the choice behaviour of an archive item: selecting by id, the defaults of a new header,
 * and copying into another allocator. The copy test counts the blocks of a test allocator to show
 * where the memory comes from and that it is given back.
 */
#include <nyqt_archiveitem.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nyqt_archiveitem_t {
namespace {

TEST(ArchiveItemTest, SelectionsByIdAndUnknownIds)
{
    nyqt::ArchiveItem item;
    EXPECT_EQ(-1, item.selectionId());
    // 6 is the first id past the last selection, so an empty item must stay empty.
    EXPECT_EQ(-1, item.makeSelection(6));
    EXPECT_EQ(-1, item.selectionId());

    const char *const names[] = {"archiveHeader",        "functionRegistration",
                                 "argumentRegistration", "functionCall",
                                 "functionData",         "functionReturn"};
    // Goes through the ids on one item, so that from id 1 on a selection replaces the one before
    // it.
    for (int id = 0; id < 6; ++id) {
        EXPECT_EQ(0, item.makeSelection(id));
        EXPECT_EQ(id, item.selectionId());
        EXPECT_STREQ(names[id], nyqt::ArchiveItem::lookupSelectionInfo(id)->name);
    }
    // The loop leaves selection 5 in place, which shows that a refused id keeps an existing
    // selection too.
    EXPECT_EQ(-1, item.makeSelection(6));
    EXPECT_EQ(5, item.selectionId()) << "an unknown id changes nothing";
    EXPECT_EQ(0, item.makeSelection(-1));
    EXPECT_EQ(-1, item.selectionId());
}

TEST(ArchiveItemTest, ANewHeaderHoldsTheDefaults)
{
    nyqt::ArchiveItem     item;
    nyqt::ArchiveHeader &header = item.makeArchiveHeader();
    EXPECT_EQ("", header.version());
    EXPECT_EQ(0, header.startTimestamp());
    EXPECT_EQ(0, header.timestampFrequency());
    EXPECT_EQ(kemt::DatetimeTz(), header.startLocalTime());
    EXPECT_EQ(0, header.startLocalTime().offset());
    EXPECT_EQ(kemt::Datetime(), header.startLocalTime().localDatetime())
        << "0001-01-01 24:00:00.000000";

    // Sets a value that differs from the default, so that `reset` has something to undo.
    header.version() = "MEJ.1.1";
    header.reset();
    EXPECT_EQ("", header.version());
}

TEST(ArchiveItemTest, CopyIntoAnotherAllocatorAndWalkTheSelection)
{
    // Outlives the inner block, so the last check runs after the copy has been destroyed.
    kyrma::TestAllocator ta;
    {
        nyqt::ArchiveItem item;
        nyqt::FunctionRegistration &registration =
                                              item.makeFunctionRegistration();
        registration.functionCookie() = 1;
        // A short name could sit inside the string object and leave no block to count.
        registration.functionName()   = "a function name longer than the inline buffer";
        registration.functionType()   = "PROFILER";

        // `item` does not use `ta`, so the blocks counted there come from the copy.
        nyqt::ArchiveItem copy(item, &ta);
        EXPECT_LT(0, ta.numBlocksInUse());
        EXPECT_TRUE(copy == item);

        std::vector<std::string> seen;
        copy.accessSelection([&](const auto &, const kofber::MemberInfo &info) {
            seen.push_back(info.name);
            return 0;
        });
        EXPECT_EQ((std::vector<std::string>{"functionRegistration"}), seen);
        // The visitor would return 0, so -1 can only mean that it was not called.
        EXPECT_EQ(-1, nyqt::ArchiveItem().accessSelection(
                          [](const auto &, const kofber::MemberInfo &) {
                              return 0;
                          }))
            << "nothing to walk without a selection";
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
}

}  // namespace
}  // namespace nyqt_archiveitem_t
