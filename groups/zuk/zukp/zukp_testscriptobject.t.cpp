/*
 * Runs TestScriptObject through the script-object protocol and checks which kinds accept an
 * operation, who owns the values read, how the two failure switches act, and that the one-pass
 * reads agree with the protocol's defaults. Calls given a CallContext leave their error in that
 * context, while the visitor pass hands its outcome back as a Datum. The pass tests run the base
 * class's version by qualified name, so that the default serves as the reference for the override.
 */
#include <zukp_testscriptobject.h>

#include <zukt_callargs.h>
#include <zukt_callcontext.h>
#include <zukt_scriptvalue.h>

#include <meft_fieldvisitor.h>

#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using kemd::Datum;
using zukp::ScriptObject;
using zukp::TestScriptObject;
using zukt::CallContext;

TEST(TestScriptObjectTest, KindsRefuseOperationsAsTheEngineDoes)
{
    // The arena comes before the objects that draw on it, so it is destroyed after them.
    kemma::LocalSequentialAllocator<4096> arena;
    TestScriptObject object(ScriptObject::e_OBJECT, &arena);
    TestScriptObject array(ScriptObject::e_ARRAY, &arena);
    TestScriptObject function(ScriptObject::e_FUNCTION, &arena);
    typedef std::function<void(CallContext *)> Operation;
    // All rows share the checks in one loop, so each keeps its own source line for the failure
    // messages.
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
        // A new context for each row keeps the error stored by one refusal from being seen by the
        // next.
        CallContext context(&arena);
        c.operation(&context);
        if (!c.typeName) {
            EXPECT_FALSE(context.hasError()) << "line " << c.line;
            continue;
        }
        // Leaves the test when no error is pending, since the checks below read that error.
        ASSERT_TRUE(context.hasError()) << "line " << c.line;
        EXPECT_EQ(3, context.pendingError().code()) << "line " << c.line;
        EXPECT_EQ("Type \"" + std::string(c.typeName)
                      + "\" does not support this operation.",
                  context.pendingError().message())
            << "line " << c.line;
    }
    // Four rows use `object`: call, getElement and numberOfElements, which are refused, and
    // getField, which is accepted. The count includes refusals because `admit` increments it
    // before it looks at the kind.
    EXPECT_EQ(4, object.numOperations());
}

TEST(TestScriptObjectTest, FieldsCopiesAndFailures)
{
    // Two allocators tell the object's own storage (`ta`) from the memory of callers and contexts,
    // so the block count at the end concerns the object alone.
    kyrma::TestAllocator ta, callMemory;
    {
        // The inner scope destroys the object before its allocator is asked for blocks still in
        // use.
        TestScriptObject object(ScriptObject::e_OBJECT, &ta);
        object.putField("a", Datum::copyString("first value, long enough",
                                               &callMemory));
        // Setting the same name again must replace the first value and release its block; a
        // leftover block would show in the final count.
        object.putField("a", Datum::copyString("second value, long enough",
                                               &callMemory));
        EXPECT_EQ("second value, long enough", object.field("a")->theString());
        EXPECT_EQ(nullptr, object.field("b"));

        CallContext context(&callMemory);
        const Datum value = object.getField(&context, "a");
        EXPECT_EQ("second value, long enough", value.theString());
        // Equal text at another address: the context receives its own copy, which does not point
        // into the object's field.
        EXPECT_NE(object.field("a")->pointer(), value.pointer());
        EXPECT_TRUE(zukt::ScriptValue::isUndefined(
                                            object.getField(&context, "b")));

        // A failing read returns nil, so only the context's pending error tells it from a field
        // that holds nil.
        object.failField("a", 1, "Error: getter threw");
        EXPECT_EQ(Datum::e_NIL, object.getField(&context, "a").type());
        EXPECT_EQ("Error: getter threw", context.pendingError().message());

        object.failEverything(1, "Cannot get object field during GC");
        // The earlier context already holds the getter's error, so the general failure is read
        // from a new one.
        CallContext later(&callMemory);
        object.hasField(&later, "a");
        EXPECT_EQ("Cannot get object field during GC",
                  later.pendingError().message());
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
}

// Keeps what a pass hands over, stopping after `limit` elements.
class Collect : public meft::ElementVisitor {
  public:
    explicit Collect(int limit) : d_limit(limit) {}
    // The announced count goes into the same log as the elements, so comparing two logs also
    // compares when it was announced.
    void expect(int count) override { d_seen.push_back("expect " + std::to_string(count)); }
    bool visit(int index, const Datum &value) override
    {
        d_seen.push_back(std::to_string(index) + " " + std::to_string(value.theInteger()));
        // The element that reaches the limit is still recorded. With a limit of 2, index 0 gives 1
        // < 2 and goes on, and index 1 gives 2 < 2 and stops, so two elements are logged.
        return index + 1 < d_limit;
    }
    std::vector<std::string> d_seen;

  private:
    int d_limit;
};

// The one-pass read gives what the protocol's default pass (a count, then
// element by element) gives: the same calls of the visitor, the same
// refusals of other kinds and of a failing object, as one operation.
TEST(TestScriptObjectTest, OnePassReadIsTheDefaultPass)
{
    struct Case {
        int  kind;
        bool fails;
        int  elements;
        int  limit;
    } cases[] = {{ScriptObject::e_ARRAY, false, 0, 9},  {ScriptObject::e_ARRAY, false, 4, 9},
                 {ScriptObject::e_ARRAY, false, 4, 2},  {ScriptObject::e_ARRAY, true, 3, 9},
                 {ScriptObject::e_OBJECT, false, 0, 9}, {ScriptObject::e_FUNCTION, false, 0, 9}};
    for (const Case &c : cases) {
        std::vector<std::string> seen[2];
        std::string              results[2];
        // Form 0 is the override and form 1 the protocol's default. Each gets a fresh object and
        // visitor, so neither the operation count nor the log carries over.
        for (int form = 0; form < 2; ++form) {
            TestScriptObject object(c.kind);
            for (int i = 0; i < c.elements; ++i) {
                // Values start at 10, so an index handed over in place of a value would change the
                // log.
                object.pushElement(Datum::createInteger(10 + i));
            }
            if (c.fails) {
                object.failEverything(-4, "gone");
            }
            Collect            visitor(c.limit);
            kemd::ManagedDatum result;
            // The outcome is held by reference, so it is turned into text below while `object` and
            // `result` are still alive.
            const Datum &outcome = form == 0 ? object.visitElements(&visitor, &result)
                                             : object.ScriptObject::visitElements(&visitor,
                                                                                  &result);
            // An error is compared by code and message, so code -4 with message "gone" becomes "-4
            // gone"; other outcomes are compared by type alone.
            results[form] = outcome.type() == Datum::e_ERROR
                                ? std::to_string(outcome.theError().code()) + " "
                                      + std::string(outcome.theError().message())
                                : std::to_string(int(outcome.type()));
            seen[form] = visitor.d_seen;
            // Only the override promises a single operation; the default asks for the count and
            // the elements separately.
            if (form == 0) {
                EXPECT_EQ(1, object.numOperations()) << c.kind;
            }
        }
        EXPECT_EQ(results[1], results[0]) << c.kind << " " << c.fails;
        EXPECT_EQ(seen[1], seen[0]) << c.kind << " " << c.elements;
    }
}

// The leading numbers in one step: what the elements are, up to the first
// that is not a number held in its word or the capacity; the length as
// `numberOfElements` gives it; -1 (not counted) where the other reads
// refuse, and the protocol's default serves none.
TEST(TestScriptObjectTest, ReadNumbersCopiesTheLeadingNumbers)
{
    kyrma::TestAllocator allocator;
    const Datum          text = Datum::copyString("seven", &allocator);
    const Datum          a = Datum::createInteger(3), b = Datum::createDouble(0.5);
    struct Case {
        int                kind;
        bool               fails;
        std::vector<Datum> elements;
        int                capacity;
        int                expected;  // copied, or -1
    };
    // For {a, text, b} the string ends the read after one number, although b is a number too. For
    // {a, b, a} with capacity 2, two numbers are copied while the length must still be 3.
    const Case cases[] = {
        {ScriptObject::e_ARRAY, false, {}, 8, 0},
        {ScriptObject::e_ARRAY, false, {a, b, a}, 8, 3},
        {ScriptObject::e_ARRAY, false, {a, b, a}, 2, 2},
        {ScriptObject::e_ARRAY, false, {a, text, b}, 8, 1},
        {ScriptObject::e_ARRAY, false, {Datum::createNull(), a}, 8, 0},
        {ScriptObject::e_ARRAY, false, {a, zukt::ScriptValue::undefined()}, 8, 1},
        {ScriptObject::e_ARRAY, true, {a}, 8, -1},
        {ScriptObject::e_OBJECT, false, {}, 8, -1},
    };
    for (const Case &c : cases) {
        TestScriptObject object(c.kind);
        for (const Datum &element : c.elements) {
            object.pushElement(element);
        }
        if (c.fails) {
            object.failEverything(-4, "gone");
        }
        // Eight slots match the largest capacity in the table; a row with a larger one needs a
        // larger array.
        Datum     numbers[8] = {};
        // No array has length -7, so a call that leaves `length` unset fails the comparison below.
        int       length     = -7;
        const int read       = object.readNumbers(numbers, c.capacity, &length);
        EXPECT_EQ(c.expected, read) << c.elements.size();
        // Checked before `numberOfElements` is called below, which would count as a further
        // operation.
        EXPECT_EQ(c.expected < 0 ? 0 : 1, object.numOperations());
        if (read < 0) {
            continue;
        }
        kemd::ManagedDatum count;
        EXPECT_EQ(object.numberOfElements(&count).theInteger(), length);
        for (int i = 0; i < read; ++i) {
            EXPECT_TRUE(numbers[i].isOwnCopy());
            EXPECT_TRUE(numbers[i] == object.element(i)) << i;
        }
        // The object has just served the override, so -1 here comes from the default itself and
        // not from the object's kind or state.
        EXPECT_EQ(-1, object.ScriptObject::readNumbers(numbers, c.capacity, &length));
    }
    // Released only after the loop, because the table uses this string as an element.
    Datum::destroy(text, &allocator);
}

}  // namespace
