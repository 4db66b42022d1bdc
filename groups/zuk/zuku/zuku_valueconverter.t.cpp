/*
 * Exercises the conversions in both directions, with the exact error texts, and the wrapping of
 * native results by the typed invokers. Tests that use `TestAllocator` also count its blocks where
 * ownership matters; the others take memory from a local arena, which releases everything at the
 * end of the test.
 */
#include <zuku_valueconverter.h>

#include <zuku_callutil.h>
#include <zuku_datumutil.h>

#include <zukp_testscriptobject.h>

#include <meft_objectpath.h>

#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using kemd::Datum;
using zuku::ValueConverter;

const meft::UserTypeNamer k_NAMER(&zuku::CallUtil::scriptTypeName);

TEST(ValueConverterTest, ToScriptObject)
{
    kemma::LocalSequentialAllocator<1024> arena;
    zukp::TestScriptObject                object;
    zukp::ScriptObject                   *result = nullptr;
    kemd::DatumError                      failure;
    // A null path is enough here because the path only serves the error text.
    EXPECT_EQ(0, ValueConverter::toScriptObject(
                     &failure, &arena, &result,
                     zuku::DatumUtil::createScriptObject(&object), nullptr,
                     k_NAMER));
    EXPECT_EQ(&object, result);

    // Index 0 below the arguments root is what prints as `arguments[0]` in the message.
    const meft::ObjectPath argument(0, meft::ObjectPath::argumentsRoot());
    EXPECT_EQ(-1, ValueConverter::toScriptObject(
                      &failure, &arena, &result, zuku::DatumUtil::undefined(),
                      &argument, k_NAMER));
    EXPECT_EQ(-1, failure.code());
    EXPECT_EQ("Type Error: expected 'object', but received 'undefined' from "
              "arguments[0]",
              failure.message());
}

TEST(ValueConverterTest, ToWideString)
{
    kemma::LocalSequentialAllocator<2048> arena;
    std::pmr::u16string                   wide(&arena);
    kemd::DatumError                      failure;
    const meft::ObjectPath argument(1, meft::ObjectPath::argumentsRoot());

    // The 11 bytes cover one-, two- and four-byte UTF-8 sequences. They become 7 UTF-16 units,
    // because U+1F600 lies above U+FFFF and needs a surrogate pair.
    const Datum text = Datum::copyString("gr\xC3\xBC\xC3\x9F \xF0\x9F\x98\x80",
                                         &arena);
    EXPECT_EQ(0, ValueConverter::toWideString(&failure, &arena, &wide, text,
                                              &argument, k_NAMER));
    EXPECT_EQ(u"gr\u00FC\u00DF \U0001F600", wide);

    // `wide` still holds the earlier text here, so the status, not the string, tells whether the
    // conversion worked.
    EXPECT_EQ(-1, ValueConverter::toWideString(&failure, &arena, &wide,
                                               Datum::createInteger(3),
                                               &argument, k_NAMER));
    EXPECT_EQ(-1, failure.code());
    EXPECT_EQ("Type Error: expected 'string', but received 'integer' from "
              "arguments[1]",
              failure.message());

    // The byte FF cannot occur in valid UTF-8. The datum is still of type STRING, which is why the
    // message says it received a 'string' while expecting a 'UTF-8 string'.
    const Datum invalid = Datum::copyString("bad \xFF byte", &arena);
    // Only non-zero is checked, since the status is the converter's own and need not be -1. The
    // null path leaves the " from ..." part out of the message.
    EXPECT_NE(0, ValueConverter::toWideString(&failure, &arena, &wide,
                                              invalid, nullptr, k_NAMER));
    EXPECT_EQ("Type Error: expected 'UTF-8 string', but received 'string'",
              failure.message());
}

TEST(ValueConverterTest, ToWideStringResultStoresTheFailure)
{
    kyrma::TestAllocator ta;
    kemd::ManagedDatum   callResult(&ta);
    std::pmr::u16string  wide(&ta);
    EXPECT_EQ(0, ValueConverter::toWideStringResult(
                     &callResult, &wide, Datum::copyString("abc", &ta),
                     nullptr, k_NAMER));
    EXPECT_EQ(u"abc", wide);
    // Success must leave the result slot untouched, so it is still nil.
    EXPECT_EQ(Datum::e_NIL, callResult.datum().type());

    EXPECT_EQ(-1, ValueConverter::toWideStringResult(
                      &callResult, &wide, zuku::DatumUtil::undefined(),
                      nullptr, k_NAMER));
    // The failure arrives as an ERROR datum in the slot, there being no separate `DatumError` in
    // this form.
    EXPECT_EQ(-1, callResult.datum().theError().code());
    EXPECT_EQ("Type Error: expected 'string', but received 'undefined'",
              callResult.datum().theError().message());
}

TEST(ValueConverterTest, FromWideString)
{
    kyrma::TestAllocator ta;
    {
        // The inner scope ends the managed datum's life before the block count is compared with
        // zero below.
        kemd::ManagedDatum result(&ta);
        result.adopt(Datum::copyString("a previous value, to be destroyed",
                                       &ta));
        ValueConverter::fromWideString(&result,
                                       u"caf\u00E9 au lait, a long text");
        EXPECT_EQ("caf\xC3\xA9 au lait, a long text",
                  result.datum().theString());
        // A single block in use shows two things: the previous value was destroyed, and the
        // temporary UTF-8 text took no lasting memory from `ta`.
        EXPECT_EQ(1, ta.numBlocksInUse());

        // A lone surrogate.
        ValueConverter::fromWideString(&result, std::u16string_view(u"a\xD800z"));
        // The `z` also ends the hex escape in the literal above: a letter from a to f in its place
        // would be read as part of the code unit.
        EXPECT_EQ("a?z", result.datum().theString());

        // A long text passes the stack arena.
        const std::u16string long16(3000, u'x');
        // The 3000 bytes of UTF-8 exceed the 1024-byte arena used during the conversion, so this
        // covers text that cannot stay within the local buffer.
        ValueConverter::fromWideString(&result, long16);
        EXPECT_EQ(std::string(3000, 'x'), result.datum().theString());
    }
    EXPECT_EQ(0, ta.numBlocksInUse());

    Datum plain;
    EXPECT_EQ(0, ValueConverter::fromWideString(&plain, u"plain text here",
                                                &ta));
    EXPECT_EQ("plain text here", plain.theString());
    // This overload returns a bare datum with no owner, so the caller must destroy it with the
    // allocator that made it.
    Datum::destroy(plain, &ta);
    EXPECT_EQ(0, ta.numBlocksInUse());
}

TEST(ValueConverterTest, FromUnsignedIntTurnsDoubleAboveTheSignedRange)
{
    // The middle cases sit on either side of the signed limit, 2147483647 and 2147483648; the
    // outer ones are the ends of the unsigned range.
    struct Case {
        unsigned int value;
        bool         integer;
    } cases[] = {{0u, true}, {2147483647u, true}, {2147483648u, false}, {4294967295u, false}};
    for (const Case &c : cases) {
        kemd::Datum datum;
        zuku::ValueConverter::fromUnsignedInt(&datum, c.value);
        if (c.integer) {
            // An ASSERT, not an EXPECT, because reading the integer makes sense only once the type
            // is known to be right.
            ASSERT_EQ(kemd::Datum::e_INTEGER, datum.type()) << c.value;
            EXPECT_EQ(int(c.value), datum.theInteger()) << c.value;
        }
        else {
            ASSERT_EQ(kemd::Datum::e_DOUBLE, datum.type()) << c.value;
            EXPECT_EQ(double(c.value), datum.theDouble()) << c.value;
        }
    }
}

TEST(ValueConverterTest, InvokersWrapUnsignedAndStringResults)
{
    kemma::LocalSequentialAllocator<512> arena;
    zukt::CallContext                    context(&arena);
    const zukt::CallArgs                 none;

    // 4294967295 would be -1 if it were squeezed into an `int`, so the check on the DOUBLE catches
    // a wrapper that ignores signedness.
    const kemd::Datum big = zuku::CallUtil::invokeFunction(
        []() -> unsigned int { return 4294967295u; }, &context, none);
    ASSERT_EQ(kemd::Datum::e_DOUBLE, big.type());
    EXPECT_EQ(4294967295.0, big.theDouble());

    const kemd::Datum text = zuku::CallUtil::invokeFunction(
        [] { return std::pmr::string("a longer text than fits inline"); }, &context, none);
    // The string returned by the lambda is gone by now, so the text can be right only if the
    // wrapper copied it.
    ASSERT_EQ(kemd::Datum::e_STRING, text.type());
    EXPECT_EQ("a longer text than fits inline", text.theString());

    const kemd::Datum wide = zuku::CallUtil::invokeFunction(
        [] { return std::pmr::u16string(u"caf\u00e9"); }, &context, none);
    ASSERT_EQ(kemd::Datum::e_STRING, wide.type());
    EXPECT_EQ("caf\xc3\xa9", wide.theString());

    // An error left in the result slot wins over the string.
    const kemd::Datum failed = zuku::CallUtil::invokeFunction(
        [](kemd::ManagedDatum *slot) {
            // The lambda takes the result slot as a parameter, and the error put there becomes the
            // context's pending error, which makes the string wrapper return null.
            zuku::CallUtil::setUnspecifiedError(slot, "bad");
            return std::pmr::string("discarded");
        },
        &context, none);
    // The returned datum is only nil; the error itself has to be fetched from the context.
    EXPECT_EQ(kemd::Datum::e_NIL, failed.type());
    ASSERT_TRUE(context.hasError());
    EXPECT_EQ("bad", context.pendingError().message());
}

}  // namespace
