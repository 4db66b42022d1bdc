#ifndef INCLUDED_KVOCRASHMON_VIBU_WINDEBUGSTREAMKIVLOBSERVER
#define INCLUDED_KVOCRASHMON_VIBU_WINDEBUGSTREAMKIVLOBSERVER

// The observer that sends every published record, line by line, to the
// process's debugger output (`OutputDebugStringA`; here platform/winbase's
// channel, which SORVEL_DEBUG_OUTPUT directs).  The message is cut at each
// newline, and the text after the last newline is a line too, even when
// empty.  Each line is one call:
//
//   [<time> ][<thread id>](<application>-<category>-<SEVERITY>): [[<file>:<line>] ]<text>\n
//
// with the time (UTC) as 2024-03-02T14:04:05.678 when timestamps are on and
// the file's last path component and line when file and line are on.
//
// Thread safety: no mutable state; publish from any thread, one call per
// line, so lines of different threads never mix within a line.
//
//   auto observer = std::make_shared<kvocrashmon::vibu::WinDebugStreamKivlObserver>(
//                                                     "kvocrashmon", true, true);
//   root->registerObserver("windebug", observer);

#include <kvocrashmon/kofl/kofl_observer.h>

#include <memory_resource>
#include <string>
#include <string_view>

namespace kyrma { class Allocator; }

namespace kvocrashmon {
namespace vibu {

class WinDebugStreamKivlObserver : public kofl::Observer {
  public:
    WinDebugStreamKivlObserver(std::string_view  applicationName,
                               bool              timestamps,
                               bool              fileAndLine,
                               kyrma::Allocator *basicAllocator = nullptr);
    WinDebugStreamKivlObserver(const WinDebugStreamKivlObserver &) = delete;
    WinDebugStreamKivlObserver &operator=(const WinDebugStreamKivlObserver &) = delete;
    ~WinDebugStreamKivlObserver() override;

    void publish(const std::shared_ptr<const kofl::Record> &record, const kofl::Context &context) override;
    using kofl::Observer::publish;

    // Keeps no records: nothing to do.
    void releaseRecords() override;

  private:
    std::pmr::string  d_prefix;  // "](" application "-"
    bool              d_timestamps;
    bool              d_fileAndLine;
    kyrma::Allocator *d_allocator_p;
};

}  // namespace vibu
}  // namespace kvocrashmon

#endif
