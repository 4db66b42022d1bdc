/*
 * Runs addPathToMessage on literal messages and paths and compares the whole resulting text. The
 * paths are chains of stack objects linked to their parents, and the allocator decides how the
 * text is released: a sequential allocator drops it at the end of its scope, a TestAllocator needs
 * an explicit deallocate.
 */
#include <meft_cloneerrorutil.h>

#include <meft_objectpath.h>

#include <kemd_datum.h>
#include <kemma_sequentialallocator.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using meft::CloneErrorUtil;
using meft::ObjectPath;

// Spelled out again here, so that a change of the wording in the implementation makes these tests
// fail.
const char k_LEAD_IN[] = "While cloning value reached from ";

TEST(CloneErrorUtilTest, AddPathPutsTheLeadInAndPathInFrontOfTheMessage)
{
    // Each node points to its parent, so the chain is built from the outermost name inwards; a
    // null parent prints as "<root>".
    const ObjectPath rows("rows", nullptr);
    const ObjectPath third(3, &rows);
    const ObjectPath price("price", &third);
    const ObjectPath argument(1, ObjectPath::argumentsRoot());
    const ObjectPath elided = ObjectPath::makeCall(&argument);
    const struct {
        int               line;
        const char       *message;
        const ObjectPath *path;
        std::string       expected;
    } k_CASES[] = {
        {__LINE__, "Unknown user defined type", &price,
         std::string(k_LEAD_IN) + "<root>.rows[3].price: "
             + "Unknown user defined type"},
        {__LINE__, "Unknown ScriptObject type", &elided,
         std::string(k_LEAD_IN) + "arguments[1](...): "
             + "Unknown ScriptObject type"},
        {__LINE__, "x", nullptr, std::string(k_LEAD_IN) + "<root>: x"},
        {__LINE__, "", &third, std::string(k_LEAD_IN) + "<root>.rows[3]: "},
        {__LINE__, "", nullptr, std::string(k_LEAD_IN) + "<root>: "},
    };
    for (const auto &c : k_CASES) {
        kemma::SequentialAllocator scratch;
        std::string_view           message = c.message;
        CloneErrorUtil::addPathToMessage(&message, c.path, &scratch);
        EXPECT_EQ(c.expected, message) << "line " << c.line;
    }
}

TEST(CloneErrorUtilTest, AddPathLeavesTheTextToTheAllocator)
{
    // Whatever the allocator, the text is one block of it that outlives
    // the call and is the caller's to free.
    kyrma::TestAllocator ta;
    const std::string    original(300, 'm');   // longer than any arena
    const ObjectPath     path("long", nullptr);
    std::string_view     message = original;
    CloneErrorUtil::addPathToMessage(&message, &path, &ta);
    EXPECT_EQ(std::string(k_LEAD_IN) + "<root>.long: " + original, message);
    // One block is left, the text itself; whatever the composing took has been given back. The
    // view must start at the start of that block for the deallocate below to work.
    EXPECT_EQ(1, ta.numBlocksInUse());
    ta.deallocate(const_cast<char *>(message.data()));
    EXPECT_EQ(0, ta.numBlocksInUse());
}

TEST(CloneErrorUtilTest, AddPathAcceptsAMessageMadeByAnEarlierCall)
{
    kemma::SequentialAllocator scratch;
    const ObjectPath           inner("inner", nullptr);
    std::string_view           message = "bad";
    CloneErrorUtil::addPathToMessage(&message, &inner, &scratch);
    // The old message lies in the same arena as the new text. The second lead-in goes in front, so
    // the path added last is read first.
    CloneErrorUtil::addPathToMessage(&message, nullptr, &scratch);
    EXPECT_EQ(std::string(k_LEAD_IN) + "<root>: " + k_LEAD_IN
                  + "<root>.inner: bad",
              message);
}

}  // close unnamed namespace
