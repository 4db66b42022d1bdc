#include <ephm_formattingobserver.h>

#include <kivl_record.h>
#include <kivl_severity.h>

#include <ostream>

namespace ephm {

FormattingObserver::FormattingObserver(std::ostream *stream, kyrma::Allocator *)
: d_stream_p(stream)
, d_format(&FormattingObserver::printDefault)
{
}

void FormattingObserver::setFormat(const Format &format)
{
    std::lock_guard<std::mutex> lock(d_lock);
    d_format = format ? format : Format(&FormattingObserver::printDefault);
}

void FormattingObserver::publish(const kivl_RecordHandle &record,
                                 const kivl_Context      &context)
{
    publish(*record, context);
}

void FormattingObserver::publish(const kivl_Record &record, const kivl_Context &)
{
    std::lock_guard<std::mutex> lock(d_lock);
    d_format(*d_stream_p, record);
}

void FormattingObserver::printDefault(std::ostream      &stream,
                                      const kivl_Record &record)
{
    const kivl_RecordAttributes &f = record.fixedFields();
    std::string_view message = f.messageRef();
    if (!message.empty() && message.back() == '\0') {
        message.remove_suffix(1);
    }
    stream << '\n';
    f.timestamp().printToStream(stream);
    stream << ' ' << f.processID() << ' ' << f.threadID() << ' '
           << kivl_Severity::toAscii(f.severity()) << ' ' << f.fileName()
           << ' ' << f.lineNumber() << ' ' << f.category() << ' ' << message
           << ' ';
    const kivl_UserFields &fields = record.userFields();
    for (int i = 0; i < fields.length(); ++i) {
        kivl_Record::printUserField(stream, fields.fieldRef(i)) << ' ';
    }
    stream << '\n' << std::flush;
}

}  // namespace ephm
