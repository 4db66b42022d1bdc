/*
 * Keeps one header in a fixed member array and leaves layout and editing to ProtocolUtil. Validity
 * is not a separate flag: a buffer is invalid exactly when its topic id is the reserved one.
 */
#include <sqep_topicbuffer.h>

#include <cstring>

namespace sqep {

TopicBuffer::TopicBuffer()
{
    invalidate();
}

TopicBuffer::TopicBuffer(const TopicBuffer &original)
{
    *this = original;
}

TopicBuffer &TopicBuffer::operator=(const TopicBuffer &rhs)
{
    if (this == &rhs) {
        return *this;
    }
    // An invalid source is not copied byte by byte; tags it may hold are dropped.
    if (!rhs.isValid()) {
        invalidate();
        return *this;
    }
    ProtocolUtil::copyHeader(d_buffer, rhs.d_buffer);
    return *this;
}

void TopicBuffer::reset(std::uint32_t topicId)
{
    ProtocolUtil::initHeader(d_buffer, topicId);
}

void TopicBuffer::invalidate()
{
    reset(ProtocolUtil::k_INVALID_TOPIC_ID);
}

bool TopicBuffer::isValid() const
{
    return ProtocolUtil::k_INVALID_TOPIC_ID != topicId();
}

std::uint32_t TopicBuffer::topicId() const
{
    return ProtocolUtil::topicId(d_buffer);
}

int TopicBuffer::numTags() const
{
    return isValid() ? ProtocolUtil::numTags(d_buffer) : -1;
}

int TopicBuffer::headerLength() const
{
    return ProtocolUtil::headerLength(d_buffer);
}

bool operator==(const TopicBuffer &lhs, const TopicBuffer &rhs)
{
    // Two invalid buffers are equal whatever else they hold. For valid ones the data length field
    // is compared too.
    if (!lhs.isValid() || !rhs.isValid()) {
        return lhs.isValid() == rhs.isValid();
    }
    const int length = lhs.headerLength();
    return length == rhs.headerLength() &&
           0 == std::memcmp(lhs.data(), rhs.data(), std::size_t(length));
}

}  // namespace sqep
