#include <corvane_augmentationdependencytarget.h>

#include <kemb_printer.h>
#include <kyrma_defaultallocator.h>

#include <ostream>

namespace corvane {

const char AugmentationDependencyTarget::k_CLASS_NAME[] = "AugmentationDependencyTarget";

const kofber::MemberInfo AugmentationDependencyTarget::k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES] = {
    {0, "name", 4, "", kofber::FormattingMode::e_TEXT},
    {1, "type", 4, "", kofber::FormattingMode::e_DEFAULT},
    {2, "minVersion", 10, "", kofber::FormattingMode::e_TEXT},
    {3, "follow", 6, "", kofber::FormattingMode::e_TEXT},
};

const kofber::MemberInfo *AugmentationDependencyTarget::lookupAttributeInfo(int id)
{
    return MessageUtil::lookup(k_ATTRIBUTE_INFO, k_NUM_ATTRIBUTES, id);
}

const kofber::MemberInfo *AugmentationDependencyTarget::lookupAttributeInfo(const char *name, int nameLength)
{
    return MessageUtil::lookup(k_ATTRIBUTE_INFO, k_NUM_ATTRIBUTES, name, nameLength);
}

AugmentationDependencyTarget::AugmentationDependencyTarget(kyrma::Allocator *basicAllocator)
: AugmentationDependencyTarget(allocator_type(kyrma::DefaultAllocator::orDefault(basicAllocator)))
{
}

AugmentationDependencyTarget::AugmentationDependencyTarget(const allocator_type &allocator)
: d_allocator(allocator)
, d_name(allocator)
, d_type(ContentType::e_BUNDLE)
, d_minVersion(allocator)
, d_follow()
{
}

AugmentationDependencyTarget::AugmentationDependencyTarget(const AugmentationDependencyTarget &original, kyrma::Allocator *basicAllocator)
: AugmentationDependencyTarget(original, allocator_type(kyrma::DefaultAllocator::orDefault(basicAllocator)))
{
}

AugmentationDependencyTarget::AugmentationDependencyTarget(const AugmentationDependencyTarget &original, const allocator_type &allocator)
: d_allocator(allocator)
, d_name(original.d_name, allocator)
, d_type(original.d_type)
, d_minVersion(original.d_minVersion, allocator)
, d_follow(original.d_follow)
{
}

AugmentationDependencyTarget::AugmentationDependencyTarget(AugmentationDependencyTarget &&original, const allocator_type &allocator)
: d_allocator(allocator)
, d_name(std::move(original.d_name), allocator)
, d_type(original.d_type)
, d_minVersion(std::move(original.d_minVersion), allocator)
, d_follow(original.d_follow)
{
}

AugmentationDependencyTarget::~AugmentationDependencyTarget() = default;

AugmentationDependencyTarget &AugmentationDependencyTarget::operator=(const AugmentationDependencyTarget &rhs)
{
    if (this != &rhs) {
        d_name = rhs.d_name;
        d_type = rhs.d_type;
        d_minVersion = rhs.d_minVersion;
        d_follow = rhs.d_follow;
    }
    return *this;
}

AugmentationDependencyTarget &AugmentationDependencyTarget::operator=(AugmentationDependencyTarget &&rhs)
{
    if (this != &rhs) {
        d_name = std::move(rhs.d_name);
        d_type = std::move(rhs.d_type);
        d_minVersion = std::move(rhs.d_minVersion);
        d_follow = std::move(rhs.d_follow);
    }
    return *this;
}

void AugmentationDependencyTarget::reset()
{
    d_name.clear();
    d_type = ContentType::e_BUNDLE;
    d_minVersion.clear();
    d_follow.reset();
}

std::ostream &AugmentationDependencyTarget::print(std::ostream &stream,
                                                  int           level,
                                                  int           spacesPerLevel) const
{
    kemb::Printer printer(&stream, level, spacesPerLevel);
    printer.start();
    printer.printAttribute("name", d_name);
    printer.printAttribute("type", d_type);
    printer.printAttribute("minVersion", d_minVersion);
    printer.printAttribute("follow", d_follow);
    printer.end();
    return stream;
}

bool operator==(const AugmentationDependencyTarget &lhs, const AugmentationDependencyTarget &rhs)
{
    return lhs.name() == rhs.name()
           && lhs.type() == rhs.type()
           && lhs.minVersion() == rhs.minVersion()
           && lhs.follow() == rhs.follow();
}

std::ostream &operator<<(std::ostream &stream, const AugmentationDependencyTarget &value)
{
    return value.print(stream, 0, -1);
}

}  // namespace corvane
