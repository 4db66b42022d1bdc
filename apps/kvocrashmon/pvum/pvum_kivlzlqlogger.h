#ifndef INCLUDED_KVOCRASHMON_PVUM_KIVLZLQLOGGER
#define INCLUDED_KVOCRASHMON_PVUM_KIVLZLQLOGGER

// The observer that forwards published records to an outside logging
// service of the ZLQ kind through its sink (holding one reference for its
// life).  Each record becomes one text, with the flags: the base flags, |2
// for FATAL and ERROR, |1 for WARN; a record of any other severity than the
// six is not written.  The text, in the full format:
//
//   <datetime with 6 fraction digits> <pid>:<tid> <F|E|W|I|D|T|X>:<category> [<file>:<line>] <message>
//
// otherwise, each part when its setting is on: the compact timestamp and a
// blank, the severity name and a blank, "[<file>:<line>] ", the
// application name and ": ", then always "<category>: <message>".  Newlines
// become blanks, and a text longer than 1024 characters is cut there.  An
// optional filter can refuse records.
//
// Thread safety: no mutable state after construction (the filter is set
// before the observer is registered); publish from any thread.
//
//   auto zlq = std::make_shared<kvocrashmon::pvum::KivlZlqLogger>(sink, "app", 0, settings);
//   root->registerObserver("zlq", zlq);

#include <kvocrashmon/kofl/kofl_observer.h>
#include <kvocrashmon/pvum/pvum_logservicesink.h>

#include <winbase_types.h>

#include <functional>
#include <memory>
#include <memory_resource>
#include <string>
#include <string_view>

namespace kyrma { class Allocator; }

namespace kvocrashmon {
namespace pvum {

class KivlZlqLogger : public kofl::Observer {
  public:
    typedef std::function<bool(const std::shared_ptr<const kofl::Record> &, const kofl::Context &)> Filter;

    // The line settings.
    struct Format {
        bool d_fullFormat        = false;
        bool d_timestamps        = false;
        bool d_fileAndLine       = false;
        bool d_severity          = false;
        bool d_applicationPrefix = true;
    };

    // An observer writing to `sink` (may be null: nothing is written).
    KivlZlqLogger(LogServiceSink   *sink,
                  std::string_view  applicationName,
                  DWORD             baseFlags,
                  const Format     &format,
                  kyrma::Allocator *basicAllocator = nullptr);
    KivlZlqLogger(const KivlZlqLogger &) = delete;
    KivlZlqLogger &operator=(const KivlZlqLogger &) = delete;

    // Releases the sink's reference.
    ~KivlZlqLogger() override;

    // Records for which `filter` is false are not written.
    void setFilter(const Filter &filter);

    void publish(const std::shared_ptr<const kofl::Record> &record, const kofl::Context &context) override;
    using kofl::Observer::publish;

    // Keeps no records: nothing to do.
    void releaseRecords() override;

  private:
    LogServiceSinkReference d_sink;
    std::pmr::string  d_applicationName;
    Filter            d_filter;
    DWORD             d_baseFlags;
    Format            d_format;
    kyrma::Allocator *d_allocator_p;
};

}  // namespace pvum
}  // namespace kvocrashmon

#endif
