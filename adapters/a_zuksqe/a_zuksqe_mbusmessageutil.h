#ifndef INCLUDED_A_ZUKSQE_MBUSMESSAGEUTIL
#define INCLUDED_A_ZUKSQE_MBUSMESSAGEUTIL

// The part of the script message-bus client's event conversion that needs
// no script engine: walking the data messages of a SUBSCRIPTION_DATA event
// into plain records (correlation ids, topic tags decoded by the tag table
// of the message's service, the payload sharing the packet's buffers, the
// encoding byte), and the decoding of one topic header's tags.  The client
// turns each record into a script object.
//
// Tag values by the type the service configures for the tag id: BYTE the
// byte when the tag is 1 byte long (else 0); SHORT the 16-bit reading; INT
// the 4 bytes big-endian when 4 long (else the 16-bit reading); LONGLONG
// the 8 bytes big-endian when 8 long (else the 32-bit reading widened);
// STRING and BLOB the tag's bytes.  A tag id without a type, or a type
// outside these six, fails the header: the message is dropped.
//
// Logs to "GAX.A.MBUSCLIENT": WARN "Received invalid MBUS message.",
// "No correlationIds in message.", "Received bad correlation in message.
// " + "  CorrelationId: " + id, "Couldn't create topic buffer for MBUS " +
// "message.".
//
// Thread safety: stateless; the message iterator and the tag tables are
// the caller's.
//
//   std::vector<a_zuksqe::MBUSMessage> messages;
//   a_zuksqe::MBUSMessageUtil::convertMessages(&messages, &iterator, lookup);

#include <sqeat_correlationid.h>

#include <kuwb_blob.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace sqei {
class MessageIterator;
}

namespace a_zuksqe {

// What the decoding needs of a service: the tag type (a
// `sqep_brokermsg::TagType` value) and the name of each tag id.
class MBUSTagTable {
  public:
    virtual ~MBUSTagTable();

    // The type configured for `tagId`, or -1 when there is none.
    virtual int tagType(int tagId) const = 0;

    // The name of `tagId`.
    virtual std::string tagName(int tagId) const = 0;
};

// One decoded tag: an integer (`e_INTEGER`, 32 bits or less), a 64-bit
// integer (`e_INT64`) or bytes (`e_BYTES`).
struct MBUSTopicTag {
    enum Kind { e_INTEGER, e_INT64, e_BYTES };

    std::string  name;
    Kind         kind    = e_INTEGER;
    std::int64_t integer = 0;
    std::string  bytes;

    friend bool operator==(const MBUSTopicTag &, const MBUSTopicTag &) = default;
};

// One converted data message.
struct MBUSMessage {
    std::vector<sqeat::CorrelationId> correlators;   // Int64 and shared-pointer ids
    std::optional<int>                encoding;
    kuwb::Blob                        payload;
    bool                              hasTopic = false;
    std::vector<MBUSTopicTag>         topic;
};

struct MBUSMessageUtil {
    // The tag table of the service recorded for a correlation id, or null.
    typedef std::function<const MBUSTagTable *(const sqeat::CorrelationId &)> ServiceLookup;

    // Appends one record per convertible message of `iterator`, in order
    // (see above); the topic is decoded with the service of each message's
    // last correlation id when `lookup` knows it.
    static void convertMessages(std::vector<MBUSMessage> *result,
                                sqei::MessageIterator    *iterator,
                                const ServiceLookup      &lookup);

    // Replaces `*result` with the tags of `header` (a data-message header)
    // in index order: true, or false with `*result` emptied when a tag id
    // has no usable type in `table`.
    static bool decodeTopicTags(std::vector<MBUSTopicTag> *result,
                                const char                *header,
                                const MBUSTagTable        &table);
};

}  // namespace a_zuksqe

#endif
