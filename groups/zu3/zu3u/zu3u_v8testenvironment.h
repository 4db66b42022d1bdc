#ifndef INCLUDED_ZU3U_V8TESTENVIRONMENT
#define INCLUDED_ZU3U_V8TESTENVIRONMENT

// The GoogleTest environment of every script-engine test executable: V8 is
// set up (`zu3u::V8TestUtil::initialize`) before the first test, and what
// the tests left behind is collected after the last.  Including this header
// registers the environment once per executable (an inline variable),
// however many test files include it; V8 itself is torn down at exit.
//
// Requires: GoogleTest; the main thread runs the tests.
//
//   #include <zu3u_v8testenvironment.h>
//   TEST(Mine, Runs) { v8::HandleScope scope(zu3u::V8TestUtil::isolate()); }

#include <zu3u_v8testutil.h>

#include <gtest/gtest.h>

namespace zu3u {

class V8TestEnvironment : public ::testing::Environment {
  public:
    // `V8TestUtil::initialize()`.
    void SetUp() override;

    // `V8TestUtil::collectGarbage()`.
    void TearDown() override;
};

// One environment per test executable.
inline ::testing::Environment *const g_v8TestEnvironment =
    ::testing::AddGlobalTestEnvironment(new V8TestEnvironment);

}  // namespace zu3u

#endif
