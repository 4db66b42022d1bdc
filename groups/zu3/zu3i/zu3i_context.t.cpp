#include <zu3i_context.h>

#include <zu3i_engine.h>
#include <zu3i_testcallcontext.h>

#include <zu3u_v8testenvironment.h>

#include <zukp_scriptobject.h>
#include <zuku_datumutil.h>
#include <zukt_callcontext.h>

#include <kemd_datum.h>
#include <kemd_datummapbuilder.h>
#include <kemd_manageddatum.h>

#include <gtest/gtest.h>
#include <v8.h>

#include <string>

namespace {

using zu3u::V8TestUtil;

class ContextTest : public ::testing::Test {
  protected:
    ContextTest()
    : d_isolate(V8TestUtil::isolate())
    , d_scope(d_isolate)
    {
    }

    // The text of `source`'s completion value in `context`.
    std::string run(zukp::Context *context, const std::string &source)
    {
        v8::Local<v8::Context> v8Context =
                          static_cast<zu3i::Context *>(context)->v8Context();
        return V8TestUtil::toString(v8Context,
                                    V8TestUtil::run(v8Context, source));
    }

    v8::Isolate    *d_isolate;
    v8::HandleScope d_scope;
    zu3i::Engine    d_engine;
};

TEST_F(ContextTest, GlobalsGoBothWays)
{
    kyrma::ManagedPtr<zukp::Context> context = d_engine.createContext();
    zu3i::TestCallContext                callContext;
    context->setGlobal(&callContext, "answer", kemd::Datum::createInteger(42));
    context->setGlobal(&callContext, "name",
                       kemd::Datum::copyString("Sorvel", nullptr));
    EXPECT_FALSE(callContext.hasError());
    EXPECT_EQ("42 Sorvel", run(context.get(), "answer + ' ' + name"));

    run(context.get(), "var fromScript = [1, 2];");
    kemd::Datum array = context->getGlobal(&callContext, "fromScript");
    ASSERT_TRUE(zuku::DatumUtil::isScriptObject(array));
    EXPECT_EQ(zukp::ScriptObject::e_ARRAY,
              zuku::DatumUtil::scriptObject(array)->kind());
    EXPECT_EQ(kemd::Datum::createInteger(42),
              context->getGlobal(&callContext, "answer"));
    EXPECT_TRUE(zuku::DatumUtil::isUndefined(
                             context->getGlobal(&callContext, "never set")));
    EXPECT_FALSE(callContext.hasError());
}

TEST_F(ContextTest, FailedConversionSetsNothing)
{
    kyrma::ManagedPtr<zukp::Context> context = d_engine.createContext();
    zu3i::TestCallContext                callContext;
    context->setGlobal(&callContext, "odd",
                       kemd::Datum::createUdt(nullptr, 7));
    ASSERT_TRUE(callContext.hasError());
    EXPECT_EQ(1, callContext.pendingError().code());
    EXPECT_EQ("Cannot marshal 'unknown UDT' type",
              callContext.pendingError().message());
    EXPECT_EQ("undefined", run(context.get(), "typeof odd"));

    kemd::ManagedDatum holder;
    context->setGlobal("odd", kemd::Datum::createUdt(nullptr, 7), &holder);
    EXPECT_EQ(kemd::Datum::e_ERROR, holder.datum().type())
        << "the plain form reports it in the holder";
}

TEST_F(ContextTest, ContextsHaveTheirOwnGlobals)
{
    kyrma::ManagedPtr<zukp::Context> first  = d_engine.createContext();
    kyrma::ManagedPtr<zukp::Context> second = d_engine.createContext();
    zu3i::TestCallContext                callContext;
    first->setGlobal(&callContext, "x", kemd::Datum::createInteger(1));
    EXPECT_EQ("undefined", run(second.get(), "typeof x"));
    EXPECT_NE(static_cast<zu3i::Context *>(first.get())->v8Context(),
              d_engine.context());
    EXPECT_EQ(&d_engine,
              static_cast<zu3i::Context *>(first.get())->adapter());
}

TEST_F(ContextTest, DynamicCodeCreationCannotBeSwitched)
{
    kyrma::ManagedPtr<zukp::Context> context = d_engine.createContext();
    context->setDynamicCodeCreationEnabled(false);
    EXPECT_TRUE(context->dynamicCodeCreationEnabled());
    EXPECT_EQ("3", run(context.get(), "eval('1 + 2')"));
}

}  // namespace
