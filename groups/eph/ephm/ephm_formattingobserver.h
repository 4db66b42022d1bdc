#ifndef INCLUDED_EPHM_FORMATTINGOBSERVER
#define INCLUDED_EPHM_FORMATTINGOBSERVER

// A log observer that writes every record to an output stream it does not
// own (standard output, the debugger stream) through an exchangeable
// format function.  The default format is one line: a line feed, the
// timestamp, then process id, thread id, severity name, file, line,
// category and message, each followed by a blank, the user fields likewise,
// a line feed and a flush.
//
// Thread safety: `publish` and `setFormat` from any thread (one lock).
//
//   ephm::FormattingObserver console(&std::cout);
//   console.setFormat(&printShort);
//   fanOut.registerObserver(&console);

#include <kivl_observer.h>

#include <functional>
#include <iosfwd>
#include <mutex>

namespace kyrma { class Allocator; }

namespace ephm {

class FormattingObserver : public kivl_Observer {
  public:
    typedef std::function<void(std::ostream &, const kivl_Record &)> Format;

    // Writes to `*stream` (it must outlive this observer); the format is the
    // default one until `setFormat`.
    explicit FormattingObserver(std::ostream     *stream,
                                kyrma::Allocator *basicAllocator = nullptr);

    // Replaces the format under the lock; an empty one installs the
    // default format.
    void setFormat(const Format &format);

    // The same as `setFormat` (the name the logger configurer uses).
    void setFormatter(const Format &format) { setFormat(format); }

    void publish(const kivl_RecordHandle &record,
                 const kivl_Context      &context) override;
    void publish(const kivl_Record &record, const kivl_Context &context) override;

    // The default format.
    static void printDefault(std::ostream &stream, const kivl_Record &record);

  private:
    std::ostream *d_stream_p;
    std::mutex    d_lock;
    Format        d_format;
};

}  // namespace ephm

#endif
