/*
 * Keeps the state of an encoding call and writes its error log. begin() clears the previous
 * outcome and picks the options, logError() records failures, and end() flushes and drops the
 * stream. Log and severity outlive end(), so they can be read until the next begin().
 */
#include <kofber_berencoder.h>

namespace kofber {
namespace {

const BerEncoderOptions &defaultEncoderOptions()
{
    static const BerEncoderOptions options;
    return options;
}

}  // namespace

// The options are held by pointer, so they must outlive their use by the encoder.
BerEncoder::BerEncoder(const BerEncoderOptions *options,
                       kyrma::Allocator        *basicAllocator)
: d_options_p(options)
, d_allocator_p(basicAllocator)
, d_severity(0)
, d_streamBuf_p(nullptr)
, d_currentDepth(0)
, d_callOptions_p(nullptr)
{
}

BerEncoder::~BerEncoder() = default;

// The view is good only until the next begin(), which destroys the log.
std::string_view BerEncoder::loggedMessages() const
{
    return d_logStream ? d_logStream->str() : std::string_view();
}

void BerEncoder::begin(std::streambuf *streamBuffer)
{
    d_logStream.reset();
    d_severity      = 0;
    d_currentDepth  = 0;
    d_streamBuf_p   = streamBuffer;
    d_callOptions_p = d_options_p ? d_options_p : &defaultEncoderOptions();
}

// Must follow begin(), since it uses the stream pointer and then nulls it.
void BerEncoder::end()
{
    d_streamBuf_p->pubsync();
    d_streamBuf_p   = nullptr;
    d_currentDepth  = 0;
    d_callOptions_p = nullptr;
}

// The log stream is created on the first error. Member 3 at depth 2 with index 1 gives "ERROR:
// depth=2 tag=(CTX-3) name=value[1]"; a negative index leaves out the brackets.
void BerEncoder::logError(int tagClass, int tagNumber, const MemberInfo *info,
                          int index)
{
    d_severity = 2;
    if (!d_logStream) {
        d_logStream.emplace(d_allocator_p);
    }
    MemOutStream &out = *d_logStream;
    out << "ERROR" << ": depth=" << d_currentDepth << " tag=(";
    switch (tagClass) {
      case BerConstants::e_UNIVERSAL:
        out << "UNV-";
        if (BerUniversalTagNumber::isKnown(tagNumber)) {
            out << BerUniversalTagNumber::toString(tagNumber);
        }
        else {
            out << tagNumber;
        }
        break;
      case BerConstants::e_APPLICATION: out << "APP-" << tagNumber; break;
      case BerConstants::e_CONTEXT:     out << "CTX-" << tagNumber; break;
      case BerConstants::e_PRIVATE:     out << "PRV-" << tagNumber; break;
      default:  // written apart: three question marks would be a trigraph
        out << "?" "?" "?-" << tagNumber;
    }
    out << ")";
    if (info && info->name) {
        out << " name=" << std::string_view(info->name, info->nameLength);
    }
    if (index >= 0) {
        out << "[" << index << "]";
    }
    out << "\n";
}

}  // namespace kofber
