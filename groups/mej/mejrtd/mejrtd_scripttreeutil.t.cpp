/*
 * Builds script objects in memory, converts them to datum trees and compares the JSON text of each
 * result with the expected text. A counting allocator serves as the second check: once a test has
 * destroyed its trees, or a conversion has failed, no block may remain in use. Trees therefore
 * have to be destroyed with the allocator that made them before the count is read. The first test
 * covers conversions that succeed, the second covers failures and the depth limit.
 */
#include <mejrtd_scripttreeutil.h>

#include <zukp_garbagecollectable.h>
#include <zukp_testscriptobject.h>
#include <zuku_datumutil.h>

#include <kemd_datum.h>
#include <kemd_datumjsonutil.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using mejrtd::ScriptTreeUtil;
using zukp::ScriptObject;
using zukp::TestScriptObject;

kemd::Datum object(ScriptObject *o)
{
    return zuku::DatumUtil::createScriptObject(o);
}

// The text shows the order of map entries, so comparing it checks order as well as content. An
// encoding failure is recorded without ending the test.
std::string json(const kemd::Datum &value)
{
    std::string text;
    EXPECT_EQ(0, kemd::DatumJsonUtil::encodeToString(&text, value));
    return text;
}

// The overrides are empty because the test needs no behaviour from the native object, just its
// presence behind a script object.
struct Hosted : zukp::GarbageCollectable {
    void getReferences(std::pmr::vector<ScriptObject *> *) override {}
    void setScriptObject(ScriptObject *) override {}
    void scriptObjectCollected() override {}
};

TEST(ScriptTreeUtil, ArraysAndPlainObjectsBecomeTreesOfCopies)
{
    kyrma::TestAllocator allocator;
    TestScriptObject     fields(ScriptObject::e_ARRAY);
    fields.pushElement(kemd::Datum::createStringRef(std::string_view("BID"), nullptr));
    fields.pushElement(kemd::Datum::createInteger(7));
    TestScriptObject function(ScriptObject::e_FUNCTION);
    Hosted           native;
    TestScriptObject hosted;
    hosted.setHostedObject(&native);
    TestScriptObject inner;
    inner.putField("z", kemd::Datum::createBoolean(true));
    TestScriptObject outer;
    outer.putField("topic", kemd::Datum::createStringRef(std::string_view("T"), nullptr));
    outer.putField("fields", object(&fields));
    outer.putField("inner", object(&inner));
    outer.putField("f", object(&function));
    // An undefined property keeps its key with a null value, unlike `JSON.stringify`, which would
    // drop it.
    outer.putField("u", zuku::DatumUtil::undefined());
    outer.putField("n", object(&hosted));
    {
        kemd::Datum tree;
        ASSERT_EQ(0, ScriptTreeUtil::toTree(&tree, object(&outer), &allocator));
        EXPECT_EQ("{\"topic\":\"T\",\"fields\":[\"BID\",7],\"inner\":{\"z\":true},"
                  "\"f\":null,\"u\":null,\"n\":null}",
                  json(tree))
            << "properties in the object's order; nothing of the script kept";
        kemd::Datum::destroy(tree, &allocator);
    }
    EXPECT_EQ(0, allocator.numBlocksInUse());

    kemd::Datum map;
    ASSERT_EQ(0, ScriptTreeUtil::toMap(&map, &inner, &allocator));
    EXPECT_EQ("{\"z\":true}", json(map));
    kemd::Datum::destroy(map, &allocator);

    // Plain values are copies; a lone function or undefined is null.
    const struct {
        kemd::Datum value;
        const char *expected;
    } cases[] = {
        {kemd::Datum::createDouble(1.5), "1.5"},
        {kemd::Datum::createStringRef(std::string_view("text"), nullptr), "\"text\""},
        {object(&function), "null"},
        {zuku::DatumUtil::undefined(), "null"},
    };
    for (const auto &c : cases) {
        kemd::Datum tree;
        ASSERT_EQ(0, ScriptTreeUtil::toTree(&tree, c.value, &allocator));
        EXPECT_EQ(c.expected, json(tree));
        kemd::Datum::destroy(tree, &allocator);
    }
    EXPECT_EQ(0, allocator.numBlocksInUse());
}

TEST(ScriptTreeUtil, AFailedReadOrACycleFailsTheWholeTreeAndReleasesIt)
{
    kyrma::TestAllocator allocator;
    TestScriptObject     throwing;
    throwing.putField("ok", kemd::Datum::createInteger(1));
    throwing.putField("bad", kemd::Datum::createInteger(2));
    // The failure lies inside the second element of `list`, after element 0 has converted, so it
    // has to travel out through the enclosing array.
    throwing.failField("bad", 1, "getter threw");
    TestScriptObject list(ScriptObject::e_ARRAY);
    list.pushElement(kemd::Datum::createInteger(0));
    list.pushElement(object(&throwing));

    TestScriptObject cycle;
    cycle.putField("a", kemd::Datum::createInteger(1));
    // The object is its own property, so the nesting never ends and the depth limit is what stops
    // the conversion.
    cycle.putField("self", object(&cycle));

    TestScriptObject refusing;
    refusing.failEverything(1, "engine gone");

    for (ScriptObject *o : {static_cast<ScriptObject *>(&list),
                            static_cast<ScriptObject *>(&cycle),
                            static_cast<ScriptObject *>(&refusing)}) {
        // None of the three objects could convert to -1, so finding it afterwards shows that
        // nothing was written.
        kemd::Datum tree = kemd::Datum::createInteger(-1);
        EXPECT_NE(0, ScriptTreeUtil::toTree(&tree, object(o), &allocator));
        EXPECT_EQ("-1", json(tree)) << "the result is untouched";
        EXPECT_NE(0, ScriptTreeUtil::toMap(&tree, o, &allocator));
        EXPECT_EQ(0, allocator.numBlocksInUse()) << "what was made is released";
    }

    // Nesting up to the limit is fine.
    TestScriptObject chain[ScriptTreeUtil::k_MAX_DEPTH];
    // With a limit of 64 the loop makes 63 links, from chain[0] to chain[63], which is 64 nested
    // objects with the last one empty.
    for (int i = 0; i + 1 < ScriptTreeUtil::k_MAX_DEPTH; ++i) {
        chain[i].putField("next", object(&chain[i + 1]));
    }
    kemd::Datum tree;
    ASSERT_EQ(0, ScriptTreeUtil::toTree(&tree, object(&chain[0]), &allocator));
    kemd::Datum::destroy(tree, &allocator);
    TestScriptObject deeper;
    // One more link makes 65 nested objects, one past the limit. `tree` still holds its destroyed
    // value here, so after the expected failure it is neither read nor destroyed again.
    chain[ScriptTreeUtil::k_MAX_DEPTH - 1].putField("next", object(&deeper));
    EXPECT_NE(0, ScriptTreeUtil::toTree(&tree, object(&chain[0]), &allocator));
    EXPECT_EQ(0, allocator.numBlocksInUse());
}

}  // close unnamed namespace
