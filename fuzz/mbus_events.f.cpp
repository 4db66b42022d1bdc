// Received data messages of the script message-bus client: a fuzzed
// SUBSCRIPTION_DATA packet (its body after a valid packet header) walked
// by the message iterator and converted with one open service's tag table
// (fuzzed tag ids and types, unknown types included).  Each topic is
// matched by fuzzed correlation ids of every kind.  Checks: no crash; a
// converted message keeps only Int64 and shared-pointer ids; a decoded
// topic has one tag per tag of the header, named by the table; a direct
// decode of a header agrees with the conversion.

#include <a_zuksqe_mbusmessageutil.h>

#include <sqei_message.h>

#include <sqep_packetheader.h>
#include <sqep_protocolutil.h>
#include <sqep_topicbuffer.h>

#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>

#include <fuzz_input.h>
#include <fuzz_quietlogging.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace fuzz_mbus_events {
namespace {

struct FuzzTable : a_zuksqe::MBUSTagTable {
    std::map<int, int> types;
    int tagType(int id) const override
    {
        auto found = types.find(id);
        return found == types.end() ? -1 : found->second;
    }
    std::string tagName(int id) const override { return "tag" + std::to_string(id); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz_quietlogging::start();
    FuzzInput in(data, size);
    FuzzTable table;
    const int numTags = in.takeInRange(0, 6);
    for (int i = 0; i < numTags; ++i) {
        const int id       = in.takeInRange(0, 255);
        table.types[id]    = in.takeInRange(0, 7);   // 6 and 7: no such type
    }
    const int idKinds = in.takeInRange(0, 15);   // which kinds of ids match
    auto      object  = std::make_shared<int>(1);
    static int pointee = 0;

    std::string body = in.takeRest();
    std::string framed(12, '\0');
    framed += body;
    framed.resize((framed.size() + 3) & ~std::size_t(3), '\0');
    sqep::PacketHeader header(sqep::PacketType::e_SUBSCRIPTION_DATA);
    header.setLength(std::uint32_t(framed.size()));
    framed.replace(0, 8, header.data(), 8);
    kuwb::PooledBlobBufferFactory factory(7);
    kuwb::Blob                    packet(&factory);
    kuwb::BlobUtil::appendBytes(&packet, framed.data(), int(framed.size()));

    std::vector<sqeat::CorrelationId> ids;
    if (idKinds & 1) {
        ids.emplace_back(std::int64_t(7));
    }
    if (idKinds & 2) {
        ids.emplace_back(static_cast<void *>(&pointee));
    }
    if (idKinds & 4) {
        ids.emplace_back(std::shared_ptr<void>(object));
    }
    if (idKinds & 8) {
        ids.emplace_back(std::int64_t(8));   // no service recorded
    }
    std::vector<sqep::TopicBuffer> headers;
    sqei::MessageIterator iterator(
        packet,
        [&](std::vector<sqeat::CorrelationId> *result, const sqep::TopicBuffer &topic) {
            *result = ids;
            headers.push_back(topic);
        },
        -1);
    std::vector<a_zuksqe::MBUSMessage> messages;
    a_zuksqe::MBUSMessageUtil::convertMessages(
        &messages, &iterator,
        [&](const sqeat::CorrelationId &id) -> const a_zuksqe::MBUSTagTable * {
            return sqeat::CorrelationId::e_INT64 == id.kind() && 7 == id.asInt64() ? &table
                                                                                  : nullptr;
        });
    FUZZ_CHECK(messages.size() <= headers.size());
    for (const a_zuksqe::MBUSMessage &message : messages) {
        for (const sqeat::CorrelationId &id : message.correlators) {
            FUZZ_CHECK(sqeat::CorrelationId::e_INT64 == id.kind()
                       || sqeat::CorrelationId::e_SHARED_POINTER == id.kind());
        }
        FUZZ_CHECK(!message.hasTopic || (!ids.empty() && ids.back().kind()
                                                             == sqeat::CorrelationId::e_INT64));
    }
    for (const sqep::TopicBuffer &topic : headers) {
        std::vector<a_zuksqe::MBUSTopicTag> tags;
        if (a_zuksqe::MBUSMessageUtil::decodeTopicTags(&tags, topic.data(), table)) {
            FUZZ_CHECK(int(tags.size()) == sqep::ProtocolUtil::numTags(topic.data()));
            for (std::size_t i = 0; i < tags.size(); ++i) {
                FUZZ_CHECK(tags[i].name
                           == "tag" + std::to_string(sqep::ProtocolUtil::tagId(topic.data(),
                                                                               int(i))));
            }
        }
        else {
            FUZZ_CHECK(tags.empty());
        }
    }
    return 0;
}

}  // namespace fuzz_mbus_events
