#ifndef INCLUDED_GAXM_COMPLETIONUTIL
#define INCLUDED_GAXM_COMPLETIONUTIL

// The work a script application's kernel object hands to the application's
// one-thread pool, and the way its results come back to the script thread.
// A job carries the application's weak self pointer and the key under which
// the application keeps the callback (never a script object), so nothing
// on the pool thread touches the engine; its completion, dispatched to the
// script thread, hands the result to the application if it still exists.
//
// - A console read writes nothing and reads one line from descriptor 0 (up
//   to "\n", which is not kept; a read that ends at end of input or on an
//   error gives what was read), and its completion goes through the
//   context's event dispatcher, so a line read after termination is still
//   delivered.
// - A command runs through `moxs::ProcessUtil::executeCommand` and its
//   completion goes through the application's managed dispatcher, which
//   drops it once the application has terminated.
//
// The pool runs the jobs one at a time in the order of enqueuing.  A job
// the pool refuses is logged (the callback then never runs).
// Thread safety: enqueue on the script thread; the jobs run on the pool.

#include <memory>
#include <string>
#include <string_view>

namespace kemmt {
class ThreadPool;
}
namespace mefm {
class ManagedEventDispatcher;
}
namespace mefp {
class EventDispatcher;
}

namespace gaxm {

class ScriptApplication;

struct CompletionUtil {
    // Reads one line from `descriptor` into `*line` (without the "\n");
    // false when nothing at all could be read (end of input or an error).
    static bool readLine(std::string *line, int descriptor);

    static void enqueueLineRead(kemmt::ThreadPool                      *pool,
                                const std::weak_ptr<ScriptApplication> &self,
                                unsigned                                key,
                                mefp::EventDispatcher *dispatcher);

    static void enqueueCommand(
                  kemmt::ThreadPool                                   *pool,
                  const std::weak_ptr<ScriptApplication>              &self,
                  unsigned                                             key,
                  const std::shared_ptr<mefm::ManagedEventDispatcher> &dispatcher,
                  std::string_view                                     command);
};

}  // namespace gaxm

#endif
