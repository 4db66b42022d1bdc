/*
 * Logs session calls through the argument writer's own log, so calls and arguments appear in one
 * sequence.
 */
#include <tucp_testsession.h>

#include <string>

namespace tucp {
namespace {

// Logs "release" rather than "end", which tells the session's handle from a nested object or array
// closing.
void recordRelease(void *, void *writer)
{
    static_cast<TestArgumentWriter *>(writer)->record("release");
}

}  // namespace

TestSession::~TestSession() = default;

void TestSession::begin(int cookie, const char *functionName, int functionType)
{
    d_writer.record("begin " + std::to_string(cookie) + " " + functionName
                    + " " + std::to_string(functionType));
}

kyrma::ManagedPtr<ArgumentWriter> TestSession::argumentWriter()
{
    ++d_numArgumentWriterCalls;
    // Points at the member writer without owning it, so the session must outlive the handle.
    return kyrma::ManagedPtr<ArgumentWriter>(&d_writer, &d_writer,
                                             &recordRelease);
}

void TestSession::end()
{
    d_writer.record("end call");
}

}  // namespace tucp
