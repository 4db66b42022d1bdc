/*
 * Builds, copies, compares and prints a value made of three strings. The constructors pass the
 * same allocator to each string, which is why `get_allocator` can answer from the name alone. A
 * new field has to be added to the constructors, `print` and the equality operator together.
 */
#include <hlzt_bundledescriptor.h>

#include <kemb_printer.h>
#include <kyrma_defaultallocator.h>

#include <ostream>

namespace hlzt {

BundleDescriptor::BundleDescriptor(kyrma::Allocator *basicAllocator)
: d_name(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_version(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_origin(kyrma::DefaultAllocator::orDefault(basicAllocator))
{
}

BundleDescriptor::BundleDescriptor(std::string_view  name,
                                   std::string_view  version,
                                   std::string_view  origin,
                                   kyrma::Allocator *basicAllocator)
: d_name(name, kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_version(version, kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_origin(origin, kyrma::DefaultAllocator::orDefault(basicAllocator))
{
}

// With its default argument this is also the plain copy constructor. The copy takes the given
// allocator, or the default one for null, and not that of `original`.
BundleDescriptor::BundleDescriptor(const BundleDescriptor &original,
                                   kyrma::Allocator       *basicAllocator)
: BundleDescriptor(original.d_name, original.d_version, original.d_origin,
                   basicAllocator)
{
}

std::ostream &BundleDescriptor::print(std::ostream &stream,
                                      int           level,
                                      int           spacesPerLevel) const
{
    kemb::Printer printer(&stream, level, spacesPerLevel);
    printer.start();
    printer.printAttribute("name", d_name);
    printer.printAttribute("version", d_version);
    printer.printAttribute("origin", d_origin);
    printer.end();
    return stream;
}

// Compares the texts exactly and ignores allocators, so equal values may live in different memory.
bool operator==(const BundleDescriptor &lhs, const BundleDescriptor &rhs)
{
    return lhs.name() == rhs.name() && lhs.version() == rhs.version()
           && lhs.origin() == rhs.origin();
}

std::ostream &operator<<(std::ostream &stream, const BundleDescriptor &value)
{
    // Level 0 with -1 spaces per level keeps the output on one line, without a trailing newline.
    return value.print(stream, 0, -1);
}

}  // namespace hlzt
