/*
 * Calls TestScriptObject, which implements the call-context forms, through the plain forms and
 * checks what the caller's holder ends up with. Separate allocators for the object and the holder
 * let block counts show who owns a copy. The cases cover results, errors with and without text,
 * and the passing of arguments and elements.
 */
#include <zukp_scriptobjectnew.h>

#include <zukp_testscriptobject.h>

#include <zukt_callargs.h>
#include <zukt_callcontext.h>
#include <zukt_scriptvalue.h>

#include <kemd_manageddatum.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using kemd::Datum;
using kemd::ManagedDatum;
using zukp::ScriptObject;
using zukp::TestScriptObject;

// The plain forms of a new implementation, reached through the base.
TEST(ScriptObjectNewTest, PlainFormsCopyTheResultIntoTheHoldersAllocator)
{
    kyrma::TestAllocator objectMemory, holderMemory;
    TestScriptObject     object(ScriptObject::e_OBJECT, &objectMemory);
    object.putField("name", Datum::copyString("a value with its own block",
                                              &objectMemory));
    // Through the base type the plain overloads are found whatever the derived class declares
    // under the same names.
    ScriptObject &base = object;
    {
        ManagedDatum holder(&holderMemory);
        const Datum &value = base.getField("name", &holder);
        // The result is the holder's own datum and not a temporary, so `value` must not be used as
        // the string once the holder is passed to another operation.
        EXPECT_EQ(&holder.datum(), &value);
        EXPECT_EQ("a value with its own block", value.theString());
        EXPECT_EQ(1, holderMemory.numBlocksInUse());  // the deep copy

        EXPECT_TRUE(base.hasField("name", &holder).theBoolean());
        EXPECT_FALSE(base.hasField("other", &holder).theBoolean());
        EXPECT_EQ(Datum::e_NIL,
                  base.setField("count", Datum::createInteger(2), &holder)
                      .type());
        EXPECT_EQ(2, object.field("count")->theInteger());

        std::pmr::vector<std::pmr::string> names(&holderMemory);
        EXPECT_EQ(Datum::e_NIL, base.fieldNames(&names, &holder).type());
        ASSERT_EQ(2u, names.size());
        // Names come in order of insertion: "name" was put first, and setField added "count".
        EXPECT_EQ("name", names[0]);
        EXPECT_EQ("count", names[1]);
    }
    // Covers the replaced string as well: reusing the holder must release the earlier value.
    EXPECT_EQ(0, holderMemory.numBlocksInUse());
}

TEST(ScriptObjectNewTest, PlainFormsLeaveTheErrorInTheHolder)
{
    kyrma::TestAllocator ta, holderMemory;
    TestScriptObject     array(ScriptObject::e_ARRAY, &ta);
    ScriptObject        &base = array;
    ManagedDatum         holder(&holderMemory);

    // Kind refused: WRONG_OBJECT_TYPE with the engine's text.
    const Datum &refused = base.getField("x", &holder);
    ASSERT_EQ(Datum::e_ERROR, refused.type());
    EXPECT_EQ(3, refused.theError().code());
    EXPECT_EQ("Type \"array\" does not support this operation.",
              refused.theError().message());
    // The one block is the message text, held by the holder's allocator.
    EXPECT_EQ(1, holderMemory.numBlocksInUse());

    // A code-only error stays code-only.
    array.failEverything(8, "");
    const Datum &failed = base.numberOfElements(&holder);
    EXPECT_EQ(Datum::e_EXT_ERROR_CODE, failed.extendedKind());
    EXPECT_EQ(8, failed.theError().code());
    // A code without text needs no block, and the earlier message was released when the holder
    // took the new error.
    EXPECT_EQ(0, holderMemory.numBlocksInUse());

    std::pmr::vector<std::pmr::string> names(&ta);
    EXPECT_EQ(8, base.fieldNames(&names, &holder).theError().code());
}

TEST(ScriptObjectNewTest, CallAndElementsThroughThePlainForms)
{
    kyrma::TestAllocator ta;
    TestScriptObject     function(ScriptObject::e_FUNCTION, &ta);
    ScriptObject        *seenThis = nullptr;
    function.setFunction([&](ScriptObject *thisObject, zukt::CallContext *,
                             const zukt::CallArgs &args) {
        seenThis = thisObject;
        // With the arguments 4 and 5 this gives 2 * 10 + 4 = 24, which proves both the count and
        // the first value.
        return Datum::createInteger(args.count() * 10
                                    + args[0].theInteger());
    });
    TestScriptObject array(ScriptObject::e_ARRAY, &ta);
    ManagedDatum     holder(&ta);
    const Datum      args[] = {Datum::createInteger(4),
                               Datum::createInteger(5)};
    ScriptObject    &base   = function;
    EXPECT_EQ(24, base.call(&array, args, 2, &holder).theInteger());
    EXPECT_EQ(&array, seenThis);

    // Writing index 1 of an empty array makes it two long; index 0 is filled with undefined, as
    // the last check confirms.
    EXPECT_EQ(Datum::e_NIL,
              array.setElement(1, Datum::createInteger(9), &holder).type());
    EXPECT_EQ(2, array.numberOfElements(&holder).theInteger());
    EXPECT_EQ(9, array.getElement(1, &holder).theInteger());
    EXPECT_TRUE(zukt::ScriptValue::isUndefined(array.getElement(0, &holder)));
}

}  // namespace
