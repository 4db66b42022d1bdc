/*
 * Handles a record's message through the write position of its stream buffer: rewinding empties
 * the text, and the NUL put behind the text is not counted, so writing can go on after a read.
 */
#include <kvocrashmon/kofl/kofl_record.h>

namespace kvocrashmon {
namespace kofl {

// The allocator is declared first because later members are built with its address and must return
// their memory before it is destroyed.
Record::Record(kyrma::Allocator *basicAllocator)
: d_allocator(basicAllocator)
, d_timestamp()
, d_processId(0)
, d_threadId(0)
, d_fileName(&d_allocator)
, d_lineNumber(0)
, d_category(&d_allocator)
, d_severity(0)
, d_message(std::in_place, &d_allocator)
, d_userFields(&d_allocator)
{
}

Record::~Record() = default;

void Record::reset()
{
    d_userFields.clear();
    d_userFields.shrink_to_fit();
    // Capacity decides, not text length: a short message in a buffer that has grown past 256 bytes
    // releases it too.
    if (d_message->capacity() > k_KEPT_MESSAGE_CAPACITY) {
        d_message.emplace(&d_allocator);
    }
    else {
        d_message->pubseekpos(0, std::ios_base::out);
    }
}

void Record::setMessage(std::string_view text)
{
    d_message->pubseekpos(0, std::ios_base::out);
    d_message->sputn(text.data(), std::streamsize(text.size()));
}

const char *Record::message() const
{
    const std::size_t length = d_message->length();
    // The test for 0 comes first, as it keeps `length - 1` from wrapping around.
    if (0 == length || '\0' != d_message->data()[length - 1]) {
        d_message->sputc('\0');
        // Steps back over the NUL: after "Starting" the length goes from 9 to 8 again, and the
        // next write replaces the NUL.
        d_message->pubseekoff(-1, std::ios_base::cur, std::ios_base::out);
    }
    return d_message->data();
}

std::string_view Record::messageText() const
{
    std::size_t length = d_message->length();
    if (0 < length && '\0' == d_message->data()[length - 1]) {
        --length;
    }
    return std::string_view(d_message->data() ? d_message->data() : "", length);
}

}  // namespace kofl
}  // namespace kvocrashmon
