/*
 * Defines the attribute table of the record and its constructors, assignments and printing. The
 * constructors here all end in the one taking an allocator_type, which gives every field its
 * default; the copying and moving ones then fill the fields through assignFields, the same path
 * the assignments take.
 */
#include <corvane_augmentationdependencytarget.h>

#include <kemb_printer.h>

#include <ostream>
#include <utility>

namespace corvane {

const char AugmentationDependencyTarget::k_CLASS_NAME[] = "AugmentationDependencyTarget";

// Rows stand in the order of fields(), each id equal to its index, and the third number is the
// length of the name: 10 for "minVersion". A new field needs a row here, a place in fields() and a
// larger k_NUM_ATTRIBUTES.
const kofber::MemberInfo AugmentationDependencyTarget::k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES] = {
    {0, "name", 4, "", kofber::FormattingMode::e_TEXT},
    {1, "type", 4, "", kofber::FormattingMode::e_DEFAULT},
    {2, "minVersion", 10, "", kofber::FormattingMode::e_TEXT},
    {3, "follow", 6, "", kofber::FormattingMode::e_TEXT},
};

AugmentationDependencyTarget::AugmentationDependencyTarget(kyrma::Allocator *basicAllocator)
: AugmentationDependencyTarget(MessageUtil::allocator(basicAllocator))
{
}

// The type has no absent state and so starts as e_BUNDLE, while follow starts empty, which is
// distinct from false.
AugmentationDependencyTarget::AugmentationDependencyTarget(const allocator_type &allocator)
: Record(allocator)
, d_name(allocator)
, d_type(ContentType::e_BUNDLE)
, d_minVersion(allocator)
, d_follow()
{
}

AugmentationDependencyTarget::AugmentationDependencyTarget(const AugmentationDependencyTarget &original, kyrma::Allocator *basicAllocator)
: AugmentationDependencyTarget(original, MessageUtil::allocator(basicAllocator))
{
}

AugmentationDependencyTarget::AugmentationDependencyTarget(const AugmentationDependencyTarget &original, const allocator_type &allocator)
: AugmentationDependencyTarget(allocator)
{
    assignFields(original);
}

AugmentationDependencyTarget::AugmentationDependencyTarget(AugmentationDependencyTarget &&original, const allocator_type &allocator)
: AugmentationDependencyTarget(allocator)
{
    // The members already hold the new allocator, and a pmr string move-assigned from one with an
    // unequal allocator copies the characters instead of taking the buffer.
    assignFields(std::move(original));
}

AugmentationDependencyTarget &AugmentationDependencyTarget::operator=(const AugmentationDependencyTarget &rhs)
{
    assignFields(rhs);
    return *this;
}

AugmentationDependencyTarget &AugmentationDependencyTarget::operator=(AugmentationDependencyTarget &&rhs)
{
    assignFields(std::move(rhs));
    return *this;
}

std::ostream &AugmentationDependencyTarget::print(std::ostream &stream,
                                                  int           level,
                                                  int           spacesPerLevel) const
{
    return printWith<kemb::Printer>(stream, level, spacesPerLevel);
}

}  // namespace corvane
