/*
 * Holds the parts of the encoder that do not depend on the value's type: begin clears the
 * diagnostic text and checks the root's category, log creates the stream on first use, and end
 * syncs the caller's buffer.
 */
#include <kofjsn_encoder.h>

namespace kofjsn {

Encoder::Encoder(kyrma::Allocator *basicAllocator)
: d_allocator_p(basicAllocator)
{
}

Encoder::~Encoder() = default;

std::string_view Encoder::loggedMessages() const
{
    return d_log ? d_log->str() : std::string_view();
}

std::ostream &Encoder::log()
{
    if (!d_log) {
        d_log.emplace(d_allocator_p);
    }
    return *d_log;
}

bool Encoder::begin(int rootCategory)
{
    // Drops the previous call's lines before this call can add its own.
    d_log.reset();
    if (rootCategory != C::e_SEQUENCE && rootCategory != C::e_CHOICE
        && rootCategory != C::e_ARRAY) {
        log() << "Encoded object must be a Sequence, Choice or Array type."
              << '\n';
        return false;
    }
    return true;
}

int Encoder::end(std::streambuf *streamBuffer, int rc)
{
    streamBuffer->pubsync();
    return rc;
}

}  // namespace kofjsn
