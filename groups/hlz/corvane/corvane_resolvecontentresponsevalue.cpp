/*
 * Builds, copies, assigns and prints the record that answers a content resolution. The constructor
 * taking allocator_type sets up the fields, and the other constructors defined here delegate to
 * it, directly or through one another. Copied or moved content arrives afterwards through
 * assignFields, as it does in both assignments.
 */
#include <corvane_resolvecontentresponsevalue.h>

#include <kemb_printer.h>

#include <ostream>
#include <utility>

namespace corvane {

const char ResolveContentResponseValue::k_CLASS_NAME[] = "ResolveContentResponseValue";

// Ids belong to this record alone: "expiryTime" is 2 here but 1 in
// ResolveConfigurationResponseValue, so rows cannot be carried over between the tables unchanged.
const kofber::MemberInfo ResolveContentResponseValue::k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES] = {
    {0, "resolutions", 11, "", kofber::FormattingMode::e_DEFAULT},
    {1, "resolutionKey", 13, "", kofber::FormattingMode::e_TEXT},
    {2, "expiryTime", 10, "", kofber::FormattingMode::e_DEFAULT},
    {3, "cacheValid", 10, "", kofber::FormattingMode::e_TEXT},
    {4, "trace", 5, "", kofber::FormattingMode::e_DEFAULT},
    {5, "hasFailedDependency", 19, "", kofber::FormattingMode::e_TEXT},
    {6, "configurationResolutions", 24, "", kofber::FormattingMode::e_DEFAULT},
    {7, "configurationResolutionKey", 26, "", kofber::FormattingMode::e_TEXT},
};

ResolveContentResponseValue::ResolveContentResponseValue(kyrma::Allocator *basicAllocator)
: ResolveContentResponseValue(MessageUtil::allocator(basicAllocator))
{
}

// The resolutions and their key receive the allocator. The expiry time starts as a default
// DatetimeTz, and the remaining five members are value-initialised without an allocator.
ResolveContentResponseValue::ResolveContentResponseValue(const allocator_type &allocator)
: Record(allocator)
, d_resolutions(allocator)
, d_resolutionKey(allocator)
, d_expiryTime(kemt::DatetimeTz())
, d_cacheValid()
, d_trace()
, d_hasFailedDependency()
, d_configurationResolutions()
, d_configurationResolutionKey()
{
}

ResolveContentResponseValue::ResolveContentResponseValue(const ResolveContentResponseValue &original, kyrma::Allocator *basicAllocator)
: ResolveContentResponseValue(original, MessageUtil::allocator(basicAllocator))
{
}

// Delegating first means the copy's allocator comes from the argument and not from `original`.
ResolveContentResponseValue::ResolveContentResponseValue(const ResolveContentResponseValue &original, const allocator_type &allocator)
: ResolveContentResponseValue(allocator)
{
    assignFields(original);
}

ResolveContentResponseValue::ResolveContentResponseValue(ResolveContentResponseValue &&original, const allocator_type &allocator)
: ResolveContentResponseValue(allocator)
{
    // The target fields exist before the move, so this assigns to them instead of
    // move-constructing them, which would bring along the allocator of `original`.
    assignFields(std::move(original));
}

ResolveContentResponseValue &ResolveContentResponseValue::operator=(const ResolveContentResponseValue &rhs)
{
    assignFields(rhs);
    return *this;
}

ResolveContentResponseValue &ResolveContentResponseValue::operator=(ResolveContentResponseValue &&rhs)
{
    assignFields(std::move(rhs));
    return *this;
}

std::ostream &ResolveContentResponseValue::print(std::ostream &stream,
                                                 int           level,
                                                 int           spacesPerLevel) const
{
    // The printing template is instantiated with kemb::Printer in this source file, where the
    // printer's header is included.
    return printWith<kemb::Printer>(stream, level, spacesPerLevel);
}

}  // namespace corvane
