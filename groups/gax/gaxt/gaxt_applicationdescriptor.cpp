/*
 * Constructs, compares and prints the description of an application to start. Every constructor
 * passes its allocator on to all six members, so that texts and datums come from the same place.
 * The two ways of printing yield the same characters from three of the members, while equality
 * looks at all six; two descriptors can therefore print alike and still be unequal.
 */
#include <gaxt_applicationdescriptor.h>

#include <kyrma_defaultallocator.h>

#include <ostream>

namespace gaxt {

ApplicationDescriptor::ApplicationDescriptor(kyrma::Allocator *allocator)
: ApplicationDescriptor("", "1", "default", allocator)
{
}

// A std::pmr::string needs a real memory resource, so a null allocator is turned into the default
// one for each text. The two datums are handed the argument as it came.
ApplicationDescriptor::ApplicationDescriptor(std::string_view  bundleName,
                                             std::string_view  bundleVersion,
                                             std::string_view  entryPoint,
                                             kyrma::Allocator *allocator)
: d_bundleName(bundleName, kyrma::DefaultAllocator::orDefault(allocator))
, d_bundleVersion(bundleVersion, kyrma::DefaultAllocator::orDefault(allocator))
, d_entryPoint(entryPoint, kyrma::DefaultAllocator::orDefault(allocator))
, d_bootstrapMode("basic", kyrma::DefaultAllocator::orDefault(allocator))
, d_options(allocator)
, d_parameters(allocator)
{
}

// The original's allocator is not carried over: without an argument the copy uses the default
// allocator, whatever the original was built with.
ApplicationDescriptor::ApplicationDescriptor(
                                         const ApplicationDescriptor &original,
                                         kyrma::Allocator            *allocator)
: d_bundleName(original.d_bundleName, kyrma::DefaultAllocator::orDefault(allocator))
, d_bundleVersion(original.d_bundleVersion,
                  kyrma::DefaultAllocator::orDefault(allocator))
, d_entryPoint(original.d_entryPoint, kyrma::DefaultAllocator::orDefault(allocator))
, d_bootstrapMode(original.d_bootstrapMode,
                  kyrma::DefaultAllocator::orDefault(allocator))
, d_options(original.d_options, allocator)
, d_parameters(original.d_parameters, allocator)
{
}

void ApplicationDescriptor::print(std::pmr::string *result) const
{
    result->clear();
    // The 2 is for the two separators. For "x", "2" and "main" this reserves 1 + 1 + 4 + 2 = 8
    // characters, the exact length of x-2:main, so the appends need no further growth.
    result->reserve(d_bundleName.size() + d_bundleVersion.size()
                    + d_entryPoint.size() + 2);
    result->append(d_bundleName).append("-").append(d_bundleVersion).append(
                                                    ":").append(d_entryPoint);
}

bool operator==(const ApplicationDescriptor &lhs, const ApplicationDescriptor &rhs)
{
    // The short texts come first, so the datums, which may be large, are compared only when all
    // four texts agree.
    return lhs.bundleName() == rhs.bundleName()
        && lhs.bundleVersion() == rhs.bundleVersion()
        && lhs.entryPoint() == rhs.entryPoint()
        && lhs.bootstrapMode() == rhs.bootstrapMode()
        && lhs.options() == rhs.options()
        && lhs.parameters() == rhs.parameters();
}

std::ostream &operator<<(std::ostream &stream, const ApplicationDescriptor &descriptor)
{
    return stream << descriptor.bundleName() << '-' << descriptor.bundleVersion()
                  << ':' << descriptor.entryPoint();
}

}  // namespace gaxt
