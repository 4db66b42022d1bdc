#ifndef INCLUDED_GAXT_APPLICATIONDESCRIPTOR
#define INCLUDED_GAXT_APPLICATIONDESCRIPTOR

// The description of an application to start, and how lists of
// applications and log lines name a running one: bundle name, bundle
// version, entry point, bootstrap mode, and the start options and
// parameters (datums owned with the descriptor's allocator).  A default
// descriptor has an empty name, version "1", entry point "default",
// bootstrap mode "basic" and nil options and parameters.  Its text form is
// name "-" version ":" entry point, with nothing in between and no line end
// (bundle "x", version "2", entry point "main" prints as x-2:main).
//
// A plain value type; one thread at a time.
//
//   gaxt::ApplicationDescriptor d("x", "2", "main", allocator);
//   stream << d;   // x-2:main

#include <kemd_manageddatum.h>

#include <iosfwd>
#include <memory_resource>
#include <string>
#include <string_view>

namespace kyrma {
class Allocator;
}

namespace gaxt {

class ApplicationDescriptor {
  public:
    explicit ApplicationDescriptor(kyrma::Allocator *allocator = nullptr);
    // The three names given; bootstrap mode, options and parameters as by
    // default.
    ApplicationDescriptor(std::string_view  bundleName,
                          std::string_view  bundleVersion,
                          std::string_view  entryPoint,
                          kyrma::Allocator *allocator = nullptr);
    ApplicationDescriptor(const ApplicationDescriptor &original,
                          kyrma::Allocator            *allocator = nullptr);
    ApplicationDescriptor &operator=(const ApplicationDescriptor &) = default;

    const std::pmr::string &bundleName() const { return d_bundleName; }
    const std::pmr::string &bundleVersion() const { return d_bundleVersion; }
    const std::pmr::string &entryPoint() const { return d_entryPoint; }
    const std::pmr::string &bootstrapMode() const { return d_bootstrapMode; }
    const kemd::ManagedDatum &options() const { return d_options; }
    const kemd::ManagedDatum &parameters() const { return d_parameters; }
    kemd::ManagedDatum       &options() { return d_options; }
    kemd::ManagedDatum       &parameters() { return d_parameters; }

    void setBundleName(std::string_view value) { d_bundleName.assign(value); }
    void setBundleVersion(std::string_view value) { d_bundleVersion.assign(value); }
    void setEntryPoint(std::string_view value) { d_entryPoint.assign(value); }
    void setBootstrapMode(std::string_view value)
    {
        d_bootstrapMode.assign(value);
    }

    // The text form into `result` (replacing its contents).
    void print(std::pmr::string *result) const;

  private:
    std::pmr::string d_bundleName;
    std::pmr::string d_bundleVersion;
    std::pmr::string   d_entryPoint;
    std::pmr::string   d_bootstrapMode;
    kemd::ManagedDatum d_options;
    kemd::ManagedDatum d_parameters;
};

// Equal names, bootstrap modes, options and parameters.
bool operator==(const ApplicationDescriptor &lhs, const ApplicationDescriptor &rhs);

// Writes the text form; returns `stream`.
std::ostream &operator<<(std::ostream &stream, const ApplicationDescriptor &descriptor);

}  // namespace gaxt

#endif
