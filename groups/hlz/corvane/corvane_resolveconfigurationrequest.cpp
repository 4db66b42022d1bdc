/*
 * Implements the request record: two plain fields, the release groups and the options, and two
 * optional keys. Defaults are set in the allocator_type constructor alone, and the copy and move
 * forms here delegate to it before assigning the fields.
 */
#include <corvane_resolveconfigurationrequest.h>

#include <kemb_printer.h>

#include <ostream>
#include <utility>

namespace corvane {

const char ResolveConfigurationRequest::k_CLASS_NAME[] = "ResolveConfigurationRequest";

// Each row's first entry equals its e_ATTRIBUTE_ID_ value, and the third is the length of the name
// without its terminator, so renaming means recounting: cacheVerifyKey is 14.
const kofber::MemberInfo ResolveConfigurationRequest::k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES] = {
    {0, "releaseGroups", 13, "", kofber::FormattingMode::e_DEFAULT},
    {1, "options", 7, "", kofber::FormattingMode::e_DEFAULT},
    {2, "configurationResolutionKey", 26, "", kofber::FormattingMode::e_TEXT},
    {3, "cacheVerifyKey", 14, "", kofber::FormattingMode::e_TEXT},
};

ResolveConfigurationRequest::ResolveConfigurationRequest(kyrma::Allocator *basicAllocator)
: ResolveConfigurationRequest(MessageUtil::allocator(basicAllocator))
{
}

// Both keys start absent, which differs from holding an empty string: comparing the optionals
// tells the two apart.
ResolveConfigurationRequest::ResolveConfigurationRequest(const allocator_type &allocator)
: Record(allocator)
, d_releaseGroups(allocator)
, d_options(allocator)
, d_configurationResolutionKey()
, d_cacheVerifyKey()
{
}

ResolveConfigurationRequest::ResolveConfigurationRequest(const ResolveConfigurationRequest &original, kyrma::Allocator *basicAllocator)
: ResolveConfigurationRequest(original, MessageUtil::allocator(basicAllocator))
{
}

ResolveConfigurationRequest::ResolveConfigurationRequest(const ResolveConfigurationRequest &original, const allocator_type &allocator)
: ResolveConfigurationRequest(allocator)
{
    assignFields(original);
}

ResolveConfigurationRequest::ResolveConfigurationRequest(ResolveConfigurationRequest &&original, const allocator_type &allocator)
: ResolveConfigurationRequest(allocator)
{
    assignFields(std::move(original));
}

// A key absent in rhs also clears the one held here, so no old key outlives the assignment.
ResolveConfigurationRequest &ResolveConfigurationRequest::operator=(const ResolveConfigurationRequest &rhs)
{
    assignFields(rhs);
    return *this;
}

ResolveConfigurationRequest &ResolveConfigurationRequest::operator=(ResolveConfigurationRequest &&rhs)
{
    assignFields(std::move(rhs));
    return *this;
}

std::ostream &ResolveConfigurationRequest::print(std::ostream &stream,
                                                 int           level,
                                                 int           spacesPerLevel) const
{
    return printWith<kemb::Printer>(stream, level, spacesPerLevel);
}

}  // namespace corvane
