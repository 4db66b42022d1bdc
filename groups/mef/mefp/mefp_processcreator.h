#ifndef INCLUDED_MEFP_PROCESSCREATOR
#define INCLUDED_MEFP_PROCESSCREATOR

// The protocol of whatever starts child processes, and the options of a
// start: which standard streams to redirect, and a platform-options value
// the implementation reads as it sees fit.
//
// Thread safety: the implementation's.
//
//   kyrma::ManagedPtr<mefp::ProcessHandle> child;
//   std::pmr::vector<std::pmr::string>     arguments{"/bin/true"};
//   int rc = creator->create(&child, allocator, arguments, options);

#include <kemd_manageddatum.h>
#include <kyrma_managedptr.h>

#include <memory_resource>
#include <string>
#include <vector>

namespace kyrma {
class Allocator;
}

namespace mefp {

class ProcessHandle;

// What a start may ask besides the command: the platform options (NIL by
// default) and the three redirection switches (off by default).
struct ProcessCreatorOptions {
    kemd::ManagedDatum platformOptions;
    bool               redirectStandardError  = false;
    bool               redirectStandardInput  = false;
    bool               redirectStandardOutput = false;
};

class ProcessCreator {
  public:
    typedef std::pmr::vector<std::pmr::string> Arguments;

    // The platform name that `platform` reports unless an implementation
    // says otherwise.
    static constexpr const char *k_PLATFORM_NAME = "windows";

    virtual ~ProcessCreator();

    // Starts the process that `arguments` name (program first) with
    // `options` and stores its handle, made with `allocator`, in `*result`;
    // returns 0 on success.  By default: `create(result, arguments,
    // allocator)`, the options dropped.
    virtual int create(kyrma::ManagedPtr<ProcessHandle> *result,
                       kyrma::Allocator                 *allocator,
                       const Arguments                  &arguments,
                       const ProcessCreatorOptions      &options);

    // Starts the process that `arguments` name without options.
    virtual int create(kyrma::ManagedPtr<ProcessHandle> *result,
                       const Arguments                  &arguments,
                       kyrma::Allocator                 *allocator) = 0;

    // The name of the platform, a constant string: `k_PLATFORM_NAME` by
    // default.
    virtual const char *platform() const;
};

}  // namespace mefp

#endif
