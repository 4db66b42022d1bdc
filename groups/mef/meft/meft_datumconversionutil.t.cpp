#include <meft_datumconversionutil.h>

#include <meft_objectpath.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

using meft::DatumConversionUtil;
using meft::ObjectPath;
using meft::UserTypeNamer;
using kemd::Datum;

// The binding layer's usual namer, as far as these tests need it.
void scriptNamer(std::pmr::string *name, const Datum &value)
{
    switch (value.theUdt().type()) {
      case 1:  *name = "aggregate"; break;
      case 2:  *name = "undefined"; break;
      default: *name = "unknown"; break;
    }
}

const Datum k_UNDEFINED = Datum::createUdt(nullptr, 2);

std::string textOf(const kemd::DatumError &error)
{
    return std::string(error.message());
}

TEST(DatumConversionUtilTest, TypeErrorNamesTheKindInLowerCase)
{
    kyrma::TestAllocator ta;
    const kemdfp::Decimal64 one = kemdfp::Decimal64();
    const struct {
        int         line;
        Datum       value;
        const char *received;
    } k_CASES[] = {
        {__LINE__, Datum::createNull(), "nil"},
        {__LINE__, Datum::createInteger(1), "integer"},
        {__LINE__, Datum::createDouble(1.5), "double"},
        {__LINE__, Datum::copyString("abc", &ta), "string"},
        {__LINE__, Datum::createBoolean(true), "boolean"},
        {__LINE__, Datum::createError(3, "", &ta), "error"},
        {__LINE__, Datum::createDateFromSerial(1), "date"},
        {__LINE__, Datum::createTimeFromMicroseconds(0), "time"},
        {__LINE__, Datum::createDatetime(kemt::Datetime(2020, 1, 2), &ta),
         "datetime"},
        {__LINE__, Datum::createDatetimeInterval(1, 0, &ta),
         "datetime_interval"},
        {__LINE__, Datum::createInteger64(5, &ta), "integer64"},
        {__LINE__, k_UNDEFINED, "userdefined"},
        {__LINE__, Datum::copyBinary("ab", 2, &ta), "binary"},
        {__LINE__, Datum::createDecimal64(one, &ta), "decimal64"},
    };
    for (const auto &c : k_CASES) {
        kemd::DatumError error;
        EXPECT_EQ(-1, DatumConversionUtil::typeError(&error, &ta, "int",
                                                     c.value));
        EXPECT_EQ(-1, error.code()) << "line " << c.line;
        EXPECT_EQ(std::string("Type Error: expected 'int', but received '")
                      + c.received + "'",
                  textOf(error))
            << "line " << c.line;
        ta.deallocate(const_cast<char *>(error.message().data()));
        Datum::destroy(c.value, &ta);
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
}

TEST(DatumConversionUtilTest, TypeErrorAppendsThePrintedPath)
{
    kyrma::TestAllocator ta;
    const ObjectPath     options("options", nullptr);
    const ObjectPath     count("count", &options);
    const Datum          text = Datum::copyString("12", &ta);

    kemd::DatumError error;
    DatumConversionUtil::typeError(&error, &ta, "int", text, &count);
    EXPECT_EQ("Type Error: expected 'int', but received 'string' from "
              "<root>.options.count",
              textOf(error));
    ta.deallocate(const_cast<char *>(error.message().data()));

    // Without a path the text ends with the closing quote.
    const kemd::DatumError value =
        DatumConversionUtil::typeError(&ta, "unsigned int", text);
    EXPECT_EQ(-1, value.code());
    EXPECT_EQ("Type Error: expected 'unsigned int', but received 'string'",
              textOf(value));
    ta.deallocate(const_cast<char *>(value.message().data()));
    EXPECT_EQ(0, ta.numBlocksInUse());
}

TEST(DatumConversionUtilTest, TypeErrorAsksTheNamerOnlyForUserDefinedValues)
{
    kyrma::TestAllocator ta;
    int                  calls = 0;
    const UserTypeNamer  namer = [&](std::pmr::string *name,
                                     const Datum      &value) {
        ++calls;
        scriptNamer(name, value);
    };
    const struct {
        int         line;
        Datum       value;
        const char *received;
    } k_CASES[] = {
        {__LINE__, k_UNDEFINED, "undefined"},
        {__LINE__, Datum::createUdt(nullptr, 1), "aggregate"},
        {__LINE__, Datum::createUdt(nullptr, 9), "unknown"},
        {__LINE__, Datum::createInteger(1), "integer"},
    };
    for (const auto &c : k_CASES) {
        const kemd::DatumError error =
            DatumConversionUtil::typeError(&ta, "string", c.value, nullptr,
                                           namer);
        EXPECT_EQ(std::string("Type Error: expected 'string', but received '")
                      + c.received + "'",
                  textOf(error))
            << "line " << c.line;
        ta.deallocate(const_cast<char *>(error.message().data()));
    }
    EXPECT_EQ(3, calls);
    EXPECT_EQ(0, ta.numBlocksInUse());
}

TEST(DatumConversionUtilTest, TypeErrorMessageBelongsToTheGivenAllocator)
{
    kyrma::TestAllocator ta;
    const ObjectPath     element(2, nullptr);
    kemd::DatumError     error(7, "untouched");
    DatumConversionUtil::typeError(&error, &ta, "int",
                                   Datum::createBoolean(false), &element);
    // Exactly one block, of exactly the text's size, outlives the call.
    EXPECT_EQ(1, ta.numBlocksInUse());
    EXPECT_EQ(error.message().size(), std::size_t(ta.numBytesInUse()));
    EXPECT_EQ("Type Error: expected 'int', but received 'boolean' from "
              "<root>[2]",
              textOf(error));
    ta.deallocate(const_cast<char *>(error.message().data()));

    // A failing allocator leaves the error as it was.
    kemd::DatumError kept(7, "untouched");
    ta.setAllocationLimit(0);
    EXPECT_THROW(DatumConversionUtil::typeError(&kept, &ta, "int",
                                                Datum::createNull()),
                 std::bad_alloc);
    EXPECT_EQ(7, kept.code());
    EXPECT_EQ("untouched", kept.message());
}

TEST(DatumConversionUtilTest, LongTextsGrowPastTheStackBuffer)
{
    kyrma::TestAllocator ta;
    const std::string    expected(300, 'x');
    const ObjectPath     deep(expected, nullptr);
    const kemd::DatumError error =
        DatumConversionUtil::typeError(&ta, expected, Datum::createNull(),
                                       &deep);
    EXPECT_EQ("Type Error: expected '" + expected
                  + "', but received 'nil' from <root>." + expected,
              textOf(error));
    ta.deallocate(const_cast<char *>(error.message().data()));
    EXPECT_EQ(0, ta.numBlocksInUse());
}

TEST(DatumConversionUtilTest, SetTypeErrorStoresAnErrorDatum)
{
    kyrma::TestAllocator ta;
    kemd::ManagedDatum   result(&ta);
    result.adopt(Datum::copyString("previous value, long", &ta));
    const ObjectPath loaders("loaders", nullptr);
    const ObjectPath third(2, &loaders);
    const ObjectPath path("path", &third);
    EXPECT_EQ(-1, DatumConversionUtil::setTypeError(
                      &result, "string", Datum::createInteger64(3, &ta),
                      &path));
    ASSERT_EQ(Datum::e_ERROR, result.datum().type());
    EXPECT_EQ(-1, result.datum().theError().code());
    EXPECT_EQ("Type Error: expected 'string', but received 'integer64' from "
              "<root>.loaders[2].path",
              result.datum().theError().message());
    // The previous value was destroyed; the error is the one block left.
    EXPECT_EQ(1, ta.numBlocksInUse());

    // The namer is passed through; the received value may be the result's
    // own value.
    DatumConversionUtil::setTypeError(&result, "int", k_UNDEFINED, nullptr,
                                      &scriptNamer);
    EXPECT_EQ("Type Error: expected 'int', but received 'undefined'",
              result.datum().theError().message());
    DatumConversionUtil::setTypeError(&result, "int", result.datum());
    EXPECT_EQ("Type Error: expected 'int', but received 'error'",
              result.datum().theError().message());
    result.clear();
    EXPECT_EQ(0, ta.numBlocksInUse());
}

TEST(DatumConversionUtilTest, PrintTypeErrorWritesTheSameText)
{
    std::ostringstream out;
    const ObjectPath   argument(0, ObjectPath::argumentsRoot());
    DatumConversionUtil::printTypeError(out, "Blob *",
                                        Datum::createUdt(nullptr, 1),
                                        &argument, &scriptNamer);
    EXPECT_EQ("Type Error: expected 'Blob *', but received 'aggregate' from "
              "arguments[0]",
              out.str());
}

}  // namespace
