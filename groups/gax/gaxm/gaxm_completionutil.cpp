/*
 * Runs blocking console reads and commands on a pool and sends each result back through a
 * dispatcher. Both paths capture a weak application pointer and a key, and lock the pointer only
 * inside the completion, so a pending job does not prolong the application's life.
 */
#include <gaxm_completionutil.h>

#include <gaxm_scriptapplication.h>

#include <mefm_managedeventdispatcher.h>
#include <mefp_eventdispatcher.h>
#include <moxs_processutil.h>

#include <kemmt_threadpool.h>
#include <kivl_log.h>
#include <kivl_logstream.h>

#include <cerrno>
#include <unistd.h>
#include <utility>

namespace gaxm {
namespace {

KIVL_LOG_SET_CATEGORY("GAXM.SCRIPTAPPLICATION");

}  // close unnamed namespace

bool CompletionUtil::readLine(std::string *line, int descriptor)
{
    line->clear();
    bool any = false;
    for (;;) {
        char c;
        // Reads byte by byte so that nothing after the newline is consumed; the next read on the
        // descriptor starts exactly there.
        const ssize_t n = ::read(descriptor, &c, 1);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n != 1) {
            // With "ab" and then end of input this returns true and keeps "ab"; with end of input
            // at once it returns false.
            return any;
        }
        any = true;
        if (c == '\n') {
            return true;
        }
        line->push_back(c);
    }
}

void CompletionUtil::enqueueLineRead(
                                 kemmt::ThreadPool                      *pool,
                                 const std::weak_ptr<ScriptApplication> &self,
                                 unsigned                                key,
                                 mefp::EventDispatcher *dispatcher)
{
    // The dispatcher is captured as a bare pointer, so it must stay valid until the job has
    // dispatched its completion.
    const int rc = pool->enqueueJob([self, key, dispatcher] {
        std::string line;
        readLine(&line, 0);
        dispatcher->dispatch([self, key, line = std::move(line)] {
            // The locked pointer keeps the application alive until `deliverLine` returns.
            if (const std::shared_ptr<ScriptApplication> app = self.lock()) {
                app->deliverLine(key, line);
            }
        });
    });
    if (rc) {
        KIVL_LOG_ERROR << "Failed to enqueue a console read";
    }
}

void CompletionUtil::enqueueCommand(
                 kemmt::ThreadPool                                   *pool,
                 const std::weak_ptr<ScriptApplication>              &self,
                 unsigned                                             key,
                 const std::shared_ptr<mefm::ManagedEventDispatcher> &dispatcher,
                 std::string_view                                     command)
{
    const int rc = pool->enqueueJob(
        [self, key, dispatcher, command = std::string(command)] {
            std::string output;
            const int   code =
                       moxs::ProcessUtil::executeCommand(&output, command);
            dispatcher->dispatch(
                [self, key, code, output = std::move(output)] {
                    if (const std::shared_ptr<ScriptApplication> app =
                                                                self.lock()) {
                        app->deliverCommandResult(key, code, output);
                    }
                });
        });
    if (rc) {
        KIVL_LOG_ERROR << "Failed to enqueue a command";
    }
}

}  // namespace gaxm
