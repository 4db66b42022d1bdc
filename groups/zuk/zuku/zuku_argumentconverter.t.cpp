/*
 * Checks the argument converters by building script argument datums, converting them and comparing
 * the value, or the code and text of what was thrown. The tests go through the local `convert`
 * template, which supplies raw storage, destroys a converted value and turns a
 * `ConversionException` into a `Failure`. `value` and `failure` wrap it for conversions that must
 * succeed or must fail, and `typeError` spells the expected text. Datums that need storage are
 * mostly kept by a `Values` object, which has to be declared after the allocator it uses. Several
 * tests compare block counts of a `TestAllocator` before and after a conversion, so setup that
 * allocates has to come before the count is taken.
 */
#include <zuku_argumentconverter.h>

#include <zuku_datumutil.h>
#include <zuku_reader.h>
#include <zuku_typenameutil.h>

#include <zukp_garbagecollectable.h>
#include <zukp_testscriptobject.h>

#include <zukt_callcontext.h>
#include <zukt_conversionexception.h>

#include <kemd_datum.h>
#include <kemd_datumarraybuilder.h>
#include <kemma_localsequentialallocator.h>
#include <kemma_sequentialallocator.h>
#include <kyrma_testallocator.h>

#include <kemt_datetime.h>
#include <kemd_manageddatum.h>
#include <kyrma_defaultallocator.h>
#include <meft_fieldvisitor.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using kemd::Datum;
using zuku::ArgumentConverter;

// Both levels are pmr types, so the vector passes its memory resource on to the strings it
// constructs; the vector test checks this on `strings[0]`.
typedef std::pmr::vector<std::pmr::string> StringVector;

// What a failed conversion threw.
struct Failure {
    // -1 for most type errors, 5 for a string view, or the code a script object reported.
    // `failure` uses 0 for a conversion that did not fail.
    int         code;
    // A copy on the default heap: it outlives the exception and does not count as a block of a
    // test allocator.
    std::string message;
    // Whether the exception carried a path object of its own. The converters put the path into the
    // text instead, so the tests expect false.
    bool        hasPath;
};

// Converts `argument` as argument `index` into a TYPE and hands the value
// to `check`; returns the failure instead when the converter throws.
template <class TYPE, class CHECK>
std::optional<Failure> convert(const Datum      &argument,
                               int               index,
                               kyrma::Allocator *allocator,
                               CHECK             check)
{
    // Raw bytes, not a TYPE: the converter constructs the object here. When it throws, nothing was
    // constructed, so the catch branch has nothing to destroy.
    alignas(TYPE) unsigned char storage[sizeof(TYPE)];
    try {
        TYPE *value = ArgumentConverter<TYPE>::convert(storage, index,
                                                       &argument, allocator);
        // The contract is construction in place, so the returned pointer has to be the storage
        // itself.
        EXPECT_EQ(static_cast<void *>(storage), static_cast<void *>(value));
        // Runs inside the try block: a `ConversionException` that escapes `check` would be taken
        // for a failed conversion and the value would not be destroyed. A check that expects such
        // an exception must catch it itself, as the reader test does.
        check(*value);
        // The byte array has no destructor for the TYPE in it, so it is destroyed by hand. Strings
        // and vectors give their blocks back here, which the block counts taken after the call
        // depend on.
        value->~TYPE();
    }
    catch (const zukt::ConversionException &e) {
        return Failure{e.code(), std::string(e.message()),
                       e.path() != nullptr};
    }
    // An empty result means success, which is why callers write `EXPECT_FALSE(convert<...>(...))`.
    return std::nullopt;
}

// The failure of converting `argument` (argument 0) into a TYPE, which
// must fail.
template <class TYPE>
Failure failure(const Datum &argument, kyrma::Allocator *allocator = nullptr)
{
    std::optional<Failure> f =
        convert<TYPE>(argument, 0, allocator, [](const TYPE &) {
            ADD_FAILURE() << "converted";
        });
    return f ? *f : Failure{0, "", false};
}

// The value of `argument` converted into a TYPE, which must succeed.
template <class TYPE>
TYPE value(const Datum &argument)
{
    // The converted object is gone once `convert` returns, so it is copied out first. Views and
    // pointers in the copy still refer to the argument, which therefore has to outlive the result.
    std::optional<TYPE>    result;
    std::optional<Failure> f = convert<TYPE>(
        argument, 0, nullptr, [&](const TYPE &v) { result.emplace(v); });
    EXPECT_FALSE(f) << (f ? f->message : "");
    // After a failure, already reported above with its message, a default TYPE lets the test go
    // on; TYPE must be default constructible for this.
    return result ? *result : TYPE();
}

std::string typeError(const char *wanted,
                      const char *received,
                      const char *path = "arguments[0]")
{
    // For example, `typeError("int", "string", "arguments[0][3]")` gives "Type Error: expected
    // 'int', but received 'string' from arguments[0][3]".
    return std::string("Type Error: expected '") + wanted
           + "', but received '" + received + "' from " + path;
}

// Reported as "nil" in failures, unlike the undefined value below, though the nullable converters
// take both as empty.
const Datum k_NIL       = Datum::createNull();

Datum objectArgument(zukp::ScriptObject *object)
{
    // The datum refers to `object`, which must stay alive while the datum is in use. Null is
    // allowed here, and one test uses it for an argument of script object type without an object.
    return zuku::DatumUtil::createScriptObject(object);
}
const Datum k_UNDEFINED = zuku::DatumUtil::undefined();

// Holds the datums a test made, destroyed with the test's allocator.
class Values {
  public:
    // The allocator is not owned and is used again in the destructor. Tests declare it before the
    // `Values`, so that reverse destruction order frees the datums first.
    explicit Values(kyrma::Allocator *allocator)
    : d_allocator_p(allocator)
    {}
    ~Values()
    {
        for (const Datum &d : d_values) {
            Datum::destroy(d, d_allocator_p);
        }
    }

    Datum string(std::string_view text)
    {
        // The bytes are copied, so `text` may be a temporary.
        return keep(Datum::copyString(text, d_allocator_p));
    }
    Datum integer64(std::int64_t value)
    {
        // Unlike `createInteger`, this takes an allocator, so the datum is kept for destruction
        // like a string.
        return keep(Datum::createInteger64(value, d_allocator_p));
    }
    Datum array(std::vector<Datum> elements)
    {
        // Starts without capacity and grows by one datum per `append`; with no elements, `commit`
        // yields the empty array that some tests need.
        kemd::DatumArrayBuilder builder(0, d_allocator_p);
        for (const Datum &e : elements) {
            builder.append(&e, 1);
        }
        return keep(builder.commit());
    }

  private:
    Datum keep(const Datum &d)
    {
        // The caller gets a shallow copy of the kept datum and must not destroy it, since the
        // destructor does so.
        d_values.push_back(d);
        return d;
    }

    kyrma::Allocator  *d_allocator_p;
    // Uses the default heap, so growing this list does not disturb the block counts of a test
    // allocator.
    std::vector<Datum> d_values;
};

// A native class served by the pointer converters, and another one.
class Blob : public zukp::GarbageCollectable {
  public:
    void getReferences(std::pmr::vector<zukp::ScriptObject *> *) override {}
    void setScriptObject(zukp::ScriptObject *) override {}
    void scriptObjectCollected() override {}
};

// Shares its base with `Blob` but is otherwise unrelated, so a hosted `Window` passes as a
// `GarbageCollectable` and fails at the `dynamic_cast` to `Blob`.
class Window : public zukp::GarbageCollectable {
  public:
    void getReferences(std::pmr::vector<zukp::ScriptObject *> *) override {}
    void setScriptObject(zukp::ScriptObject *) override {}
    void scriptObjectCollected() override {}
};

// An array whose element `failingIndex` cannot be read (a throwing
// getter, say).
class FailingArray : public zukp::TestScriptObject {
  public:
    // The array kind makes the converters read the object element by element rather than reject it
    // as a whole.
    FailingArray(int failingIndex, kyrma::Allocator *allocator)
    : TestScriptObject(e_ARRAY, allocator)
    , d_failingIndex(failingIndex)
    {}

    using TestScriptObject::getElement;
    Datum getElement(zukt::CallContext *context, int index) override
    {
        if (index == d_failingIndex) {
            // The error travels through the context; the null datum returned is a filler. A
            // converter that looked at the datum alone would report a type error for "nil" instead
            // of this message.
            context->setError(1, "Uncaught Error: no element");
            return Datum::createNull();
        }
        return TestScriptObject::getElement(context, index);
    }

    // The pass reads element by element too, through the failing read.
    using TestScriptObject::visitElements;
    const kemd::Datum &visitElements(meft::ElementVisitor *visitor,
                                     kemd::ManagedDatum   *result) override
    {
        // The qualified call picks the `ScriptObject` implementation directly, bypassing whatever
        // `TestScriptObject` provides.
        return zukp::ScriptObject::visitElements(visitor, result);
    }

  private:
    // Counted from 0: with 1, the first element still reads normally.
    int d_failingIndex;
};

TEST(ArgumentConverterTest, NumbersFollowTheDatumConversionRules)
{
    Values v(nullptr);
    EXPECT_EQ(7, value<int>(Datum::createInteger(7)));
    // The smallest int is written as a subtraction because 2147483648 does not fit an int literal.
    EXPECT_EQ(-2147483647 - 1, value<int>(Datum::createInteger(-2147483647 - 1)));
    EXPECT_EQ(2147483647, value<int>(Datum::createInteger(2147483647)));
    EXPECT_EQ(3, value<int>(Datum::createDouble(3.0)));
    EXPECT_EQ(2147483647, value<int>(v.integer64(2147483647)));
    EXPECT_EQ(-2147483647 - 1, value<int>(v.integer64(-2147483648LL)));
    // 4294967295 is the largest 32-bit unsigned value; it is beyond int, so it has to arrive as an
    // INTEGER64.
    EXPECT_EQ(4294967295U, value<unsigned int>(v.integer64(4294967295LL)));
    EXPECT_EQ(5U, value<unsigned int>(Datum::createDouble(5.0)));
    EXPECT_EQ(3, value<std::int64_t>(Datum::createDouble(3.0)));
    // Integral within the fuzzy tolerance: 0.4 is a tiny fraction of 100000.4, so the nearest
    // integer is taken. The next test shows 2.5 being refused for the same type.
    EXPECT_EQ(100000, value<std::int64_t>(Datum::createDouble(100000.4)));
    EXPECT_EQ(-123, value<std::int64_t>(v.string("-123")));
    const std::int64_t large = std::int64_t(1) << 60;
    EXPECT_EQ(large, value<std::int64_t>(v.integer64(large)));
    EXPECT_EQ(2.0, value<double>(Datum::createInteger(2)));
    EXPECT_EQ(2.5, value<double>(Datum::createDouble(2.5)));
    // 9007199254740992 is 2 to the 53rd, which a double holds exactly. One more cannot be held
    // exactly, and the next test expects it to be rejected.
    EXPECT_EQ(9007199254740992.0,
              value<double>(v.integer64(9007199254740992LL)));
    // NaN compares unequal even to itself, so `EXPECT_EQ` could not be used.
    EXPECT_TRUE(std::isnan(value<double>(Datum::createDouble(NAN))));
    EXPECT_TRUE(value<bool>(Datum::createBoolean(true)));
    EXPECT_FALSE(value<bool>(Datum::createBoolean(false)));
}

TEST(ArgumentConverterTest, RejectedNumbersGiveTheTypeErrorWithCodeMinusOne)
{
    Values      v(nullptr);
    const Datum text = v.string("seven");
    // The conversions run while the table is being initialised; the loop below only compares. The
    // out-of-range rows sit one past the limit: 2147483648 for int, 4294967296 and -1 for unsigned
    // int.
    const struct {
        // Keeps the row's source line, since an assertion in the loop would otherwise point at the
        // loop for every row.
        int         line;
        Failure     failure;
        const char *wanted;
        const char *received;
    } k_CASES[] = {
        {__LINE__, failure<int>(Datum::createDouble(3.5)), "int", "double"},
        {__LINE__, failure<int>(v.integer64(2147483648LL)), "int",
         "integer64"},
        {__LINE__, failure<int>(text), "int", "string"},
        {__LINE__, failure<int>(Datum::createBoolean(true)), "int",
         "boolean"},
        {__LINE__, failure<int>(k_NIL), "int", "nil"},
        {__LINE__, failure<int>(k_UNDEFINED), "int", "undefined"},
        {__LINE__, failure<unsigned int>(Datum::createInteger(-1)),
         "unsigned int", "integer"},
        {__LINE__, failure<unsigned int>(v.integer64(4294967296LL)),
         "unsigned int", "integer64"},
        {__LINE__, failure<unsigned int>(Datum::createDouble(-1.0)),
         "unsigned int", "double"},
        {__LINE__, failure<bool>(Datum::createInteger(1)), "bool",
         "integer"},
        {__LINE__, failure<bool>(k_UNDEFINED), "bool", "undefined"},
        {__LINE__, failure<std::int64_t>(Datum::createDouble(2.5)), "int64",
         "double"},
        {__LINE__, failure<std::int64_t>(text), "int64", "string"},
        {__LINE__, failure<std::int64_t>(Datum::createBoolean(false)),
         "int64", "boolean"},
        {__LINE__, failure<double>(v.integer64(9007199254740993LL)),
         "double", "integer64"},
        {__LINE__, failure<double>(text), "double", "string"},
        {__LINE__, failure<double>(k_NIL), "double", "nil"},
    };
    for (const auto &c : k_CASES) {
        EXPECT_EQ(-1, c.failure.code) << "line " << c.line;
        EXPECT_EQ(typeError(c.wanted, c.received), c.failure.message)
            << "line " << c.line;
        EXPECT_FALSE(c.failure.hasPath) << "line " << c.line;
    }
}

TEST(ArgumentConverterTest, ThePathNamesTheArgumentIndex)
{
    // There is just one datum; the index does not select it and only ends up in the path text.
    std::optional<Failure> f = convert<int>(
        Datum::createBoolean(true), 3, nullptr, [](int) {});
    ASSERT_TRUE(f);
    EXPECT_EQ(typeError("int", "boolean", "arguments[3]"), f->message);
}

TEST(ArgumentConverterTest, DatetimesOnlyFromDatetimeValues)
{
    // Resolves null to the default allocator, so that the datum is created with the same allocator
    // the `ManagedDatum` later frees it with.
    kyrma::Allocator  *a = kyrma::DefaultAllocator::orDefault(nullptr);
    const kemt::Datetime when(2020, 3, 8, 14, 5, 9, 123, 456);
    kemd::ManagedDatum held(a);
    // Hands ownership of the datum to `held`, so no `Values` is needed here.
    held.adopt(Datum::createDatetime(when, a));
    EXPECT_EQ(when, value<kemt::Datetime>(held.datum()));
    const Failure f = failure<kemt::Datetime>(Datum::createInteger(5));
    EXPECT_EQ(-1, f.code);
    EXPECT_EQ(typeError("datetime", "integer"), f.message);
    EXPECT_EQ(typeError("datetime", "undefined"),
              failure<kemt::Datetime>(zuku::DatumUtil::undefined()).message);
}

TEST(ArgumentConverterTest, StringReferencesPointIntoTheArgument)
{
    Values            v(nullptr);
    const Datum       text = v.string("a text of some length");
    std::string_view  view;
    // The view can be carried out of the callback because its bytes belong to `text`, which `v`
    // keeps alive, and not to the conversion storage.
    EXPECT_FALSE(convert<std::string_view>(
        text, 0, nullptr, [&](std::string_view s) { view = s; }));
    EXPECT_EQ("a text of some length", view);
    // Equal addresses prove that nothing was copied; equal contents alone would not.
    EXPECT_EQ(text.theString().data(), view.data());

    const struct {
        int         line;
        Datum       argument;
        const char *received;
    } k_CASES[] = {
        {__LINE__, k_UNDEFINED, "undefined"},   // a missing argument
        {__LINE__, k_NIL, "nil"},
        {__LINE__, Datum::createInteger(1), "integer"},
    };
    for (const auto &c : k_CASES) {
        const Failure f = failure<std::string_view>(c.argument);
        // The string view converter has its own code, where the owning string converter gives -1
        // for the same message.
        EXPECT_EQ(5, f.code) << "line " << c.line;
        EXPECT_EQ(typeError("string", c.received), f.message)
            << "line " << c.line;
    }
}

TEST(ArgumentConverterTest, DatumsAreShallowCopiesOfAnyArgument)
{
    Values      v(nullptr);
    const Datum text = v.string("a text of some length");
    for (const Datum &argument :
         {text, k_UNDEFINED, k_NIL, Datum::createInteger(4)}) {
        EXPECT_FALSE(convert<Datum>(argument, 1, nullptr, [&](Datum &copy) {
            // Comparing the raw word and pointer shows that the copy shares the argument's
            // storage; a deep copy of the string would point elsewhere.
            EXPECT_EQ(argument.word(), copy.word());
            EXPECT_EQ(argument.pointer(), copy.pointer());
        }));
    }
}

TEST(ArgumentConverterTest, ReadersNameTheArgumentInTheirErrors)
{
    // The reader's path is allocated from the given allocator and never freed, so the test uses an
    // arena that releases its memory as a whole.
    kemma::LocalSequentialAllocator<1024> arena;
    Values                                v(nullptr);
    const Datum                           text = v.string("not a number");
    EXPECT_FALSE(convert<zuku::Reader>(
        text, 2, &arena, [&](zuku::Reader &reader) {
            EXPECT_EQ(&arena, reader.allocator());
            // Reading as a string succeeds first, which shows that the conversion accepted the
            // argument and that the later error comes from the read, not from the converter.
            EXPECT_EQ("not a number", reader.asString());
            try {
                reader.asInt();
                ADD_FAILURE() << "asInt of a string read";
            }
            catch (const zukt::ConversionException &e) {
                // The reader's error is checked in its streamed form, where the path follows
                // "from:" with a colon, unlike the converters' own message text.
                std::ostringstream printed;
                printed << e;
                EXPECT_NE(std::string::npos,
                          printed.str().find("from: arguments[2]"))
                    << printed.str();
            }
        }));
    // A missing argument reads as undefined.
    EXPECT_FALSE(convert<zuku::Reader>(
        k_UNDEFINED, 0, &arena, [](zuku::Reader &reader) {
            EXPECT_EQ(zuku::Reader::e_UNDEFINED, reader.type());
        }));
}

TEST(ArgumentConverterTest, OwnedStringsAreCopiedWithTheAllocator)
{
    kyrma::TestAllocator ta;
    Values               v(&ta);
    const Datum          text = v.string("copied into the allocator");
    // Taken after `text` was made, so its storage is part of the baseline and the difference is
    // due to the conversion.
    const auto           before = ta.numBlocksInUse();
    EXPECT_FALSE(convert<std::pmr::string>(
        text, 0, &ta, [&](const std::pmr::string &s) {
            EXPECT_EQ("copied into the allocator", s);
            EXPECT_NE(text.theString().data(), s.data());
            EXPECT_EQ(&ta, s.get_allocator().resource());
            // The 25 characters exceed the inline buffer of the common string implementations,
            // hence one block. A shorter text could be stored inline and add none.
            EXPECT_EQ(before + 1, ta.numBlocksInUse());
        }));
    EXPECT_EQ(before, ta.numBlocksInUse());

    // The failure text is allocated from `ta` as well, and is released with the exception before
    // `failure` returns.
    const Failure f = failure<std::pmr::string>(k_UNDEFINED, &ta);
    EXPECT_EQ(-1, f.code);
    EXPECT_EQ(typeError("string", "undefined"), f.message);
    EXPECT_EQ(before, ta.numBlocksInUse());   // the failure text went back
}

TEST(ArgumentConverterTest, WideStringsNeedValidUtf8)
{
    Values v(nullptr);
    // The two bytes C3 A9 encode one character, so six bytes of UTF-8 become five UTF-16 units.
    EXPECT_EQ(u"h\u00e9llo",
              value<std::pmr::u16string>(v.string("h\xC3\xA9llo")));
    EXPECT_EQ(u"", value<std::pmr::u16string>(v.string("")));

    // The byte FF never occurs in UTF-8. The datum is still a string, so the message names "UTF-8
    // string" as wanted and plain "string" as received.
    const Failure invalid = failure<std::pmr::u16string>(v.string("a\xFF"));
    EXPECT_EQ(-1, invalid.code);
    EXPECT_EQ(typeError("UTF-8 string", "string"), invalid.message);
    const Failure number =
        failure<std::pmr::u16string>(Datum::createInteger(1));
    EXPECT_EQ(-1, number.code);
    EXPECT_EQ(typeError("string", "integer"), number.message);
}

TEST(ArgumentConverterTest, NullablesTakeNullAndUndefinedAsEmpty)
{
    Values      v(nullptr);
    const Datum text = v.string("abc");
    for (const Datum &empty : {k_NIL, k_UNDEFINED}) {
        EXPECT_FALSE(value<std::optional<int>>(empty).has_value());
        EXPECT_FALSE(value<std::optional<bool>>(empty).has_value());
        EXPECT_FALSE(
                value<std::optional<std::string_view>>(empty).has_value());
        EXPECT_FALSE(value<std::optional<std::int64_t>>(empty).has_value());
    }
    // 2 to the 40th is outside the range of int, so this would fail if the nullable form went
    // through the int conversion.
    EXPECT_EQ(std::optional<std::int64_t>(std::int64_t(1) << 40),
              value<std::optional<std::int64_t>>(
                  Datum::createInteger64(std::int64_t(1) << 40, nullptr)));
    const Failure big = failure<std::optional<std::int64_t>>(
                                                  Datum::createBoolean(true));
    EXPECT_EQ(-1, big.code);
    EXPECT_EQ(typeError("int64", "boolean"), big.message);
    EXPECT_EQ(std::optional<int>(5),
              value<std::optional<int>>(Datum::createDouble(5.0)));
    // False is a value and differs from empty; the optional must be engaged.
    EXPECT_EQ(std::optional<bool>(false),
              value<std::optional<bool>>(Datum::createBoolean(false)));
    const auto view = value<std::optional<std::string_view>>(text);
    ASSERT_TRUE(view.has_value());
    EXPECT_EQ(text.theString().data(), view->data());

    const Failure i = failure<std::optional<int>>(text);
    EXPECT_EQ(-1, i.code);
    EXPECT_EQ(typeError("int", "string"), i.message);
    // Zero is neither false nor empty here: a nullable form applies the plain type's rules to
    // anything but null and undefined.
    const Failure b = failure<std::optional<bool>>(Datum::createInteger(0));
    EXPECT_EQ(-1, b.code);
    EXPECT_EQ(typeError("bool", "integer"), b.message);
    const Failure s =
        failure<std::optional<std::string_view>>(Datum::createInteger(0));
    // The plain string view's code comes through the nullable form unchanged.
    EXPECT_EQ(5, s.code);
    EXPECT_EQ(typeError("string", "integer"), s.message);
}

TEST(ArgumentConverterTest, StringVectorsFromArrayDatums)
{
    kyrma::TestAllocator ta;
    Values               v(&ta);
    const Datum          good =
        v.array({v.string("first string"), v.string("b"), v.string("")});
    const auto before = ta.numBlocksInUse();
    EXPECT_FALSE(convert<StringVector>(
        good, 0, &ta, [&](const StringVector &strings) {
            EXPECT_EQ((std::vector<std::string>{"first string", "b", ""}),
                      std::vector<std::string>(strings.begin(),
                                               strings.end()));
            EXPECT_EQ(&ta, strings.get_allocator().resource());
            // The strings must use the vector's allocator too, or their blocks would escape the
            // count.
            EXPECT_EQ(&ta, strings[0].get_allocator().resource());
        }));
    EXPECT_EQ(before, ta.numBlocksInUse());
    EXPECT_EQ(0u, value<StringVector>(v.array({})).size());

    // The first element converts and the second does not, so the failure happens with a partly
    // filled vector that has to be released.
    const Datum bad =
        v.array({v.string("a long first element"), Datum::createInteger(2)});
    const auto withBad = ta.numBlocksInUse();
    const Failure element = failure<StringVector>(bad, &ta);
    EXPECT_EQ(withBad, ta.numBlocksInUse());   // the partial vector went too
    EXPECT_EQ(-1, element.code);
    // The first index is the argument, the second the element: argument 0, element 1.
    EXPECT_EQ(typeError("string", "integer", "arguments[0][1]"),
              element.message);
    // With no array at all the error is about the whole, so the path stops at the argument.
    const Failure whole = failure<StringVector>(Datum::createInteger(2), &ta);
    EXPECT_EQ(-1, whole.code);
    EXPECT_EQ(typeError("array", "integer"), whole.message);
    EXPECT_EQ(typeError("array", "undefined"),
              failure<StringVector>(k_UNDEFINED, &ta).message);
    EXPECT_EQ(withBad, ta.numBlocksInUse());
}

TEST(ArgumentConverterTest, StringVectorsFromArrayLikeScriptObjects)
{
    kyrma::TestAllocator     ta;
    Values                   v(&ta);
    zukp::TestScriptObject   array(zukp::ScriptObject::e_ARRAY, &ta);
    array.pushElement(v.string("one element"));
    array.pushElement(v.string("two"));
    const Datum argument = objectArgument(&array);
    const auto  before   = ta.numBlocksInUse();
    EXPECT_FALSE(convert<StringVector>(
        argument, 0, &ta, [&](const StringVector &strings) {
            EXPECT_EQ((StringVector{"one element", "two"}), strings);
        }));
    EXPECT_EQ(before, ta.numBlocksInUse());   // the elements read went back

    // `argument` refers to the same object, so it now has a third element, index 2, without being
    // built again.
    array.pushElement(Datum::createDouble(1.5));
    // The baseline is taken again because pushing an element may itself allocate.
    const auto    withDouble = ta.numBlocksInUse();
    const Failure element    = failure<StringVector>(argument, &ta);
    EXPECT_EQ(withDouble, ta.numBlocksInUse());
    EXPECT_EQ(-1, element.code);
    EXPECT_EQ(typeError("string", "double", "arguments[0][2]"),
              element.message);

    // Errors the script object reports end the conversion with their own
    // code and message.
    FailingArray failing(1, &ta);
    // Index 1 fails, so element 0 has already been read when the error is reported.
    failing.pushElement(v.string("a"));
    failing.pushElement(v.string("b"));
    zukp::TestScriptObject disposed(zukp::ScriptObject::e_ARRAY, &ta);
    disposed.failEverything(8, "engine disabled");
    const auto withFailing = ta.numBlocksInUse();
    const Failure getter =
        failure<StringVector>(objectArgument(&failing), &ta);
    // The script object's code and message arrive as they were set, with neither the "Type Error"
    // wording nor a path added.
    EXPECT_EQ(1, getter.code);
    EXPECT_EQ("Uncaught Error: no element", getter.message);

    const Failure count =
        failure<StringVector>(objectArgument(&disposed), &ta);
    // This object fails whatever is asked of it, and its own error is expected rather than a type
    // error for the argument.
    EXPECT_EQ(8, count.code);
    EXPECT_EQ("engine disabled", count.message);
    EXPECT_EQ(withFailing, ta.numBlocksInUse());   // stored errors went too
}

TEST(ArgumentConverterTest, IntVectorsFromArraysAndArrayLikeObjects)
{
    typedef std::pmr::vector<int> IntVector;
    kyrma::TestAllocator   ta;
    Values                 v(&ta);
    zukp::TestScriptObject array(zukp::ScriptObject::e_ARRAY, &ta);
    array.pushElement(Datum::createInteger(65));
    // A whole double among integers is accepted, because elements follow the same rules as a plain
    // int argument.
    array.pushElement(Datum::createDouble(322));
    array.pushElement(Datum::createInteger(-1));
    const Datum datumArray =
        v.array({Datum::createInteger(7), Datum::createDouble(-8)});
    const auto before = ta.numBlocksInUse();
    EXPECT_EQ((IntVector{65, 322, -1}), value<IntVector>(objectArgument(&array)));
    EXPECT_EQ((IntVector{7, -8}), value<IntVector>(datumArray));
    EXPECT_EQ(before, ta.numBlocksInUse());

    array.pushElement(v.string("x"));
    const auto    withString = ta.numBlocksInUse();
    const Failure element    = failure<IntVector>(objectArgument(&array), &ta);
    EXPECT_EQ(withString, ta.numBlocksInUse());   // the partial vector went too
    EXPECT_EQ(-1, element.code);
    EXPECT_EQ(typeError("int", "string", "arguments[0][3]"), element.message);
    // 1.5 is not whole, so it fails as the very first element of an array datum, with the same
    // form of path as for a script object.
    EXPECT_EQ(typeError("int", "double", "arguments[0][0]"),
              failure<IntVector>(v.array({Datum::createDouble(1.5)}), &ta).message);
    EXPECT_EQ(typeError("array", "undefined"),
              failure<IntVector>(k_UNDEFINED, &ta).message);
}

TEST(ArgumentConverterTest, ScriptObjectsArePassedAsTheyAre)
{
    Values                 v(nullptr);
    // A function rather than a plain object, to show that the conversion does not depend on the
    // kind of script object.
    zukp::TestScriptObject function(zukp::ScriptObject::e_FUNCTION);
    EXPECT_EQ(&function,
              value<zukp::ScriptObject *>(objectArgument(&function)));

    // An ARRAY datum is plain data and no script object, so it is rejected here even though the
    // vector converters take both.
    const struct {
        int         line;
        Datum       argument;
        const char *received;
    } k_CASES[] = {
        {__LINE__, v.array({}), "array"},
        {__LINE__, k_UNDEFINED, "undefined"},
        {__LINE__, k_NIL, "nil"},
    };
    for (const auto &c : k_CASES) {
        const Failure f = failure<zukp::ScriptObject *>(c.argument);
        EXPECT_EQ(-1, f.code) << "line " << c.line;
        EXPECT_EQ(typeError("object", c.received), f.message)
            << "line " << c.line;
    }
}

TEST(ArgumentConverterTest, NativePointersNeedAHostedObjectOfTheClass)
{
    // The native objects are declared before the script objects that host them, so they are
    // destroyed after them and the hosted pointers stay valid.
    Blob                   blob;
    Window                 window;
    zukp::TestScriptObject hostsBlob;
    hostsBlob.setHostedObject(&blob);
    zukp::TestScriptObject hostsWindow;
    hostsWindow.setHostedObject(&window);
    zukp::TestScriptObject plain;
    zukp::TestScriptObject array(zukp::ScriptObject::e_ARRAY);
    const Datum blobArgument = objectArgument(&hostsBlob);

    EXPECT_EQ(&blob, value<Blob *>(blobArgument));
    EXPECT_EQ(std::optional<Blob *>(&blob),
              value<std::optional<Blob *>>(blobArgument));
    EXPECT_FALSE(value<std::optional<Blob *>>(k_NIL).has_value());
    EXPECT_FALSE(value<std::optional<Blob *>>(k_UNDEFINED).has_value());

    // The wanted name is a run-time type name, so it is computed, not spelled out. The string
    // keeps it alive for the `c_str()` calls below.
    const std::string wanted(zuku::TypeNameUtil::name<Blob>());
    ASSERT_FALSE(wanted.empty());
    // An object that hosts nothing and one that hosts a `Window` give the same message, since the
    // received name describes the script object and not what it hosts. The nullable rows show that
    // an object without a `Blob` is an error, not an empty value.
    const struct {
        int         line;
        Failure     failure;
        const char *received;
    } k_CASES[] = {
        {__LINE__, failure<Blob *>(objectArgument(&plain)), "aggregate"},
        {__LINE__, failure<Blob *>(objectArgument(&hostsWindow)), "aggregate"},
        {__LINE__, failure<Blob *>(objectArgument(&array)), "array"},
        {__LINE__, failure<Blob *>(objectArgument(nullptr)), ""},  // no kind
        {__LINE__, failure<Blob *>(Datum::createInteger(4)), "integer"},
        {__LINE__, failure<Blob *>(k_UNDEFINED), "undefined"},
        {__LINE__, failure<std::optional<Blob *>>(Datum::createInteger(4)),
         "integer"},
        {__LINE__, failure<std::optional<Blob *>>(objectArgument(&plain)),
         "aggregate"},
    };
    for (const auto &c : k_CASES) {
        EXPECT_EQ(-1, c.failure.code) << "line " << c.line;
        EXPECT_EQ(typeError(wanted.c_str(), c.received), c.failure.message)
            << "line " << c.line;
    }
}

}  // close unnamed namespace
