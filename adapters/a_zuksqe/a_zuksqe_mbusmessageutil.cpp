/*
 * Turns the messages of an iterator into plain records, decoding topic tags on the way.
 * convertMessages checks a message, collects its usable correlation ids, picks a tag table by the
 * last id and hands the header to decodeTopicTags, which has decodeTag read one tag at a time. No
 * state is kept between calls. A message that fails a check is logged and skipped, and the walk
 * goes on.
 */
#include <a_zuksqe_mbusmessageutil.h>

#include <sqei_message.h>

#include <sqep_brokermsgenum.h>
#include <sqep_protocolutil.h>
#include <sqep_topicbuffer.h>

#include <kivl_logstream.h>

KIVL_LOG_SET_CATEGORY("GAX.A.MBUSCLIENT");

namespace a_zuksqe {

namespace {

typedef sqep_brokermsg::TagType TagType;
typedef sqep::ProtocolUtil      PU;

std::int64_t bigEndian(const char *bytes, int length)
{
    std::uint64_t value = 0;
    for (int i = 0; i < length; ++i) {
        // The cast stops a byte such as 0xFE from being sign-extended over the bits already
        // gathered. Bytes 00 00 00 01 00 00 00 00 give 4294967296.
        value = (value << 8) | std::uint8_t(bytes[i]);
    }
    return std::int64_t(value);
}

// One tag's value by its type; false for a type outside the six.
bool decodeTag(MBUSTopicTag *tag, const char *header, int index, int numTags, int type)
{
    const int   length = PU::tagLength(header, index);
    const char *data   = PU::tagData(header, index);
    switch (type) {
    case TagType::e_BYTE:
        tag->kind    = MBUSTopicTag::e_INTEGER;
        tag->integer = 1 == length ? std::uint8_t(data[0]) : 0;
        return true;
    case TagType::e_SHORT:
        tag->kind    = MBUSTopicTag::e_INTEGER;
        tag->integer = PU::tagAsInt16(header, index, numTags);
        return true;
    case TagType::e_INT:
        tag->kind    = MBUSTopicTag::e_INTEGER;
        tag->integer = PU::tagAsInt32(header, index, numTags);
        return true;
    case TagType::e_LONGLONG:
        tag->kind    = MBUSTopicTag::e_INT64;
        tag->integer = 8 == length ? bigEndian(data, 8)
                                   : std::int64_t(PU::tagAsInt32(header, index, numTags));
        return true;
    case TagType::e_STRING:
    case TagType::e_BLOB:
        tag->kind = MBUSTopicTag::e_BYTES;
        tag->bytes.assign(data, std::size_t(length));
        return true;
    default:
        return false;
    }
}

}  // namespace

MBUSTagTable::~MBUSTagTable() = default;

bool MBUSMessageUtil::decodeTopicTags(std::vector<MBUSTopicTag> *result,
                                      const char                *header,
                                      const MBUSTagTable        &table)
{
    result->clear();
    const int numTags = PU::numTags(header);
    for (int index = 0; index < numTags; ++index) {
        const int    id = PU::tagId(header, index);
        MBUSTopicTag tag;
        // An id the table lacks has type -1 and ends in decodeTag's default case. tagName is asked
        // after this check, so a table need not name ids without a type.
        if (!decodeTag(&tag, header, index, numTags, table.tagType(id))) {
            result->clear();
            return false;
        }
        tag.name = table.tagName(id);
        result->push_back(std::move(tag));
    }
    return true;
}

void MBUSMessageUtil::convertMessages(std::vector<MBUSMessage> *result,
                                      sqei::MessageIterator    *iterator,
                                      const ServiceLookup      &lookup)
{
    while (iterator->next()) {
        const std::shared_ptr<sqei::Message> &message = iterator->message();
        const sqep::TopicBuffer header = message ? message->topic() : sqep::TopicBuffer();
        // The order matters: a null message must be caught before offset() is called, and the
        // header's validity is settled before its length is read.
        if (!message || message->offset() < 0 || !header.isValid()
            || PU::messageLength(header.data()) <= 0) {
            KIVL_LOG_WARN << "Received invalid MBUS message.";
            continue;
        }
        const int numIds = message->numCorrelationIds();
        if (numIds <= 0) {
            KIVL_LOG_WARN << "No correlationIds in message.";
            continue;
        }
        // Moved into the result at the very end, so a failed topic decode drops the whole record,
        // correlators included.
        MBUSMessage converted;
        for (int i = 0; i < numIds; ++i) {
            const sqeat::CorrelationId &id = message->correlationId(i);
            if (sqeat::CorrelationId::e_INT64 == id.kind()
                || sqeat::CorrelationId::e_SHARED_POINTER == id.kind()) {
                converted.correlators.push_back(id);
            }
            else {
                KIVL_LOG_WARN << "Received bad correlation in message. " << "  CorrelationId: "
                              << id;
            }
        }
        // The last id is taken from the message, not from the filtered correlators, so it picks
        // the table even when it was left out above. An empty lookup counts as no table.
        if (const MBUSTagTable *table = lookup ? lookup(message->correlationId(numIds - 1))
                                               : nullptr) {
            if (!decodeTopicTags(&converted.topic, header.data(), *table)) {
                KIVL_LOG_WARN << "Couldn't create topic buffer for MBUS " << "message.";
                continue;
            }
            converted.hasTopic = true;
        }
        message->getData(&converted.payload);
        // With a fixed header of 8 bytes, offset 8 lies past it, so the size is tested first. The
        // signed reading turns 0xFE into -2.
        if (8 != PU::fixedHeaderSize(header.data()) && 0 != header.data()[8]) {
            converted.encoding = int(std::int8_t(header.data()[8]));
        }
        result->push_back(std::move(converted));
    }
}

}  // namespace a_zuksqe
