/*
 * Builds option objects in memory, feeds them through a reader to `readModelDescriptor` and checks
 * the descriptor, the field names or the error text that comes back. A test puts properties on the
 * shared options object, calls `read()` and then looks at what was loaded. Options, descriptor and
 * field list live as long as the fixture, so a loop over cases starts from what earlier rounds
 * left and has to put back the properties that matter.
 */
#include <mejm_modeloptionsutil.h>

#include <moqit_modeldescriptor.h>
#include <moxu_symbol.h>

#include <zukp_testscriptobject.h>
#include <zukt_conversionexception.h>
#include <zuku_argumentconverter.h>
#include <zuku_callutil.h>
#include <zuku_datumutil.h>
#include <zuku_reader.h>

#include <kemd_datum.h>
#include <kemma_sequentialallocator.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace mejm_modeloptionsutil_t {
namespace {

typedef std::map<std::string, std::string> TagTexts;

class ModelOptionsUtilTest : public ::testing::Test {
  protected:
    ModelOptionsUtilTest()
    : d_options(zukp::ScriptObject::e_OBJECT, &d_arena)
    , d_fields(&d_arena)
    {}

    // The characters are copied into the arena, so the datum stays usable for the whole test.
    kemd::Datum text(const char *t) { return kemd::Datum::copyString(t, &d_arena); }

    // An array script object of `texts`, kept by the test.
    kemd::Datum array(const std::vector<kemd::Datum> &elements)
    {
        // Held through pointers: the datum returned below is made from the object's address, which
        // must not change when the vector grows.
        d_arrays.push_back(
            std::make_unique<zukp::TestScriptObject>(zukp::ScriptObject::e_ARRAY, &d_arena));
        for (const kemd::Datum &element : elements) {
            d_arrays.back()->pushElement(element);
        }
        return zuku::DatumUtil::createScriptObject(d_arrays.back().get());
    }

    // Reads `d_options` as argument 1; the error text, or "none".
    std::string read()
    {
        const kemd::Datum value = zuku::DatumUtil::createScriptObject(&d_options);
        // The converter constructs the reader in this raw memory, which therefore needs the
        // reader's alignment and the explicit destructor call below.
        alignas(zuku::Reader) unsigned char storage[sizeof(zuku::Reader)];
        // Converting as index 1 makes the error paths begin with `arguments[1]`.
        zuku::Reader *reader =
            zuku::ArgumentConverter<zuku::Reader>::convert(storage, 1, &value, &d_arena);
        std::string outcome = "none";
        try {
            mejm::ModelOptionsUtil::readModelDescriptor(&d_descriptor, &d_fields, *reader);
        }
        catch (const zukt::ConversionException &exception) {
            // Copied at once, since the formatted message is a temporary that ends with this
            // statement.
            outcome = std::string(
                zuku::CallUtil::formatConversionMessage(&d_arena, exception).message());
        }
        reader->~Reader();
        return outcome;
    }

    TagTexts tags() const
    {
        // A sorted map makes the comparison independent of the order in which the descriptor holds
        // its tags.
        TagTexts texts;
        for (const auto &tag : d_descriptor.tags) {
            texts[std::string(tag.first.str())] = std::string(tag.second.str());
        }
        return texts;
    }

    // Declared first and so destroyed last: the options, the script arrays and the field list use
    // its memory.
    kemma::SequentialAllocator                           d_arena;
    zukp::TestScriptObject                               d_options;
    std::vector<std::unique_ptr<zukp::TestScriptObject>> d_arrays;
    moqit::ModelDescriptor                               d_descriptor;
    std::pmr::vector<std::pmr::string>                   d_fields;
};

TEST_F(ModelOptionsUtilTest, NameTagsSystemTagsAndFields)
{
    zukp::TestScriptObject tagObject(zukp::ScriptObject::e_OBJECT, &d_arena);
    tagObject.putField("ticker", text("IBM"));
    tagObject.putField("venue", text("a venue name longer than inline"));
    d_options.putField("modelName", text("prices"));
    d_options.putField("useAPI", kemd::Datum::createBoolean(true));
    d_options.putField("tags", zuku::DatumUtil::createScriptObject(&tagObject));
    // Four strings give two tags: "other" is unknown and "UUID" fails on its case.
    d_options.putField("systemTags",
                       array({text("uuid"), text("other"), text("firm"), text("UUID")}));
    d_options.putField("fields", array({text("bid"), text("ask")}));
    EXPECT_EQ("none", read());
    EXPECT_EQ("app.@api.prices", d_descriptor.name.str());
    EXPECT_EQ((TagTexts{{"ticker", "IBM"},
                        {"venue", "a venue name longer than inline"},
                        {"@uuid", "@undef"},
                        {"@firm", "@undef"}}),
              tags());
    EXPECT_EQ((std::pmr::vector<std::pmr::string>{"bid", "ask"}), d_fields);
}

TEST_F(ModelOptionsUtilTest, OnlyTheBooleanTruePrefixesTheName)
{
    struct Case {
        kemd::Datum useApi;
        const char *name;
    };
    // 1 and "true" are truthy in a script but are not the boolean, so the name stays "quotes".
    const Case cases[] = {{kemd::Datum::createBoolean(false), "quotes"},
                          {kemd::Datum::createInteger(1), "quotes"},
                          {text("true"), "quotes"},
                          {kemd::Datum::createBoolean(true), "app.@api.quotes"}};
    for (const Case &c : cases) {
        d_options.putField("modelName", text("quotes"));
        d_options.putField("useAPI", c.useApi);
        // An empty array satisfies the required property.
        d_options.putField("fields", array({}));
        EXPECT_EQ("none", read());
        // The same descriptor is loaded in each round, so the name must be replaced, not appended
        // to.
        EXPECT_EQ(c.name, d_descriptor.name.str());
        EXPECT_TRUE(tags().empty()) << "no tags given";
    }
}

TEST_F(ModelOptionsUtilTest, WrongKindsAreTheReadersErrorsWithTheirPaths)
{
    struct Case {
        const char *field;
        kemd::Datum value;  // replaces the field of good options
        const char *where;  // in the error text
    };
    const Case cases[] = {
        {"modelName", zukt::ScriptValue::undefined(), "arguments[1].modelName"},
        {"modelName", kemd::Datum::createInteger(3), "arguments[1].modelName"},
        {"tags", kemd::Datum::createInteger(3), "arguments[1].tags"},
        {"systemTags", array({text("uuid"), kemd::Datum::createInteger(1)}),
         "arguments[1].systemTags[1]"},
        {"fields", zukt::ScriptValue::undefined(), "arguments[1].fields"},
        {"fields", array({text("bid"), kemd::Datum::createNull()}), "arguments[1].fields[1]"},
    };
    // Each round first restores good values, because the bad one of the previous round is still on
    // the object.
    for (const Case &c : cases) {
        d_options.putField("modelName", text("m"));
        d_options.putField("tags", zukt::ScriptValue::undefined());
        d_options.putField("systemTags", zukt::ScriptValue::undefined());
        d_options.putField("fields", array({text("f")}));
        d_options.putField(c.field, c.value);
        const std::string error = read();
        // "none" contains no path, so a missing error fails here too.
        EXPECT_NE(std::string::npos, error.find(c.where)) << c.field << ": " << error;
    }
    zukp::TestScriptObject tagObject(zukp::ScriptObject::e_OBJECT, &d_arena);
    tagObject.putField("ticker", kemd::Datum::createInteger(5));
    d_options.putField("tags", zuku::DatumUtil::createScriptObject(&tagObject));
    // The last case left a bad `fields`; without this line the error could name that property
    // instead of the tag.
    d_options.putField("fields", array({}));
    EXPECT_NE(std::string::npos, read().find("arguments[1].tags.ticker"));
}

}  // close unnamed namespace
}  // namespace mejm_modeloptionsutil_t
