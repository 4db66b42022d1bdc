#ifndef INCLUDED_HLZT_BUNDLEDESCRIPTOR
#define INCLUDED_HLZT_BUNDLEDESCRIPTOR

// What a bundle loader reports with a delivered bundle: the name reported
// to the requester, the version of the bundle delivered (not necessarily
// the requested text) and where it came from, in the loader's own notation
// ("direct[...]", "searching[...]", "remote", "redirected[...]").  A default
// descriptor (three empty texts) accompanies every failure.
//
// Allocator-aware: the three strings use the allocator given at
// construction (null: the default allocator); assignment keeps it.
// Thread safety: a value; one thread at a time.
//
//   hlzt::BundleDescriptor descriptor("app", "2.3.0", "remote", allocator);
//   descriptor.print(stream, 0, -1);
//   // [ name = "app" version = "2.3.0" origin = "remote" ]

#include <iosfwd>
#include <memory_resource>
#include <string>
#include <string_view>

namespace kyrma {
class Allocator;
}

namespace hlzt {

class BundleDescriptor {
  public:
    typedef std::pmr::polymorphic_allocator<char> allocator_type;

    // Three empty texts.
    explicit BundleDescriptor(kyrma::Allocator *basicAllocator = nullptr);

    BundleDescriptor(std::string_view  name,
                     std::string_view  version,
                     std::string_view  origin,
                     kyrma::Allocator *basicAllocator = nullptr);

    BundleDescriptor(const BundleDescriptor &original,
                     kyrma::Allocator       *basicAllocator = nullptr);

    BundleDescriptor &operator=(const BundleDescriptor &) = default;

    void setName(std::string_view value) { d_name = value; }
    void setVersion(std::string_view value) { d_version = value; }
    void setOrigin(std::string_view value) { d_origin = value; }

    const std::pmr::string &name() const { return d_name; }
    const std::pmr::string &version() const { return d_version; }
    const std::pmr::string &origin() const { return d_origin; }

    allocator_type get_allocator() const { return d_name.get_allocator(); }

    // Writes one bracketed attribute list: "name", "version", "origin".
    std::ostream &print(std::ostream &stream,
                        int           level          = 0,
                        int           spacesPerLevel = 4) const;

  private:
    std::pmr::string d_name;
    std::pmr::string d_version;
    std::pmr::string d_origin;
};

bool operator==(const BundleDescriptor &lhs, const BundleDescriptor &rhs);

// `print(stream, 0, -1)`.
std::ostream &operator<<(std::ostream &stream, const BundleDescriptor &value);

}  // namespace hlzt

#endif
