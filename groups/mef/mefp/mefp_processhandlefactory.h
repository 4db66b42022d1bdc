#ifndef INCLUDED_MEFP_PROCESSHANDLEFACTORY
#define INCLUDED_MEFP_PROCESSHANDLEFACTORY

// The protocol of whatever opens handles of processes that already exist.
//
// Thread safety: the implementation's.
//
//   kyrma::ManagedPtr<mefp::ProcessHandle> handle;
//   factory->create(&handle, pid, allocator);

#include <kyrma_managedptr.h>

namespace kyrma {
class Allocator;
}

namespace mefp {

class ProcessHandle;

class ProcessHandleFactory {
  public:
    virtual ~ProcessHandleFactory();

    // Stores in `*result` a handle, made with `allocator` (null: the
    // default allocator), of the existing process `processId`.
    virtual void create(kyrma::ManagedPtr<ProcessHandle> *result,
                        int                               processId,
                        kyrma::Allocator                 *allocator) = 0;
};

}  // namespace mefp

#endif
