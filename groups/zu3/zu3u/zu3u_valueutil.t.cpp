/*
 * Checks the conversions between datums and V8 values in both directions, mostly through tables of
 * cases. Values sent to V8 are bound to a script global and judged by a script expression, and
 * values taken from V8 are mostly completion values of small scripts, compared as datums. The
 * fixture gives each test a new context, adapter and call context, and its helpers build input
 * datums in an arena. Datums that conversions return come from a counting allocator instead, so a
 * result that owns memory has to be destroyed or adopted by a managed datum. Tests that provoke
 * several failures use separate call contexts or holders, so that an earlier error can't satisfy a
 * later check.
 */
#include <zu3u_valueutil.h>

#include <zu3u_testadapter.h>
#include <zu3u_v8testenvironment.h>

#include <zukt_callcontext.h>
#include <zukt_scriptvalue.h>

#include <kemd_datum.h>
#include <kemd_datumarraybuilder.h>
#include <kemd_datummapbuilder.h>
#include <kemd_manageddatum.h>
#include <kemdfp_decimal64.h>
#include <kemt_date.h>
#include <kemt_datetime.h>
#include <kemt_time.h>
#include <kemma_sequentialallocator.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>
#include <v8.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using zu3u::V8TestUtil;
using zu3u::ValueUtil;

// A context with a test adapter, and a call context over a test allocator.
class ValueUtilTest : public ::testing::Test {
  protected:
    ValueUtilTest()
    : d_isolate(d_v8.isolate())
    , d_context(d_v8.context())
    , d_adapter(d_isolate)
    , d_callContext(&d_allocator)
    {}

    // `source`'s completion value.
    v8::Local<v8::Value> run(const std::string &source)
    {
        // A script that fails to compile or throws is recorded as a test failure with its source.
        // The check is an EXPECT because ASSERT macros return without a value and so can't stand
        // in a function with a result; callers still get the handle back, whatever it is.
        std::string          error;
        v8::Local<v8::Value> value = V8TestUtil::run(d_context, source, &error);
        EXPECT_EQ("", error) << source;
        return value;
    }

    // Whether `predicate`, a script expression over `v`, holds for `value`.
    bool holds(v8::Local<v8::Value> value, const std::string &predicate)
    {
        // An empty handle means the conversion failed, and it must not reach `Set` below. The
        // failure is recorded here, and the false result makes the caller's own check fail as
        // well.
        EXPECT_FALSE(value.IsEmpty()) << predicate;
        if (value.IsEmpty()) {
            return false;
        }
        // The value is handed over as a global named `v`, which each call overwrites. Variables
        // that a predicate declares with `var` stay on the same global object until the fixture
        // ends.
        d_context->Global()
            ->Set(d_context, v8::String::NewFromUtf8Literal(d_isolate, "v"),
                  value)
            .Check();
        // Only the value `true` itself counts, so a predicate that ends in a truthy value such as
        // 1 fails. In a predicate of several statements the last expression decides.
        return run(predicate)->IsTrue();
    }

    // Test datums live in `d_arena`, freed with the fixture.
    kemd::Datum string(std::string_view text)
    {
        return kemd::Datum::copyString(text, &d_arena);
    }

    kemd::Datum array(std::vector<kemd::Datum> elements)
    {
        // The builder's capacity is the exact number of elements. Nested containers are built
        // first, as arguments, and all of them share the arena, so no test has to destroy them one
        // by one.
        kemd::DatumArrayBuilder builder(int(elements.size()), &d_arena);
        builder.append(elements.data(), int(elements.size()));
        return builder.commit();
    }

    // A map of borrowed keys (the texts must outlive the datum).
    kemd::Datum map(std::vector<std::pair<std::string_view, kemd::Datum>> entries)
    {
        // Entries are pushed in the order given and repeated keys are not filtered out. The test
        // in which the later of two equal keys wins depends on that.
        kemd::DatumMapBuilder builder(int(entries.size()), &d_arena);
        for (const auto &entry : entries) {
            builder.pushBack(entry.first, entry.second);
        }
        return builder.commit();
    }

    std::string errorText() const
    {
        // The placeholder text lets a test compare messages directly: an error that did not occur
        // shows up as a mismatch, and `pendingError` is not read when there is none.
        return d_callContext.hasError()
                   ? std::string(d_callContext.pendingError().message())
                   : std::string("(no error)");
    }

    // The order of these members matters. The allocator comes before the arena and the call
    // context that are given its address, and `d_v8` before the isolate and context read from it
    // in the constructor. Destruction runs backwards, so the call context and the adapter go while
    // V8 is still up, and the allocator goes last.
    kyrma::TestAllocator            d_allocator;
    kemma::SequentialAllocator      d_arena{&d_allocator};
    zu3u::V8TestScope               d_v8;
    v8::Isolate                    *d_isolate;
    v8::Local<v8::Context>          d_context;
    zu3u::TestAdapter               d_adapter;
    zukt::CallContext               d_callContext;
};

TEST_F(ValueUtilTest, NewStringTakesUtf8)
{
    // The text with a zero byte needs its explicit length, since a view made from the bare literal
    // would end at "a". The four bytes F0 9F 98 80 are one character to UTF-8 but two units to V8,
    // the pair d83d de00. A lone C3 starts a two-byte sequence that has no end and gives one
    // U+FFFD.
    const struct {
        std::string_view utf8;
        const char      *predicate;
    } cases[] = {
        {"", "v === ''"},
        {"caf\xC3\xA9 \xF0\x9F\x98\x80", "v === 'caf\\u00e9 \\ud83d\\ude00'"},
        {std::string_view("a\0b", 3), "v === 'a\\u0000b'"},
        {"bad \xC3", "v === 'bad \\ufffd'"},
    };
    for (const auto &c : cases) {
        // Internalizing may change how V8 stores the string but not its text, so both forms must
        // satisfy the same predicate.
        for (bool internalized : {false, true}) {
            v8::Local<v8::String> result;
            EXPECT_EQ(0, ValueUtil::newString(&result, d_isolate, c.utf8,
                                              internalized));
            EXPECT_TRUE(holds(result, c.predicate)) << c.predicate;
        }
    }
}

TEST_F(ValueUtilTest, CollectScriptObjectsFindsEveryObjectInOrder)
{
    zukp::ScriptObject *a = d_adapter.wrap(v8::Object::New(d_isolate));
    zukp::ScriptObject *b = d_adapter.wrap(v8::Array::New(d_isolate, 0));
    zukp::ScriptObject *c = d_adapter.wrap(v8::Object::New(d_isolate));
    // Traced in order: `a` is met at the top, the integer is skipped, `b` is found under "x", and
    // `c` lies two containers down under "z". The undefined under "y" is a USERDEFINED datum too,
    // but its type code is 2, so a search that looked at the datum's type alone would wrongly pick
    // it up.
    const kemd::Datum value = array(
        {kemd::Datum::createUdt(a, zukt::ScriptValue::e_SCRIPT_OBJECT),
         kemd::Datum::createInteger(1),
         map({{"x", kemd::Datum::createUdt(b, zukt::ScriptValue::e_SCRIPT_OBJECT)},
              {"y", zukt::ScriptValue::undefined()},
              {"z", array({kemd::Datum::createUdt(
                                c, zukt::ScriptValue::e_SCRIPT_OBJECT)})}})});

    std::pmr::vector<zukp::ScriptObject *> found;
    found.push_back(nullptr);   // appended to, not replaced
    ValueUtil::collectScriptObjects(&found, value);
    EXPECT_EQ((std::pmr::vector<zukp::ScriptObject *>{nullptr, a, b, c}), found);

    found.clear();
    ValueUtil::collectScriptObjects(&found, string("no objects"));
    EXPECT_TRUE(found.empty());
}

TEST_F(ValueUtilTest, ScalarsBecomeTheirScriptValues)
{
    // As a double, 9007199254740993 would round to 9007199254740992, so a number would silently
    // lose the last digit; text keeps it. INT64_MIN is here because it has no positive counterpart
    // in 64 bits, which makes it the value where a negated range check or digit loop would
    // overflow. NaN equals nothing, itself included, hence `v !== v`.
    const struct {
        kemd::Datum datum;
        const char *predicate;
    } cases[] = {
        {kemd::Datum::createNull(), "v === null"},
        {zukt::ScriptValue::undefined(), "v === undefined"},
        {kemd::Datum::createBoolean(true), "v === true"},
        {kemd::Datum::createBoolean(false), "v === false"},
        {kemd::Datum::createInteger(-7), "v === -7"},
        {kemd::Datum::createDouble(2.5), "v === 2.5"},
        {kemd::Datum::createDouble(-INFINITY), "v === -Infinity"},
        {kemd::Datum::createDouble(INFINITY), "v === Infinity"},
        {kemd::Datum::createDouble(NAN), "typeof v === 'number' && v !== v"},
        // +-2^53 are exact doubles; one beyond them travels as text.
        {kemd::Datum::createInteger64(9007199254740992LL, &d_arena),
         "v === 9007199254740992"},
        {kemd::Datum::createInteger64(-9007199254740992LL, &d_arena),
         "v === -9007199254740992"},
        {kemd::Datum::createInteger64(9007199254740993LL, &d_arena),
         "v === '9007199254740993'"},
        {kemd::Datum::createInteger64(-9007199254740993LL, &d_arena),
         "v === '-9007199254740993'"},
        {kemd::Datum::createInteger64(INT64_MIN, &d_arena),
         "v === '-9223372036854775808'"},
        {string(""), "v === ''"},
        {string("short"), "v === 'short'"},
        {string("caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 and a longer tail"),
         "v === 'caf\\u00e9 \\u20ac \\ud83d\\ude00 and a longer tail'"},
        {string(std::string_view("a\0b", 3)), "v === 'a\\u0000b'"},
    };
    for (const auto &c : cases) {
        v8::Local<v8::Value> value =
            ValueUtil::toV8Value(c.datum, &d_adapter, &d_callContext);
        EXPECT_TRUE(holds(value, c.predicate)) << c.predicate;
        EXPECT_FALSE(d_callContext.hasError()) << c.predicate;
    }
}

TEST_F(ValueUtilTest, TimesBecomeDatesCountedFromTheEpoch)
{
    // The day count and the milliseconds of the day are worked out separately, and microseconds
    // are dropped from the latter. For 1969-12-31 00:00:00.000500 that gives -1 * 86400000 + 0 =
    // -86400000; cutting the whole sum of -86399999.5 toward zero would give -86399999. Intervals
    // do cut toward zero: -2 days and -3999 microseconds make -172800000 - 3 = -172800003.
    const struct {
        kemd::Datum datum;
        const char *predicate;
    } cases[] = {
        {kemd::Datum::createDate(kemt::Date(1970, 1, 2)),
         "v instanceof Date && v.getTime() === 86400000"},
        {kemd::Datum::createDate(kemt::Date(1969, 12, 31)),
         "v.getTime() === -86400000"},
        {kemd::Datum::createTime(kemt::Time(0, 0, 1, 0, 999)),
         "v instanceof Date && v.getTime() === 1000"},
        {kemd::Datum::createDatetime(
             kemt::Datetime(2020, 2, 29, 12, 30, 15, 250, 999), &d_arena),
         "v.toISOString() === '2020-02-29T12:30:15.250Z'"},
        // Days times 86400000 plus the milliseconds of the day.
        {kemd::Datum::createDatetime(
             kemt::Datetime(1969, 12, 31, 0, 0, 0, 0, 500), &d_arena),
         "v.getTime() === -86400000"},
        {kemd::Datum::createDatetime(kemt::Datetime(1, 1, 1), &d_arena),
         "v.getTime() === -62135769600000"},
        {kemd::Datum::createDatetimeInterval(1, 0, &d_arena),
         "v.getTime() === 86400000"},
        // An interval's milliseconds are cut toward zero.
        {kemd::Datum::createDatetimeInterval(0, -1500, &d_arena),
         "v.getTime() === -1"},
        {kemd::Datum::createDatetimeInterval(-2, -3999, &d_arena),
         "v.getTime() === -172800003"},
    };
    for (const auto &c : cases) {
        v8::Local<v8::Value> value =
            ValueUtil::toV8Value(c.datum, &d_adapter, &d_callContext);
        EXPECT_TRUE(holds(value, c.predicate)) << c.predicate;
    }
    EXPECT_FALSE(d_callContext.hasError());
}

TEST_F(ValueUtilTest, ArraysAndMapsBecomeFreshArraysAndObjects)
{
    // A plain assignment to index 0 of a fresh array would find this setter on the prototype and
    // throw. The conversion has to define own properties, so that scripts which alter
    // `Array.prototype` can't interfere. The property is configurable so that it can be deleted
    // afterwards.
    run("Object.defineProperty(Array.prototype, '0', "
        "    { set: function() { throw new Error('setter ran'); },"
        "      configurable: true });");
    // "k" keeps its first position but takes the second value, so the keys read k, other,
    // __proto__ and `m.k` is 2. Assigning 3 to "__proto__" would go to the setter inherited from
    // `Object.prototype`, which ignores a number, and the field would be lost; defining it makes
    // an ordinary own field.
    const kemd::Datum value = array(
        {kemd::Datum::createInteger(1),
         array({string("x"), kemd::Datum::createNull()}),
         map({{"k", kemd::Datum::createInteger(1)},
              {"other", kemd::Datum::createBoolean(true)},
              {"k", kemd::Datum::createInteger(2)},
              {"__proto__", kemd::Datum::createInteger(3)}})});
    v8::Local<v8::Value> converted =
        ValueUtil::toV8Value(value, &d_adapter, &d_callContext);
    // The setter is removed only after the conversion has run, and before the predicates, so they
    // read the result with an unaltered prototype.
    run("delete Array.prototype[0];");
    EXPECT_FALSE(d_callContext.hasError()) << errorText();
    EXPECT_TRUE(holds(converted,
                      "Array.isArray(v) && v.length === 3 && v[0] === 1 &&"
                      "v[1].length === 2 && v[1][0] === 'x' && v[1][1] === null"));
    // The later of two equal keys wins; "__proto__" is a plain field.
    EXPECT_TRUE(holds(converted,
                      "var m = v[2]; m.k === 2 && m.other === true &&"
                      "Object.getPrototypeOf(m) === Object.prototype &&"
                      "Object.getOwnPropertyDescriptor(m, '__proto__').value === 3 &&"
                      "JSON.stringify(Object.keys(m)) === "
                      "    '[\"k\",\"other\",\"__proto__\"]'"));
}

TEST_F(ValueUtilTest, ScriptObjectsComeBackAsThemselves)
{
    v8::Local<v8::Value> object = run("({ name: 'mine' })");
    zukp::ScriptObject  *wrapper = d_adapter.wrap(object.As<v8::Object>());
    const kemd::Datum    datum =
        kemd::Datum::createUdt(wrapper, zukt::ScriptValue::e_SCRIPT_OBJECT);

    v8::Local<v8::Value> alone =
        ValueUtil::toV8Value(datum, &d_adapter, &d_callContext);
    // Strict equality shows that the very same V8 object comes back, not a copy with equal fields.
    EXPECT_TRUE(alone->StrictEquals(object));
    // The adapter's count of references made is cumulative, so this has to be read before the
    // nested conversion below.
    EXPECT_EQ(0, d_adapter.numStrongReferencesMade());

    // Inside containers the objects are held strongly while V8 allocates.
    v8::Local<v8::Value> nested = ValueUtil::toV8Value(
        array({datum, map({{"again", datum}})}), &d_adapter, &d_callContext);
    // One object sits at two places in the datum and two references are made: they are counted by
    // occurrence, not by distinct object. All of them must be released by the time the conversion
    // returns.
    EXPECT_EQ(2, d_adapter.numStrongReferencesMade());
    EXPECT_EQ(0, d_adapter.numStrongReferencesAlive());
    d_context->Global()
        ->Set(d_context, v8::String::NewFromUtf8Literal(d_isolate, "o"), object)
        .Check();
    EXPECT_TRUE(holds(nested, "v[0] === o && v[1].again === o"));
    EXPECT_FALSE(d_callContext.hasError());
}

TEST_F(ValueUtilTest, ValuesWithoutScriptFormBecomeUndefined)
{
    const unsigned char bytes[] = {1, 2, 3};
    const kemd::Datum   binary =
        kemd::Datum::copyBinary(bytes, sizeof bytes, &d_arena);
    const kemd::Datum decimal = kemd::Datum::createDecimal64(
        kemdfp::Decimal64::fromRaw(0x31C0000000000001ULL), &d_arena);
    // Each datum is tried alone, as an element and as a field, since an empty handle in place of
    // undefined would do its harm inside the containers.
    for (const kemd::Datum &datum : {binary, decimal}) {
        EXPECT_TRUE(holds(ValueUtil::toV8Value(datum, &d_adapter, &d_callContext),
                          "v === undefined"));
        // Reading a hole also gives undefined, so `0 in v` is needed to show that the element is
        // really there. The same goes for `'b' in v` below.
        EXPECT_TRUE(holds(ValueUtil::toV8Value(array({datum, datum}),
                                               &d_adapter, &d_callContext),
                          "v.length === 2 && 0 in v && v[0] === undefined"));
        EXPECT_TRUE(holds(ValueUtil::toV8Value(map({{"b", datum}}),
                                               &d_adapter, &d_callContext),
                          "'b' in v && v.b === undefined"));
    }
    EXPECT_FALSE(d_callContext.hasError());
}

TEST_F(ValueUtilTest, ErrorsAndUnknownUserTypesDependOnTheVariant)
{
    const kemd::Datum error =
        kemd::Datum::createError(3, "it broke", &d_arena);
    const kemd::Datum codeOnly = kemd::Datum::createError(3, "", &d_allocator);
    // Code 7 is neither the script object code nor the undefined code, so the datum is refused for
    // its code, whatever pointer it carries.
    const kemd::Datum unknown  = kemd::Datum::createUdt(nullptr, 7);

    EXPECT_TRUE(holds(ValueUtil::toV8Value(error, &d_adapter, &d_callContext),
                      "v instanceof Error && v.message === 'it broke'"));
    EXPECT_TRUE(holds(ValueUtil::toV8Value(codeOnly, &d_adapter, &d_callContext),
                      "v instanceof Error && v.message === ''"));
    // This check has to stand before the unknown type is converted, because that leaves an error
    // in the same call context.
    EXPECT_FALSE(d_callContext.hasError());

    EXPECT_TRUE(ValueUtil::toV8Value(unknown, &d_adapter, &d_callContext)
                    .IsEmpty());
    EXPECT_EQ(1, d_callContext.pendingError().code());
    EXPECT_EQ("Cannot marshal 'unknown UDT' type", errorText());

    // A failure anywhere inside gives no array at all.
    zukt::CallContext nested(&d_allocator);
    // The separate call context matters: `d_callContext` still holds this same text from the
    // failure above. The bad value sits inside an array in a map in an array, and the empty handle
    // shows that the failure passes up through all three.
    EXPECT_TRUE(ValueUtil::toV8Value(
                    array({kemd::Datum::createInteger(1),
                           map({{"deep", array({unknown})}})}),
                    &d_adapter, &nested)
                    .IsEmpty());
    EXPECT_EQ("Cannot marshal 'unknown UDT' type",
              std::string(nested.pendingError().message()));

    // The holder variant: other texts, and an ERROR datum is a failure.
    kemd::ManagedDatum holder(&d_allocator);
    EXPECT_TRUE(ValueUtil::toV8Value(unknown, &holder, &d_adapter).IsEmpty());
    // An ASSERT, because the lines after it read the datum as an error.
    ASSERT_EQ(kemd::Datum::e_ERROR, holder.datum().type());
    EXPECT_EQ(1, holder.datum().theError().code());
    EXPECT_EQ("Cannot marshal 'unknown udt' type",
              std::string(holder.datum().theError().message()));
    // The holder still contains the previous failure here, and the new one must replace it.
    EXPECT_TRUE(ValueUtil::toV8Value(error, &holder, &d_adapter).IsEmpty());
    EXPECT_EQ("Cannot marshal 'internal error' type",
              std::string(holder.datum().theError().message()));

    // A fresh holder is NIL, so finding NIL after a successful conversion shows that nothing was
    // written, not even the result.
    kemd::ManagedDatum untouched(&d_allocator);
    EXPECT_TRUE(holds(ValueUtil::toV8Value(string("fine"), &untouched,
                                           &d_adapter),
                      "v === 'fine'"));
    EXPECT_EQ(kemd::Datum::e_NIL, untouched.datum().type());
}

// One-byte strings of random Latin-1 characters (ASCII only, and with
// characters from 0x80 up), of lengths around the inline forms and the
// stack buffer, and flat or made of pieces, become the text that V8's own
// UTF-8 encoder gives of them.
TEST_F(ValueUtilTest, OneByteStringsBecomeV8sOwnUtf8)
{
    // The fixed seed makes each run produce the same strings, so a failure reported by length and
    // round can be repeated.
    std::mt19937 random(221);
    for (const int length : {1, 3, 6, 7, 64, 127, 128, 129, 1000, 5000}) {
        for (int round = 0; round < 8; ++round) {
            std::vector<std::uint8_t> bytes{};
            bytes.resize(std::size_t(length));
            for (std::uint8_t &byte : bytes) {
                // Even rounds draw from 1 to 127, pure ASCII without a zero byte; odd rounds draw
                // from 0 to 255. A character from 0x80 up takes two bytes in UTF-8, so a text of
                // 128 characters can need anything from 128 to 256 bytes.
                byte = std::uint8_t(round % 2 ? random() % 256 : 1 + random() % 127);
            }
            v8::Local<v8::String> text =
                v8::String::NewFromOneByte(d_isolate, bytes.data(),
                                           v8::NewStringType::kNormal, length)
                    .ToLocalChecked();
            // Rounds 2, 3, 6 and 7 come here, so both the ASCII and the full range are tried in
            // pieces. The text is then twice `length`, while the failure message prints the length
            // of one piece.
            if (round % 4 >= 2) {   // a string of two pieces
                text = v8::String::Concat(d_isolate, text, text);
            }
            ASSERT_TRUE(text->IsOneByte());
            // V8's encoder can serve as the reference because a one-byte string holds no
            // surrogates, the one case where dropping them would differ from V8's replacement
            // character.
            const v8::String::Utf8Value expected(d_isolate, text);
            for (const bool direct : {true, false}) {
                const kemd::Datum datum =
                    direct ? ValueUtil::fromV8String(text, &d_allocator)
                           : ValueUtil::fromV8Value(&d_callContext, &d_adapter, text);
                ASSERT_EQ(kemd::Datum::e_STRING, datum.type());
                EXPECT_EQ(std::string_view(*expected, std::size_t(expected.length())),
                          datum.theString())
                    << "length " << length << ", round " << round;
                // One call serves both ways of converting, since the call context was built over
                // the same allocator that `fromV8String` is given.
                kemd::Datum::destroy(datum, &d_allocator);
            }
        }
    }
    EXPECT_FALSE(d_callContext.hasError());
}

TEST_F(ValueUtilTest, ScriptValuesBecomeDatums)
{
    // The cases sit on both sides of each limit: 2147483647 is the last INTEGER, 2147483648 to
    // 4294967295 are INTEGER64, and 4294967296 is a DOUBLE although 64 bits could hold it. Below
    // zero there is no INTEGER64 step, so -2147483649 goes straight to DOUBLE. -0 must stay a
    // DOUBLE, as an integer would lose its sign.
    const struct {
        const char         *source;
        kemd::Datum::DataType type;
        const char         *text;   // the printed datum, when not null
    } cases[] = {
        {"undefined", kemd::Datum::e_USERDEFINED, nullptr},
        {"null", kemd::Datum::e_NIL, nullptr},
        {"true", kemd::Datum::e_BOOLEAN, nullptr},
        {"-1", kemd::Datum::e_INTEGER, nullptr},
        {"2147483647", kemd::Datum::e_INTEGER, nullptr},
        {"-2147483648", kemd::Datum::e_INTEGER, nullptr},
        {"6 / 2", kemd::Datum::e_INTEGER, nullptr},
        {"2147483648", kemd::Datum::e_INTEGER64, nullptr},
        {"4294967295", kemd::Datum::e_INTEGER64, nullptr},
        {"4294967296", kemd::Datum::e_DOUBLE, nullptr},
        {"2147483648.5", kemd::Datum::e_DOUBLE, nullptr},
        {"-0", kemd::Datum::e_DOUBLE, nullptr},
        {"NaN", kemd::Datum::e_DOUBLE, nullptr},
        {"-2147483649", kemd::Datum::e_DOUBLE, nullptr},
        {"-1 / 2", kemd::Datum::e_DOUBLE, nullptr},
        {"Infinity", kemd::Datum::e_DOUBLE, nullptr},
        {"-Infinity", kemd::Datum::e_DOUBLE, nullptr},
        {"1e300", kemd::Datum::e_DOUBLE, nullptr},
        {"Symbol('s')", kemd::Datum::e_NIL, nullptr},
        {"10n", kemd::Datum::e_NIL, nullptr},
    };
    for (const auto &c : cases) {
        const kemd::Datum datum = ValueUtil::fromV8Value(
            &d_callContext, &d_adapter, run(c.source));
        EXPECT_EQ(c.type, datum.type()) << c.source;
        kemd::Datum::destroy(datum, &d_allocator);
    }
    EXPECT_FALSE(d_callContext.hasError());

    EXPECT_TRUE(zukt::ScriptValue::isUndefined(ValueUtil::fromV8Value(
        &d_callContext, &d_adapter, v8::Local<v8::Value>())));
    EXPECT_EQ(-1, ValueUtil::fromV8Value(&d_callContext, &d_adapter, run("-1"))
                      .theInteger());
    EXPECT_EQ(6, ValueUtil::fromV8Value(&d_callContext, &d_adapter,
                                        run("12 / 2"))
                     .theInteger());
    // An INTEGER64 comes from the allocator, so it needs an owner; the INTEGER and DOUBLE results
    // around it are read straight from temporaries.
    kemd::ManagedDatum big(&d_allocator);
    big.adopt(ValueUtil::fromV8Value(&d_callContext, &d_adapter,
                                     run("4294967295")));
    EXPECT_EQ(4294967295LL, big.datum().theInteger64());
    EXPECT_TRUE(std::isnan(
        ValueUtil::fromV8Value(&d_callContext, &d_adapter, run("NaN"))
            .theDouble()));
    // The sign bit is tested because -0.0 == 0.0 holds, and a comparison would miss a lost sign.
    EXPECT_TRUE(std::signbit(
        ValueUtil::fromV8Value(&d_callContext, &d_adapter, run("-0"))
            .theDouble()));
}

TEST_F(ValueUtilTest, NumbersSortAsInt32AndUint32Would)
{
    // fromV8Number against what V8 itself says of the same number.
    const double values[] = {
        0.0, -0.0, 1.0, -1.0, 0.5, -0.5, 1.5, 3.0, -3.0, 1e-310, -1e-310,
        2147483647.0, 2147483648.0, -2147483648.0, -2147483649.0,
        2147483647.5, 4294967295.0, 4294967296.0, 4294967295.5,
        -4294967295.0, 65536.25, 1e15, -1e15, 1e300,
        std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::quiet_NaN(),
        std::numeric_limits<double>::denorm_min(),
        std::numeric_limits<double>::max()};
    for (const double value : values) {
        v8::Local<v8::Number> number = v8::Number::New(d_isolate, value);
        kemd::ManagedDatum    datum(&d_allocator);
        datum.adopt(ValueUtil::fromV8Number(value, &d_allocator));
        // Int32 has to be asked first: 3.0 is both an int32 and a uint32 and must become INTEGER.
        // 2147483648.0 fails this test and passes the next, and -0.0 fails both and ends as a
        // DOUBLE.
        if (number->IsInt32()) {
            ASSERT_EQ(kemd::Datum::e_INTEGER, datum.datum().type()) << value;
            EXPECT_EQ(number->Int32Value(d_context).FromJust(),
                      datum.datum().theInteger());
        }
        else if (number->IsUint32()) {
            ASSERT_EQ(kemd::Datum::e_INTEGER64, datum.datum().type())
                << value;
            EXPECT_EQ(std::int64_t(number->Uint32Value(d_context).FromJust()),
                      datum.datum().theInteger64());
        }
        else {
            ASSERT_EQ(kemd::Datum::e_DOUBLE, datum.datum().type()) << value;
            const double read = datum.datum().theDouble();
            // Comparing bits catches a lost sign of zero or a flushed denormal. NaN is let through
            // by kind, since its bits may differ between two NaNs.
            EXPECT_TRUE(std::bit_cast<std::uint64_t>(read)
                            == std::bit_cast<std::uint64_t>(value)
                        || (std::isnan(read) && std::isnan(value)))
                << value;
        }
    }
}

TEST_F(ValueUtilTest, StringsBecomeUtf8)
{
    const struct {
        const char *source;
        std::string expected;
    } cases[] = {
        {"''", ""},
        {"'plain ascii'", "plain ascii"},
        {"'caf\\u00e9'", "caf\xC3\xA9"},                       // Latin-1
        {"'\\u20ac \\ud83d\\ude00'", "\xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"'a\\u0000b'", std::string("a\0b", 3)},
        // A lone surrogate is dropped.
        {"'x\\ud800y\\udc00'", "xy"},
        {"'\\u00e9'.repeat(700)", [] {
             std::string s;
             for (int i = 0; i < 700; ++i) s += "\xC3\xA9";
             return s;
         }()},
        {"'\\u20ac'.repeat(500)", [] {
             std::string s;
             for (int i = 0; i < 500; ++i) s += "\xE2\x82\xAC";
             return s;
         }()},
    };
    for (const auto &c : cases) {
        kemd::ManagedDatum datum(&d_allocator);
        datum.adopt(ValueUtil::fromV8Value(&d_callContext, &d_adapter,
                                           run(c.source)));
        ASSERT_EQ(kemd::Datum::e_STRING, datum.datum().type()) << c.source;
        EXPECT_EQ(c.expected, std::string(datum.datum().theString()))
            << c.source;
    }
    EXPECT_FALSE(d_callContext.hasError());
}

TEST_F(ValueUtilTest, DatesBecomeDatetimesInsideTheCalendar)
{
    // A time before 1970 has to be split with the day rounded down: -1 ms is day -1 plus 86399999
    // ms, not day 0 minus one. Fractions are already cut by `Date` itself, so -1.9 arrives as -1.
    // The first millisecond is -719164 days * 86400000, two days earlier than script's own
    // calendar puts 0001-01-01, so the ISO text of that Date names another day.
    const struct {
        const char    *source;
        kemt::Datetime expected;
    } cases[] = {
        {"new Date(86400000)", kemt::Datetime(1970, 1, 2)},
        {"new Date(-1)", kemt::Datetime(1969, 12, 31, 23, 59, 59, 999)},
        {"new Date(1.9)", kemt::Datetime(1970, 1, 1, 0, 0, 0, 1)},
        {"new Date(-1.9)", kemt::Datetime(1969, 12, 31, 23, 59, 59, 999)},
        // The first and the last millisecond of the calendar.
        {"new Date(-62135769600000)", kemt::Datetime(1, 1, 1)},
        {"new Date(253402300799999)",
         kemt::Datetime(9999, 12, 31, 23, 59, 59, 999)},
    };
    for (const auto &c : cases) {
        kemd::ManagedDatum datum(&d_allocator);
        datum.adopt(ValueUtil::fromV8Value(&d_callContext, &d_adapter,
                                           run(c.source)));
        ASSERT_EQ(kemd::Datum::e_DATETIME, datum.datum().type()) << c.source;
        EXPECT_EQ(c.expected, datum.datum().theDatetime()) << c.source;
    }
    EXPECT_FALSE(d_callContext.hasError()) << errorText();
}

TEST_F(ValueUtilTest, UnreadableOrOutOfRangeDatesFail)
{
    // The two numeric limits are each one millisecond past the last accepted value. The `getTime`
    // cases are a property that can't be called, a result that is no number, and a throw; all
    // three give the same message, and the text of the thrown error is not passed on.
    const struct {
        const char *source;
        const char *message;
    } cases[] = {
        {"new Date(NaN)", "Date supplied is out of range during conversion"},
        {"new Date(-62135769600001)",
         "Date supplied is out of range during conversion"},
        {"new Date(253402300800000)",
         "Date supplied is out of range during conversion"},
        {"var d = new Date(0); d.getTime = 5; d", "Could not read Date value"},
        {"var d = new Date(0); d.getTime = function() { return 'x'; }; d",
         "Could not read Date value"},
        {"var d = new Date(0);"
         "d.getTime = function() { throw new Error('no'); }; d",
         "Could not read Date value"},
    };
    for (const auto &c : cases) {
        zukt::CallContext context(&d_allocator);
        // Set up around the conversion to see whether an exception gets out of it. The one thrown
        // by `getTime` must be absorbed and reported through the call context alone, or the script
        // would see a second failure.
        v8::TryCatch      tryCatch(d_isolate);
        const kemd::Datum datum =
            ValueUtil::fromV8Value(&context, &d_adapter, run(c.source));
        EXPECT_EQ(kemd::Datum::e_NIL, datum.type()) << c.source;
        ASSERT_TRUE(context.hasError()) << c.source;
        EXPECT_EQ(1, context.pendingError().code()) << c.source;
        EXPECT_EQ(c.message, std::string(context.pendingError().message()))
            << c.source;
        EXPECT_FALSE(tryCatch.HasCaught()) << c.source;
    }
    // A replaced getTime that works is used.
    kemd::ManagedDatum datum(&d_allocator);
    // The Date holds 0, yet the result is one second past the epoch, so the conversion calls the
    // script's own `getTime`. Converting a Date can therefore run arbitrary script code.
    datum.adopt(ValueUtil::fromV8Value(
        &d_callContext, &d_adapter,
        run("var d = new Date(0); d.getTime = function() { return 1000; }; d")));
    EXPECT_EQ(kemt::Datetime(1970, 1, 1, 0, 0, 1), datum.datum().theDatetime());
}

TEST_F(ValueUtilTest, ObjectsBecomeScriptObjectsNeverArraysOrMaps)
{
    // `new Number(5)` is an object that wraps a number, so it becomes a script object and not an
    // INTEGER.
    const struct {
        const char *source;
        int         kind;
    } cases[] = {
        {"({ a: 1 })", zukp::ScriptObject::e_OBJECT},
        {"[1, 2]", zukp::ScriptObject::e_ARRAY},
        {"(function() {})", zukp::ScriptObject::e_FUNCTION},
        {"new Number(5)", zukp::ScriptObject::e_OBJECT},
        {"/re/", zukp::ScriptObject::e_OBJECT},
    };
    for (const auto &c : cases) {
        v8::Local<v8::Value> value = run(c.source);
        const kemd::Datum    datum =
            ValueUtil::fromV8Value(&d_callContext, &d_adapter, value);
        ASSERT_TRUE(zukt::ScriptValue::isScriptObject(datum)) << c.source;
        // The datum carries an untyped pointer, so the cast must name the type it was stored as; a
        // cast from `void *` makes no adjustment between base and derived classes.
        auto *object = static_cast<zukp::ScriptObject *>(datum.theUdt().data());
        EXPECT_EQ(c.kind, object->kind()) << c.source;
        // The same wrapper each time.
        EXPECT_EQ(object, ValueUtil::fromV8Value(&d_callContext, &d_adapter,
                                                 value)
                              .theUdt()
                              .data())
            << c.source;
    }
    // Five objects were converted twice each, and five wrappers mean that the second conversions
    // made no new ones.
    EXPECT_EQ(5, d_adapter.numWrappers());
}

TEST_F(ValueUtilTest, TheHolderVariantClearsAndFillsTheHolder)
{
    // Declared outside the inner block so that it outlives the holder and its blocks can be
    // counted after the holder is gone.
    kyrma::TestAllocator holderAllocator;
    {
        kemd::ManagedDatum holder(&holderAllocator);
        holder.adopt(kemd::Datum::copyString("previous value, long enough",
                                             &holderAllocator));
        ValueUtil::fromV8Value(&holder, &d_adapter,
                               run("'a string that needs a block of its own'"));
        EXPECT_EQ("a string that needs a block of its own",
                  std::string(holder.datum().theString()));
        // Old and new text are both meant to need a block, so a count of 1 shows that the previous
        // value was released; without the clearing it would be 2.
        EXPECT_EQ(1, holderAllocator.numBlocksInUse());

        ValueUtil::fromV8Value(&holder, &d_adapter, run("new Date(NaN)"));
        ASSERT_EQ(kemd::Datum::e_ERROR, holder.datum().type());
        EXPECT_EQ(1, holder.datum().theError().code());
        EXPECT_EQ("Date supplied is out of range during conversion",
                  std::string(holder.datum().theError().message()));

        // A holder that contains an error is cleared like any other, so a later success leaves no
        // trace of the failure.
        ValueUtil::fromV8Value(&holder, &d_adapter, run("null"));
        EXPECT_EQ(kemd::Datum::e_NIL, holder.datum().type());
    }
    EXPECT_EQ(0, holderAllocator.numBlocksInUse());
    // The fixture's allocator backs the call context, which the holder variant isn't given. A zero
    // here shows that no block of the results was left there instead of in the holder's allocator.
    EXPECT_EQ(0, d_allocator.numBlocksInUse());
}

}  // namespace
