/*
 * Exercises the two forms of each script-object operation, the plain one that reports through a
 * ManagedDatum holder and the one that reports through a CallContext, and the forwarding between
 * them. OldObject overrides the plain forms and NeitherObject overrides none, so a call made in
 * another form passes through inherited bodies. The tests follow a result or an error across that
 * boundary: which allocator owns it, when it becomes the context's pending error, and how often a
 * contract violation is counted. The last test covers the names that type errors give to script
 * objects.
 */
#include <zukp_scriptobject.h>

#include <zukp_scriptobjectnew.h>

#include <zukt_callargs.h>
#include <zukt_callcontext.h>

#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>
#include <kyrma_testallocator.h>
#include <kyrs_violationrecorder.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using kemd::Datum;
using kemd::ManagedDatum;
using zukp::ScriptObject;
using zukt::CallArgs;
using zukt::CallContext;

// An old implementation: only the plain forms.  Each leaves the outcome
// the test set in `d_outcome` (a value, or an error) in the holder.
class OldObject : public ScriptObject {
  public:
    using ScriptObject::call;
    using ScriptObject::fieldNames;
    using ScriptObject::getElement;
    using ScriptObject::getField;
    using ScriptObject::hasField;
    using ScriptObject::numberOfElements;
    using ScriptObject::setElement;
    using ScriptObject::setField;

    // What every plain form leaves: a clone of `outcome` in the holder's
    // allocator.
    Datum                    d_outcome = Datum::createNull();
    // Entries appear in the order the bodies record them, so a nested call shows up before
    // whatever the outer call adds after it.
    std::vector<std::string> d_calls;
    // Stays -1 until `call` runs, so a forwarded count cannot be confused with the starting state.
    int                      d_lastCount = -1;

    // Every plain form but the "outer" getter ends here. The returned reference points into the
    // caller's holder, so it is good only while that holder keeps this value.
    const Datum &leave(const char *operation, ManagedDatum *result)
    {
        d_calls.push_back(operation);
        result->assign(d_outcome);
        return result->datum();
    }

    const Datum &call(ScriptObject *, const Datum *, int count,
                      ManagedDatum *result) override
    {
        d_lastCount = count;
        return leave("call", result);
    }
    const Datum &setElement(int, const Datum &, ManagedDatum *r) override
    {
        return leave("setElement", r);
    }
    const Datum &setField(std::string_view, const Datum &,
                          ManagedDatum *r) override
    {
        return leave("setField", r);
    }
    const Datum &getField(std::string_view name, ManagedDatum *r) override
    {
        if (name == "outer") {
            // A getter running script code that calls back into the same
            // operation of the same object, in the call-context form.
            kemma::LocalSequentialAllocator<256> arena;
            CallContext                          inner(&arena);
            // The using-declaration keeps this overload visible. It runs the inherited body, which
            // comes back to this method with "inner" while the "outer" call is still active.
            const Datum value = getField(&inner, "inner");
            d_calls.push_back(inner.hasError() ? "inner failed" : "inner ok");
            // The copy has to be made before the block ends: `value` may live in `arena`, which is
            // destroyed on return, while `r` outlives it.
            r->assign(value);
            return r->datum();
        }
        return leave("getField", r);
    }
    const Datum &getElement(int, ManagedDatum *r) override
    {
        return leave("getElement", r);
    }
    const Datum &hasField(std::string_view, ManagedDatum *r) override
    {
        return leave("hasField", r);
    }
    const Datum &fieldNames(std::pmr::vector<std::pmr::string> *names,
                            ManagedDatum                       *r) override
    {
        // Replaces whatever the list held, so the caller sees exactly one name.
        names->assign(1, "only");
        return leave("fieldNames", r);
    }
    const Datum &numberOfElements(ManagedDatum *r) override
    {
        return leave("numberOfElements", r);
    }
    // Read by the type-error test, which expects 'array'; the plain forms above do not look at it.
    int                       kind() const override { return e_ARRAY; }
    zukp::GarbageCollectable *hostedObject() const override { return nullptr; }
};

// A class that overrides neither form of anything.
class NeitherObject : public zukp::ScriptObjectNew {
  public:
    int                       kind() const override { return e_OBJECT; }
    zukp::GarbageCollectable *hostedObject() const override { return nullptr; }
};

// One object and one context serve all eight operations. The value 42 shows that the holder's
// content came back, and `d_calls` shows that each operation reached its own plain form once.
TEST(ScriptObjectTest, CallContextFormsReachThePlainForms)
{
    kyrma::TestAllocator ta;
    OldObject            object;
    object.d_outcome = Datum::createInteger(42);
    CallContext  context(&ta);
    const Datum  args[] = {Datum::createInteger(1), Datum::createInteger(2)};
    std::pmr::vector<std::pmr::string> names(&ta);

    EXPECT_EQ(42, object.call(nullptr, &context, CallArgs(args, 2))
                      .theInteger());
    // The length of the CallArgs view arrives as the plain form's separate count parameter.
    EXPECT_EQ(2, object.d_lastCount);
    EXPECT_EQ(42, object.setElement(&context, 0, args[0]).theInteger());
    EXPECT_EQ(42, object.setField(&context, "f", args[0]).theInteger());
    EXPECT_EQ(42, object.getField(&context, "f").theInteger());
    EXPECT_EQ(42, object.getElement(&context, 1).theInteger());
    EXPECT_EQ(42, object.hasField(&context, "f").theInteger());
    // This form answers with a bool, so the 42 left in the holder is not returned; true says only
    // that no error was left.
    EXPECT_TRUE(object.fieldNames(&context, &names));
    EXPECT_EQ(1u, names.size());
    EXPECT_EQ(42, object.numberOfElements(&context).theInteger());
    EXPECT_FALSE(context.hasError());
    EXPECT_EQ((std::vector<std::string>{"call", "setElement", "setField",
                                        "getField", "getElement", "hasField",
                                        "fieldNames", "numberOfElements"}),
              object.d_calls);
}

TEST(ScriptObjectTest, AResultStaysInTheContextsAllocator)
{
    kyrma::TestAllocator ta;
    OldObject            object;
    object.d_outcome = Datum::copyString("a result long enough for a block",
                                         &ta);
    {
        // A separate allocator for the context, so the block counted below can only belong to the
        // result and not to `d_outcome`.
        kyrma::TestAllocator arena;
        CallContext          context(&arena);
        const Datum          value = object.getField(&context, "x");
        EXPECT_EQ("a result long enough for a block", value.theString());
        EXPECT_EQ(1, arena.numBlocksInUse());  // not destroyed
        // A Datum has no owner that frees it, so the block must be given back by hand, to the
        // allocator it came from.
        Datum::destroy(value, &arena);
    }
    Datum::destroy(object.d_outcome, &ta);
}

TEST(ScriptObjectTest, AnErrorInTheHolderBecomesThePendingError)
{
    kemma::LocalSequentialAllocator<1024> arena;
    OldObject                             object;

    // Without a message: code only, and a nil result.
    object.d_outcome = Datum::createError(7, "", &arena);
    CallContext context(&arena);
    // The error does not come back as the return value: the caller gets nil and has to ask the
    // context.
    EXPECT_EQ(Datum::e_NIL, object.getElement(&context, 0).type());
    ASSERT_TRUE(context.hasError());
    EXPECT_EQ(7, context.pendingError().code());
    EXPECT_TRUE(context.pendingError().message().empty());
    EXPECT_EQ(Datum::e_EXT_ERROR_CODE, context.error().extendedKind());

    // With one: code and message.
    object.d_outcome = Datum::createError(3, "Type \"array\" nope", &arena);
    // A new context, because the first one still holds its pending error with code 7.
    CallContext second(&arena);
    EXPECT_EQ(Datum::e_NIL, object.getField(&second, "x").type());
    EXPECT_EQ(3, second.pendingError().code());
    EXPECT_EQ("Type \"array\" nope", second.pendingError().message());
}

TEST(ScriptObjectTest, FieldNamesAnswersFalseExactlyWhenAnErrorWasLeft)
{
    kemma::LocalSequentialAllocator<1024> arena;
    std::pmr::vector<std::pmr::string>    names(&arena);
    OldObject                             object;

    CallContext withPriorError(&arena);
    withPriorError.setError(1, "an earlier error");
    // The holder gets the default null outcome, so this call succeeded. The answer depends on what
    // the call left, not on the error that was pending before it.
    EXPECT_TRUE(object.fieldNames(&withPriorError, &names));

    object.d_outcome = Datum::createError(1, "", &arena);
    CallContext context(&arena);
    EXPECT_FALSE(object.fieldNames(&context, &names));
    EXPECT_TRUE(context.hasError());
}

// The path is context form, plain "outer", context form again, plain "inner". The same operation
// of the same object is active twice, yet each pass reaches an override, so no violation may be
// counted.
TEST(ScriptObjectTest, ANestedCallOfTheSameOperationIsNotMistakenForALoop)
{
    kyrs::ViolationRecorder               violations;
    kemma::LocalSequentialAllocator<1024> arena;
    OldObject                             object;
    object.d_outcome = Datum::createInteger(5);
    CallContext context(&arena);
    EXPECT_EQ(5, object.getField(&context, "outer").theInteger());
    EXPECT_FALSE(context.hasError());
    EXPECT_EQ(0, violations.count());
    // The "outer" branch returns without `leave`, so the single "getField" entry comes from the
    // inner call.
    EXPECT_EQ((std::vector<std::string>{"getField", "inner ok"}),
              object.d_calls);
}

TEST(ScriptObjectTest, AClassOverridingNeitherFormFailsInsteadOfRecursing)
{
    // The count runs on through the whole test: 1 after the first call, 8 after the next seven, 9
    // after the plain form.
    kyrs::ViolationRecorder               violations;
    kemma::LocalSequentialAllocator<2048> arena;
    NeitherObject                         object;
    const Datum                           value = Datum::createInteger(1);

    // Every call-context form: one contract failure and a failed call.
    CallContext context(&arena);
    EXPECT_EQ(Datum::e_NIL, object.getField(&context, "x").type());
    EXPECT_EQ(1, violations.count());
    ASSERT_TRUE(context.hasError());
    EXPECT_EQ(1, context.pendingError().code());
    EXPECT_EQ("zukp::ScriptObject::getField is implemented in neither form",
              context.pendingError().message());

    std::pmr::vector<std::pmr::string> names(&arena);
    CallContext                        other(&arena);
    EXPECT_FALSE(object.fieldNames(&other, &names));
    // The results are ignored and `other` already has an error from fieldNames; each call must
    // still add its own violation.
    object.call(nullptr, &other, CallArgs());
    object.setElement(&other, 0, value);
    object.setField(&other, "x", value);
    object.getElement(&other, 0);
    object.hasField(&other, "x");
    object.numberOfElements(&other);
    EXPECT_EQ(8, violations.count());

    // And every plain form.
    ManagedDatum holder(&arena);
    // With no context to carry it, the failure comes back as an ERROR datum in the holder, with
    // the operation's name in its message.
    EXPECT_EQ(Datum::e_ERROR, object.getElement(3, &holder).type());
    EXPECT_EQ("zukp::ScriptObject::getElement is implemented in neither form",
              holder.datum().theError().message());
    EXPECT_EQ(9, violations.count());
}

TEST(ScriptObjectTest, TypeErrorsNameScriptObjectsByKind)
{
    // Linking this package registers how script objects are named.
    kemma::LocalSequentialAllocator<512> arena;
    OldObject                            array;
    NeitherObject                        plain;
    CallContext                          context(&arena);
    context.setTypeError("string", Datum::createUdt(&array, 1));
    EXPECT_EQ("Type Error: expected 'string', but received 'array'",
              context.pendingError().message());
    // The same context is used again: the newer type error replaces the pending one. An e_OBJECT
    // is called 'aggregate' here.
    context.setTypeError("string", Datum::createUdt(&plain, 1));
    EXPECT_EQ("Type Error: expected 'string', but received 'aggregate'",
              context.pendingError().message());
}

}  // namespace
