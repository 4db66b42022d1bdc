/*
 * Checks the clones by building values from in-memory script objects, cloning them and comparing
 * the printed datum or the error text. The fixture owns the script objects and the allocator they
 * use; datums that refer to them hold bare pointers, so the objects must live until the clone is
 * made. Where a test gives the result an allocator of its own, the block count shows that nothing
 * of a clone or of a failed walk is left behind. The last test goes through the form that reports
 * to a call context.
 */
#include <meft_scriptvalueutil.h>

#include <meft_objectpath.h>

#include <zukp_testscriptobject.h>
#include <zukt_callcontext.h>

#include <kemd_datumarraybuilder.h>
#include <kemd_datummapowningkeysbuilder.h>
#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>
#include <kemt_date.h>
#include <kyrma_testallocator.h>

#include <meft_fieldvisitor.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using kemd::Datum;
using meft::ObjectPath;
using meft::ScriptValueUtil;
using zukp::ScriptObject;
using zukp::TestScriptObject;

// Wraps a pointer under type 1, the number the clone takes for a script object; the datum does not
// own the object.
Datum scriptObject(TestScriptObject *object) { return Datum::createUdt(object, 1); }
Datum undefinedValue() { return Datum::createUdt(nullptr, 2); }

std::string printedDatum(const Datum &datum)
{
    std::ostringstream out;
    datum.print(out, 0, -1);
    return out.str();
}

// Works only on a result known to hold an ERROR datum, so the callers assert the type first; the
// text is copied to outlive the datum.
std::string errorText(const kemd::ManagedDatum &result)
{
    return std::string(result.datum().theError().message());
}

// An array whose element 1 cannot be read (a throwing index getter).
class FailingElementArray : public TestScriptObject {
  public:
    explicit FailingElementArray(kyrma::Allocator *allocator)
    : TestScriptObject(e_ARRAY, allocator)
    {}

    using TestScriptObject::getElement;
    kemd::Datum getElement(zukt::CallContext *context, int index) override
    {
        if (index == 1) {
            context->setError(12, "index getter threw");
            return Datum::createNull();
        }
        return TestScriptObject::getElement(context, index);
    }

    // The pass reads element by element too, through the failing read.
    using TestScriptObject::visitElements;
    const kemd::Datum &visitElements(meft::ElementVisitor *visitor,
                                     kemd::ManagedDatum   *result) override
    {
        return zukp::ScriptObject::visitElements(visitor, result);
    }
};

class ScriptValueUtilTest : public ::testing::Test {
  protected:
    // The pointer stays valid while `d_objects` keeps its entry: the vector moves only the owning
    // pointers as it grows, not the objects.
    TestScriptObject *make(int kind = ScriptObject::e_OBJECT)
    {
        d_objects.push_back(std::make_unique<TestScriptObject>(kind, &d_ta));
        return d_objects.back().get();
    }

    // Declared before `d_objects`, so it is destroyed after the objects that allocate from it.
    kyrma::TestAllocator                           d_ta;
    std::vector<std::unique_ptr<TestScriptObject>> d_objects;
};

TEST_F(ScriptValueUtilTest, PlainKindsAreCopiedIntoTheResultAllocator)
{
    char text[] = "a text longer than inline";
    const Datum k_VALUES[] = {
        Datum::createNull(),
        Datum::createInteger(-7),
        Datum::createBoolean(true),
        Datum::createDouble(2.5),
        Datum::createInteger64(1LL << 40, &d_ta),
        Datum::createStringRef(text, &d_ta),
        Datum::createDate(kemt::Date(2024, 2, 29)),
    };
    for (const Datum &value : k_VALUES) {
        kyrma::TestAllocator     ta;
        kemd::ManagedDatum       result(&ta);
        ScriptValueUtil::clone(&result, nullptr, value);
        EXPECT_EQ(value, result.datum()) << printedDatum(value);
    }
    // No storage is shared with the source: the string was copied.
    kemd::ManagedDatum result(&d_ta);
    ScriptValueUtil::clone(&result, nullptr, k_VALUES[5]);
    // Overwrites the 25 characters and leaves the closing zero. The source datum only refers to
    // `text`, so a clone that shared it would now read as a row of x.
    std::memset(text, 'x', sizeof text - 1);
    EXPECT_EQ("a text longer than inline", result.datum().theString());
    // Only these two values were created with an allocator, so only they are destroyed by hand.
    Datum::destroy(k_VALUES[4], &d_ta);
    Datum::destroy(k_VALUES[5], &d_ta);
}

TEST_F(ScriptValueUtilTest, ObjectsAndArraysKeepOrderAndSkipNonValues)
{
    TestScriptObject *root  = make();
    TestScriptObject *list  = make(ScriptObject::e_ARRAY);
    TestScriptObject *inner = make();
    TestScriptObject *fn    = make(ScriptObject::e_FUNCTION);
    // `b` goes in before `a` so that a clone sorted by key would not pass.
    inner->putField("b", Datum::copyString("x", &d_ta));
    inner->putField("a", Datum::createInteger(2));
    inner->putField("gone", undefinedValue());
    list->pushElement(Datum::createInteger(1));
    list->pushElement(scriptObject(inner));
    list->pushElement(undefinedValue());  // elements keep undefined as NIL
    list->pushElement(scriptObject(fn));  // and functions as NIL
    // Of these five fields, `f` and `u` must vanish, while the same function and undefined inside
    // `list` stay as NIL to keep the positions of its elements.
    root->putField("z", scriptObject(list));
    root->putField("f", scriptObject(fn));
    root->putField("u", undefinedValue());
    root->putField("y", Datum::copyString("a longer string value", &d_ta));
    root->putField("e", scriptObject(make()));

    kyrma::TestAllocator ta;
    {
        kemd::ManagedDatum result(&ta);
        ScriptValueUtil::clone(&result, nullptr, scriptObject(root));
        ASSERT_EQ(Datum::e_MAP, result.datum().type()) << result;
        EXPECT_EQ("[ [ z = [ 1 [ [ b = \"x\" ] [ a = 2 ] ] [nil] [nil] ] ] "
                  "[ y = \"a longer string value\" ] [ e = [ ] ] ]",
                  printedDatum(result.datum()));
        EXPECT_TRUE(result.datum().theMap().ownsKeys());
        // An empty object has to become an empty map and not NIL; the type is checked apart from
        // the printed form.
        EXPECT_EQ(Datum::e_MAP,
                  result.datum().theMap().find("e")->type());

        // The clone lives on after the script objects are gone.
        d_objects.clear();
        EXPECT_EQ("a longer string value",
                  result.datum().theMap().find("y")->theString());
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
}

TEST_F(ScriptValueUtilTest, DatumMapsAndArraysAreWalkedTheSameWay)
{
    TestScriptObject *object = make();
    object->putField("k", Datum::createInteger(3));
    TestScriptObject *fn = make(ScriptObject::e_FUNCTION);

    kemd::DatumMapOwningKeysBuilder map(0, 0, &d_ta);
    map.pushBack("obj", scriptObject(object));
    map.pushBack("undef", undefinedValue());
    map.pushBack("fn", scriptObject(fn));
    map.pushBack("n", Datum::createInteger(5));
    kemd::ManagedDatum source(&d_ta);
    source.adopt(map.commit());
    kemd::DatumArrayBuilder array(0, &d_ta);
    // `release` hands the map to the array, so `source` holds nothing until it adopts the array
    // that now contains it; the map thus has one owner at each step.
    Datum elements[] = {source.release(), Datum::createBoolean(false)};
    array.append(elements, 2);
    source.adopt(array.commit());

    kemd::ManagedDatum result(&d_ta);
    ScriptValueUtil::clone(&result, nullptr, source.datum());
    // The object inside the map is expanded, the two non-values are dropped and `n` after them is
    // kept, which shows that skipping an entry does not end the walk.
    EXPECT_EQ("[ [ [ obj = [ [ k = 3 ] ] ] [ n = 5 ] ] false ]",
              printedDatum(result.datum()));
}

TEST_F(ScriptValueUtilTest, TopLevelFunctionAndUndefinedAreNil)
{
    const Datum k_VALUES[] = {
        scriptObject(make(ScriptObject::e_FUNCTION)),
        undefinedValue(),
    };
    for (const Datum &value : k_VALUES) {
        kemd::ManagedDatum result(&d_ta);
        result.adopt(Datum::copyString("previous value", &d_ta));
        ScriptValueUtil::clone(&result, nullptr, value);
        EXPECT_EQ(Datum::e_NIL, result.datum().type());
    }
}

TEST_F(ScriptValueUtilTest, FailuresNameThePathWhereTheyHappened)
{
    const char k_LEAD[] = "While cloning value reached from ";
    // With a null parent the key hangs from the process root, so paths begin with
    // `<root>.settings`.
    const ObjectPath settings("settings", nullptr);

    // {settings: [0, 1, 2, <user-defined 7>]}
    TestScriptObject *unknownUdt = make(ScriptObject::e_ARRAY);
    // Puts 0, 1 and 2 in front, so the unknown value lands at index 3 and the path must end in
    // `[3]`.
    for (int i = 0; i < 3; ++i) {
        unknownUdt->pushElement(Datum::createInteger(i));
    }
    unknownUdt->pushElement(Datum::createUdt(nullptr, 7));

    TestScriptObject *unknownKind = make(5);

    TestScriptObject *getter = make();
    getter->putField("w", Datum::createInteger(1));
    getter->putField("x", Datum::createInteger(2));
    // The read of `x` fails inside the object's pass, so the expected path stops at the object and
    // does not name `x`.
    getter->failField("x", 42, "getter threw");

    TestScriptObject *nestedGetter = make();
    TestScriptObject *inner        = make();
    inner->putField("x", Datum::createInteger(2));
    inner->failField("x", 9, "inner threw");
    nestedGetter->putField("inner", scriptObject(inner));

    TestScriptObject *deadArray = make(ScriptObject::e_ARRAY);
    // The failure comes before an element is given, so the path is that of the array, with no
    // index.
    deadArray->failEverything(4, "engine gone");
    TestScriptObject *holdsDead = make();
    holdsDead->putField("list", scriptObject(deadArray));

    TestScriptObject *deadObject = make();
    // An empty message still gets lead-in, path and colon, so the expected text ends in a colon
    // and a space.
    deadObject->failEverything(6, "");

    // Element 0 is cloned before the read of element 1 fails; one visit has been counted, which
    // gives `[1]`.
    FailingElementArray badElement(&d_ta);
    for (int i = 0; i < 3; ++i) {
        badElement.pushElement(Datum::createInteger(i));
    }

    const struct {
        int              line;
        Datum            value;
        int              code;
        std::string      text;  // after the lead-in
    } k_CASES[] = {
        {__LINE__, scriptObject(unknownUdt), 1,
         "<root>.settings[3]: Unknown user defined type"},
        {__LINE__, Datum::createUdt(nullptr, 9), 1,
         "<root>.settings: Unknown user defined type"},
        {__LINE__, scriptObject(unknownKind), 1,
         "<root>.settings: Unknown ScriptObject type"},
        {__LINE__, scriptObject(getter), 42, "<root>.settings: getter threw"},
        {__LINE__, scriptObject(nestedGetter), 9,
         "<root>.settings.inner: inner threw"},
        {__LINE__, scriptObject(holdsDead), 4,
         "<root>.settings.list: engine gone"},
        {__LINE__, scriptObject(deadObject), 6, "<root>.settings: "},
        {__LINE__, scriptObject(&badElement), 12,
         "<root>.settings[1]: index getter threw"},
    };
    for (const auto &c : k_CASES) {
        kyrma::TestAllocator ta;
        {
            kemd::ManagedDatum result(&ta);
            // An allocated value, so the block count below also shows that it was destroyed.
            result.adopt(Datum::copyString("the value held before", &ta));
            ScriptValueUtil::clone(&result, &settings, c.value);
            ASSERT_EQ(Datum::e_ERROR, result.datum().type())
                << "line " << c.line;
            EXPECT_EQ(c.code, result.datum().theError().code())
                << "line " << c.line;
            EXPECT_EQ(k_LEAD + c.text, errorText(result))
                << "line " << c.line;
            // The previous value is gone; only the error is left.
            EXPECT_EQ(1, ta.numBlocksInUse()) << "line " << c.line;
        }
        EXPECT_EQ(0, ta.numBlocksInUse()) << "line " << c.line;
    }
}

TEST_F(ScriptValueUtilTest, SelfContainingAndDeepValuesFailInsteadOfRecursing)
{
    // An object that holds itself two levels down.
    TestScriptObject *self  = make();
    // `self` is entered at slot 0 and `child` at slot 1; the element of `child` is `self` again
    // and matches slot 0, so the failure is at `child[0]`. Field `a` is cloned before that and
    // must be thrown away.
    TestScriptObject *child = make(ScriptObject::e_ARRAY);
    child->pushElement(scriptObject(self));
    self->putField("a", Datum::createInteger(1));
    self->putField("child", scriptObject(child));
    {
        kemd::ManagedDatum result(&d_ta);
        ScriptValueUtil::clone(&result, nullptr, scriptObject(self));
        ASSERT_EQ(Datum::e_ERROR, result.datum().type());
        EXPECT_EQ(1, result.datum().theError().code());
        EXPECT_EQ("While cloning value reached from <root>.child[0]: "
                  "Value contains itself",
                  errorText(result));
    }

    // The same object reached twice, not inside itself, is fine.
    TestScriptObject *shared = make();
    shared->putField("v", Datum::createInteger(1));
    TestScriptObject *twice = make();
    twice->putField("p", scriptObject(shared));
    twice->putField("q", scriptObject(shared));
    {
        kemd::ManagedDatum result(&d_ta);
        // `shared` is entered for `p`, left, and entered again for `q`; it would be refused if
        // `leave` did not take it off the list.
        ScriptValueUtil::clone(&result, nullptr, scriptObject(twice));
        EXPECT_EQ("[ [ p = [ [ v = 1 ] ] ] [ q = [ [ v = 1 ] ] ] ]",
                  printedDatum(result.datum()));
    }

    // Chains of objects `k_MAX_DEPTH` deep clone; one more level fails.
    for (int depth : {ScriptValueUtil::k_MAX_DEPTH,
                      ScriptValueUtil::k_MAX_DEPTH + 1, 100000}) {
        // Depth 100 passes and 101 fails; 100000 shows that the walk stops at the limit and does
        // not use stack for the rest.
        d_objects.clear();
        TestScriptObject *top = make();
        TestScriptObject *at  = top;
        // Starts at 1 because `top` is itself the first level.
        for (int i = 1; i < depth; ++i) {
            TestScriptObject *next = make();
            at->putField("n", scriptObject(next));
            at = next;
        }
        kyrma::TestAllocator ta;
        {
            kemd::ManagedDatum result(&ta);
            ScriptValueUtil::clone(&result, nullptr, scriptObject(top));
            if (depth <= ScriptValueUtil::k_MAX_DEPTH) {
                EXPECT_EQ(Datum::e_MAP, result.datum().type()) << depth;
                continue;
            }
            ASSERT_EQ(Datum::e_ERROR, result.datum().type()) << depth;
            EXPECT_EQ(1, result.datum().theError().code());
            std::string expected = "<root>";
            // Levels 1 to 100 enter; the refused object is level 101, reached through 100 steps
            // named `n`.
            for (int i = 0; i < ScriptValueUtil::k_MAX_DEPTH; ++i) {
                expected += ".n";
            }
            EXPECT_EQ("While cloning value reached from " + expected
                          + ": Value nested too deeply",
                      errorText(result));
        }
        EXPECT_EQ(0, ta.numBlocksInUse());
    }
    d_objects.clear();

    // Datum arrays nest the same way.
    kemd::ManagedDatum deep(&d_ta);
    // The loop runs 101 times, one array more than the limit. The first round wraps the NIL of an
    // empty `deep`, each later one the array built so far.
    for (int i = 0; i <= ScriptValueUtil::k_MAX_DEPTH; ++i) {
        kemd::DatumArrayBuilder builder(0, &d_ta);
        Datum                   element = deep.release();
        builder.append(&element, 1);
        deep.adopt(builder.commit());
    }
    kemd::ManagedDatum result(&d_ta);
    ScriptValueUtil::clone(&result, nullptr, deep.datum());
    ASSERT_EQ(Datum::e_ERROR, result.datum().type());
    EXPECT_NE(std::string::npos,
              errorText(result).find("[0]: Value nested too deeply"));
}

TEST_F(ScriptValueUtilTest, ErrorHolderFormLeavesTheErrorAndReturnsNil)
{
    TestScriptObject *object = make();
    object->putField("a", Datum::createInteger(1));
    object->putField("b", Datum::createUdt(nullptr, 3));
    // A path made from a name alone is its own root, so the text starts with `args` and not
    // `<root>`.
    const ObjectPath root("args");

    {
        // A context keeps its last error until its arena goes.
        kemma::LocalSequentialAllocator<1024> arena;
        zukt::CallContext                     context(&arena);
        const Datum result =
            ScriptValueUtil::clone(&context, &root, scriptObject(object));
        // NIL alone does not mean failure, as a cloned function gives it too; the context tells
        // them apart.
        EXPECT_EQ(Datum::e_NIL, result.type());
        ASSERT_TRUE(context.hasError());
        EXPECT_EQ(1, context.pendingError().code());
        EXPECT_EQ("While cloning value reached from args.b: "
                  "Unknown user defined type",
                  context.pendingError().message());
    }
    kyrma::TestAllocator ta;
    {
        object->putField("b", Datum::createBoolean(true));
        zukt::CallContext context(&ta);
        const Datum result =
            ScriptValueUtil::clone(&context, &root, scriptObject(object));
        EXPECT_FALSE(context.hasError());
        EXPECT_EQ("[ [ a = 1 ] [ b = true ] ]", printedDatum(result));
        // The clone belongs to the caller and came from the context's allocator, so it is given
        // back to `ta`.
        Datum::destroy(result, &ta);
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
}

}  // close unnamed namespace
