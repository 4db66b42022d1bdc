#include <zukp_forwardingutil.h>

#include <kyrma_testallocator.h>
#include <kyrs_assert.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using zukp::ForwardingUtil;

int         s_violations = 0;
std::string s_lastViolation;

void recordViolation(const char *text, const char *, int)
{
    ++s_violations;
    s_lastViolation = text;
}

class ReturningHandlerGuard {
  public:
    ReturningHandlerGuard()
    : d_previous(kyrs::Assert::setViolationHandler(&recordViolation))
    {
        s_violations = 0;
    }
    ~ReturningHandlerGuard() { kyrs::Assert::setViolationHandler(d_previous); }

  private:
    kyrs::Assert::ViolationHandler d_previous;
};

TEST(ForwardingUtilTest, OnlyTheOtherFormsLatestMarkForTheSameCallIsEndless)
{
    ReturningHandlerGuard guard;
    int                   a = 0, b = 0;
    const std::string     op = "zukp::X::op";  // compared by text
    EXPECT_FALSE(ForwardingUtil::isEndless(&a, "zukp::X::op",
                                           ForwardingUtil::e_PLAIN));
    {
        const ForwardingUtil::Mark mark(&a, "zukp::X::op",
                                        ForwardingUtil::e_CALL_CONTEXT);
        EXPECT_FALSE(ForwardingUtil::isEndless(
            &a, op.c_str(), ForwardingUtil::e_CALL_CONTEXT));  // same form
        EXPECT_FALSE(ForwardingUtil::isEndless(&b, op.c_str(),
                                               ForwardingUtil::e_PLAIN));
        EXPECT_FALSE(ForwardingUtil::isEndless(&a, "zukp::X::other",
                                               ForwardingUtil::e_PLAIN));
        EXPECT_EQ(0, s_violations);
        EXPECT_TRUE(ForwardingUtil::isEndless(&a, op.c_str(),
                                              ForwardingUtil::e_PLAIN));
        EXPECT_EQ(1, s_violations);
        EXPECT_EQ("zukp::X::op is implemented in neither form",
                  s_lastViolation);
        {
            // A later mark hides it.
            const ForwardingUtil::Mark inner(&b, op.c_str(),
                                             ForwardingUtil::e_PLAIN);
            EXPECT_FALSE(ForwardingUtil::isEndless(&a, op.c_str(),
                                                   ForwardingUtil::e_PLAIN));
        }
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
    const kemd::Datum &error = ForwardingUtil::failCall(&result, "op");
    EXPECT_EQ(&result.datum(), &error);
    EXPECT_EQ(1, error.theError().code());
    EXPECT_EQ("op is implemented in neither form", error.theError().message());
}

}  // namespace
