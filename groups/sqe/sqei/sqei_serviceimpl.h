#ifndef INCLUDED_SQEI_SERVICEIMPL
#define INCLUDED_SQEI_SERVICEIMPL

// The client's picture of one opened message-bus service: its name, topic
// id and version, publish rates, schema text and the tags its data
// messages may carry, each with a value kind (2 byte, 3 short, 4 int, 5
// long long, 6 string, 1 blob; 0 unknown).  The broker session makes one
// when the broker first confirms an open and shares it with every user;
// users build the header of each data message with it: `initHeader`, then
// tags set by name or id and checked against the service's descriptions.
//
// Setter results: 0 set; 1 value out of range for the tag's kind (or no
// room; for `initHeader` the version out of range); 2 the tag is not part
// of the service; 4 the tag's kind does not take this value, or the header
// refused the tag.  The string setter returns the header's own result
// (-1 full, -2 duplicate) unchanged.  An integer for a string or blob tag
// is refused with 4 and a log record (no contract: the values come from
// scripts).
//
// Thread safety: after construction only the topic id and the open flags
// change (atomically, by the broker session on a reopening); any number of
// threads may build headers with one instance at once.
//
//   sqei::ServiceImpl service(description, 1);
//   sqep::TopicBuffer header;
//   service.initHeader(&header);
//   service.setTag(&header, "symbol", std::string_view("IBM"));

#include <sqep_brokermsgservice.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory_resource>
#include <string>
#include <string_view>

namespace kyrma {
class Allocator;
}
namespace sqep {
class TopicBuffer;
}

namespace sqei {

class ServiceImpl {
  public:
    // The value kind of a tag of `type`; 0 for a type outside the table.
    static int kindOf(int type);

    ServiceImpl(const sqep_brokermsg::ServiceDescription &description,
                int                                       openFlags,
                kyrma::Allocator *basicAllocator = nullptr);
    ServiceImpl(const ServiceImpl &)            = delete;
    ServiceImpl &operator=(const ServiceImpl &) = delete;

    // Writes the fixed part of a data-message header for this service
    // (topic id, version word major * 1000 + minor): 0, or 1 (logged, the
    // header untouched) when the major version is above 63 or the minor
    // above 1000.
    int initHeader(sqep::TopicBuffer *header) const;

    int setTag(sqep::TopicBuffer *header, std::string_view name,
               std::int32_t value) const;
    int setTag(sqep::TopicBuffer *header, std::string_view name,
               std::int64_t value) const;
    int setTag(sqep::TopicBuffer *header, std::string_view name,
               std::string_view bytes) const;
    int setIntegerTagById(sqep::TopicBuffer *header, int tagId,
                          std::int64_t value) const;
    int setBytesTagById(sqep::TopicBuffer *header, int tagId,
                        std::string_view bytes) const;

    // 0 when `name` is not configured.
    std::uint8_t tagId(std::string_view name) const;

    // Empty when `tagId` is not configured.
    const std::string &tagName(int tagId) const;

    // 1 to 6, or 0 when `tagId` is not configured.
    int tagKind(int tagId) const;

    const std::string &name() const { return d_name; }
    int  topicId() const { return d_topicId.load(); }
    void setTopicId(int topicId) { d_topicId.store(topicId); }
    int  majorVersion() const { return d_majorVersion; }
    int  minorVersion() const { return d_minorVersion; }
    const sqep_brokermsg::Rates &rates() const { return d_rates; }
    const std::string &schema() const { return d_schema; }
    int  openFlags() const { return d_openFlags.load(); }
    void setOpenFlags(int flags) { d_openFlags.store(flags); }

  private:
    int addBytes(sqep::TopicBuffer *header, int tagId, int kind,
                 std::string_view bytes) const;

    kyrma::Allocator                      *d_allocator_p;
    std::string                            d_name;
    std::atomic<int>                       d_topicId;
    int                                    d_majorVersion;
    int                                    d_minorVersion;
    sqep_brokermsg::Rates                  d_rates;
    std::string                            d_schema;
    std::atomic<int>                       d_openFlags;
    std::map<std::string, std::uint8_t, std::less<>> d_idsByName;
    std::map<int, int>                     d_kindsById;
    std::map<int, std::string>             d_namesById;
};

}  // namespace sqei

#endif
