/*
 * Turns a published record into one line of text and hands it to an outside sink. publish checks
 * the sink and the filter, derives the flags from the severity, builds the line in a memory buffer
 * and makes a single Write call. The constructor takes its reference through d_sink, whose
 * destructor gives it back, so the defaulted destructor here is enough.
 */
#include <kvocrashmon/pvum/pvum_kivlzlqlogger.h>

#include <kvocrashmon/kofl/kofl_formatutil.h>
#include <kvocrashmon/kofl/kofl_record.h>
#include <kvocrashmon/kofl/kofl_severity.h>
#include <kvocrashmon/pvum/pvum_logservicesink.h>

#include <kemsb_memoutstreambuf.h>
#include <kyrma_defaultallocator.h>

#include <algorithm>
#include <ostream>

namespace kvocrashmon {
namespace pvum {
namespace {

constexpr std::size_t k_MAX_TEXT = 1024;

}  // close unnamed namespace

KivlZlqLogger::KivlZlqLogger(LogServiceSink   *sink,
                             std::string_view  applicationName,
                             DWORD             baseFlags,
                             const Format     &format,
                             kyrma::Allocator *basicAllocator)
: d_sink(sink)
, d_applicationName(applicationName, kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_baseFlags(baseFlags)
, d_format(format)
, d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
{
}

KivlZlqLogger::~KivlZlqLogger() = default;

void KivlZlqLogger::setFilter(const Filter &filter)
{
    d_filter = filter;
}

void KivlZlqLogger::publish(const std::shared_ptr<const kofl::Record> &record, const kofl::Context &context)
{
    // The sink is tested first, so without one the filter is not even called. An empty filter lets
    // the record through.
    if (!d_sink.get() || (d_filter && !d_filter(record, context))) {
        return;
    }
    DWORD flags = d_baseFlags;
    // The severity bits are OR-ed in, so the bits of the base flags survive: a base of 4 gives 6
    // for ERROR, 5 for WARN and 4 for INFO. An unlisted severity returns before any formatting.
    switch (record->severity()) {
      case kofl::Severity::e_FATAL:
      case kofl::Severity::e_ERROR: flags |= 2; break;
      case kofl::Severity::e_WARN: flags |= 1; break;
      case kofl::Severity::e_INFO:
      case kofl::Severity::e_DEBUG:
      case kofl::Severity::e_TRACE: break;
      default: return;
    }

    kemsb::MemOutStreamBuf buffer(d_allocator_p);
    std::ostream           stream(&buffer);
    const std::string_view file = kofl::FormatUtil::lastPathComponent(record->fileName());
    if (d_format.d_fullFormat) {
        char time[64];
        record->timestamp().printToBuffer(time, sizeof time);
        stream << time << ' ' << record->processId() << ':' << record->threadId() << ' '
               << kofl::FormatUtil::severityLetter(record->severity()) << ':' << record->category() << " ["
               << file << ':' << record->lineNumber() << "] ";
    }
    else {
        if (d_format.d_timestamps) {
            kofl::FormatUtil::printIsoTimestamp(stream, record->timestamp());
            stream << ' ';
        }
        if (d_format.d_severity) {
            stream << kofl::Severity::toAscii(record->severity()) << ' ';
        }
        if (d_format.d_fileAndLine) {
            stream << '[' << file << ':' << record->lineNumber() << "] ";
        }
        if (d_format.d_applicationPrefix) {
            stream << d_applicationName << ": ";
        }
        stream << record->category() << ": ";
    }
    // The NUL is streamed as a character and so counts in buffer.length(), which is why the copy
    // below takes one less.
    stream << record->messageText() << '\0';
    stream.flush();

    // The text with its NUL may take 1025 bytes.
    std::pmr::string text(buffer.data(), std::min(buffer.length() - 1, k_MAX_TEXT), d_allocator_p);
    // Runs on the cut copy and swaps one character for one, so the length stays within k_MAX_TEXT.
    std::replace(text.begin(), text.end(), '\n', ' ');
    d_sink.get()->Write(flags, text.c_str());
}

void KivlZlqLogger::releaseRecords()
{
}

}  // namespace pvum
}  // namespace kvocrashmon
