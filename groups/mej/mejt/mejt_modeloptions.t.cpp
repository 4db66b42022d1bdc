/*
 * Runs the argument converter on values decoded from JSON and turns the outcome, success or
 * exception, into a string that the tests compare.
 */
#include <mejt_modeloptions.h>

#include <zuku_argumentconverter.h>
#include <zukt_conversionexception.h>
#include <zukt_scriptvalue.h>

#include <kemd_datum.h>
#include <kemd_datumjsonutil.h>
#include <kemd_manageddatum.h>

#include <kemma_localsequentialallocator.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// The options converted from argument 2 holding `json`, or the failure's
// code and text.
std::string convert(const kemd::Datum &value, mejt::ModelOptions *options)
{
    // The converter's reader works on the call's arena.
    kemma::LocalSequentialAllocator<8192> arena;
    // The options are trivially destructible, so the object built here needs no destructor call.
    alignas(mejt::ModelOptions) unsigned char storage[sizeof(*options)];
    try {
        *options = *zuku::ArgumentConverter<mejt::ModelOptions>::convert(
                                                   storage, 2, &value, &arena);
        return "ok";
    }
    catch (const zukt::ConversionException &exception) {
        // The arena is declared outside the try block and so still exists while the message is
        // copied out.
        return std::to_string(exception.code()) + " "
               + std::string(exception.message());
    }
}

kemd::ManagedDatum parse(const std::string &json)
{
    kemd::ManagedDatum value;
    EXPECT_EQ(0, kemd::DatumJsonUtil::decodeFromString(&value, json));
    return value;
}

TEST(ModelOptionsTest, ImmediateComputeDefaultsToFalse)
{
    mejt::ModelOptions options;
    // Starting from true shows that the false below comes from the conversion and is not left
    // over.
    options.immediateCompute = true;
    // The parsed temporary lives until the end of the full expression, which keeps `datum()` valid
    // during the call.
    EXPECT_EQ("ok", convert(parse("{}").datum(), &options));
    EXPECT_FALSE(options.immediateCompute);
    EXPECT_EQ("ok",
              convert(parse("{\"immediateCompute\": true}").datum(), &options));
    EXPECT_TRUE(options.immediateCompute);
}

TEST(ModelOptionsTest, WrongTypeIsTheReadersBoolError)
{
    mejt::ModelOptions options;
    // The JSON number 1 arrives as a double, hence the type named in the message.
    EXPECT_EQ("1 Expected: bool but received: double",
              convert(parse("{\"immediateCompute\": 1}").datum(), &options));
}

TEST(ModelOptionsTest, NotAnObjectFails)
{
    mejt::ModelOptions options;
    EXPECT_NE("ok", convert(zukt::ScriptValue::undefined(), &options));
}

}  // close unnamed namespace
