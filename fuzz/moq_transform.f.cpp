// A MOQ update or recap from a peer that the reader accepts, run through the
// transformations of moqmsg::WriteUtil with field and group ids the input
// chooses: filtering, conversion to version 0, removal of the options and
// the in-place id patches.  Checks that every result that reports success
// is a message the reader accepts, and what each keeps: version 0 keeps
// every column entry of the groups it takes, removing the options keeps
// every group, and the patched ids read back.

#include <moqmsg_buffersource.h>
#include <moqmsg_headerutil.h>
#include <moqmsg_iterators.h>
#include <moqmsg_messagereader.h>
#include <moqmsg_writeutil.h>

#include <kuwb_blob.h>
#include <kuwb_blobbuffer.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>

#include <fuzz_input.h>
#include <fuzz_quietlogging.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace fuzz_moq_transform {

namespace {

// The column entries of every group of a valid message (or of those in
// `groupIds`), -1 when a walk failed.
long long entriesOf(const kuwb::Blob &message, const std::vector<std::uint32_t> *groupIds)
{
    moqmsg::MessageReader reader(message);
    if (!reader.isValid()) {
        return -1;
    }
    long long             entries = 0;
    moqmsg::GroupIterator group   = reader.groups();
    for (; group.isValid(); group.next()) {
        if (groupIds && !moqmsg::WriteUtil::containsId(*groupIds, group.header().groupId)) {
            continue;
        }
        if (group.operationsStatus()) {
            return -1;
        }
        moqmsg::ColumnIterator column(group);
        for (; column.isValid(); column.next()) {
            moqmsg::RecordIterator entry(column);
            for (; entry.isValid(); entry.next()) {
                ++entries;
            }
            if (entry.remaining() < 0) {
                return -1;
            }
        }
        if (column.remaining() < 0) {
            return -1;
        }
    }
    return group.remaining() < 0 ? -1 : entries;
}

int groupsOf(const kuwb::Blob &message)
{
    moqmsg::MessageReader reader(message);
    int                   groups = 0;
    for (moqmsg::GroupIterator group = reader.groups(); group.isValid(); group.next()) {
        ++groups;
    }
    return groups;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_quietlogging::start();
    if (size > (1u << 16)) {
        return 0;
    }
    FuzzInput          in(data, size);
    const std::uint8_t fieldMask = in.takeByte();
    const std::uint8_t groupMask = in.takeByte();
    const std::uint32_t newId    = in.takeIntegral<std::uint32_t>();
    std::vector<int>           fieldIds;
    std::vector<std::uint32_t> groupIds;
    for (int bit = 0; bit < 8; ++bit) {
        if (fieldMask >> bit & 1) {
            fieldIds.push_back(bit + 1);
        }
        if (groupMask >> bit & 1) {
            groupIds.push_back(std::uint32_t(bit));
        }
    }
    const std::string bytes = in.takeRest();
    if (bytes.empty()) {
        return 0;
    }
    kuwb::PooledBlobBufferFactory factory(64);
    moqmsg::BufferSource          source(&factory);
    kuwb::Blob                    message(&factory);
    kuwb::BlobUtil::appendBytes(&message, bytes.data(), int(bytes.size()));
    moqmsg::MessageReader reader(message);
    if (!reader.isValid()) {
        return 0;
    }
    const bool update = reader.messageType() == moqmsg::MessageType::e_UPDATE;

    kuwb::Blob filtered(&factory);
    const int  rc = update ? moqmsg::WriteUtil::filterUpdate(fieldIds, groupIds,
                                                             reader.commonHeader(),
                                                             reader.updateHeader(), message,
                                                             &filtered, &source)
                           : moqmsg::WriteUtil::filterRecap(fieldIds, groupIds,
                                                            reader.commonHeader(),
                                                            reader.recapHeader(), message,
                                                            &filtered, &source);
    if (rc == 0) {
        FUZZ_CHECK(moqmsg::MessageReader(filtered).isValid());
    }

    const long long entries = entriesOf(message, nullptr);
    const std::vector<std::uint32_t> *const choices[] = {nullptr, &groupIds};
    for (const std::vector<std::uint32_t> *ids : choices) {
        kuwb::Blob version0(&factory);
        if (moqmsg::WriteUtil::convertToVersion0(&version0, &factory, &source, message, ids)
            == 0) {
            moqmsg::MessageReader converted(version0);
            FUZZ_CHECK(converted.isValid());
            FUZZ_CHECK(converted.commonHeader().version == 0);
            const long long before = reader.commonHeader().version == 0
                                         ? entries
                                         : entriesOf(message, ids);
            // An empty recap has no group in version 0, whatever it carried.
            const bool empty = !update && reader.recapHeader().empty;
            if (before >= 0 && reader.commonHeader().version == 1 && !empty) {
                FUZZ_CHECK(entriesOf(version0, nullptr) == before);
            }
        }
    }

    kuwb::Blob stripped(&factory);
    if (moqmsg::WriteUtil::removeOptions(&source, &stripped, message) == 0) {
        moqmsg::MessageReader plain(stripped);
        FUZZ_CHECK(plain.isValid());
        FUZZ_CHECK(plain.commonHeader().optionsLength == 0);
        FUZZ_CHECK(groupsOf(stripped) == groupsOf(message));
        FUZZ_CHECK(entriesOf(stripped, nullptr) == entries);
    }

    // The patches, on a copy of the message's own.
    kuwb::Blob copy(&factory);
    kuwb::BlobUtil::appendCopy(&copy, message);
    if (moqmsg::WriteUtil::setModelId(&copy, newId) == 0) {
        moqmsg::MessageReader patched(copy);
        FUZZ_CHECK(patched.isValid());
        // A version-1 header whose size byte stops before the model id
        // reads it as 0, wherever it was written.
        const int size = update ? patched.updateHeader().headerSize
                                : patched.recapHeader().headerSize;
        if (patched.commonHeader().version == 0 || size >= (update ? 8 : 28)) {
            FUZZ_CHECK((update ? patched.updateHeader().modelId : patched.recapHeader().modelId)
                       == newId);
        }
    }
    if (!update && moqmsg::WriteUtil::setRequestId(&copy, &source, newId) == 0) {
        FUZZ_CHECK(moqmsg::MessageReader(copy).recapHeader().requestId == newId);
    }
    return 0;
}

}  // namespace fuzz_moq_transform
