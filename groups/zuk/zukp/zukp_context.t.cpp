#include <zukp_context.h>

#include <zukt_callcontext.h>

#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

using kemd::Datum;
using kemd::ManagedDatum;
using zukt::CallContext;

// An old implementation: plain forms over a map of integers; a name
// starting with '!' fails with code 4 and no message.
class OldContext : public zukp::Context {
  public:
    using zukp::Context::getGlobal;
    using zukp::Context::setGlobal;

    std::map<std::string, int> d_globals;

    const Datum &setGlobal(std::string_view name, const Datum &value,
                           ManagedDatum *result) override
    {
        if (name.starts_with('!')) {
            result->adopt(Datum::createError(4, "", result->allocator()));
        }
        else {
            d_globals[std::string(name)] = value.theInteger();
            result->clear();
        }
        return result->datum();
    }
    const Datum &getGlobal(std::string_view name, ManagedDatum *result) override
    {
        if (name.starts_with('!')) {
            result->adopt(Datum::createError(4, "no such global, really",
                                             result->allocator()));
        }
        else {
            result->adopt(Datum::createInteger(d_globals[std::string(name)]));
        }
        return result->datum();
    }
};

TEST(ContextTest, CallContextFormsReachThePlainForms)
{
    kemma::LocalSequentialAllocator<1024> arena;
    OldContext                            context;
    const zukp::Context                  &constant = context;

    CallContext call(&arena);
    context.setGlobal(&call, "x", Datum::createInteger(5));
    EXPECT_FALSE(call.hasError());
    EXPECT_EQ(5, context.d_globals["x"]);
    EXPECT_EQ(5, constant.getGlobal(&call, "x").theInteger());

    context.setGlobal(&call, "!x", Datum::createInteger(5));
    EXPECT_EQ(4, call.pendingError().code());
    EXPECT_TRUE(call.pendingError().message().empty());

    CallContext other(&arena);
    EXPECT_EQ(Datum::e_NIL, constant.getGlobal(&other, "!y").type());
    EXPECT_EQ("no such global, really", other.pendingError().message());
}

TEST(ContextTest, DynamicCodeCreationIsAlwaysEnabled)
{
    OldContext context;
    EXPECT_TRUE(context.dynamicCodeCreationEnabled());
    context.setDynamicCodeCreationEnabled(false);
    EXPECT_TRUE(context.dynamicCodeCreationEnabled());
}

}  // namespace
