#ifndef INCLUDED_SQEP_EVENTFORMATTER
#define INCLUDED_SQEP_EVENTFORMATTER

// Writes one PUBLISH_REQ packet into a blob: the 8-byte packet header,
// four zero bytes, then data messages (a topic header followed by its
// data), each starting at a multiple of 4.  The length field of the packet
// always equals the bytes written so far, so after `finish` it is the
// whole packet length, final padding included.  A message's header is
// staged until its data length is known, then written once.  Output
// buffers come from the given factory (at least 12 bytes each) and are
// handed to the blob without copying; data of 1024 bytes or more is shared
// by reference, shorter data is copied.
//
// Thread safety: one formatter per thread.
//
//   sqep::EventFormatter formatter(&factory);
//   formatter.addMessageHeader(topic);
//   if (0 == formatter.addMessageData(payload)) {
//       channel.write(formatter.finish());
//   }

#include <sqep_topicbuffer.h>

#include <kuwb_blob.h>
#include <kuwb_blobbuffer.h>

#include <cstdint>

namespace kuwb {
class BlobBufferFactory;
}
namespace kyrma {
class Allocator;
}

namespace sqep {

class EventFormatter {
  public:
    static constexpr int k_MAX_MESSAGE_LENGTH = 65535;

    explicit EventFormatter(kuwb::BlobBufferFactory *factory,
                            kyrma::Allocator        *basicAllocator = nullptr);
    EventFormatter(const EventFormatter &)            = delete;
    EventFormatter &operator=(const EventFormatter &) = delete;

    // Starts a new, empty packet (length 12, type PUBLISH_REQ).
    void reset();

    // Starts a message with `topic`'s header: writes out a header still
    // staged, pads to a multiple of 4 and stages header-length bytes.
    void addMessageHeader(const TopicBuffer &topic);

    // Adds `data` to the staged message: 0; 1, with an ERROR record and
    // nothing changed, when it is longer than 65535 bytes (or no header is
    // staged).
    int addMessageData(const kuwb::Blob &data);

    // Writes out a staged header, pads to a multiple of 4 and returns the
    // packet.
    kuwb::Blob &finish();

    // Messages added since `reset`.
    int numMessages() const { return d_numMessages; }

    // Bytes written so far (the length field).
    int length() const { return d_movedLength + d_position; }

  private:
    void takeBuffer();
    void moveCurrentToBlob();
    void writeBytes(const char *bytes, int length);
    void pad();
    void writeStaged();
    void updateLengthField();

    kyrma::Allocator        *d_allocator_p;
    kuwb::BlobBufferFactory *d_factory_p;
    kuwb::Blob               d_blob;
    kuwb::BlobBuffer         d_current;
    int                      d_position;
    int                      d_movedLength;
    char                     d_staged[TopicBuffer::k_SIZE];
    int                      d_stagedLength;
    int                      d_messageOffset;
    char                    *d_packetHeader_p;
    char                    *d_reserved_p;
    int                      d_numMessages;
    int                      d_packetType;
};

}  // namespace sqep

#endif
