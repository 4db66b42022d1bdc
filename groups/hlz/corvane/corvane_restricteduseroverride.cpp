#include <corvane_restricteduseroverride.h>

#include <kemb_printer.h>
#include <kyrma_defaultallocator.h>

#include <ostream>

namespace corvane {

const char RestrictedUserOverride::k_CLASS_NAME[] = "RestrictedUserOverride";

const kofber::MemberInfo RestrictedUserOverride::k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES] = {
    {0, "tolmOverrides", 13, "", kofber::FormattingMode::e_DEFAULT},
};

const kofber::MemberInfo *RestrictedUserOverride::lookupAttributeInfo(int id)
{
    return MessageUtil::lookup(k_ATTRIBUTE_INFO, k_NUM_ATTRIBUTES, id);
}

const kofber::MemberInfo *RestrictedUserOverride::lookupAttributeInfo(const char *name, int nameLength)
{
    return MessageUtil::lookup(k_ATTRIBUTE_INFO, k_NUM_ATTRIBUTES, name, nameLength);
}

RestrictedUserOverride::RestrictedUserOverride(kyrma::Allocator *basicAllocator)
: RestrictedUserOverride(allocator_type(kyrma::DefaultAllocator::orDefault(basicAllocator)))
{
}

RestrictedUserOverride::RestrictedUserOverride(const allocator_type &allocator)
: d_allocator(allocator)
, d_tolmOverrides(allocator)
{
}

RestrictedUserOverride::RestrictedUserOverride(const RestrictedUserOverride &original, kyrma::Allocator *basicAllocator)
: RestrictedUserOverride(original, allocator_type(kyrma::DefaultAllocator::orDefault(basicAllocator)))
{
}

RestrictedUserOverride::RestrictedUserOverride(const RestrictedUserOverride &original, const allocator_type &allocator)
: d_allocator(allocator)
, d_tolmOverrides(original.d_tolmOverrides, allocator)
{
}

RestrictedUserOverride::RestrictedUserOverride(RestrictedUserOverride &&original, const allocator_type &allocator)
: d_allocator(allocator)
, d_tolmOverrides(std::move(original.d_tolmOverrides), allocator)
{
}

RestrictedUserOverride::~RestrictedUserOverride() = default;

RestrictedUserOverride &RestrictedUserOverride::operator=(const RestrictedUserOverride &rhs)
{
    if (this != &rhs) {
        d_tolmOverrides = rhs.d_tolmOverrides;
    }
    return *this;
}

RestrictedUserOverride &RestrictedUserOverride::operator=(RestrictedUserOverride &&rhs)
{
    if (this != &rhs) {
        d_tolmOverrides = std::move(rhs.d_tolmOverrides);
    }
    return *this;
}

void RestrictedUserOverride::reset()
{
    d_tolmOverrides.clear();
}

std::ostream &RestrictedUserOverride::print(std::ostream &stream,
                                            int           level,
                                            int           spacesPerLevel) const
{
    kemb::Printer printer(&stream, level, spacesPerLevel);
    printer.start();
    printer.printAttribute("tolmOverrides", d_tolmOverrides);
    printer.end();
    return stream;
}

bool operator==(const RestrictedUserOverride &lhs, const RestrictedUserOverride &rhs)
{
    return lhs.tolmOverrides() == rhs.tolmOverrides();
}

std::ostream &operator<<(std::ostream &stream, const RestrictedUserOverride &value)
{
    return value.print(stream, 0, -1);
}

}  // namespace corvane
