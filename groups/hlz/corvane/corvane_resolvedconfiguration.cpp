/*
 * Holds the out-of-line parts of a two-field record: its name, field table, constructors,
 * assignment and printing. The constructors defined here all run through the one taking an
 * allocator_type, which sets the defaults; copies and moves into a given allocator then assign the
 * fields over them.
 */
#include <corvane_resolvedconfiguration.h>

#include <kemb_printer.h>

#include <ostream>
#include <utility>

namespace corvane {

const char ResolvedConfiguration::k_CLASS_NAME[] = "ResolvedConfiguration";

// The third value in a row is the length of the name, 15 for "configurationId" and 4 for "data",
// so the two change together. Rows follow the ids and the order of fields().
const kofber::MemberInfo ResolvedConfiguration::k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES] = {
    {0, "configurationId", 15, "", kofber::FormattingMode::e_DEC},
    {1, "data", 4, "", kofber::FormattingMode::e_HEX},
};

ResolvedConfiguration::ResolvedConfiguration(kyrma::Allocator *basicAllocator)
: ResolvedConfiguration(MessageUtil::allocator(basicAllocator))
{
}

// The id is a plain integer and would be indeterminate without its initializer.
ResolvedConfiguration::ResolvedConfiguration(const allocator_type &allocator)
: Record(allocator)
, d_configurationId(0)
, d_data(allocator)
{
}

ResolvedConfiguration::ResolvedConfiguration(const ResolvedConfiguration &original, kyrma::Allocator *basicAllocator)
: ResolvedConfiguration(original, MessageUtil::allocator(basicAllocator))
{
}

ResolvedConfiguration::ResolvedConfiguration(const ResolvedConfiguration &original, const allocator_type &allocator)
: ResolvedConfiguration(allocator)
{
    assignFields(original);
}

ResolvedConfiguration::ResolvedConfiguration(ResolvedConfiguration &&original, const allocator_type &allocator)
: ResolvedConfiguration(allocator)
{
    assignFields(std::move(original));
}

ResolvedConfiguration &ResolvedConfiguration::operator=(const ResolvedConfiguration &rhs)
{
    assignFields(rhs);
    return *this;
}

ResolvedConfiguration &ResolvedConfiguration::operator=(ResolvedConfiguration &&rhs)
{
    assignFields(std::move(rhs));
    return *this;
}

std::ostream &ResolvedConfiguration::print(std::ostream &stream,
                                           int           level,
                                           int           spacesPerLevel) const
{
    return printWith<kemb::Printer>(stream, level, spacesPerLevel);
}

}  // namespace corvane
