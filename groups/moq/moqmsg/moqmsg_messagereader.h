#ifndef INCLUDED_MOQMSG_MESSAGEREADER
#define INCLUDED_MOQMSG_MESSAGEREADER

// Reads one MOQ update or recap in place.  The constructor validates the
// message once (common header, update or recap header, header lengths and,
// for version 0, the operations header) and logs a bad one at ERROR under
// "MOQ.MSG" with a dump of its first bytes; a valid reader hands out the
// iterators over its options and groups and applies its option key-value
// pairs to a property map.  String values that straddle blob buffers are
// copied into the reader's scratch store and stay valid as long as the
// reader.
//
// Requires: the blob outlives the reader and every iterator and view it
// handed out, and does not change.
// Thread safety: one thread per reader; many readers may read one blob.
//
//   moqmsg::MessageReader reader(message);
//   if (!reader.isValid()) { return; }
//   for (moqmsg::GroupIterator group = reader.groups(); group.isValid(); group.next()) {
//       for (moqmsg::RecordMapIterator id(group); id.isValid(); id.next()) { ... }
//   }

#include <moqmsg_headers.h>
#include <moqmsg_iterators.h>
#include <moqmsg_scratchstore.h>

#include <moxu_blobposition.h>

#include <kemt_datetimetz.h>
#include <kemt_datetz.h>
#include <kemt_timetz.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory_resource>
#include <string>
#include <variant>

namespace kuwb { class Blob; }
namespace kyrma { class Allocator; }

namespace moqmsg {

// A value of an option's key-value pair.
typedef std::variant<int,
                     std::int64_t,
                     double,
                     kemt::DateTz,
                     kemt::TimeTz,
                     kemt::DatetimeTz,
                     std::pmr::string,
                     bool>
    PropertyValue;

// Option keys to their values.
typedef std::pmr::map<std::pmr::string, PropertyValue, std::less<>> PropertyMap;

class MessageReader {
  public:
    // Validates `blob` (see above).
    explicit MessageReader(const kuwb::Blob &blob, kyrma::Allocator *basicAllocator = nullptr);
    MessageReader(const MessageReader &) = delete;
    MessageReader &operator=(const MessageReader &) = delete;
    ~MessageReader();

    bool isValid() const { return d_valid; }

    const kuwb::Blob &blob() const { return *d_blob_p; }

    // The message type (MessageType), 0 when the common header did not load.
    int messageType() const { return d_common.type; }

    const CommonHeader &commonHeader() const { return d_common; }

    // The update header (of an update) or the recap header (of a recap).
    const UpdateHeader &updateHeader() const { return d_update; }
    const RecapHeader &recapHeader() const { return d_recap; }

    // Version 0 only: the operations header of the one group.
    const OperationsHeader &operationsHeader() const { return d_operations; }

    // The position just after the update or recap header.
    moxu::BlobPosition bodyPosition() const { return d_bodyPosition; }

    // The number of groups of the update or recap header.
    int numGroups() const
    {
        return d_common.type == MessageType::e_RECAP ? d_recap.numGroups : d_update.numGroups;
    }

    // Whether the message deletes all records (version 0: the marker of its
    // operations header).
    bool deleteAll() const;

    // The groups of a valid message; empty otherwise.
    GroupIterator groups() const
    {
        if (!d_valid) {
            return GroupIterator();
        }
        return GroupIterator(*d_blob_p, d_common, d_bodyPosition, numGroups());
    }

    // The options, sharing the reader's scratch store; empty for an invalid
    // message and for version 0.
    OptionsIterator options();

    // Clears `*map` before the first option of the requested type
    // (METADATA when `metadata` is set, any other type when it is not) and
    // stores each key-value pair of those options under its key, a later
    // pair replacing an earlier: 32- and 64-bit integers, doubles, dates,
    // times and datetimes with their offsets, strings and booleans.  Pairs
    // whose key is not a string or whose value is null, an error, an
    // interval or unreadable are skipped.  Returns whether an option of the
    // requested type was found (the map is untouched when none was).
    bool applyOptions(PropertyMap *map, bool metadata);

    ScratchStore *scratchStore() { return &d_store; }

  private:
    // Validates a message that is not a version-1 one whose headers all
    // load in place, logging what is wrong.
    void validate();

    // Starts loading the first cache lines of the body into the cache.
    void prefetchBody() const;

    const kuwb::Blob  *d_blob_p;
    CommonHeader       d_common;
    UpdateHeader       d_update;
    RecapHeader        d_recap;
    OperationsHeader   d_operations;
    moxu::BlobPosition d_bodyPosition;
    bool               d_valid;
    ScratchStore       d_store;
};

}  // namespace moqmsg

#endif
