/*
 * Builds and prints a value of three texts that share one allocator, with null resolved to the
 * default in each constructor that takes one. Later assignments change the texts but not the
 * allocator.
 */
#include <gawt_applicationinfo.h>

#include <kyrma_defaultallocator.h>

#include <ostream>
#include <utility>

namespace gawt {

ApplicationInfo::ApplicationInfo(kyrma::Allocator *allocator)
: d_bundleName(kyrma::DefaultAllocator::orDefault(allocator))
, d_bundleVersion(kyrma::DefaultAllocator::orDefault(allocator))
, d_entryPoint(kyrma::DefaultAllocator::orDefault(allocator))
{
}

ApplicationInfo::ApplicationInfo(std::string_view  bundleName,
                                 std::string_view  bundleVersion,
                                 std::string_view  entryPoint,
                                 kyrma::Allocator *allocator)
: d_bundleName(bundleName, kyrma::DefaultAllocator::orDefault(allocator))
, d_bundleVersion(bundleVersion, kyrma::DefaultAllocator::orDefault(allocator))
, d_entryPoint(entryPoint, kyrma::DefaultAllocator::orDefault(allocator))
{
}

// The original's allocator isn't taken over: without an argument the copy uses the default one.
ApplicationInfo::ApplicationInfo(const ApplicationInfo &original,
                                 kyrma::Allocator      *allocator)
: ApplicationInfo(original.d_bundleName, original.d_bundleVersion,
                  original.d_entryPoint, allocator)
{
}

// Each moved text keeps the source's allocator, so nothing is allocated and `noexcept` holds; that
// allocator must outlive the new object.
ApplicationInfo::ApplicationInfo(ApplicationInfo &&original) noexcept
: d_bundleName(std::move(original.d_bundleName))
, d_bundleVersion(std::move(original.d_bundleVersion))
, d_entryPoint(std::move(original.d_entryPoint))
{
}

std::ostream &ApplicationInfo::print(std::ostream &stream) const
{
    // Texts are printed without quotes or escapes, so an empty record shows four spaces between
    // the brackets.
    return stream << "[ " << d_bundleName << ' ' << d_bundleVersion << ' '
                  << d_entryPoint << " ]";
}

std::ostream &operator<<(std::ostream &stream, const ApplicationInfo &info)
{
    return info.print(stream);
}

}  // namespace gawt
