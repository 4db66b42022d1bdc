#include <moqsdk_printutil.h>

#include <kofst_stacktraceutil.h>

#include <ostream>

namespace moqsdk {

std::ostream &operator<<(std::ostream &stream, const PrintUtil::Names &list)
{
    stream << '[';
    for (std::size_t i = 0; i < list.names.size(); ++i) {
        stream << (i ? ", " : "") << list.names[i];
    }
    return stream << ']';
}

std::ostream &operator<<(std::ostream &stream, const PrintUtil::Stack &)
{
    return kofst::StackTraceUtil::printFormatted(stream, 1024, true);
}

}  // namespace moqsdk
