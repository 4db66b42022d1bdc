#ifndef INCLUDED_MOXST_STATUPDATEMESSAGES
#define INCLUDED_MOXST_STATUPDATEMESSAGES

// The messages that mirror a statistics context tree into another: a
// producing root keeps a `StatContextUpdateMessage` current at every
// snapshot (new and deleted subcontexts, changed value fields), and a
// consuming context applies such messages to rebuild the tree (see
// `moxst::StatContext`).  Plain value types held in memory by whoever
// carries them from producer to consumer; field comments give each field's
// attribute number.
//
// Time stamps are wall-clock nanoseconds: snapshot time (high-resolution
// timer) plus `StatUpdateClock::offset()`.
//
//   moxst::StatContextUpdateMessage update;
//   moxst::StatContextConfiguration config("router");
//   config.updateToMaintain(&update).publishedValueFields(
//                                    moxst::StatValueUpdateMessage::k_ALL);

#include <moxst_statvalueupdatemessage.h>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace moxst {

struct StatValueDefinitionMessage {
    std::string      name;          // 0
    int              type = 0;      // 1: CONTINUOUS 0, DISCRETE 1
    std::vector<int> historySizes;  // 2: level sizes
};

struct StatContextConfigurationMessage {
    enum Flag { e_IS_TABLE = 1, e_STORE_EXPIRED_SUBCONTEXT_VALUES = 2 };

    // The choice's selections: none, an integer id (0) or a name (1).
    typedef std::variant<std::monostate, std::int64_t, std::string> Choice;

    std::uint32_t                           flags = 0;  // 0
    Choice                                  choice;     // 1
    std::vector<StatValueDefinitionMessage> values;     // 2
};

struct StatContextUpdateMessage {
    enum Flag { e_CONTEXT_CREATED = 1, e_CONTEXT_DELETED = 2 };

    int                                            id        = 0;  // 0: unique id
    std::uint32_t                                  flags     = 0;  // 1
    std::int64_t                                   timeStamp = 0;  // 2: wall-clock ns
    std::optional<StatContextConfigurationMessage> configuration;  // 3: while added
    std::vector<StatValueUpdateMessage>            directValues;   // 4
    std::vector<StatValueUpdateMessage>            expiredValues;  // 5
    std::vector<StatContextUpdateMessage>          subcontexts;    // 6
};

struct StatContextUpdateListMessage {
    std::vector<StatContextUpdateMessage> contexts;  // 0
};

struct StatUpdateClock {
    // Nanoseconds to add to a high-resolution timer reading to get
    // wall-clock time: the real-time clock in whole milliseconds minus the
    // timer, computed once per process (thread-safe).
    static std::int64_t offset();
};

}  // namespace moxst

#endif
