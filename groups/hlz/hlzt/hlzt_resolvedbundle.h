#ifndef INCLUDED_HLZT_RESOLVEDBUNDLE
#define INCLUDED_HLZT_RESOLVEDBUNDLE

// One bundle of a version resolution: its name, the version delivered for
// its major version (ratedVersion), the least version asked for, and the
// content hashes of its archive (hash, under which it is downloaded) and of
// its dependency tree.  Lists of these are the versions manifest of the
// downloading loader.
//
// Allocator-aware: the strings use the allocator given at construction;
// a `std::pmr::vector<ResolvedBundle>` gives its elements its own.
// Thread safety: a value; one thread at a time.
//
//   hlzt::ResolvedBundle bundle(allocator);
//   bundle.name = "app";  bundle.ratedVersion = "2.3.0";  bundle.hash = h;

#include <iosfwd>
#include <memory_resource>
#include <string>

namespace kyrma {
class Allocator;
}

namespace hlzt {

struct ResolvedBundle {
    typedef std::pmr::polymorphic_allocator<char> allocator_type;

    // Five empty texts.
    explicit ResolvedBundle(kyrma::Allocator *basicAllocator = nullptr);
    explicit ResolvedBundle(const allocator_type &allocator);

    ResolvedBundle(const ResolvedBundle &original,
                   kyrma::Allocator     *basicAllocator = nullptr);
    ResolvedBundle(const ResolvedBundle &original,
                   const allocator_type &allocator);
    ResolvedBundle(ResolvedBundle &&original) noexcept = default;
    ResolvedBundle(ResolvedBundle &&original, const allocator_type &allocator);

    ResolvedBundle &operator=(const ResolvedBundle &) = default;
    ResolvedBundle &operator=(ResolvedBundle &&) = default;

    allocator_type get_allocator() const { return name.get_allocator(); }

    // Writes one bracketed attribute list: "name", "ratedVersion",
    // "minimumVersion", "hash", "subtreeHash".
    std::ostream &print(std::ostream &stream,
                        int           level          = 0,
                        int           spacesPerLevel = 4) const;

    std::pmr::string name;
    std::pmr::string ratedVersion;
    std::pmr::string minimumVersion;
    std::pmr::string hash;
    std::pmr::string subtreeHash;
};

bool operator==(const ResolvedBundle &lhs, const ResolvedBundle &rhs);

// `print(stream, 0, -1)`.
std::ostream &operator<<(std::ostream &stream, const ResolvedBundle &value);

}  // namespace hlzt

#endif
