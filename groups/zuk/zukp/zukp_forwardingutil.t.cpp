/*
 * Checks the two services behind the two-form forwarding: telling when a call has come back round
 * to an operation that neither form implements, and turning that into a failed call. Marks are
 * scoped objects, so the first test nests them in blocks and queries inside and after each block.
 * The violation recorder lives for that whole test, so its count builds up across the queries.
 */
#include <zukp_forwardingutil.h>

#include <kyrma_testallocator.h>
#include <kyrs_violationrecorder.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using zukp::ForwardingUtil;

TEST(ForwardingUtilTest, OnlyTheOtherFormsLatestMarkForTheSameCallIsEndless)
{
    kyrs::ViolationRecorder violations;
    int                     a = 0, b = 0;
    // Held in a string so that its characters lie at another address than the literal given to the
    // mark; a comparison of pointers would fail the checks below.
    const std::string       op = "zukp::X::op";  // compared by text
    // With no mark alive there is nothing to come back to, even for the plain form.
    EXPECT_FALSE(ForwardingUtil::isEndless(&a, "zukp::X::op",
                                           ForwardingUtil::e_PLAIN));
    {
        const ForwardingUtil::Mark mark(&a, "zukp::X::op",
                                        ForwardingUtil::e_CALL_CONTEXT);
        EXPECT_FALSE(ForwardingUtil::isEndless(
            &a, op.c_str(), ForwardingUtil::e_CALL_CONTEXT));  // same form
        // Another object may run the same operation inside this one, as when one script object
        // calls into another.
        EXPECT_FALSE(ForwardingUtil::isEndless(&b, op.c_str(),
                                               ForwardingUtil::e_PLAIN));
        EXPECT_FALSE(ForwardingUtil::isEndless(&a, "zukp::X::other",
                                               ForwardingUtil::e_PLAIN));
        // The queries answered false so far must record nothing; only a true answer counts as a
        // violation.
        EXPECT_EQ(0, violations.count());
        EXPECT_TRUE(ForwardingUtil::isEndless(&a, op.c_str(),
                                              ForwardingUtil::e_PLAIN));
        EXPECT_EQ(1, violations.count());
        EXPECT_EQ(std::vector<std::string>{
                      "zukp::X::op is implemented in neither form"},
                  violations.texts());
        {
            // A later mark hides it.
            const ForwardingUtil::Mark inner(&b, op.c_str(),
                                             ForwardingUtil::e_PLAIN);
            // The latest mark is now for b, so a query about a finds no match although a's own
            // mark is still alive.
            EXPECT_FALSE(ForwardingUtil::isEndless(&a, op.c_str(),
                                                   ForwardingUtil::e_PLAIN));
        }
        // The inner mark ended with its block, which makes the outer one the latest again.
        EXPECT_TRUE(ForwardingUtil::isEndless(&a, op.c_str(),
                                              ForwardingUtil::e_PLAIN));
    }
    EXPECT_FALSE(ForwardingUtil::isEndless(&a, op.c_str(),
                                           ForwardingUtil::e_PLAIN));
}

TEST(ForwardingUtilTest, AFailedCallCarriesCodeOneAndTheOperation)
{
    kyrma::TestAllocator ta;
    zukt::CallContext    context(&ta);
    ForwardingUtil::failCall(&context, "zukp::Script::run");
    EXPECT_EQ(1, context.pendingError().code());
    EXPECT_EQ("zukp::Script::run is implemented in neither form",
              context.pendingError().message());

    kemd::ManagedDatum result(&ta);
    // The returned reference must be the holder's own datum, not a copy, so that a plain form can
    // return it directly.
    const kemd::Datum &error = ForwardingUtil::failCall(&result, "op");
    EXPECT_EQ(&result.datum(), &error);
    EXPECT_EQ(1, error.theError().code());
    EXPECT_EQ("op is implemented in neither form", error.theError().message());
}

}  // namespace
