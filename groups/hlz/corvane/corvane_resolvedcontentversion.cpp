/*
 * Builds, copies, assigns and prints a seven-field record describing one version of some content.
 * Its table names the fields for the inherited code, while the allocator constructor fixes the
 * starting values on which copies and moves are laid. A new field therefore needs an enumerator, a
 * row, an initializer and a place in both fields() overloads.
 */
#include <corvane_resolvedcontentversion.h>

#include <kemb_printer.h>

#include <ostream>
#include <utility>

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

ResolvedContentVersion::ResolvedContentVersion(kyrma::Allocator *basicAllocator)
: ResolvedContentVersion(MessageUtil::allocator(basicAllocator))
{
}

// The type starts as BUNDLE, so a message that leaves contentType out decodes to a BUNDLE and not
// to an unset type.
ResolvedContentVersion::ResolvedContentVersion(const allocator_type &allocator)
: Record(allocator)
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
: ResolvedContentVersion(original, MessageUtil::allocator(basicAllocator))
{
}

ResolvedContentVersion::ResolvedContentVersion(const ResolvedContentVersion &original, const allocator_type &allocator)
: ResolvedContentVersion(allocator)
{
    assignFields(original);
}

// Unlike the defaulted move constructor, this one is not noexcept: when the two allocators differ,
// the strings cannot hand over their buffers, so their characters are copied and memory may be
// allocated.
ResolvedContentVersion::ResolvedContentVersion(ResolvedContentVersion &&original, const allocator_type &allocator)
: ResolvedContentVersion(allocator)
{
    assignFields(std::move(original));
}

ResolvedContentVersion &ResolvedContentVersion::operator=(const ResolvedContentVersion &rhs)
{
    assignFields(rhs);
    return *this;
}

ResolvedContentVersion &ResolvedContentVersion::operator=(ResolvedContentVersion &&rhs)
{
    assignFields(std::move(rhs));
    return *this;
}

std::ostream &ResolvedContentVersion::print(std::ostream &stream,
                                            int           level,
                                            int           spacesPerLevel) const
{
    return printWith<kemb::Printer>(stream, level, spacesPerLevel);
}

}  // namespace corvane
