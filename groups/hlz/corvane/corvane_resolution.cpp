#include <corvane_resolution.h>

#include <kemb_printer.h>

#include <ostream>
#include <utility>

namespace corvane {

const char Resolution::k_CLASS_NAME[] = "Resolution";

const kofber::MemberInfo Resolution::k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES] = {
    {0, "versions", 8, "", kofber::FormattingMode::e_DEFAULT},
};

Resolution::Resolution(kyrma::Allocator *basicAllocator)
: Resolution(MessageUtil::allocator(basicAllocator))
{
}

Resolution::Resolution(const allocator_type &allocator)
: Record(allocator)
, d_versions(allocator)
{
}

Resolution::Resolution(const Resolution &original, kyrma::Allocator *basicAllocator)
: Resolution(original, MessageUtil::allocator(basicAllocator))
{
}

Resolution::Resolution(const Resolution &original, const allocator_type &allocator)
: Resolution(allocator)
{
    assignFields(original);
}

Resolution::Resolution(Resolution &&original, const allocator_type &allocator)
: Resolution(allocator)
{
    assignFields(std::move(original));
}

Resolution &Resolution::operator=(const Resolution &rhs)
{
    assignFields(rhs);
    return *this;
}

Resolution &Resolution::operator=(Resolution &&rhs)
{
    assignFields(std::move(rhs));
    return *this;
}

std::ostream &Resolution::print(std::ostream &stream,
                                int           level,
                                int           spacesPerLevel) const
{
    return printWith<kemb::Printer>(stream, level, spacesPerLevel);
}

}  // namespace corvane
