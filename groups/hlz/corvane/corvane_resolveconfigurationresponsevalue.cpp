/*
 * Builds, copies, assigns and prints the record. The constructors defined here all end in the one
 * taking allocator_type, which sets the defaults; the copying and moving ones then fill the fields
 * through assignFields, which also serves both assignments. The attribute table lists the same
 * five members in the same order as fields().
 */
#include <corvane_resolveconfigurationresponsevalue.h>

#include <kemb_printer.h>

#include <ostream>
#include <utility>

namespace corvane {

const char ResolveConfigurationResponseValue::k_CLASS_NAME[] = "ResolveConfigurationResponseValue";

// The number after each name is its length without the terminator, 26 for
// "configurationResolutionKey", so a renamed field needs both changed. The id is the tag on the
// wire, so renumbering a row changes the encoding.
const kofber::MemberInfo ResolveConfigurationResponseValue::k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES] = {
    {0, "configurationResolutionKey", 26, "", kofber::FormattingMode::e_TEXT},
    {1, "expiryTime", 10, "", kofber::FormattingMode::e_DEFAULT},
    {2, "cacheValid", 10, "", kofber::FormattingMode::e_TEXT},
    {3, "trace", 5, "", kofber::FormattingMode::e_DEFAULT},
    {4, "configurationResolutions", 24, "", kofber::FormattingMode::e_DEFAULT},
};

ResolveConfigurationResponseValue::ResolveConfigurationResponseValue(kyrma::Allocator *basicAllocator)
: ResolveConfigurationResponseValue(MessageUtil::allocator(basicAllocator))
{
}

// Only the key is given the allocator here; the optionals start empty and so hold no value that
// would need one.
ResolveConfigurationResponseValue::ResolveConfigurationResponseValue(const allocator_type &allocator)
: Record(allocator)
, d_configurationResolutionKey(allocator)
, d_expiryTime(kemt::DatetimeTz())
, d_cacheValid()
, d_trace()
, d_configurationResolutions()
{
}

ResolveConfigurationResponseValue::ResolveConfigurationResponseValue(const ResolveConfigurationResponseValue &original, kyrma::Allocator *basicAllocator)
: ResolveConfigurationResponseValue(original, MessageUtil::allocator(basicAllocator))
{
}

ResolveConfigurationResponseValue::ResolveConfigurationResponseValue(const ResolveConfigurationResponseValue &original, const allocator_type &allocator)
: ResolveConfigurationResponseValue(allocator)
{
    // The delegated constructor has already completed the object, so an exception thrown here
    // still runs the destructor.
    assignFields(original);
}

ResolveConfigurationResponseValue::ResolveConfigurationResponseValue(ResolveConfigurationResponseValue &&original, const allocator_type &allocator)
: ResolveConfigurationResponseValue(allocator)
{
    // The key already uses `allocator`, so moving in a string from an unequal memory resource
    // copies its characters instead of taking over the buffer.
    assignFields(std::move(original));
}

ResolveConfigurationResponseValue &ResolveConfigurationResponseValue::operator=(const ResolveConfigurationResponseValue &rhs)
{
    assignFields(rhs);
    return *this;
}

ResolveConfigurationResponseValue &ResolveConfigurationResponseValue::operator=(ResolveConfigurationResponseValue &&rhs)
{
    assignFields(std::move(rhs));
    return *this;
}

std::ostream &ResolveConfigurationResponseValue::print(std::ostream &stream,
                                                       int           level,
                                                       int           spacesPerLevel) const
{
    return printWith<kemb::Printer>(stream, level, spacesPerLevel);
}

}  // namespace corvane
