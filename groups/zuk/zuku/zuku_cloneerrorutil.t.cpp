/*
 * Runs errorFromContext on call contexts built in place, with and without an error. The tests pin
 * three things: a context without an error leaves the output as it was, the text holds the lead-in
 * and path but not the context's own message, and that text is one block from the context's
 * allocator. The first two use a scratch arena, while the last counts blocks and frees the text
 * itself.
 */
#include <zuku_cloneerrorutil.h>

#include <zukt_callcontext.h>

#include <meft_objectpath.h>

#include <kemd_datum.h>
#include <kemma_sequentialallocator.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using meft::ObjectPath;
using zuku::CloneErrorUtil;

const char k_CLONE_LEAD[] = "While cloning value reached from ";

TEST(ZukuCloneErrorUtilTest, ContextWithoutErrorLeavesTheErrorValueAlone)
{
    kemma::SequentialAllocator scratch;
    zukt::CallContext          context(&scratch);
    kemd::DatumError           error(42, "untouched");
    const ObjectPath           path("a", nullptr);
    EXPECT_FALSE(CloneErrorUtil::errorFromContext(context, &error, &path));
    EXPECT_EQ(42, error.code());
    EXPECT_EQ("untouched", error.message());
}

TEST(ZukuCloneErrorUtilTest, ContextErrorGivesItsCodeAndTheLeadInAlone)
{
    const ObjectPath list("list", nullptr);
    // A path node refers to its parent by pointer, so list has to outlive second. Index 2 under
    // list gives the list[2] in the expected texts.
    const ObjectPath second(2, &list);
    const struct {
        int               line;
        int               code;
        const char       *message;   // the context's own, never carried
        const ObjectPath *path;
        std::string       expected;
    } k_CASES[] = {
        {__LINE__, 7, "", &second,
         std::string(k_CLONE_LEAD) + "<root>.list[2]: "},
        {__LINE__, 1, "Uncaught TypeError: boom", &second,
         std::string(k_CLONE_LEAD) + "<root>.list[2]: "},
        {__LINE__, -1, "x", nullptr, std::string(k_CLONE_LEAD) + "<root>: "},
    };
    for (const auto &c : k_CASES) {
        // A new context for each row keeps one row's error out of the next.
        kemma::SequentialAllocator scratch;
        zukt::CallContext          context(&scratch);
        context.setError(c.code, c.message);
        kemd::DatumError error;
        EXPECT_TRUE(CloneErrorUtil::errorFromContext(context, &error, c.path))
            << "line " << c.line;
        EXPECT_EQ(c.code, error.code()) << "line " << c.line;
        EXPECT_EQ(c.expected, error.message()) << "line " << c.line;
    }
}

TEST(ZukuCloneErrorUtilTest, ContextErrorTextComesFromTheContextAllocator)
{
    kyrma::TestAllocator ta;
    kemd::DatumError     error;
    {
        zukt::CallContext context(&ta);
        context.setError(3, "");   // the code-only form allocates nothing
        const auto before = ta.numBlocksInUse();
        ASSERT_TRUE(CloneErrorUtil::errorFromContext(context, &error,
                                                     nullptr));
        // The one extra block is the message text, which outlives the context and is read again
        // below before it is deallocated by hand.
        EXPECT_EQ(before + 1, ta.numBlocksInUse());
    }
    EXPECT_EQ(3, error.code());
    EXPECT_EQ(std::string(k_CLONE_LEAD) + "<root>: ", error.message());
    ta.deallocate(const_cast<char *>(error.message().data()));
}

}  // close unnamed namespace
