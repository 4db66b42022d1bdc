#include <corvane_resolutionaugmentation.h>

#include <kemb_printer.h>
#include <kyrma_defaultallocator.h>

#include <ostream>

namespace corvane {

const char ResolutionAugmentation::k_CLASS_NAME[] = "ResolutionAugmentation";

const kofber::MemberInfo ResolutionAugmentation::k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES] = {
    {0, "contentName", 11, "", kofber::FormattingMode::e_TEXT},
    {1, "contentType", 11, "", kofber::FormattingMode::e_DEFAULT},
    {2, "version", 7, "", kofber::FormattingMode::e_TEXT},
    {3, "dependencies", 12, "", kofber::FormattingMode::e_DEFAULT},
};

const kofber::MemberInfo *ResolutionAugmentation::lookupAttributeInfo(int id)
{
    return MessageUtil::lookup(k_ATTRIBUTE_INFO, k_NUM_ATTRIBUTES, id);
}

const kofber::MemberInfo *ResolutionAugmentation::lookupAttributeInfo(const char *name, int nameLength)
{
    return MessageUtil::lookup(k_ATTRIBUTE_INFO, k_NUM_ATTRIBUTES, name, nameLength);
}

ResolutionAugmentation::ResolutionAugmentation(kyrma::Allocator *basicAllocator)
: ResolutionAugmentation(allocator_type(kyrma::DefaultAllocator::orDefault(basicAllocator)))
{
}

ResolutionAugmentation::ResolutionAugmentation(const allocator_type &allocator)
: d_allocator(allocator)
, d_contentName(allocator)
, d_contentType(ContentType::e_BUNDLE)
, d_version(allocator)
, d_dependencies(allocator)
{
}

ResolutionAugmentation::ResolutionAugmentation(const ResolutionAugmentation &original, kyrma::Allocator *basicAllocator)
: ResolutionAugmentation(original, allocator_type(kyrma::DefaultAllocator::orDefault(basicAllocator)))
{
}

ResolutionAugmentation::ResolutionAugmentation(const ResolutionAugmentation &original, const allocator_type &allocator)
: d_allocator(allocator)
, d_contentName(original.d_contentName, allocator)
, d_contentType(original.d_contentType)
, d_version(original.d_version, allocator)
, d_dependencies(original.d_dependencies, allocator)
{
}

ResolutionAugmentation::ResolutionAugmentation(ResolutionAugmentation &&original, const allocator_type &allocator)
: d_allocator(allocator)
, d_contentName(std::move(original.d_contentName), allocator)
, d_contentType(original.d_contentType)
, d_version(std::move(original.d_version), allocator)
, d_dependencies(std::move(original.d_dependencies), allocator)
{
}

ResolutionAugmentation::~ResolutionAugmentation() = default;

ResolutionAugmentation &ResolutionAugmentation::operator=(const ResolutionAugmentation &rhs)
{
    if (this != &rhs) {
        d_contentName = rhs.d_contentName;
        d_contentType = rhs.d_contentType;
        d_version = rhs.d_version;
        d_dependencies = rhs.d_dependencies;
    }
    return *this;
}

ResolutionAugmentation &ResolutionAugmentation::operator=(ResolutionAugmentation &&rhs)
{
    if (this != &rhs) {
        d_contentName = std::move(rhs.d_contentName);
        d_contentType = std::move(rhs.d_contentType);
        d_version = std::move(rhs.d_version);
        d_dependencies = std::move(rhs.d_dependencies);
    }
    return *this;
}

void ResolutionAugmentation::reset()
{
    d_contentName.clear();
    d_contentType = ContentType::e_BUNDLE;
    d_version.clear();
    d_dependencies.clear();
}

std::ostream &ResolutionAugmentation::print(std::ostream &stream,
                                            int           level,
                                            int           spacesPerLevel) const
{
    kemb::Printer printer(&stream, level, spacesPerLevel);
    printer.start();
    printer.printAttribute("contentName", d_contentName);
    printer.printAttribute("contentType", d_contentType);
    printer.printAttribute("version", d_version);
    printer.printAttribute("dependencies", d_dependencies);
    printer.end();
    return stream;
}

bool operator==(const ResolutionAugmentation &lhs, const ResolutionAugmentation &rhs)
{
    return lhs.contentName() == rhs.contentName()
           && lhs.contentType() == rhs.contentType()
           && lhs.version() == rhs.version()
           && lhs.dependencies() == rhs.dependencies();
}

std::ostream &operator<<(std::ostream &stream, const ResolutionAugmentation &value)
{
    return value.print(stream, 0, -1);
}

}  // namespace corvane
