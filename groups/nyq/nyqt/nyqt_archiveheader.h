#ifndef INCLUDED_NYQT_ARCHIVEHEADER
#define INCLUDED_NYQT_ARCHIVEHEADER

// The first item of every trace archive: what was recorded (`version`,
// "MEJ.1.1" for the data layer), when the recording started by the wall
// clock (`startLocalTime`) and by the archive's monotonic clock
// (`startTimestamp`), and the ticks per second of that clock
// (`timestampFrequency`), so that a timestamp t lies
// (t - startTimestamp) / timestampFrequency seconds after startLocalTime.
//
// A sequence of the archive schema (nyqt_archiveitem.h): attributes by id
// (`k_ATTRIBUTE_INFO`: id, name, name length, annotation, formatting mode),
// walked in id order by the encodings (kofber_codectype.h).  Allocator-aware:
// texts and lists use the allocator given at construction (the default one
// when none is), copies and assignments keep the target's; `reset` brings
// back the defaults.
// Thread safety: a value; one thread at a time per object.
//
//   nyqt::ArchiveHeader header(allocator);
//   header.version() = "MEJ.1.1";  header.timestampFrequency() = 1000000000;

#include <kemt_datetimetz.h>
#include <corvane_record.h>

#include <kofber_memberinfo.h>

#include <cstdint>
#include <iosfwd>
#include <memory_resource>
#include <string>
#include <tuple>
#include <vector>

namespace kyrma {
class Allocator;
}

namespace nyqt {

class ArchiveHeader : public corvane::Record<ArchiveHeader> {
  public:
    enum {
        e_ATTRIBUTE_ID_VERSION = 0,
        e_ATTRIBUTE_ID_START_LOCAL_TIME = 1,
        e_ATTRIBUTE_ID_START_TIMESTAMP = 2,
        e_ATTRIBUTE_ID_TIMESTAMP_FREQUENCY = 3
    };

    static constexpr int k_NUM_ATTRIBUTES = 4;

    static const char               k_CLASS_NAME[];
    static const kofber::MemberInfo k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES];

    // Every attribute at its default, or a copy of `original` (moved: its
    // attributes), in the allocator given, the default one when none is.
    explicit ArchiveHeader(kyrma::Allocator *basicAllocator = nullptr);
    explicit ArchiveHeader(const allocator_type &allocator);
    ArchiveHeader(const ArchiveHeader &original, kyrma::Allocator *basicAllocator = nullptr);
    ArchiveHeader(const ArchiveHeader &original, const allocator_type &allocator);
    ArchiveHeader(ArchiveHeader &&original) noexcept;
    ArchiveHeader(ArchiveHeader &&original, const allocator_type &allocator);
    ~ArchiveHeader();

    // Assigns the attributes; this value keeps its allocator.
    ArchiveHeader &operator=(const ArchiveHeader &rhs);
    ArchiveHeader &operator=(ArchiveHeader &&rhs);

    // The attributes.
    std::pmr::string &version() { return d_version; }
    kemt::DatetimeTz &startLocalTime() { return d_startLocalTime; }
    std::int64_t &startTimestamp() { return d_startTimestamp; }
    std::int64_t &timestampFrequency() { return d_timestampFrequency; }

    const std::pmr::string &version() const { return d_version; }
    const kemt::DatetimeTz &startLocalTime() const { return d_startLocalTime; }
    const std::int64_t &startTimestamp() const { return d_startTimestamp; }
    const std::int64_t &timestampFrequency() const { return d_timestampFrequency; }

    // The attributes in id order, for the walk, assignment and equality.
    auto fields() { return std::tie(d_version, d_startLocalTime, d_startTimestamp, d_timestampFrequency); }
    auto fields() const { return std::tie(d_version, d_startLocalTime, d_startTimestamp, d_timestampFrequency); }

    // The bracketed form, each attribute under its name.
    std::ostream &print(std::ostream &stream, int level = 0,
                        int spacesPerLevel = 4) const;

  private:
    std::pmr::string d_version;
    kemt::DatetimeTz d_startLocalTime;
    std::int64_t d_startTimestamp;
    std::int64_t d_timestampFrequency;
};

}  // namespace nyqt

#endif
