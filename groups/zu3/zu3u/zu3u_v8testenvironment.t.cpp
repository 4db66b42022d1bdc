#include <zu3u_v8testenvironment.h>

#include <gtest/gtest.h>
#include <v8.h>

namespace {

TEST(V8TestEnvironment, SetsV8UpBeforeTheFirstTest)
{
    // `platform` does not initialise: only the environment can have.
    ASSERT_NE(nullptr, zu3u::V8TestUtil::platform());
    EXPECT_NE(nullptr, v8::Isolate::TryGetCurrent());
    EXPECT_EQ(zu3u::V8TestUtil::isolate(), v8::Isolate::TryGetCurrent());
}

}  // namespace
