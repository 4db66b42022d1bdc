/*
 * Drives the JSON conversion and compares the exact text. The fixture builds array and map datums
 * in one arena and turns a failure into the word failed, after checking that the output string
 * kept its old content. The tests cover plain values, functions and undefined inside containers,
 * values that fail the whole conversion, and the limits on cycles and depth. They go through
 * toJsonString, except for one check that uses writeValue to see the partial text of a failed
 * conversion.
 */
#include <zuku_jsonutil.h>

#include <zuku_datumutil.h>

#include <zukp_testscriptobject.h>

#include <kemd_datum.h>
#include <kemd_datumarraybuilder.h>
#include <kemd_datummapbuilder.h>
#include <kemma_localsequentialallocator.h>
#include <kemt_date.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory_resource>
#include <sstream>
#include <string>
#include <vector>

namespace {

using kemd::Datum;
using zukp::ScriptObject;
using zukp::TestScriptObject;
using zuku::JsonUtil;

Datum jsonText(const char *value)
{
    return Datum::createStringRef(value, int(std::strlen(value)), nullptr);
}

Datum object(ScriptObject *value)
{
    return zuku::DatumUtil::createScriptObject(value);
}

class JsonUtilTest : public ::testing::Test {
  protected:
    // The JSON of `value`, or "failed" (the output left as "untouched").
    std::string json(const Datum &value)
    {
        // A known old content shows whether a failing call touched the output. The check below
        // does not end the test, so the caller still gets its answer.
        std::pmr::string output("untouched");
        if (JsonUtil::toJsonString(&output, value) != 0) {
            EXPECT_EQ("untouched", output) << "output changed on failure";
            return "failed";
        }
        return std::string(output);
    }

    Datum array(std::vector<Datum> elements)
    {
        kemd::DatumArrayBuilder builder(0, &d_arena);
        builder.append(elements.data(), int(elements.size()));
        return builder.commit();
    }

    Datum map(std::vector<std::pair<const char *, Datum>> entries)
    {
        kemd::DatumMapBuilder builder(0, &d_arena);
        for (const auto &entry : entries) {
            builder.pushBack(entry.first, entry.second);
        }
        return builder.commit();
    }

    // Declared before d_function, which is built with it and so has to be destroyed first.
    kemma::LocalSequentialAllocator<8192> d_arena;
    TestScriptObject d_function{ScriptObject::e_FUNCTION, &d_arena};
};

TEST_F(JsonUtilTest, PlainValues)
{
    // 9007199254740993 is 2 to the 53rd plus 1, which a double cannot hold; a detour through
    // double would print 9007199254740992. The map lists b before a to show that the entry order
    // is kept and not sorted.
    struct { int line; Datum value; const char *expected; } cases[] = {
        {__LINE__, Datum::createNull(), "null"},
        {__LINE__, zuku::DatumUtil::undefined(), "null"},
        {__LINE__, Datum::createInteger(-7), "-7"},
        {__LINE__, Datum::createInteger64(9007199254740993LL, &d_arena),
         "9007199254740993"},
        {__LINE__, Datum::createDouble(0.5), "0.5"},
        {__LINE__, Datum::createBoolean(true), "true"},
        {__LINE__, jsonText("a \"quoted\"\n"), "\"a \\\"quoted\\\"\\n\""},
        {__LINE__, object(nullptr), "null"},
        {__LINE__, object(&d_function), "null"},
        {__LINE__, array({Datum::createInteger(1), jsonText("x")}), "[1,\"x\"]"},
        {__LINE__, map({{"b", Datum::createInteger(2)},
                        {"a", Datum::createBoolean(false)}}),
         "{\"b\":2,\"a\":false}"},
    };
    for (const auto &c : cases) {
        // The line stored in the case is printed because every case would otherwise report this
        // same line.
        EXPECT_EQ(c.expected, json(c.value)) << "line " << c.line;
    }
}

TEST_F(JsonUtilTest, FunctionsAndUndefinedFollowTheScriptRules)
{
    TestScriptObject plain(ScriptObject::e_OBJECT, &d_arena);
    plain.putField("name", jsonText("n"));
    plain.putField("method", object(&d_function));
    plain.putField("missing", zuku::DatumUtil::undefined());
    plain.putField("count", Datum::createInteger(3));
    // The fields method and missing leave neither a name nor a null behind.
    EXPECT_EQ("{\"name\":\"n\",\"count\":3}", json(object(&plain)));

    TestScriptObject elements(ScriptObject::e_ARRAY, &d_arena);
    elements.pushElement(Datum::createInteger(1));
    elements.pushElement(zuku::DatumUtil::undefined());
    elements.pushElement(object(&d_function));
    // Positions matter in an array, so the undefined and the function each become null and the
    // length stays 3.
    EXPECT_EQ("[1,null,null]", json(object(&elements)));

    // MAP and ARRAY datums have to follow the same rules as live objects and arrays, though other
    // helpers write them.
    EXPECT_EQ("{\"kept\":1}",
              json(map({{"f", object(&d_function)},
                        {"kept", Datum::createInteger(1)},
                        {"u", zuku::DatumUtil::undefined()}})));
    EXPECT_EQ("[null,null]",
              json(array({object(&d_function),
                          zuku::DatumUtil::undefined()})));

    plain.putField("nested", object(&elements));
    EXPECT_EQ("{\"name\":\"n\",\"count\":3,\"nested\":[1,null,null]}",
              json(object(&plain)));
}

TEST_F(JsonUtilTest, ValuesItCannotWriteFailTheWhole)
{
    const Datum date = Datum::createDate(kemt::Date(2020, 1, 2));
    TestScriptObject holder(ScriptObject::e_OBJECT, &d_arena);
    // The date comes after a value that can be written, so the failure arises when output has
    // already begun.
    holder.putField("deep", array({Datum::createInteger(1), date}));
    TestScriptObject throwing(ScriptObject::e_OBJECT, &d_arena);
    throwing.putField("ok", Datum::createInteger(1));
    throwing.putField("bad", Datum::createInteger(2));
    // The field ok is read without trouble first, so this shows that one failing getter is enough
    // to lose the whole object.
    throwing.failField("bad", 1, "getter threw");
    TestScriptObject refusing(ScriptObject::e_OBJECT, &d_arena);
    // This object has no fields, so a successful listing would give an empty JSON object; the
    // failure has to come from listing the names.
    refusing.failEverything(1, "no");

    // The nested arrays put a date three containers down, to show that the status passes through
    // each level. Under type code 7 the pointer to holder does not count as a script object.
    struct { int line; Datum value; } cases[] = {
        {__LINE__, date},
        {__LINE__, object(&holder)},
        {__LINE__, map({{"a", array({array({date})})}})},
        {__LINE__, object(&throwing)},
        {__LINE__, object(&refusing)},
        {__LINE__, Datum::createError(1, "e", &d_arena)},
        {__LINE__, Datum::createUdt(&holder, 7)},
        {__LINE__, Datum::createDouble(std::numeric_limits<double>::quiet_NaN())},
    };
    for (const auto &c : cases) {
        EXPECT_EQ("failed", json(c.value)) << "line " << c.line;
    }

    // The stream still receives closed structures.
    std::ostringstream stream;
    EXPECT_EQ(-1, JsonUtil::writeValue(stream, object(&holder)));
    // The 1 was written before the date failed; the array and then the object were closed on the
    // way out.
    EXPECT_EQ("{\"deep\":[1]}", stream.str());
}

TEST_F(JsonUtilTest, CyclesAndDepthAreBounded)
{
    TestScriptObject first(ScriptObject::e_OBJECT, &d_arena);
    TestScriptObject second(ScriptObject::e_OBJECT, &d_arena);
    first.putField("next", object(&second));
    second.putField("back", object(&first));
    // The path holds first and second when the field back leads to first again.
    EXPECT_EQ("failed", json(object(&first)));

    // The same object twice side by side is no cycle.
    TestScriptObject leaf(ScriptObject::e_OBJECT, &d_arena);
    leaf.putField("v", Datum::createInteger(1));
    TestScriptObject twice(ScriptObject::e_ARRAY, &d_arena);
    twice.pushElement(object(&leaf));
    twice.pushElement(object(&leaf));
    // leaf is taken off the path once its first visit is done, so the second visit does not find
    // it there.
    EXPECT_EQ("[{\"v\":1},{\"v\":1}]", json(object(&twice)));

    Datum nested = Datum::createInteger(0);
    // Afterwards 100 arrays surround the 0. The innermost has depth 99, the last one allowed, and
    // the integer at depth 100 is no container.
    for (int depth = 0; depth < JsonUtil::k_MAX_DEPTH; ++depth) {
        nested = array({nested});
    }
    EXPECT_EQ(std::string(JsonUtil::k_MAX_DEPTH, '[') + "0"
                  + std::string(JsonUtil::k_MAX_DEPTH, ']'),
              json(nested));
    // One more array around it moves the innermost to depth 100, where it is refused.
    EXPECT_EQ("failed", json(array({nested})));
}

}  // namespace
