#include <zuku_datumutil.h>

#include <zukp_testscriptobject.h>

#include <gtest/gtest.h>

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
    EXPECT_FALSE(DatumUtil::isScriptObject(kemd::Datum::createUdt(&object, 5)));
}

}  // namespace
