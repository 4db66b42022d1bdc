#ifndef INCLUDED_SQEP_TOPICBUFFER
#define INCLUDED_SQEP_TOPICBUFFER

// A data-message header without data in a fixed buffer: the binary
// identity of a topic on the client side (subscriptions keep one, topic
// strings convert to and from it).  A default buffer holds data length 0,
// F 8, no tags and topic id 0xFFFFFFFF, and so is invalid.  Copies move
// header-length bytes only; copying an invalid buffer only marks the target
// invalid.  The header is edited in place with `sqep::ProtocolUtil` on
// `data()`; nothing here allocates.
//
// Thread safety: a value type; distinct objects on distinct threads.
//
//   sqep::TopicBuffer topic;
//   topic.reset(42);
//   sqep::ProtocolUtil::addTag(topic.data(), "ab", 2, 7);

#include <sqep_protocolutil.h>

#include <cstdint>

namespace sqep {

class TopicBuffer {
  public:
    static constexpr int k_SIZE = ProtocolUtil::k_HEADER_BUFFER_SIZE;

    TopicBuffer();
    TopicBuffer(const TopicBuffer &original);
    TopicBuffer &operator=(const TopicBuffer &rhs);

    // An empty header (data length 0, F 8, no tags) for `topicId`.
    void reset(std::uint32_t topicId);

    // Back to the default: invalid.
    void invalidate();

    bool          isValid() const;
    std::uint32_t topicId() const;

    // N, or -1 for an invalid buffer.
    int numTags() const;

    // Header length (F + 2N + D).
    int headerLength() const;

    // The header bytes (`k_SIZE` of room).
    char       *data() { return d_buffer; }
    const char *data() const { return d_buffer; }

  private:
    alignas(4) char d_buffer[k_SIZE];
};

// Same header bytes (both invalid counts as equal).
bool operator==(const TopicBuffer &lhs, const TopicBuffer &rhs);

}  // namespace sqep

#endif
