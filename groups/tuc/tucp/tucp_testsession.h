#ifndef INCLUDED_TUCP_TESTSESSION
#define INCLUDED_TUCP_TESTSESSION

// A recording session for tests: records its calls in the log of the
// argument writer it hands out (tucp_testargumentwriter.h), so that one
// list of lines shows the calls and their arguments in order, and counts
// how often a writer was asked for.
//
// Lines: "begin COOKIE NAME TYPE", "end call", and "release" when a
// handed-out writer is released.
//
// Thread safety: one thread at a time.
//
//   tucp::TestSession session;
//   session.argumentWriter()->writeInt("count", 2);
//   // session.writer().log(): "int 'count' 2", "release"

#include <tucp_session.h>
#include <tucp_testargumentwriter.h>

namespace tucp {

class TestSession : public Session {
  public:
    TestSession() = default;
    TestSession(const TestSession &)            = delete;
    TestSession &operator=(const TestSession &) = delete;
    ~TestSession() override;

    void begin(int cookie, const char *functionName,
               int functionType) override;

    // A managed pointer to `writer()` whose release records "release".
    kyrma::ManagedPtr<ArgumentWriter> argumentWriter() override;

    void end() override;

    // The writer handed out, whose log holds every line.
    TestArgumentWriter &writer() { return d_writer; }

    // How many times `argumentWriter` was called.
    int numArgumentWriterCalls() const { return d_numArgumentWriterCalls; }

  private:
    TestArgumentWriter d_writer;
    int                d_numArgumentWriterCalls = 0;
};

}  // namespace tucp

#endif
