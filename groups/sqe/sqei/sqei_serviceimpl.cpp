/*
 * Turns the broker's service description into three lookup tables and uses them to check tags
 * before they are written into a message header. A setter called with a name finds the id first,
 * then goes on as the by-id setter does: id to kind, kind against the value's type, and last the
 * write through ProtocolUtil. initHeader() has to come before the setters, because it resets the
 * header. The tables are filled in the constructor and only read afterwards.
 */
#include <sqei_serviceimpl.h>

#include <sqep_brokermsgenum.h>
#include <sqep_protocolutil.h>
#include <sqep_topicbuffer.h>

#include <kivl_log.h>
#include <kivl_logstream.h>
#include <kyrma_defaultallocator.h>
#include <kyrs_assert.h>

namespace sqei {

KIVL_LOG_SET_CATEGORY("SQE.I.SVC");

namespace {

// tagName() returns a reference, so its answer for an unknown id has to be an object that outlives
// the call.
const std::string &serviceImplEmpty()
{
    static const std::string empty;
    return empty;
}

}  // namespace

// The numbers are handed on to ProtocolUtil::addTypedTag() as they are, so they have to agree with
// the kinds it expects and can't be renumbered here alone.
int ServiceImpl::kindOf(int type)
{
    switch (type) {
      case sqep_brokermsg::TagType::e_BYTE:     return 2;
      case sqep_brokermsg::TagType::e_SHORT:    return 3;
      case sqep_brokermsg::TagType::e_INT:      return 4;
      case sqep_brokermsg::TagType::e_LONGLONG: return 5;
      case sqep_brokermsg::TagType::e_STRING:   return 6;
      case sqep_brokermsg::TagType::e_BLOB:     return 1;
      default:                                  return 0;
    }
}

ServiceImpl::ServiceImpl(const sqep_brokermsg::ServiceDescription &description,
                         int                                       openFlags,
                         kyrma::Allocator                         *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_name(description.serviceHeader().name())
, d_topicId(description.serviceHeader().id())
, d_majorVersion(description.serviceHeader().majorVersion())
, d_minorVersion(description.serviceHeader().minorVersion())
, d_rates(description.rates(), d_allocator_p)
, d_schema(description.schema())
, d_openFlags(openFlags)
{
    KIVL_LOG_INFO << "Service is created with following metadata: "
                  << description;
    for (const sqep_brokermsg::TagDescription &tag :
         description.tagsDescription().tags()) {
        // Only the low byte is the id, as it has to fit the one-byte value of d_idsByName: 0x107
        // becomes 7. Descriptions with equal low bytes share one entry, and the last one wins.
        const int id   = tag.id() & 0xFF;
        const int kind = kindOf(tag.type());
        // If the violation handler returns, the tag is still stored with kind 0. Its name and id
        // can then be looked up, but the setters answer 2 for it.
        if (0 == kind) {
            // The type table is the protocol's: the check is reported as
            // that of the protocol utility.
            kyrs::Assert::invokeViolationHandler("false", "sqep_protocolutil",
                                                 __LINE__);
        }
        // A repeated name moves to the later id, while the earlier id keeps its kind and name.
        // With "byte" given as 1 and then as 9, tagId() returns 9 and tagKind(1) still returns 2.
        d_idsByName[std::string(tag.name())] = std::uint8_t(id);
        d_kindsById[id]                      = kind;
        d_namesById[id]                      = std::string(tag.name());
    }
}

int ServiceImpl::initHeader(sqep::TopicBuffer *header) const
{
    // Checked before the reset, so that a failure leaves the header as it was. The largest
    // accepted pair gives 63 * 1000 + 1000 = 64000, which fits the two-byte version word.
    if (d_majorVersion > 63 || d_minorVersion > 1000) {
        KIVL_LOG_ERROR << "Version " << d_majorVersion << ":" << d_minorVersion
                       << " for the topic " << d_name << " is out of range.";
        return 1;
    }
    header->reset(std::uint32_t(d_topicId.load()));
    sqep::ProtocolUtil::setVersion(
        header->data(),
        sqep::ProtocolUtil::versionWord(d_majorVersion, d_minorVersion));
    return 0;
}

int ServiceImpl::setTag(sqep::TopicBuffer *header, std::string_view name,
                        std::int32_t value) const
{
    return setTag(header, name, std::int64_t(value));
}

int ServiceImpl::setTag(sqep::TopicBuffer *header, std::string_view name,
                        std::int64_t value) const
{
    // Searched directly and not through tagId(), whose 0 for an unknown name could also be a real
    // id. The map's transparent comparison takes the string_view without building a string.
    auto found = d_idsByName.find(name);
    if (found == d_idsByName.end()) {
        KIVL_LOG_ERROR << "Tag value type for tag ID " << name
                       << " does not match the service configuration";
        return 2;
    }
    return setIntegerTagById(header, found->second, value);
}

int ServiceImpl::setIntegerTagById(sqep::TopicBuffer *header, int tagId,
                                   std::int64_t value) const
{
    const int kind = tagKind(tagId);
    if (0 == kind) {
        return 2;
    }
    if (1 == kind || 6 == kind) {
        // Tag values come from scripts: a wrong kind is refused here, not
        // left to the header's contract (which may end the process).
        KIVL_LOG_ERROR << "Tag value type for tag ID " << tagId
                       << " does not match the service configuration";
        return 4;
    }
    const int rc =
        sqep::ProtocolUtil::addTypedTag(header->data(), kind, value, tagId);
    // The header's -1, for a value out of range or no room, becomes 1, and any other refusal
    // becomes 4. So 256 for a byte tag gives 1, and setting the same tag twice gives 4.
    return 0 == rc ? 0 : -1 == rc ? 1 : 4;
}

int ServiceImpl::setTag(sqep::TopicBuffer *header, std::string_view name,
                        std::string_view bytes) const
{
    auto found = d_idsByName.find(name);
    if (found == d_idsByName.end()) {
        KIVL_LOG_ERROR << "Tag value type for tag ID " << name
                       << " does not match the service configuration";
        return 2;
    }
    return setBytesTagById(header, found->second, bytes);
}

int ServiceImpl::setBytesTagById(sqep::TopicBuffer *header, int tagId,
                                 std::string_view bytes) const
{
    const int kind = tagKind(tagId);
    if (0 == kind) {
        KIVL_LOG_ERROR << "Tag ID " << tagId
                       << " does not match the service configuration";
        return 2;
    }
    return addBytes(header, tagId, kind, bytes);
}

int ServiceImpl::addBytes(sqep::TopicBuffer *header, int tagId, int kind,
                          std::string_view bytes) const
{
    // Only string tags take bytes; a blob tag, kind 1, is refused here just like an integer tag.
    if (6 != kind) {
        KIVL_LOG_ERROR << "Tag value type for tag ID " << tagId
                       << " does not match the service configuration";
        return 4;
    }
    // Also keeps the size small enough for the int conversion below. Up to 255 bytes pass, and
    // addTag() then decides whether they fit beside the tags already there.
    if (bytes.size() > 255) {
        return -1;  // more than a header's tag data can hold
    }
    return sqep::ProtocolUtil::addTag(header->data(), bytes.data(),
                                      int(bytes.size()), tagId);
}

std::uint8_t ServiceImpl::tagId(std::string_view name) const
{
    auto found = d_idsByName.find(name);
    return found == d_idsByName.end() ? 0 : found->second;
}

const std::string &ServiceImpl::tagName(int tagId) const
{
    auto found = d_namesById.find(tagId);
    return found == d_namesById.end() ? serviceImplEmpty() : found->second;
}

int ServiceImpl::tagKind(int tagId) const
{
    // An id that is absent and one stored with an unknown type both give 0, so callers treat them
    // the same.
    auto found = d_kindsById.find(tagId);
    return found == d_kindsById.end() ? 0 : found->second;
}

}  // namespace sqei
