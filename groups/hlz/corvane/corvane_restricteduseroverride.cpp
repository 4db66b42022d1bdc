/*
 * Carries a list of `TolmValue` overrides as one record: its constructors funnel into the one
 * taking `allocator_type`, and copies, moves and assignments all hand the source to
 * `assignFields`.
 */
#include <corvane_restricteduseroverride.h>

#include <kemb_printer.h>

#include <ostream>
#include <utility>

namespace corvane {

const char RestrictedUserOverride::k_CLASS_NAME[] = "RestrictedUserOverride";

// The id 0 matches `e_ATTRIBUTE_ID_TOLM_OVERRIDES`, and 13 is the length of "tolmOverrides", so a
// renamed field needs a new length as well.
const kofber::MemberInfo RestrictedUserOverride::k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES] = {
    {0, "tolmOverrides", 13, "", kofber::FormattingMode::e_DEFAULT},
};

RestrictedUserOverride::RestrictedUserOverride(kyrma::Allocator *basicAllocator)
: RestrictedUserOverride(MessageUtil::allocator(basicAllocator))
{
}

// The base and the vector both get `allocator`, so overrides added later are stored in the same
// memory as the record.
RestrictedUserOverride::RestrictedUserOverride(const allocator_type &allocator)
: Record(allocator)
, d_tolmOverrides(allocator)
{
}

RestrictedUserOverride::RestrictedUserOverride(const RestrictedUserOverride &original, kyrma::Allocator *basicAllocator)
: RestrictedUserOverride(original, MessageUtil::allocator(basicAllocator))
{
}

RestrictedUserOverride::RestrictedUserOverride(const RestrictedUserOverride &original, const allocator_type &allocator)
: RestrictedUserOverride(allocator)
{
    assignFields(original);
}

RestrictedUserOverride::RestrictedUserOverride(RestrictedUserOverride &&original, const allocator_type &allocator)
: RestrictedUserOverride(allocator)
{
    // The vector is already bound to `allocator` here and a pmr container keeps its allocator on
    // assignment, so the moved fields end up in this object's memory.
    assignFields(std::move(original));
}

RestrictedUserOverride &RestrictedUserOverride::operator=(const RestrictedUserOverride &rhs)
{
    assignFields(rhs);
    return *this;
}

RestrictedUserOverride &RestrictedUserOverride::operator=(RestrictedUserOverride &&rhs)
{
    assignFields(std::move(rhs));
    return *this;
}

std::ostream &RestrictedUserOverride::print(std::ostream &stream,
                                            int           level,
                                            int           spacesPerLevel) const
{
    return printWith<kemb::Printer>(stream, level, spacesPerLevel);
}

}  // namespace corvane
