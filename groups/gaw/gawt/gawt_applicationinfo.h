#ifndef INCLUDED_GAWT_APPLICATIONINFO
#define INCLUDED_GAWT_APPLICATIONINFO

// What the shell learns about one live script application: its bundle
// name, bundle version and entry point, as the application's run received
// them (all three empty until it has been started).  The terminal
// application sends the shell a vector of these, one per live application,
// after every creation, status change and removal.
//
// Thread safety: a value; one thread at a time per object.
//
//   gawt::ApplicationInfo info("trade", "2.1", "main", allocator);
//   std::cout << info;     // [ trade 2.1 main ]

#include <iosfwd>
#include <memory_resource>
#include <string>
#include <string_view>

namespace kyrma {
class Allocator;
}

namespace gawt {

class ApplicationInfo {
  public:
    // Empty texts from `allocator` (null: the default).
    explicit ApplicationInfo(kyrma::Allocator *allocator = nullptr);
    ApplicationInfo(std::string_view  bundleName,
                    std::string_view  bundleVersion,
                    std::string_view  entryPoint,
                    kyrma::Allocator *allocator = nullptr);
    ApplicationInfo(const ApplicationInfo &original,
                    kyrma::Allocator      *allocator = nullptr);
    ApplicationInfo(ApplicationInfo &&original) noexcept;
    ApplicationInfo &operator=(const ApplicationInfo &rhs) = default;
    ApplicationInfo &operator=(ApplicationInfo &&rhs)      = default;

    const std::pmr::string &bundleName() const { return d_bundleName; }
    const std::pmr::string &bundleVersion() const { return d_bundleVersion; }
    const std::pmr::string &entryPoint() const { return d_entryPoint; }

    void setBundleName(std::string_view value) { d_bundleName = value; }
    void setBundleVersion(std::string_view value) { d_bundleVersion = value; }
    void setEntryPoint(std::string_view value) { d_entryPoint = value; }

    // "[ " name " " version " " entry point " ]" on one line.
    std::ostream &print(std::ostream &stream) const;

    friend bool operator==(const ApplicationInfo &lhs,
                           const ApplicationInfo &rhs)
    {
        return lhs.d_bundleName == rhs.d_bundleName
               && lhs.d_bundleVersion == rhs.d_bundleVersion
               && lhs.d_entryPoint == rhs.d_entryPoint;
    }

  private:
    std::pmr::string d_bundleName;
    std::pmr::string d_bundleVersion;
    std::pmr::string d_entryPoint;
};

std::ostream &operator<<(std::ostream &stream, const ApplicationInfo &info);

}  // namespace gawt

#endif
