#include <corvane_resolvedcontentversion.h>

#include <kemb_printer.h>
#include <kyrma_defaultallocator.h>

#include <ostream>

namespace corvane {

const char ResolvedContentVersion::k_CLASS_NAME[] = "ResolvedContentVersion";

const kofber::MemberInfo ResolvedContentVersion::k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES] = {
    {0, "contentId", 9, "", kofber::FormattingMode::e_DEC},
    {1, "versionId", 9, "", kofber::FormattingMode::e_DEC},
    {2, "contentName", 11, "", kofber::FormattingMode::e_TEXT},
    {3, "contentType", 11, "", kofber::FormattingMode::e_DEFAULT},
    {4, "version", 7, "", kofber::FormattingMode::e_TEXT},
    {5, "isDeprecated", 12, "", kofber::FormattingMode::e_TEXT},
    {6, "typeData", 8, "", kofber::FormattingMode::e_TEXT},
};

const kofber::MemberInfo *ResolvedContentVersion::lookupAttributeInfo(int id)
{
    return MessageUtil::lookup(k_ATTRIBUTE_INFO, k_NUM_ATTRIBUTES, id);
}

const kofber::MemberInfo *ResolvedContentVersion::lookupAttributeInfo(const char *name, int nameLength)
{
    return MessageUtil::lookup(k_ATTRIBUTE_INFO, k_NUM_ATTRIBUTES, name, nameLength);
}

ResolvedContentVersion::ResolvedContentVersion(kyrma::Allocator *basicAllocator)
: ResolvedContentVersion(allocator_type(kyrma::DefaultAllocator::orDefault(basicAllocator)))
{
}

ResolvedContentVersion::ResolvedContentVersion(const allocator_type &allocator)
: d_allocator(allocator)
, d_contentId(0)
, d_versionId(0)
, d_contentName(allocator)
, d_contentType(ContentType::e_BUNDLE)
, d_version(allocator)
, d_isDeprecated(false)
, d_typeData(allocator)
{
}

ResolvedContentVersion::ResolvedContentVersion(const ResolvedContentVersion &original, kyrma::Allocator *basicAllocator)
: ResolvedContentVersion(original, allocator_type(kyrma::DefaultAllocator::orDefault(basicAllocator)))
{
}

ResolvedContentVersion::ResolvedContentVersion(const ResolvedContentVersion &original, const allocator_type &allocator)
: d_allocator(allocator)
, d_contentId(original.d_contentId)
, d_versionId(original.d_versionId)
, d_contentName(original.d_contentName, allocator)
, d_contentType(original.d_contentType)
, d_version(original.d_version, allocator)
, d_isDeprecated(original.d_isDeprecated)
, d_typeData(original.d_typeData, allocator)
{
}

ResolvedContentVersion::ResolvedContentVersion(ResolvedContentVersion &&original, const allocator_type &allocator)
: d_allocator(allocator)
, d_contentId(original.d_contentId)
, d_versionId(original.d_versionId)
, d_contentName(std::move(original.d_contentName), allocator)
, d_contentType(original.d_contentType)
, d_version(std::move(original.d_version), allocator)
, d_isDeprecated(original.d_isDeprecated)
, d_typeData(std::move(original.d_typeData), allocator)
{
}

ResolvedContentVersion::~ResolvedContentVersion() = default;

ResolvedContentVersion &ResolvedContentVersion::operator=(const ResolvedContentVersion &rhs)
{
    if (this != &rhs) {
        d_contentId = rhs.d_contentId;
        d_versionId = rhs.d_versionId;
        d_contentName = rhs.d_contentName;
        d_contentType = rhs.d_contentType;
        d_version = rhs.d_version;
        d_isDeprecated = rhs.d_isDeprecated;
        d_typeData = rhs.d_typeData;
    }
    return *this;
}

ResolvedContentVersion &ResolvedContentVersion::operator=(ResolvedContentVersion &&rhs)
{
    if (this != &rhs) {
        d_contentId = std::move(rhs.d_contentId);
        d_versionId = std::move(rhs.d_versionId);
        d_contentName = std::move(rhs.d_contentName);
        d_contentType = std::move(rhs.d_contentType);
        d_version = std::move(rhs.d_version);
        d_isDeprecated = std::move(rhs.d_isDeprecated);
        d_typeData = std::move(rhs.d_typeData);
    }
    return *this;
}

void ResolvedContentVersion::reset()
{
    d_contentId = 0;
    d_versionId = 0;
    d_contentName.clear();
    d_contentType = ContentType::e_BUNDLE;
    d_version.clear();
    d_isDeprecated = false;
    d_typeData.clear();
}

std::ostream &ResolvedContentVersion::print(std::ostream &stream,
                                            int           level,
                                            int           spacesPerLevel) const
{
    kemb::Printer printer(&stream, level, spacesPerLevel);
    printer.start();
    printer.printAttribute("contentId", d_contentId);
    printer.printAttribute("versionId", d_versionId);
    printer.printAttribute("contentName", d_contentName);
    printer.printAttribute("contentType", d_contentType);
    printer.printAttribute("version", d_version);
    printer.printAttribute("isDeprecated", d_isDeprecated);
    printer.printAttribute("typeData", d_typeData);
    printer.end();
    return stream;
}

bool operator==(const ResolvedContentVersion &lhs, const ResolvedContentVersion &rhs)
{
    return lhs.contentId() == rhs.contentId()
           && lhs.versionId() == rhs.versionId()
           && lhs.contentName() == rhs.contentName()
           && lhs.contentType() == rhs.contentType()
           && lhs.version() == rhs.version()
           && lhs.isDeprecated() == rhs.isDeprecated()
           && lhs.typeData() == rhs.typeData();
}

std::ostream &operator<<(std::ostream &stream, const ResolvedContentVersion &value)
{
    return value.print(stream, 0, -1);
}

}  // namespace corvane
