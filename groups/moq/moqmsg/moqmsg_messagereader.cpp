/*
 * Decodes a message held in a blob without copying it whole: construction settles once whether the
 * headers can be trusted to load, and later calls build on that result. The constructor tries a
 * single combined load first and falls back to a stepwise check that logs the reason for a
 * rejection. Both paths fill the same header members and body position, from which the group and
 * option iterators start. Applying options walks those iterators and copies keys and values into
 * the caller's map.
 */
#include <moqmsg_messagereader.h>

#include <moqmsg_blobbytes.h>
#include <moqmsg_headerutil.h>
#include <moqmsg_valueutil.h>

#include <kivl_logstream.h>
#include <kuwb_blob.h>

#include <string_view>

KIVL_LOG_SET_CATEGORY("MOQ.MSG");

namespace moqmsg {
namespace {

// The value at `position` as a property value: 0, or non-zero when it is of
// a kind that options do not carry or cannot be read.
int readProperty(PropertyValue     *out,
                 ScratchStore      *store,
                 const kuwb::Blob  &blob,
                 moxu::BlobPosition position,
                 std::pmr::memory_resource *resource)
{
    int kind = 0;
    if (HeaderUtil::valueKind(&kind, blob, position)) {
        return -1;
    }
    int rc = 0;
    switch (kind) {
      case ValueKind::e_INT32: {
        int value = 0;
        rc        = HeaderUtil::readInt32(&value, blob, position);
        *out      = value;
      } break;
      case ValueKind::e_INT64: {
        std::int64_t value = 0;
        rc                 = HeaderUtil::readInt64(&value, blob, position);
        *out               = value;
      } break;
      case ValueKind::e_DOUBLE: {
        double value = 0;
        rc           = HeaderUtil::readDouble(&value, blob, position);
        *out         = value;
      } break;
      case ValueKind::e_DATE_TZ: {
        kemt::DateTz value;
        rc   = HeaderUtil::readDateTz(&value, blob, position);
        *out = value;
      } break;
      case ValueKind::e_TIME_TZ: {
        kemt::TimeTz value;
        rc   = HeaderUtil::readTimeTz(&value, blob, position);
        *out = value;
      } break;
      case ValueKind::e_DATETIME_TZ: {
        kemt::DatetimeTz value;
        rc   = HeaderUtil::readDatetimeTz(&value, blob, position);
        *out = value;
      } break;
      case ValueKind::e_STRING: {
        std::string_view value;
        rc = HeaderUtil::readString(&value, store, blob, position);
        // Copies the characters, so the property no longer depends on the blob or the scratch
        // store. The resource is passed by hand because a std::variant does not hand an allocator
        // on to the string inside it.
        out->emplace<std::pmr::string>(value, resource);
      } break;
      case ValueKind::e_BOOL: {
        bool value = false;
        rc         = HeaderUtil::readBool(&value, blob, position);
        *out       = value;
      } break;
      default:
        return -2;   // null, error, interval
    }
    // `*out` has been assigned even when the read failed, so a caller must check the result before
    // using it.
    return rc;
}

}  // namespace

MessageReader::MessageReader(const kuwb::Blob &blob, kyrma::Allocator *basicAllocator)
: d_blob_p(&blob)
, d_valid(false)
, d_store(basicAllocator)
{
    // Non-zero means success here, unlike the other loaders, where non-zero is an error.
    if (HeaderUtil::loadMessageHeaders(&d_common, &d_update, &d_recap, &d_bodyPosition, blob)) {
        d_valid = true;   // a version-1 message whose headers all load
        prefetchBody();
        return;
    }
    validate();
}

MessageReader::~MessageReader() = default;

inline void MessageReader::prefetchBody() const
{
    // The walk over the body finds each column from the one before it, so
    // that its cache misses would come one after another: ask for the
    // first lines at once.
    int         available = 0;
    const char *run       = BlobBytes::run(&available, *d_blob_p, d_bodyPosition);
    const int   lines     = available < 512 ? available : 512;
    // Stays within the contiguous bytes at the body position and leaves out the line at offset 0.
    // With 200 bytes available it asks for offsets 64, 128 and 192; with 64 or fewer it asks for
    // none.
    for (int at = 64; at < lines; at += 64) {
        __builtin_prefetch(run + at);
    }
}

// Each step needs the one before: the common header gives the type, the typed header gives its
// size, and both give the body position. An early return leaves `d_valid` false, though `d_common`
// may already be filled.
void MessageReader::validate()
{
    const kuwb::Blob &blob = *d_blob_p;
    if (const int rc = HeaderUtil::loadCommonHeader(&d_common, blob)) {
        KIVL_LOG_ERROR << "Message has bad MOQ header.  Ret: " << rc << ", Blob: " << BlobDump{blob};
        return;
    }
    int rc         = 0;
    int headerSize = 0;
    if (d_common.type == MessageType::e_UPDATE) {
        rc         = HeaderUtil::loadUpdateHeader(&d_update, blob, d_common);
        headerSize = d_update.headerSize;
    }
    else if (d_common.type == MessageType::e_RECAP) {
        rc         = HeaderUtil::loadRecapHeader(&d_recap, blob, d_common);
        headerSize = d_recap.headerSize;
    }
    else {
        KIVL_LOG_ERROR << "Tried reading a message that's not an update or recap.  Blob: "
                       << BlobDump{blob};
        return;
    }
    if (rc) {
        KIVL_LOG_ERROR << "Message has bad MOQ publish or recap header.  Ret: " << rc
                       << ", Blob: " << BlobDump{blob};
        return;
    }
    if (HeaderUtil::bodyPosition(&d_bodyPosition, blob, d_common, headerSize)) {
        KIVL_LOG_ERROR << "Message header lengths are incorrect.  Blob: " << BlobDump{blob};
        return;
    }
    // In version 0 the delete-all marker lies in the operations header, which is read at the body
    // position and so must come after it.
    if (d_common.version == 0) {
        rc = HeaderUtil::loadOperationsHeader(&d_operations, blob, d_bodyPosition, d_common);
        if (rc) {
            KIVL_LOG_ERROR << "Couldn't read operations from version 0 message.  Ret: " << rc
                           << ", Blob: " << BlobDump{blob};
            return;
        }
    }
    d_valid = true;
}

// Does not look at `d_valid`, so the answer means something only for a valid reader.
bool MessageReader::deleteAll() const
{
    if (d_common.version == 0) {
        return d_operations.deleteAll;
    }
    return d_common.type == MessageType::e_RECAP ? d_recap.deleteAll : d_update.deleteAll;
}

OptionsIterator MessageReader::options()
{
    if (!d_valid || d_common.version != 1) {
        return OptionsIterator();
    }
    return OptionsIterator(*d_blob_p, &d_store);
}

bool MessageReader::applyOptions(PropertyMap *map, bool metadata)
{
    bool found = false;
    for (OptionsIterator option = options(); option.isValid(); option.next()) {
        const bool isMetadata = option.header().optionType == OptionType::e_METADATA;
        if (isMetadata != metadata) {
            continue;
        }
        // Clears once, so several matching options merge: {a:1, b:2} followed by {b:3} gives {a:1,
        // b:3}. A matching option without pairs still empties the map.
        if (!found) {
            map->clear();
            found = true;
        }
        ValueIterator value(*d_blob_p, option.contentPosition(), option.header().contentLength);
        while (value.isValid()) {
            const moxu::BlobPosition key = value.position();
            if (!value.next()) {
                break;   // a key without a value
            }
            const moxu::BlobPosition at = value.position();
            // Steps past the value before anything is checked, so that skipping a pair leaves the
            // iterator on the next key.
            value.next();
            int              kind = 0;
            std::string_view name;
            if (HeaderUtil::valueKind(&kind, *d_blob_p, key) || kind != ValueKind::e_STRING
                || HeaderUtil::readString(&name, &d_store, *d_blob_p, key)) {
                continue;
            }
            PropertyValue property;
            // An unreadable value leaves an earlier entry under the same key in place.
            if (readProperty(&property, &d_store, *d_blob_p, at,
                             map->get_allocator().resource()) == 0) {
                map->insert_or_assign(std::pmr::string(name, map->get_allocator().resource()),
                                      std::move(property));
            }
        }
    }
    return found;
}

}  // namespace moqmsg
