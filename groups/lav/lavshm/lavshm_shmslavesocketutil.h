#ifndef INCLUDED_LAVSHM_SHMSLAVESOCKETUTIL
#define INCLUDED_LAVSHM_SHMSLAVESOCKETUTIL

// Opening the slave end of the shared-memory link from the handle that the
// host passed on the command line.
//
// The host's handles (the region's and those in its headers) are values in
// the host's process; here they are taken over through the host process
// (its id, or this process's parent) and the region is mapped.
// `createSlaveSocketFromHandle` gives the socket the link uses: the
// encrypting socket named "SHM_SLAVE-<handle>" over the shared-memory
// socket, with its own wait thread, which ends once the last reference to
// the result is gone.  Failures return -1 after an ERROR record.
//
// Thread safety: reentrant.
//
//   std::shared_ptr<ephn::Socket> socket;
//   if (0 != lavshm::ShmSocketUtil::createSlaveSocketFromHandle(
//                                  &socket, handle, pages, nullptr, hostPid)) {
//       return -1;
//   }

#include <winbase_types.h>

#include <kyrma_managedptr.h>

#include <memory>

namespace ephn { class Socket; }
namespace kyrma { class Allocator; }
namespace vibio { class WinWfmo; }

namespace lavshm {

class LocalizedHeader;
class ShmSocket;

struct ShmSocketUtil {
    // The link's socket over the host's mapping `handle` with
    // `pagesPerRing` pages per ring; `hostProcessId` 0 means the parent.
    static int createSlaveSocketFromHandle(std::shared_ptr<ephn::Socket> *result,
                                           int                            handle,
                                           int                            pagesPerRing,
                                           kyrma::Allocator              *basicAllocator,
                                           int                            hostProcessId);

    // The bare shared-memory socket, run by `waitDispatcher`.
    static int createSlaveSocket(kyrma::ManagedPtr<ShmSocket> *result,
                                 vibio::WinWfmo               *waitDispatcher,
                                 int                           handle,
                                 int                           pagesPerRing,
                                 kyrma::Allocator             *basicAllocator,
                                 int                           hostProcessId);

    // This process's parent, opened with the right to duplicate handles.
    static int openParentProcess(HANDLE *result);

    // Takes the five objects of the header at `header` (32 bytes of the
    // region) over from `hostProcess`.
    static int localizeHeader(LocalizedHeader     *result,
                              HANDLE               hostProcess,
                              const unsigned char *header);
};

}  // namespace lavshm

#endif
