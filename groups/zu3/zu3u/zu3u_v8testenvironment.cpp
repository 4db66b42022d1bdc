/*
 * Forwards the test environment's set-up and tear-down to `V8TestUtil`.
 */
#include <zu3u_v8testenvironment.h>

namespace zu3u {

void V8TestEnvironment::SetUp()
{
    V8TestUtil::initialize();
}

void V8TestEnvironment::TearDown()
{
    V8TestUtil::collectGarbage();
}

}  // namespace zu3u
