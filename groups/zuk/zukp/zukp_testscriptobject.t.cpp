#include <zukp_testscriptobject.h>

#include <zukt_callargs.h>
#include <zukt_callcontext.h>
#include <zukt_scriptvalue.h>

#include <kemma_localsequentialallocator.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using kemd::Datum;
using zukp::ScriptObject;
using zukp::TestScriptObject;
using zukt::CallContext;

TEST(TestScriptObjectTest, KindsRefuseOperationsAsTheEngineDoes)
{
    kemma::LocalSequentialAllocator<4096> arena;
    TestScriptObject object(ScriptObject::e_OBJECT, &arena);
    TestScriptObject array(ScriptObject::e_ARRAY, &arena);
    TestScriptObject function(ScriptObject::e_FUNCTION, &arena);
    typedef std::function<void(CallContext *)> Operation;
    const struct {
        int         line;
        Operation   operation;
        const char *typeName;  // in the refusal, or null: accepted
    } k_CASES[] = {
        {__LINE__, [&](CallContext *c) { object.call(nullptr, c, {}); },
         "object"},
        {__LINE__, [&](CallContext *c) { array.call(nullptr, c, {}); },
         "array"},
        {__LINE__, [&](CallContext *c) { array.getField(c, "x"); }, "array"},
        {__LINE__, [&](CallContext *c) { function.hasField(c, "x"); },
         "function"},
        {__LINE__, [&](CallContext *c) { object.getElement(c, 0); },
         "object"},
        {__LINE__, [&](CallContext *c) { object.numberOfElements(c); },
         "object"},
        {__LINE__, [&](CallContext *c) { array.numberOfElements(c); },
         nullptr},
        {__LINE__, [&](CallContext *c) { object.getField(c, "x"); }, nullptr},
    };
    for (const auto &c : k_CASES) {
        CallContext context(&arena);
        c.operation(&context);
        if (!c.typeName) {
            EXPECT_FALSE(context.hasError()) << "line " << c.line;
            continue;
        }
        ASSERT_TRUE(context.hasError()) << "line " << c.line;
        EXPECT_EQ(3, context.pendingError().code()) << "line " << c.line;
        EXPECT_EQ("Type \"" + std::string(c.typeName)
                      + "\" does not support this operation.",
                  context.pendingError().message())
            << "line " << c.line;
    }
    EXPECT_EQ(4, object.numOperations());
}

TEST(TestScriptObjectTest, FieldsCopiesAndFailures)
{
    kyrma::TestAllocator ta, callMemory;
    {
        TestScriptObject object(ScriptObject::e_OBJECT, &ta);
        object.putField("a", Datum::copyString("first value, long enough",
                                               &callMemory));
        object.putField("a", Datum::copyString("second value, long enough",
                                               &callMemory));
        EXPECT_EQ("second value, long enough", object.field("a")->theString());
        EXPECT_EQ(nullptr, object.field("b"));

        CallContext context(&callMemory);
        const Datum value = object.getField(&context, "a");
        EXPECT_EQ("second value, long enough", value.theString());
        EXPECT_NE(object.field("a")->pointer(), value.pointer());
        EXPECT_TRUE(zukt::ScriptValue::isUndefined(
                                            object.getField(&context, "b")));

        object.failField("a", 1, "Error: getter threw");
        EXPECT_EQ(Datum::e_NIL, object.getField(&context, "a").type());
        EXPECT_EQ("Error: getter threw", context.pendingError().message());

        object.failEverything(1, "Cannot get object field during GC");
        CallContext later(&callMemory);
        object.hasField(&later, "a");
        EXPECT_EQ("Cannot get object field during GC",
                  later.pendingError().message());
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
}

}  // namespace
