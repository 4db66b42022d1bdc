#ifndef INCLUDED_KYRS_VIOLATIONRECORDER
#define INCLUDED_KYRS_VIOLATIONRECORDER

// A scoped recorder of contract-check violations, for tests that want to
// see a failed `KYRS_ASSERT` instead of dying of it.  While it lives, its
// violation handler is the installed one: every failed check is recorded
// (expression text and file name, in order) and returns, so the test also
// sees what the checked code does after the check.  Its destruction puts
// the previous handler back.
//
// Recorders nest: an inner one records what fails while it lives, and the
// outer one resumes recording when the inner one ends.  A violation that
// arrives after every recorder has ended goes to the handler installed then.
//
// Requires: recorders end in the reverse order of their start (as scoped
// objects do), and nothing else replaces the violation handler while one
// lives.  Thread safety: a violation may happen on any thread (a worker of
// a pool under test, say) and the accessors may be called from any thread;
// one mutex guards the records.  The handler itself is `kyrs::Assert`'s
// plain word, so a recorder should start before, and end after, the threads
// whose checks it is to catch (thread start and join order the accesses).
//
//   kyrs::ViolationRecorder violations;
//   EXPECT_EQ(-1, pool.enqueueJob(Job()));  // an empty job fails a check
//   EXPECT_EQ(1, violations.count());

#include <kyrs_assert.h>

#include <string>
#include <vector>

namespace kyrs {

class ViolationRecorder {
  public:
    // Installs the recording handler; remembers the previous handler and
    // the recorder (if any) that was recording until now.
    ViolationRecorder();

    ViolationRecorder(const ViolationRecorder &) = delete;
    ViolationRecorder &operator=(const ViolationRecorder &) = delete;

    // Reinstalls the previous handler; an enclosing recorder records again.
    ~ViolationRecorder();

    // Number of violations recorded so far.
    int count() const;

    // The expression texts of the recorded violations, oldest first (a
    // null text is recorded as the empty one).
    std::vector<std::string> texts() const;

    // The file names of the recorded violations, in the order of `texts()`
    // (a null name is recorded as the empty one).
    std::vector<std::string> files() const;

  private:
    // The installed handler: records into the current recorder.
    static void record(const char *text, const char *file, int line);

    Assert::ViolationHandler  d_previousHandler;
    ViolationRecorder        *d_previous_p;  // recorder this one interrupts
    std::vector<std::string>  d_texts;
    std::vector<std::string>  d_files;
};

}  // namespace kyrs

#endif
