/*
 * Exercises the script value reader from both sides: reads that succeed, compared by value, type
 * or owner, and reads that throw, compared by code, message and path. The fixture supplies one
 * arena and three script objects of different kinds, and each test wraps datums or those objects
 * in readers. Failing reads go through a helper that runs a callable and flattens the thrown
 * exception into plain strings, so a check can compare them after the exception is gone. Later
 * tests carry the exception on into a call context, where message and path are joined.
 */
#include <zuku_reader.h>

#include <zuku_callutil.h>
#include <zuku_datumutil.h>
#include <zuku_typenameutil.h>

#include <zukp_testscriptobject.h>

#include <zukt_callcontext.h>
#include <zukt_conversionexception.h>

#include <meft_objectpath.h>

#include <kemd_datumarraybuilder.h>
#include <kemd_datummapbuilder.h>
#include <kemma_localsequentialallocator.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <sstream>
#include <string>

namespace {

using kemd::Datum;
using zukp::ScriptObject;
using zukp::TestScriptObject;
using zukt::ConversionException;
using zuku::DatumUtil;
using zuku::Reader;

// Renders the path as text. An exception without a path gives the empty string, which the wide
// string test relies on to tell "no path" from "<root>".
std::string pathOf(const ConversionException &exception)
{
    std::ostringstream out;
    if (exception.path()) {
        exception.path()->print(out);
    }
    return out.str();
}

// Runs `read` and returns the exception it throws ("" code -99 if none).
struct ReadFailure {
    // Stays at -99 when nothing is thrown. The codes expected in these tests are 1, 3, 4 and -1,
    // so a read that wrongly succeeds fails the code check.
    int         code = -99;
    std::string message;
    std::string path;
};

// Copies code, message and path while the exception is still alive in the handler. Only
// ConversionException is caught; another exception type passes through and fails the test that
// called this.
ReadFailure failureOf(const std::function<void()> &read)
{
    ReadFailure failure;
    try {
        read();
    }
    catch (const ConversionException &exception) {
        failure.code    = exception.code();
        failure.message = std::string(exception.message());
        failure.path    = pathOf(exception);
    }
    return failure;
}

class ReaderTest : public ::testing::Test {
  protected:
    // Must stay the first member: the script objects below are built with its address, and members
    // are destroyed in reverse order, so the arena outlives them.
    kemma::LocalSequentialAllocator<8192> d_arena;
    TestScriptObject d_object{ScriptObject::e_OBJECT, &d_arena};
    TestScriptObject d_array{ScriptObject::e_ARRAY, &d_arena};
    TestScriptObject d_function{ScriptObject::e_FUNCTION, &d_arena};

    // Passes neither path nor owner, so errors from such a reader report "<root>" and paths of its
    // children start there.
    Reader reader(const Datum &value)
    {
        return Reader(&d_arena, value);
    }
};

TEST_F(ReaderTest, TypesRefineScriptValues)
{
    kemd::DatumArrayBuilder array(0, &d_arena);
    // The same object appears twice on purpose: wrapped by createScriptObject it reads as a map,
    // but as a plain user-defined datum with type 7 it stays USERDEFINED. The tag decides, not the
    // pointer. The array with no elements still counts as an array.
    const struct {
        int   line;
        Datum value;
        int   type;
    } k_CASES[] = {
        {__LINE__, Datum::createNull(), Reader::e_NULL},
        {__LINE__, Datum::createInteger(1), Reader::e_INT},
        {__LINE__, Datum::createDouble(1.5), Reader::e_DOUBLE},
        {__LINE__, Datum::copyString("s", &d_arena), Reader::e_STRING},
        {__LINE__, Datum::createBoolean(false), Reader::e_BOOL},
        {__LINE__, Datum::createInteger64(5, &d_arena), Reader::e_INT64},
        {__LINE__, array.commit(), Reader::e_ARRAY},
        {__LINE__, DatumUtil::createScriptObject(&d_object), Reader::e_MAP},
        {__LINE__, DatumUtil::createScriptObject(&d_array), Reader::e_ARRAY},
        {__LINE__, DatumUtil::createScriptObject(&d_function),
         Reader::e_FUNCTION},
        {__LINE__, DatumUtil::undefined(), Reader::e_UNDEFINED},
        {__LINE__, Datum::createDecimal64(kemdfp::Decimal64(), &d_arena),
         Reader::e_UNDEFINED},
        {__LINE__, Datum::createUdt(&d_object, 7), Reader::e_USERDEFINED},
    };
    for (const auto &c : k_CASES) {
        EXPECT_EQ(c.type, reader(c.value).type()) << "line " << c.line;
    }
}

TEST_F(ReaderTest, TypeNamesOfMismatchMessages)
{
    // Written with raw numbers, covering 0 to 16, so the test also ties each name to its number.
    // The last three rows are the types that keep their capitalised datum names.
    const struct {
        int         type;
        const char *name;
    } k_CASES[] = {{0, "null"},      {1, "int"},
                   {2, "double"},    {3, "string"},
                   {4, "bool"},      {6, "Date"},
                   {7, "Time"},      {8, "Datetime"},
                   {9, "DatetimeInterval"}, {10, "int64"},
                   {12, "Array"},    {13, "Map"},
                   {15, "undefined"}, {16, "Function"},
                   {5, "ERROR"},     {11, "USERDEFINED"},
                   {14, "BINARY"}};
    for (const auto &c : k_CASES) {
        // The conversion to std::string makes this compare text; two `const char *` operands would
        // be compared as addresses.
        EXPECT_EQ(std::string(c.name), Reader::typeName(c.type))
            << "type " << c.type;
    }
}

TEST_F(ReaderTest, TypedReads)
{
    EXPECT_TRUE(reader(Datum::createBoolean(true)).asBool());
    EXPECT_EQ(-4, reader(Datum::createInteger(-4)).asInt());
    EXPECT_EQ(2.5, reader(Datum::createDouble(2.5)).asDouble());
    // NaN is unequal to itself, so an equality check could not pass here.
    EXPECT_TRUE(std::isnan(
        reader(Datum::createDouble(std::numeric_limits<double>::quiet_NaN()))
            .asDouble()));
    // 1LL << 50 needs more than 32 bits, so a read that narrowed to int on the way would return 0
    // and fail.
    EXPECT_EQ(1LL << 50,
              reader(Datum::createInteger64(1LL << 50, &d_arena)).asInt64());
    EXPECT_EQ("a string value",
              reader(Datum::copyString("a string value", &d_arena))
                  .asString());
    // An inline string outlives the datum it was read from.
    const Reader inlineText = reader(Datum::copyString("abc", &d_arena));
    // The temporary datum is already destroyed at this point. The view must therefore point into
    // the reader's own copy in the arena, not into the caller's datum.
    EXPECT_EQ("abc", inlineText.asString());
    const kemt::Date date(2020, 2, 29);
    EXPECT_EQ(date, reader(Datum::createDate(date)).asDate());
    EXPECT_EQ(&d_function,
              reader(DatumUtil::createScriptObject(&d_function))
                  .asScriptObject());
    // asScriptObject accepts a function as well as an object, while type() still tells the two
    // apart.
    EXPECT_EQ(Reader::e_FUNCTION,
              reader(DatumUtil::createScriptObject(&d_function)).type());
}

TEST_F(ReaderTest, MismatchesNameTheWantedAndTheReceivedTypes)
{
    const meft::ObjectPath argument(0, meft::ObjectPath::argumentsRoot());
    // The value is a whole number on purpose: toInt would turn 3.0 into 3, but the `as` reads
    // demand the exact datum type and refuse it.
    const Reader number(&d_arena, Datum::createDouble(3.0), &argument);
    const struct {
        // Carries the row's source line into the failure output, since the checks all run from one
        // loop.
        int                   line;
        std::function<void()> read;
        const char           *message;
    } k_CASES[] = {
        {__LINE__, [&] { number.asInt(); },
         "Expected: integer but received: double"},
        {__LINE__, [&] { number.asBool(); },
         "Expected: bool but received: double"},
        {__LINE__, [&] { number.asInt64(); },
         "Expected: integer64 but received: double"},
        {__LINE__, [&] { number.asString(); },
         "Expected: string but received: double"},
        {__LINE__, [&] { number.asDate(); },
         "Expected: date but received: double"},
        {__LINE__, [&] { number.asTime(); },
         "Expected: time but received: double"},
        {__LINE__, [&] { number.asDatetime(); },
         "Expected: datetime but received: double"},
        {__LINE__, [&] { number.asDatetimeInterval(); },
         "Expected: datetimeInterval but received: double"},
        {__LINE__, [&] { number.asScriptObject(); },
         "Expected: object but received: double"},
        {__LINE__, [&] { number.length(); },
         "Expected: array but received: double"},
        {__LINE__, [&] { number.property("x"); },
         "Expected: map but received: double"},
        {__LINE__, [&] { reader(DatumUtil::createScriptObject(&d_object)).toInt64(); },
         "Expected: int64 but received: Map"},
        {__LINE__, [&] { reader(DatumUtil::undefined()).asInt(); },
         "Expected: integer but received: undefined"},
    };
    for (const auto &c : k_CASES) {
        const ReadFailure failure = failureOf(c.read);
        EXPECT_EQ(1, failure.code) << "line " << c.line;
        EXPECT_EQ(c.message, failure.message) << "line " << c.line;
    }
    EXPECT_EQ("arguments[0]", failureOf([&] { number.asInt(); }).path);
    // Without a given path the error still has one, the root's name, rather than an empty path.
    EXPECT_EQ("<root>", failureOf([&] { reader(Datum::createNull()).asInt(); })
                            .path);
}

TEST_F(ReaderTest, ToInt64TakesWhatTheConversionTakes)
{
    EXPECT_EQ(3, reader(Datum::createDouble(3.0)).toInt64());
    EXPECT_EQ(-7, reader(Datum::createInteger(-7)).toInt64());
    EXPECT_EQ(1LL << 40,
              reader(Datum::createInteger64(1LL << 40, &d_arena)).toInt64());
    EXPECT_EQ("Expected: int64 but received: double",
              failureOf([&] { reader(Datum::createDouble(3.5)).toInt64(); })
                  .message);
}

TEST_F(ReaderTest, ToIntTakesWholeNumbersWithin32Bits)
{
    EXPECT_EQ(-7, reader(Datum::createInteger(-7)).toInt());
    EXPECT_EQ(3, reader(Datum::createDouble(3.0)).toInt());
    // Spelled as a subtraction because 2147483648 does not fit in a 32-bit int, so negating that
    // literal would not be an int expression. This and the next check are the two ends of the
    // accepted range.
    EXPECT_EQ(-2147483647 - 1,
              reader(Datum::createDouble(-2147483648.0)).toInt());
    EXPECT_EQ(2147483647,
              reader(Datum::createInteger64(2147483647, &d_arena)).toInt());
    // The range rows sit just outside the limits: 2147483648.0 is one above the largest int, and
    // -(1LL << 31) - 1 is -2147483649, one below the smallest. The text "2" is refused too,
    // although toInt64 is documented to take strings holding an integer.
    const struct {
        int         line;
        Datum       value;
        const char *received;
    } k_CASES[] = {
        {__LINE__, Datum::createDouble(2.5), "double"},
        {__LINE__, Datum::createDouble(2147483648.0), "double"},
        {__LINE__, Datum::createDouble(std::nan("")), "double"},
        {__LINE__, Datum::createInteger64(1LL << 40, &d_arena), "int64"},
        {__LINE__, Datum::createInteger64(-(1LL << 31) - 1, &d_arena), "int64"},
        {__LINE__, Datum::createStringRef(std::string_view("2"), &d_arena), "string"},
        {__LINE__, DatumUtil::undefined(), "undefined"},
        {__LINE__, Datum::createNull(), "null"},
    };
    for (const auto &c : k_CASES) {
        EXPECT_EQ(std::string("Expected: int but received: ") + c.received,
                  failureOf([&] { reader(c.value).toInt(); }).message)
            << "line " << c.line;
    }
}

TEST_F(ReaderTest, ArraysByIndexWithTheirPaths)
{
    const Datum items[] = {Datum::createInteger(10), Datum::createInteger(20)};
    kemd::DatumArrayBuilder builder(2, &d_arena);
    builder.append(items, 2);
    const meft::ObjectPath argument(1, meft::ObjectPath::argumentsRoot());
    const Reader           array(&d_arena, builder.commit(), &argument);

    EXPECT_EQ(2, array.length());
    EXPECT_EQ(20, array.element(1).asInt());
    // A plain array datum is not a script object, so its elements have no owner.
    EXPECT_EQ(nullptr, array.element(1).owner());

    // Index 2 equals the length and is the first invalid one. The error carries the array's own
    // path, "arguments[1]", because no element reader exists yet; the message alone names the
    // index.
    const ReadFailure beyond = failureOf([&] { array.element(2); });
    EXPECT_EQ(1, beyond.code);
    EXPECT_EQ("invalid index: 2", beyond.message);
    EXPECT_EQ("arguments[1]", beyond.path);
    EXPECT_EQ("invalid index: -1",
              failureOf([&] { array.element(-1); }).message);

    // Here the element exists and it is the read on it that fails, so the path gains "[0]": the
    // integer 10 is refused as a string at "arguments[1][0]".
    const ReadFailure nested = failureOf([&] { array.element(0).asString(); });
    EXPECT_EQ("Expected: string but received: int", nested.message);
    EXPECT_EQ("arguments[1][0]", nested.path);
}

TEST_F(ReaderTest, AnElementCanBeReadIntoItsOwnStorage)
{
    d_object.putField("name", Datum::copyString("first", &d_arena));
    d_array.pushElement(DatumUtil::createScriptObject(&d_object));
    const meft::ObjectPath argument(2, meft::ObjectPath::argumentsRoot());
    const Reader items(&d_arena, DatumUtil::createScriptObject(&d_array), &argument);

    // Kept apart from the arena and able to count its bytes, so growth here shows that the
    // element's storage came from the allocator passed in.
    kyrma::TestAllocator scratch;
    {
        const Reader element = items.element(0, &scratch);
        EXPECT_EQ(&scratch, element.allocator());
        const std::int64_t afterElement = scratch.numBytesInUse();
        EXPECT_LT(0, afterElement);
        EXPECT_EQ("first", element.property("name").asString());
        // Reading the property made a further child, and its storage also came from scratch: a
        // reader hands its allocator on to its children.
        EXPECT_LT(afterElement, scratch.numBytesInUse());
        EXPECT_EQ(&d_array, element.owner());

        const ReadFailure nested =
            failureOf([&] { element.property("name").asInt(); });
        // One path spans both allocators: "arguments[2]" belongs to the array's reader in the
        // arena, "[0].name" was added by readers using scratch.
        EXPECT_EQ("arguments[2][0].name", nested.path);
    }
    // The array holds one element, so index 1 is out of range. The failure belongs to the array's
    // reader and shows its path, whichever allocator was asked for.
    const ReadFailure beyond = failureOf([&] { items.element(1, &scratch); });
    EXPECT_EQ("invalid index: 1", beyond.message);
    EXPECT_EQ("arguments[2]", beyond.path);
}

TEST_F(ReaderTest, MapsByNameWithTheirPaths)
{
    kemd::DatumMapBuilder builder(2, &d_arena);
    builder.pushBack("b", Datum::createInteger(2));
    builder.pushBack("a", Datum::createInteger(1));
    const Datum unsorted = builder.commit();
    kemd::DatumMapBuilder sortedBuilder(2, &d_arena);
    sortedBuilder.pushBack("b", Datum::createInteger(2));
    sortedBuilder.pushBack("a", Datum::createInteger(1));
    const Datum sorted = sortedBuilder.sortAndCommit();

    // Both maps hold the same entries, one in insertion order (b, a) and one sorted, so lookup by
    // name has to work whether or not the keys are in order.
    for (const Datum &map : {unsorted, sorted}) {
        const Reader options = reader(map);
        EXPECT_EQ(1, options.property("a").asInt());
        EXPECT_EQ(2, options.property("b").asInt());
        EXPECT_EQ(Reader::e_UNDEFINED, options.property("c").type());
        EXPECT_TRUE(options.hasProperty("a"));
        // Only the case differs from the existing key "a", so a lookup that ignored case would
        // fail here.
        EXPECT_FALSE(options.hasProperty("A"));
    }
    std::pmr::vector<std::pmr::string> names(&d_arena);
    // An entry present beforehand shows that propertyNames appends instead of replacing: one kept
    // name plus two keys makes three.
    names.emplace_back("kept");
    reader(unsorted).propertyNames(&names);
    // ASSERT stops the test on a wrong count, so the indexing below cannot run past the end.
    ASSERT_EQ(3u, names.size());
    EXPECT_EQ("b", names[1]);
    EXPECT_EQ("a", names[2]);

    // The path names the property even when the caller's text is gone.
    const Reader child = reader(unsorted).property(std::string("a"));
    const ReadFailure failure = failureOf([&] { child.asBool(); });
    EXPECT_EQ("<root>.a", failure.path);
}

TEST_F(ReaderTest, ScriptObjectsAreReadThroughTheirOperations)
{
    d_object.putField("width", Datum::createInteger(640));
    d_object.putField("items", DatumUtil::createScriptObject(&d_array));
    // Pushed after the array was stored in the field, yet seen through it below: the datum refers
    // to the script object and does not hold a snapshot of its elements.
    d_array.pushElement(Datum::createInteger(1));
    d_array.pushElement(Datum::copyString("two", &d_arena));

    const meft::ObjectPath argument(0, meft::ObjectPath::argumentsRoot());
    const Reader options(&d_arena, DatumUtil::createScriptObject(&d_object),
                         &argument);
    EXPECT_EQ(640, options.property("width").asInt());
    // The owner is the object the field was read from, not the value itself, which here is just an
    // integer.
    EXPECT_EQ(&d_object, options.property("width").owner());
    // A missing field is no error: it reads as undefined, and only a later typed read on it would
    // throw.
    EXPECT_EQ(Reader::e_UNDEFINED, options.property("height").type());
    EXPECT_TRUE(options.hasProperty("items"));
    EXPECT_FALSE(options.hasProperty("height"));

    const Reader items = options.property("items");
    EXPECT_EQ(2, items.length());
    EXPECT_EQ("two", items.element(1).asString());
    EXPECT_EQ(&d_array, items.element(1).owner());

    const ReadFailure beyond = failureOf([&] { items.element(2); });
    EXPECT_EQ("invalid index: 2", beyond.message);
    EXPECT_EQ("arguments[0].items", beyond.path);

    const ReadFailure nested = failureOf([&] { items.element(0).asString(); });
    EXPECT_EQ("arguments[0].items[0]", nested.path);

    std::pmr::vector<std::pmr::string> names(&d_arena);
    options.propertyNames(&names);
    ASSERT_EQ(2u, names.size());
    // Field names come in the order they were put, so "width" is first.
    EXPECT_EQ("width", names[0]);
}

TEST_F(ReaderTest, AThrowingGetterSurfacesWithTheScriptsCode)
{
    d_object.failField("bad", 1, "Error: getter threw");
    const meft::ObjectPath argument(2, meft::ObjectPath::argumentsRoot());
    const Reader options(&d_arena, DatumUtil::createScriptObject(&d_object),
                         &argument);
    // property() itself throws, because the getter runs during the read. No child reader exists
    // yet, so the path stops at "arguments[2]" and does not include ".bad".
    const ReadFailure failure = failureOf([&] { options.property("bad"); });
    EXPECT_EQ(1, failure.code);
    EXPECT_EQ("Error: getter threw", failure.message);
    EXPECT_EQ("arguments[2]", failure.path);

    // An operation the kind refuses carries the engine's code 3.
    const ReadFailure refused = failureOf(
        [&] { reader(DatumUtil::createScriptObject(&d_function)).length(); });
    // Code 3, not the 1 of a type mismatch, shows that length() asked the function object and
    // passed its refusal on instead of rejecting the type beforehand.
    EXPECT_EQ(3, refused.code);
    EXPECT_EQ("Type \"function\" does not support this operation.",
              refused.message);
}

TEST_F(ReaderTest, Falsiness)
{
    kemd::DatumArrayBuilder empty(0, &d_arena);
    // Each numeric type has its own zero row. The low 32 bits of 1LL << 50 are all zero, so a test
    // that narrowed the value would wrongly call it falsy. Emptiness counts for strings only: the
    // array without elements is not falsy, and neither is the one-character text "0".
    const struct {
        int   line;
        Datum value;
        bool  falsy;
    } k_CASES[] = {
        {__LINE__, DatumUtil::undefined(), true},
        {__LINE__, Datum::createNull(), true},
        {__LINE__, Datum::createBoolean(false), true},
        {__LINE__, Datum::createBoolean(true), false},
        {__LINE__, Datum::createInteger(0), true},
        {__LINE__, Datum::createInteger(-1), false},
        {__LINE__, Datum::createInteger64(0, &d_arena), true},
        {__LINE__, Datum::createInteger64(1LL << 50, &d_arena), false},
        {__LINE__, Datum::createDouble(0.0), true},
        {__LINE__, Datum::createDouble(-0.0), true},
        {__LINE__, Datum::createDouble(std::nan("")), false},
        {__LINE__, Datum::copyString("", &d_arena), true},
        {__LINE__, Datum::copyString("0", &d_arena), false},
        {__LINE__, empty.commit(), false},
        {__LINE__, DatumUtil::createScriptObject(&d_array), false},
        {__LINE__, DatumUtil::createScriptObject(&d_function), false},
        {__LINE__, Datum::createDate(kemt::Date()), false},
    };
    for (const auto &c : k_CASES) {
        EXPECT_EQ(c.falsy, reader(c.value).isFalsy()) << "line " << c.line;
    }
}

TEST_F(ReaderTest, AReaderOverAHeldScriptObject)
{
    d_object.putField("x", Datum::createInteger(1));
    const Reader held(&d_arena, static_cast<ScriptObject *>(&d_object));
    // The held object is the value being read and was not reached through another object, so there
    // is no owner; its fields would report it as theirs.
    EXPECT_EQ(nullptr, held.owner());
    EXPECT_EQ(1, held.property("x").asInt());
    EXPECT_EQ("<root>.x", failureOf([&] { held.property("x").asBool(); }).path);
}

TEST_F(ReaderTest, TheStoredErrorNamesThePathOnce)
{
    const meft::ObjectPath argument(0, meft::ObjectPath::argumentsRoot());
    const Reader number(&d_arena, Datum::createDouble(1.5), &argument);
    zukt::CallContext context(&d_arena);
    try {
        number.asInt();
    }
    catch (const ConversionException &exception) {
        // Called inside the handler, while the exception and its message are still alive. It joins
        // message and path with " from ", giving the text checked below.
        zuku::CallUtil::setConversionError(&context, exception);
    }
    EXPECT_EQ(1, context.pendingError().code());
    EXPECT_EQ("Expected: integer but received: double from arguments[0]",
              context.pendingError().message());
}

TEST_F(ReaderTest, ThrowIfErrorRaisesTheContextsError)
{
    const Reader value = reader(Datum::createNull());
    zukt::CallContext context(&d_arena);
    value.throwIfError(&context);  // nothing pending: returns
    context.setError(4, "read only");
    const ReadFailure failure = failureOf([&] { value.throwIfError(&context); });
    // The context's code 4 comes through unchanged, and the path travels beside the message
    // instead of being written into it.
    EXPECT_EQ(4, failure.code);
    EXPECT_EQ("read only", failure.message);
    EXPECT_EQ("<root>", failure.path);
}

namespace zukutest {
// Blob and Other have the same empty overrides and differ in type alone, so only the dynamic_cast
// in toNative can tell them apart.
struct Blob : zukp::GarbageCollectable {
    void getReferences(std::pmr::vector<zukp::ScriptObject *> *) override {}
    void setScriptObject(zukp::ScriptObject *) override {}
    void scriptObjectCollected() override {}
};
struct Other : zukp::GarbageCollectable {
    void getReferences(std::pmr::vector<zukp::ScriptObject *> *) override {}
    void setScriptObject(zukp::ScriptObject *) override {}
    void scriptObjectCollected() override {}
};
}  // namespace zukutest

TEST_F(ReaderTest, WideStringsNameThePathOnce)
{
    const meft::ObjectPath argument(0, meft::ObjectPath::argumentsRoot());
    const meft::ObjectPath title("title", &argument);
    std::pmr::u16string    text(&d_arena);
    // Three UTF-8 bytes become two UTF-16 units: "h" stays one, and the pair C3 A9 decodes to
    // U+00E9.
    Reader(&d_arena, Datum::createStringRef("h\xc3\xa9", 3, nullptr), &title)
        .readValue(&text);
    EXPECT_EQ(u"h\u00e9", std::u16string(text));

    Reader    number(&d_arena, Datum::createInteger(3), &title);
    ReadFailure   f = failureOf([&] { number.readValue(&text); });
    EXPECT_EQ(-1, f.code);
    // This error has its own wording and type names: the value is called 'integer' here, where a
    // mismatch message would say "int".
    EXPECT_EQ("Type Error: expected 'string', but received 'integer' from "
              "arguments[0].title",
              f.message);
    EXPECT_EQ("", f.path) << "the path is in the text already";

    // Stored as the call's error, the path still appears once.
    zukt::CallContext context(&d_arena);
    try {
        number.readValue(&text);
    }
    catch (const ConversionException &exception) {
        zuku::CallUtil::setConversionError(&context, exception);
    }
    // Equal texts mean that setConversionError added nothing: the exception's path was empty, so
    // there was no second " from " part.
    EXPECT_EQ(f.message, context.pendingError().message());

    // The byte FF never occurs in valid UTF-8. The datum is a string, so the type matches and the
    // failure comes from decoding, hence the different wanted text.
    f = failureOf([&] {
        Reader(&d_arena, Datum::createStringRef("\xff", 1, nullptr), &title)
            .readValue(&text);
    });
    EXPECT_EQ("Type Error: expected 'UTF-8 string', but received 'string' "
              "from arguments[0].title",
              f.message);
}

TEST_F(ReaderTest, NativeObjectsOfAClass)
{
    // Declared before the script objects that host them, so both natives are destroyed after their
    // hosts.
    zukutest::Blob  blob;
    zukutest::Other other;
    TestScriptObject hostingBlob(ScriptObject::e_OBJECT, &d_arena);
    TestScriptObject hostingOther(ScriptObject::e_OBJECT, &d_arena);
    hostingBlob.setHostedObject(&blob);
    hostingOther.setHostedObject(&other);
    EXPECT_EQ(&blob, Reader(&d_arena, &hostingBlob).toNative<zukutest::Blob>());

    // The rows are the ways to have no Blob: an object hosting nothing, one hosting another class,
    // a number and undefined. Both object rows say "Map", since the message names the script
    // value's type and not the hosted class.
    const struct {
        int         line;
        Datum       value;
        const char *received;
    } k_CASES[] = {
        {__LINE__, zuku::DatumUtil::createScriptObject(&d_object), "Map"},
        {__LINE__, zuku::DatumUtil::createScriptObject(&hostingOther), "Map"},
        {__LINE__, Datum::createInteger(1), "int"},
        {__LINE__, zuku::DatumUtil::undefined(), "undefined"},
    };
    for (const auto &c : k_CASES) {
        ReadFailure f = failureOf([&] {
            Reader(&d_arena, c.value).toNative<zukutest::Blob>();
        });
        EXPECT_EQ(1, f.code) << "line " << c.line;
        // The wanted name is built with the same utility that toNative uses, so the check does not
        // depend on how the platform spells a type in an unnamed namespace.
        EXPECT_EQ("Expected: "
                      + std::string(
                          zuku::TypeNameUtil::name<zukutest::Blob>())
                      + " but received: " + c.received,
                  f.message)
            << "line " << c.line;
        EXPECT_EQ("<root>", f.path) << "line " << c.line;
    }
}

}  // namespace
