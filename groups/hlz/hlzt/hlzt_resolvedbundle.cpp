/*
 * Builds, copies, prints and compares a record of five strings that share one allocator. The
 * constructors that take a raw allocator pointer wrap it and delegate, so the member-wise work
 * sits in the allocator_type forms, which are also the ones a pmr container calls for its
 * elements. Printing and comparison walk the same five members in declaration order.
 */
#include <hlzt_resolvedbundle.h>

#include <kemb_printer.h>
#include <kyrma_defaultallocator.h>

#include <ostream>
#include <utility>

namespace hlzt {

ResolvedBundle::ResolvedBundle(kyrma::Allocator *basicAllocator)
: ResolvedBundle(
      allocator_type(kyrma::DefaultAllocator::orDefault(basicAllocator)))
{
}

// Each member must name the allocator: one left out would fall back to the default memory
// resource, and get_allocator, which asks name, would no longer speak for the whole object.
ResolvedBundle::ResolvedBundle(const allocator_type &allocator)
: name(allocator)
, ratedVersion(allocator)
, minimumVersion(allocator)
, hash(allocator)
, subtreeHash(allocator)
{
}

ResolvedBundle::ResolvedBundle(const ResolvedBundle &original,
                               kyrma::Allocator     *basicAllocator)
: ResolvedBundle(original, allocator_type(kyrma::DefaultAllocator::orDefault(
                               basicAllocator)))
{
}

ResolvedBundle::ResolvedBundle(const ResolvedBundle &original,
                               const allocator_type &allocator)
: name(original.name, allocator)
, ratedVersion(original.ratedVersion, allocator)
, minimumVersion(original.minimumVersion, allocator)
, hash(original.hash, allocator)
, subtreeHash(original.subtreeHash, allocator)
{
}

// A string takes over its source's buffer when the two allocators are equal; otherwise it copies
// the text, which can allocate and throw. The plain move keeps the source's allocator and can
// therefore be noexcept.
ResolvedBundle::ResolvedBundle(ResolvedBundle      &&original,
                               const allocator_type &allocator)
: name(std::move(original.name), allocator)
, ratedVersion(std::move(original.ratedVersion), allocator)
, minimumVersion(std::move(original.minimumVersion), allocator)
, hash(std::move(original.hash), allocator)
, subtreeHash(std::move(original.subtreeHash), allocator)
{
}

std::ostream &ResolvedBundle::print(std::ostream &stream,
                                    int           level,
                                    int           spacesPerLevel) const
{
    kemb::Printer printer(&stream, level, spacesPerLevel);
    printer.start();
    printer.printAttribute("name", name);
    printer.printAttribute("ratedVersion", ratedVersion);
    printer.printAttribute("minimumVersion", minimumVersion);
    printer.printAttribute("hash", hash);
    printer.printAttribute("subtreeHash", subtreeHash);
    printer.end();
    return stream;
}

bool operator==(const ResolvedBundle &lhs, const ResolvedBundle &rhs)
{
    // Allocators take no part, so a copy in other memory still equals its source.
    return lhs.name == rhs.name && lhs.ratedVersion == rhs.ratedVersion
           && lhs.minimumVersion == rhs.minimumVersion
           && lhs.hash == rhs.hash && lhs.subtreeHash == rhs.subtreeHash;
}

std::ostream &operator<<(std::ostream &stream, const ResolvedBundle &value)
{
    return value.print(stream, 0, -1);
}

}  // namespace hlzt
