/*
 * Checks the conversion in both directions by printing results as compact text and comparing them
 * with literals. A script source is run in V8, wrapped by the engine and loaded into a bag; the
 * bag is printed, then unloaded to a map that is printed in the same notation. Native MAP datums
 * skip the script step. The fixture keeps one result datum for its loads, so an error text has to
 * be read before the next load replaces it.
 */
#include <mejxa_algorithmparameters.h>

#include <tuzxa_propertybag.h>

#include <zuku_datumutil.h>
#include <zukp_scriptobject.h>
#include <zukt_conversionexception.h>

#include <zu3i_engine.h>
#include <zu3u_v8testutil.h>

#include <kemd_datum.h>
#include <kemd_datummapowningkeysbuilder.h>
#include <kemd_manageddatum.h>

#include <kyrma_managedptr.h>

#include <gtest/gtest.h>
#include <v8.h>

#include <string>

namespace mejxa_algorithmparameters_t {
namespace {

using mejxa::PropertyBagUtil;
using zu3u::V8TestUtil;

// A bag in a compact text: name=value for datums (s:, i:, d:, b: by type),
// name{...} for nested bags.
std::string describe(const tuzxa::PropertyBag &bag)
{
    // Nested bags recurse, so depth shows as braces: `[1, 2]` under `list` prints `list{=i:1
    // =i:2}`, the elements having no name before the `=`. A property holding neither a datum nor a
    // bag prints its bare name, which keeps a failed load visible.
    std::string text;
    for (int i = 0; i < bag.numProperties(); ++i) {
        const tuzxa::Property *property = bag.property(i);
        // The separator depends on the index, not on the text so far, so an empty unnamed property
        // still leaves a trailing space.
        text += i ? " " : "";
        text += std::string(property->name());
        if (const kemd::Datum *datum = property->datum()) {
            switch (datum->type()) {
              case kemd::Datum::e_STRING:
                text += "=s:" + std::string(datum->theString());
                break;
              case kemd::Datum::e_INTEGER:
                text += "=i:" + std::to_string(datum->theInteger());
                break;
              case kemd::Datum::e_DOUBLE:
                // `std::to_string` prints six decimals, so 1.5 appears as `1.500000` in the
                // expected texts.
                text += "=d:" + std::to_string(datum->theDouble());
                break;
              case kemd::Datum::e_BOOLEAN:
                text += datum->theBoolean() ? "=b:true" : "=b:false";
                break;
              default:
                text += "=?";
            }
        }
        else if (const tuzxa::PropertyBag *nested = property->bag()) {
            text += "{" + describe(*nested) + "}";
        }
    }
    return text;
}

// The unloaded map in the same form, keys in stored order.
std::string describeMap(const kemd::Datum &map)
{
    if (map.type() != kemd::Datum::e_MAP) {
        return "not a map";
    }
    std::string text;
    bool        first = true;
    for (const kemd::DatumMapEntry &entry : map.theMap()) {
        text += first ? "" : " ";
        first = false;
        text += std::string(entry.key());
        const kemd::Datum &value = entry.value();
        if (value.type() == kemd::Datum::e_MAP) {
            text += "{" + describeMap(value) + "}";
        }
        else if (value.type() == kemd::Datum::e_STRING) {
            text += "=s:" + std::string(value.theString());
        }
        else if (value.type() == kemd::Datum::e_INTEGER) {
            text += "=i:" + std::to_string(value.theInteger());
        }
        else if (value.type() == kemd::Datum::e_BOOLEAN) {
            text += value.theBoolean() ? "=b:true" : "=b:false";
        }
        else if (value.type() == kemd::Datum::e_DOUBLE) {
            text += "=d:" + std::to_string(value.theDouble());
        }
        else {
            text += "=?";
        }
    }
    return text;
}

class PropertyBagUtilTest : public ::testing::Test {
  protected:
    PropertyBagUtilTest()
    : d_isolate(V8TestUtil::isolate())
    , d_scope(d_isolate)
    {
    }

    // Loads the script value `source` into `bag`; the code returned.
    int load(tuzxa::PropertyBag *bag, const std::string &source)
    {
        v8::HandleScope      scope(d_isolate);
        // The parentheses make the source an expression; a leading `{` would otherwise be parsed
        // as a block, and `{ n: 3, s: 'x' }` would not give an object.
        v8::Local<v8::Value> value =
            V8TestUtil::run(d_engine.context(), "(" + source + ")");
        EXPECT_TRUE(!value.IsEmpty() && value->IsObject()) << source;
        zukp::ScriptObject *object = d_engine.wrap(value.As<v8::Object>());
        // Clears an error left by an earlier load, so that `errorText` speaks for this call only.
        d_result.adopt(kemd::Datum::createNull());
        return PropertyBagUtil::loadObject(
            &d_result, bag, zuku::DatumUtil::createScriptObject(object),
            nullptr);
    }

    std::string errorText() const
    {
        const kemd::Datum &datum = d_result.datum();
        return datum.type() == kemd::Datum::e_ERROR
                   ? std::string(datum.theError().message())
                   : "no error";
    }

    // Declaration order matters: the scope is built from the isolate pointer, and the engine is
    // constructed with that scope already open and destroyed before it closes.
    v8::Isolate        *d_isolate;
    v8::HandleScope     d_scope;
    zu3i::Engine        d_engine;
    kemd::ManagedDatum  d_result;
};

TEST_F(PropertyBagUtilTest, ObjectsAndArraysBecomeNestedBagsInOrder)
{
    struct Case {
        const char *source;
        const char *bag;
        const char *map;
    } cases[] = {
        {"{ n: 3, s: 'x', b: true, d: 1.5 }", "n=i:3 s=s:x b=b:true d=d:1.500000",
         "n=i:3 s=s:x b=b:true d=d:1.500000"},
        {"{ list: [1, 2] }", "list{=i:1 =i:2}", "list{=i:1 =i:2}"},
        {"{ z: 1, a: { y: 'q', k: [[true]] } }", "z=i:1 a{y=s:q k{{=b:true}}}",
         "z=i:1 a{y=s:q k{{=b:true}}}"},
        {"{}", "", ""},
    };
    for (const Case &c : cases) {
        tuzxa::PropertyBag bag;
        EXPECT_EQ(0, load(&bag, c.source)) << c.source << " " << errorText();
        EXPECT_EQ(c.bag, describe(bag)) << c.source;
        kemd::ManagedDatum out;
        out.adopt(kemd::Datum::createInteger(9));  // replaced
        PropertyBagUtil::unload(&out, bag);
        EXPECT_EQ(c.map, describeMap(out.datum())) << c.source;
        // Holds for the empty map too: entries keep bag order, such as `z` before `a`, so the map
        // must not claim sorted keys.
        EXPECT_FALSE(out.datum().theMap().isSorted()) << c.source;
    }
}

TEST_F(PropertyBagUtilTest, UnsupportedValuesStopTheLoadNamingTheField)
{
    // In the first row `a` is loaded, then `n` fails before it gets a name, so the bag prints
    // `a=i:1`, the separator and nothing more; `c` is never reached. A failure inside `list` or
    // `o` leaves no partial nested bag in the outer one, and the message names the innermost
    // field: `inner`, not `o`.
    struct Case {
        const char *source;
        const char *message;  // after the fixed text
        const char *kept;     // the bag as left: the failed property unnamed
    } cases[] = {
        {"{ a: 1, n: null, c: 2 }", "n", "a=i:1 "},
        {"{ u: undefined }", "u", ""},
        {"{ d: new Date(0) }", "d", ""},
        {"{ list: [1, null] }", "", ""},
        {"{ o: { inner: null } }", "inner", ""},
    };
    for (const Case &c : cases) {
        tuzxa::PropertyBag bag;
        EXPECT_EQ(1, load(&bag, c.source)) << c.source;
        EXPECT_EQ(std::string(PropertyBagUtil::k_INVALID_VALUE) + c.message,
                  errorText())
            << c.source;
        EXPECT_EQ(c.kept, describe(bag)) << c.source;
    }
}

TEST_F(PropertyBagUtilTest, NativeLeavesAreCheckedByType)
{
    // A MAP datum gives its keys; INTEGER64 is refused.
    kemd::DatumMapOwningKeysBuilder builder;
    builder.pushBack("n", kemd::Datum::createInteger(4));
    builder.pushBack("m", kemd::Datum::createBoolean(false));
    kemd::ManagedDatum map;
    map.adopt(builder.commit());
    tuzxa::PropertyBag bag;
    EXPECT_EQ(0, PropertyBagUtil::loadObject(&d_result, &bag, map.datum(), nullptr));
    EXPECT_EQ("n=i:4 m=b:false", describe(bag));
    // Renaming the second property gives two entries called `n`; unloading must keep both, in
    // order, rather than merge them.
    bag.property(1)->setName("n");
    kemd::ManagedDatum out;
    PropertyBagUtil::unload(&out, bag);
    EXPECT_EQ("n=i:4 n=b:false", describeMap(out.datum()));  // duplicates kept

    kemd::DatumMapOwningKeysBuilder wide;
    // The value 1 would fit an INTEGER, so the refusal comes from the datum's type, not from its
    // size.
    wide.pushBack("big", kemd::Datum::createInteger64(1, nullptr));
    kemd::ManagedDatum wideMap;
    wideMap.adopt(wide.commit());
    tuzxa::PropertyBag refused;
    EXPECT_EQ(1, PropertyBagUtil::loadObject(&d_result, &refused, wideMap.datum(),
                                             nullptr));
    EXPECT_EQ(std::string(PropertyBagUtil::k_INVALID_VALUE) + "big", errorText());

    // A top-level value of the wrong kind throws instead of returning 1, so the error is checked
    // on the exception and not in `d_result`.
    try {
        PropertyBagUtil::loadObject(&d_result, &refused,
                                    kemd::Datum::createInteger(1), nullptr);
        FAIL() << "an integer is no parameters object";
    }
    catch (const zukt::ConversionException &error) {
        // A bare datum brings no path with it, and the message places the value at `<root>`
        // instead.
        EXPECT_EQ(nullptr, error.path());
        EXPECT_EQ("Expected: map but received: int from <root>",
                  std::string(error.message()));
    }
}

}  // namespace
}  // namespace mejxa_algorithmparameters_t
