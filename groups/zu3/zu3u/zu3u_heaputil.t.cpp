/*
 * Checks the heap statistics value against a live isolate: its type, key order and value types,
 * the relations between the sizes, and that its memory goes back to the allocator.
 */
#include <zu3u_heaputil.h>

#include <zu3u_v8testenvironment.h>
#include <zu3u_v8testutil.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

namespace {

TEST(HeapUtilTest, FiveByteCountsInOrder)
{
    ASSERT_NE(nullptr, zu3u::V8TestUtil::isolate());
    kyrma::TestAllocator ta;
    kemd::ManagedDatum   result(&ta);
    // The result starts with an allocated string, so the test also covers replacing and freeing an
    // old value.
    result.adopt(kemd::Datum::copyString("replaced by the statistics", &ta));
    EXPECT_EQ(&result, zu3u::HeapUtil::getV8HeapStatistics(&result));
    ASSERT_EQ(kemd::Datum::e_MAP, result.datum().type());
    kemd::DatumMapRef map = result.datum().theMap();
    ASSERT_EQ(5, map.size());
    const char *keys[] = {"totalHeapSize", "totalHeapSizeExecutable",
                          "totalPhysicalSize", "usedHeapSize",
                          "heapSizeLimit"};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(keys[i], map[i].key());
        ASSERT_EQ(kemd::Datum::e_DOUBLE, map[i].value().type()) << keys[i];
    }
    EXPECT_LT(0, map[3].value().theDouble());
    EXPECT_LE(map[3].value().theDouble(), map[0].value().theDouble());
    EXPECT_LE(map[0].value().theDouble(), map[4].value().theDouble());
    // The map still occupies blocks of the test allocator until the result is cleared, so this
    // must precede the count.
    result.clear();
    EXPECT_EQ(0, ta.numBlocksInUse());
}

}  // close unnamed namespace
