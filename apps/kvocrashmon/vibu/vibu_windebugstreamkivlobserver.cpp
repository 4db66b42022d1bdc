#include <kvocrashmon/vibu/vibu_windebugstreamkivlobserver.h>

#include <kvocrashmon/kofl/kofl_formatutil.h>
#include <kvocrashmon/kofl/kofl_record.h>
#include <kvocrashmon/kofl/kofl_severity.h>

#include <kemsb_memoutstreambuf.h>
#include <kyrma_defaultallocator.h>

#include <winbase_debugoutput.h>

#include <ostream>

namespace kvocrashmon {
namespace vibu {

WinDebugStreamKivlObserver::WinDebugStreamKivlObserver(std::string_view  applicationName,
                                                       bool              timestamps,
                                                       bool              fileAndLine,
                                                       kyrma::Allocator *basicAllocator)
: d_prefix(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_timestamps(timestamps)
, d_fileAndLine(fileAndLine)
, d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
{
    d_prefix.append("](").append(applicationName).append("-");
}

WinDebugStreamKivlObserver::~WinDebugStreamKivlObserver() = default;

void WinDebugStreamKivlObserver::publish(const std::shared_ptr<const kofl::Record> &record,
                                         const kofl::Context &)
{
    std::string_view rest = record->messageText();
    for (bool last = false; !last;) {
        const std::size_t newline = rest.find('\n');
        last                      = std::string_view::npos == newline;
        const std::string_view line = last ? rest : rest.substr(0, newline);
        rest                        = last ? std::string_view() : rest.substr(newline + 1);

        kemsb::MemOutStreamBuf buffer(d_allocator_p);
        std::ostream           stream(&buffer);
        if (d_timestamps) {
            kofl::FormatUtil::printIsoTimestamp(stream, record->timestamp());
            stream << ' ';
        }
        stream << '[' << record->threadId() << d_prefix << record->category() << '-'
               << kofl::Severity::toAscii(record->severity()) << "): ";
        if (d_fileAndLine) {
            stream << '[' << kofl::FormatUtil::lastPathComponent(record->fileName()) << ':'
                   << record->lineNumber() << "] ";
        }
        stream << line << '\n' << '\0';
        OutputDebugStringA(buffer.data());
    }
}

void WinDebugStreamKivlObserver::releaseRecords()
{
}

}  // namespace vibu
}  // namespace kvocrashmon
