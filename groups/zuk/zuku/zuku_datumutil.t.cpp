/*
 * Checks how script objects and undefined are told apart inside datums, and how script objects are
 * gathered out of nested datums. The first test needs only datums made on the spot; the second
 * builds an array that holds a map that holds an array, innermost first, because a commit yields
 * the datum that the next builder takes in. TestScriptObject instances serve as the live objects
 * and are compared by address.
 */
#include <zuku_datumutil.h>

#include <zukp_testscriptobject.h>

#include <kemd_datumarraybuilder.h>
#include <kemd_datummapbuilder.h>
#include <kemma_sequentialallocator.h>

#include <gtest/gtest.h>

#include <memory_resource>
#include <vector>

namespace {

using zuku::DatumUtil;

TEST(DatumUtilTest, ScriptObjectsAndUndefined)
{
    zukp::TestScriptObject object;
    const kemd::Datum      value = DatumUtil::createScriptObject(&object);
    EXPECT_TRUE(DatumUtil::isScriptObject(value));
    EXPECT_FALSE(DatumUtil::isUndefined(value));
    EXPECT_EQ(&object, DatumUtil::scriptObject(value));
    EXPECT_EQ(1u, value.theUdt().type());

    EXPECT_TRUE(DatumUtil::isUndefined(DatumUtil::undefined()));
    EXPECT_FALSE(DatumUtil::isScriptObject(DatumUtil::undefined()));
    EXPECT_EQ(reinterpret_cast<void *>(1),
              DatumUtil::undefined().theUdt().data());
    EXPECT_FALSE(DatumUtil::isUndefined(kemd::Datum::createNull()));
    // The pointer is that of a real script object, so only the type code, 5 instead of 1, can make
    // the answer false.
    EXPECT_FALSE(DatumUtil::isScriptObject(kemd::Datum::createUdt(&object, 5)));
}

TEST(DatumUtilTest, CollectScriptObjectsAppendsEveryObjectInOrder)
{
    zukp::TestScriptObject     a, b, c;
    kemma::SequentialAllocator arena;

    // The datums live in the arena, freed with it.
    const kemd::Datum       innerElements[] = {DatumUtil::createScriptObject(&c)};
    kemd::DatumArrayBuilder inner(1, &arena);
    inner.append(innerElements, 1);
    kemd::DatumMapBuilder entries(3, &arena);
    entries.pushBack("x", DatumUtil::createScriptObject(&b));
    entries.pushBack("y", DatumUtil::undefined());
    entries.pushBack("z", inner.commit());
    const kemd::Datum       outerElements[] = {DatumUtil::createScriptObject(&a),
                                               kemd::Datum::createInteger(1),
                                               entries.commit()};
    kemd::DatumArrayBuilder outer(3, &arena);
    outer.append(outerElements, 3);
    const kemd::Datum value = outer.commit();

    std::pmr::vector<zukp::ScriptObject *> found;
    found.push_back(nullptr);   // appended to, not replaced
    DatumUtil::collectScriptObjects(&found, value);
    // The walk takes &a, passes over the integer, then enters the map: &b under x, nothing for the
    // undefined under y, and &c from the array under z.
    EXPECT_EQ((std::pmr::vector<zukp::ScriptObject *>{nullptr, &a, &b, &c}),
              found);

    found.clear();
    DatumUtil::collectScriptObjects(&found, DatumUtil::undefined());
    DatumUtil::collectScriptObjects(&found, kemd::Datum::createUdt(&a, 5));
    EXPECT_TRUE(found.empty()) << "undefined and other user types are no objects";
}

}  // namespace
