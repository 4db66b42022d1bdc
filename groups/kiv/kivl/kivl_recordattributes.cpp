#include <kivl_recordattributes.h>

#include <kyrma_defaultallocator.h>

#include <cstring>
#include <ios>
#include <new>

namespace {

// Storage up to this size stays with a recycled record.
const std::size_t k_KEPT_MESSAGE_CAPACITY = 256;

}  // close unnamed namespace

kivl_RecordAttributes::kivl_RecordAttributes(kyrma::Allocator *basicAllocator)
: d_timestamp()
, d_processID(0)
, d_threadID(0)
, d_fileName(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_lineNumber(0)
, d_category(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_severity(0)
, d_message(kyrma::DefaultAllocator::orDefault(basicAllocator))
{
}

kivl_RecordAttributes::~kivl_RecordAttributes() = default;

void kivl_RecordAttributes::setMessage(const char *text)
{
    d_message.pubseekpos(0, std::ios_base::out);
    d_message.sputn(text, static_cast<std::streamsize>(std::strlen(text)));
}

void kivl_RecordAttributes::clearMessage()
{
    if (d_message.capacity() <= k_KEPT_MESSAGE_CAPACITY) {
        d_message.pubseekpos(0, std::ios_base::out);
        return;
    }
    kyrma::Allocator *allocator = d_message.allocator();
    d_message.~MemOutStreamBuf();
    ::new (static_cast<void *>(&d_message)) kemsb::MemOutStreamBuf(allocator);
}

const char *kivl_RecordAttributes::message() const
{
    const std::size_t length = d_message.length();
    if (length && d_message.data()[length - 1] == '\0') {
        return d_message.data();
    }
    // A terminator already in place is only read, so that published
    // records can be read by several threads at once.
    if (d_message.capacity() > length && d_message.data()[length] == '\0') {
        return d_message.data();
    }
    d_message.sputc('\0');
    d_message.pubseekoff(-1, std::ios_base::cur, std::ios_base::out);
    return d_message.data();
}
