#ifndef INCLUDED_MOQMSG_HEADERS
#define INCLUDED_MOQMSG_HEADERS

// The decoded headers of a MOQ message, the unit that publishers, the
// data-model router and subscribers exchange, and the numbers of its message
// and option types.  A message is a `kuwb::Blob` of big-endian fields in one
// of two layout versions:
//
//   version 0: common header (8 bytes), update header (12) or recap header
//              (28), the operations header (20) and the body of the one
//              group; no options.
//   version 1: common header (12, with the options length), options area,
//              update header (16) or recap header (32), groups back to back,
//              each a group header (12), operations header (20) and body.
//
// The records below are plain values: the loaders of moqmsg::HeaderUtil
// fill them (zero first) and the writers of moqmsg::WriteUtil write them.
// Each prints itself in the bracketed attribute layout.
//
//   moqmsg::CommonHeader common;
//   if (moqmsg::HeaderUtil::loadCommonHeader(&common, blob) == 0
//       && common.type == moqmsg::MessageType::e_UPDATE) { ... }

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>

namespace moqmsg {

// The byte at offset 5 of every message.
struct MessageType {
    enum Value {
        e_CONTROL          = 1,
        e_UPDATE           = 2,
        e_RECAP            = 3,
        e_HEARTBEAT        = 4,
        e_PREFIXED_CONTROL = 5
    };

    // "CONTROL", "UPDATE", ...; "(* UNKNOWN *)" for other values.
    static const char *toString(int value);
};

// The type byte of an option header; other values are carried and printed
// as unknown.
struct OptionType {
    enum Value { e_MARKERS = 0, e_METADATA = 1 };
};

struct CommonHeader {
    // 8 for version 0 whatever byte 6 holds; byte 6 for version 1.
    int headerLength  = 0;
    int totalLength   = 0;
    int version       = 0;
    int type          = 0;
    // 0 for version 0 (its bytes 8 to 11 belong to the next header) and
    // for a version-1 header shorter than 12 bytes.
    int optionsLength = 0;

    std::ostream &print(std::ostream &stream, int level = 0, int spacesPerLevel = 4) const;
};

struct UpdateHeader {
    int           headerSize = 0;   // 12 for version 0; the size byte
    std::uint32_t modelId    = 0;
    std::uint64_t sequenceId = 0;
    int           numGroups  = 0;   // always 1 for version 0
    bool          deleteAll  = false;  // version 0: in the operations header

    std::ostream &print(std::ostream &stream, int level = 0, int spacesPerLevel = 4) const;
};

struct RecapHeader {
    int           headerSize      = 0;   // 28 for version 0; the size byte
    std::uint32_t requestId       = 0;
    std::uint32_t modelId         = 0;
    std::uint64_t beginSequenceId = 0;
    std::uint64_t endSequenceId   = 0;
    int           numGroups       = 0;   // version 0: 0 when empty, else 1
    bool          final           = false;
    bool          empty           = false;
    bool          deleteAll       = false;

    std::ostream &print(std::ostream &stream, int level = 0, int spacesPerLevel = 4) const;
};

struct OperationsHeader {
    int  headerSize      = 0;
    int  recordMapLength = 0;
    int  numRecords      = 0;
    int  deletesLength   = 0;   // the version-0 delete-all marker as -1
    int  numColumns      = 0;
    bool deleteAll       = false;   // set only by the version-0 marker

    // The bytes of the deletes that follow the record map: 0 for the
    // delete-all marker.
    int deletesBytes() const { return deleteAll ? 0 : deletesLength; }

    std::ostream &print(std::ostream &stream, int level = 0, int spacesPerLevel = 4) const;
};

struct GroupHeader {
    int           headerSize  = 0;
    std::uint32_t groupId     = 0;
    int           groupLength = 0;   // the whole group, this header included

    std::ostream &print(std::ostream &stream, int level = 0, int spacesPerLevel = 4) const;
};

struct OptionHeader {
    int headerSize    = 0;
    int optionType    = 0;
    int contentLength = 0;

    std::ostream &print(std::ostream &stream, int level = 0, int spacesPerLevel = 4) const;
};

// The session prefix record in front of a control message of type 5: seven
// 32-bit integers (big-endian on the wire) and an optional text.  The
// third integer is carried but not interpreted.
struct IdentityPrefix {
    std::int32_t               uuid         = 0;
    std::int32_t               realUuid     = 0;
    std::int32_t               reserved     = 0;
    std::int32_t               firm         = 0;
    std::int32_t               customer     = 0;
    std::int32_t               serialNumber = 0;
    std::int32_t               pxnum        = 0;
    std::optional<std::string> sessionId;

    friend bool operator==(const IdentityPrefix &, const IdentityPrefix &) = default;
};

// The wire constants of the layouts.
struct HeaderSizes {
    static constexpr int k_COMMON_V0      = 8;
    static constexpr int k_COMMON_V1      = 12;
    static constexpr int k_UPDATE_V0      = 40;   // the whole fixed header
    static constexpr int k_RECAP_V0       = 56;
    static constexpr int k_UPDATE_V0_BODY = 12;   // offsets 8 to 19
    static constexpr int k_RECAP_V0_BODY  = 28;   // offsets 8 to 35
    static constexpr int k_UPDATE_V1      = 16;
    static constexpr int k_RECAP_V1       = 32;
    static constexpr int k_OPERATIONS     = 20;
    static constexpr int k_GROUP          = 12;
    static constexpr int k_OPTION         = 8;
    static constexpr int k_COLUMN         = 8;
    // The most groups a version-1 update carries (a 16-bit count).
    static constexpr int k_MAX_V1_UPDATE_GROUPS = 65535;
    // Deletes length of a version-0 delete-all.
    static constexpr std::uint32_t k_DELETE_ALL_MARKER = 0xFFFFFFFFu;
};

}  // namespace moqmsg

#endif
