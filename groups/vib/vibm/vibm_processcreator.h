#ifndef INCLUDED_VIBM_PROCESSCREATOR
#define INCLUDED_VIBM_PROCESSCREATOR

// Starts child processes and gives each a `vibm::ProcessHandle`.
//
// The arguments are joined verbatim with one blank into a Windows command
// line (nothing is quoted: an argument that must keep its blanks carries
// its own quotation marks), which is split back into the child's argv by
// the Windows rules (`vibm::CommandLineUtil`), so "a b" reaches the child
// as two words.  The platform options (a MAP) may give "inheritHandles",
// "creationFlags", "environment" (STRING values, in stored order; none:
// the parent's environment is inherited), "currentDirectory" and
// "startupInfo"; values of other types are ignored.  Redirected streams
// get pipes (close-on-exec; the parent's ends non-blocking) whose parent
// ends the handle owns; when any stream is redirected, the others read
// from and write to /dev/null, as a Windows child given null standard
// handles has none.  The start-up values and creation flags are recorded
// only: they have no effect here.
//
// Every descriptor and handle of a start has exactly one owner on every
// path: the new handle, or the launch record that closes it.
//
// Thread safety: stateless; `create` from any thread.
//
//   vibm::ProcessCreator creator;
//   kyrma::ManagedPtr<mefp::ProcessHandle> child;
//   if (creator.create(&child, allocator, arguments, options) == 0) { ... }

#include <mefp_processcreator.h>

namespace vibm {

class ProcessCreator : public mefp::ProcessCreator {
  public:
    ProcessCreator() = default;
    ~ProcessCreator() override;

    // Starts the process and stores its handle, made with `allocator`
    // (null: the default allocator), in `*result`; returns 0.  A failed
    // start leaves `*result` empty, logs two DEBUG records and returns -1.
    int create(kyrma::ManagedPtr<mefp::ProcessHandle> *result,
               kyrma::Allocator                       *allocator,
               const Arguments                        &arguments,
               const mefp::ProcessCreatorOptions      &options) override;

    // `create` with default options (no platform options, no
    // redirection).
    int create(kyrma::ManagedPtr<mefp::ProcessHandle> *result,
               const Arguments                        &arguments,
               kyrma::Allocator                       *allocator) override;

    // "windows".
    const char *platform() const override;
};

}  // namespace vibm

#endif
