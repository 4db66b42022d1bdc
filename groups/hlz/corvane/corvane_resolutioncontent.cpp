#include <corvane_resolutioncontent.h>

#include <kemb_printer.h>
#include <kyrma_defaultallocator.h>

#include <ostream>

namespace corvane {

const char ResolutionContent::k_CLASS_NAME[] = "ResolutionContent";

const kofber::MemberInfo ResolutionContent::k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES] = {
    {0, "contentName", 11, "", kofber::FormattingMode::e_TEXT},
    {1, "contentType", 11, "", kofber::FormattingMode::e_DEFAULT},
    {2, "minVersion", 10, "", kofber::FormattingMode::e_TEXT},
};

const kofber::MemberInfo *ResolutionContent::lookupAttributeInfo(int id)
{
    return MessageUtil::lookup(k_ATTRIBUTE_INFO, k_NUM_ATTRIBUTES, id);
}

const kofber::MemberInfo *ResolutionContent::lookupAttributeInfo(const char *name, int nameLength)
{
    return MessageUtil::lookup(k_ATTRIBUTE_INFO, k_NUM_ATTRIBUTES, name, nameLength);
}

ResolutionContent::ResolutionContent(kyrma::Allocator *basicAllocator)
: ResolutionContent(allocator_type(kyrma::DefaultAllocator::orDefault(basicAllocator)))
{
}

ResolutionContent::ResolutionContent(const allocator_type &allocator)
: d_allocator(allocator)
, d_contentName(allocator)
, d_contentType(ContentType::e_BUNDLE)
, d_minVersion(allocator)
{
}

ResolutionContent::ResolutionContent(const ResolutionContent &original, kyrma::Allocator *basicAllocator)
: ResolutionContent(original, allocator_type(kyrma::DefaultAllocator::orDefault(basicAllocator)))
{
}

ResolutionContent::ResolutionContent(const ResolutionContent &original, const allocator_type &allocator)
: d_allocator(allocator)
, d_contentName(original.d_contentName, allocator)
, d_contentType(original.d_contentType)
, d_minVersion(original.d_minVersion, allocator)
{
}

ResolutionContent::ResolutionContent(ResolutionContent &&original, const allocator_type &allocator)
: d_allocator(allocator)
, d_contentName(std::move(original.d_contentName), allocator)
, d_contentType(original.d_contentType)
, d_minVersion(std::move(original.d_minVersion), allocator)
{
}

ResolutionContent::~ResolutionContent() = default;

ResolutionContent &ResolutionContent::operator=(const ResolutionContent &rhs)
{
    if (this != &rhs) {
        d_contentName = rhs.d_contentName;
        d_contentType = rhs.d_contentType;
        d_minVersion = rhs.d_minVersion;
    }
    return *this;
}

ResolutionContent &ResolutionContent::operator=(ResolutionContent &&rhs)
{
    if (this != &rhs) {
        d_contentName = std::move(rhs.d_contentName);
        d_contentType = std::move(rhs.d_contentType);
        d_minVersion = std::move(rhs.d_minVersion);
    }
    return *this;
}

void ResolutionContent::reset()
{
    d_contentName.clear();
    d_contentType = ContentType::e_BUNDLE;
    d_minVersion.clear();
}

std::ostream &ResolutionContent::print(std::ostream &stream,
                                       int           level,
                                       int           spacesPerLevel) const
{
    kemb::Printer printer(&stream, level, spacesPerLevel);
    printer.start();
    printer.printAttribute("contentName", d_contentName);
    printer.printAttribute("contentType", d_contentType);
    printer.printAttribute("minVersion", d_minVersion);
    printer.end();
    return stream;
}

bool operator==(const ResolutionContent &lhs, const ResolutionContent &rhs)
{
    return lhs.contentName() == rhs.contentName()
           && lhs.contentType() == rhs.contentType()
           && lhs.minVersion() == rhs.minVersion();
}

std::ostream &operator<<(std::ostream &stream, const ResolutionContent &value)
{
    return value.print(stream, 0, -1);
}

}  // namespace corvane
