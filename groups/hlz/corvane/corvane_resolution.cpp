#include <corvane_resolution.h>

#include <kemb_printer.h>
#include <kyrma_defaultallocator.h>

#include <ostream>

namespace corvane {

const char Resolution::k_CLASS_NAME[] = "Resolution";

const kofber::MemberInfo Resolution::k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES] = {
    {0, "versions", 8, "", kofber::FormattingMode::e_DEFAULT},
};

const kofber::MemberInfo *Resolution::lookupAttributeInfo(int id)
{
    return MessageUtil::lookup(k_ATTRIBUTE_INFO, k_NUM_ATTRIBUTES, id);
}

const kofber::MemberInfo *Resolution::lookupAttributeInfo(const char *name, int nameLength)
{
    return MessageUtil::lookup(k_ATTRIBUTE_INFO, k_NUM_ATTRIBUTES, name, nameLength);
}

Resolution::Resolution(kyrma::Allocator *basicAllocator)
: Resolution(allocator_type(kyrma::DefaultAllocator::orDefault(basicAllocator)))
{
}

Resolution::Resolution(const allocator_type &allocator)
: d_allocator(allocator)
, d_versions(allocator)
{
}

Resolution::Resolution(const Resolution &original, kyrma::Allocator *basicAllocator)
: Resolution(original, allocator_type(kyrma::DefaultAllocator::orDefault(basicAllocator)))
{
}

Resolution::Resolution(const Resolution &original, const allocator_type &allocator)
: d_allocator(allocator)
, d_versions(original.d_versions, allocator)
{
}

Resolution::Resolution(Resolution &&original, const allocator_type &allocator)
: d_allocator(allocator)
, d_versions(std::move(original.d_versions), allocator)
{
}

Resolution::~Resolution() = default;

Resolution &Resolution::operator=(const Resolution &rhs)
{
    if (this != &rhs) {
        d_versions = rhs.d_versions;
    }
    return *this;
}

Resolution &Resolution::operator=(Resolution &&rhs)
{
    if (this != &rhs) {
        d_versions = std::move(rhs.d_versions);
    }
    return *this;
}

void Resolution::reset()
{
    d_versions.clear();
}

std::ostream &Resolution::print(std::ostream &stream,
                                int           level,
                                int           spacesPerLevel) const
{
    kemb::Printer printer(&stream, level, spacesPerLevel);
    printer.start();
    printer.printAttribute("versions", d_versions);
    printer.end();
    return stream;
}

bool operator==(const Resolution &lhs, const Resolution &rhs)
{
    return lhs.versions() == rhs.versions();
}

std::ostream &operator<<(std::ostream &stream, const Resolution &value)
{
    return value.print(stream, 0, -1);
}

}  // namespace corvane
