#ifndef INCLUDED_VIBIO_FILEMAPPINGUTIL
#define INCLUDED_VIBIO_FILEMAPPINGUTIL

// Read-only views of file mappings and handles taken over from a process.
//
// A mapping here is a file descriptor (a file or shared-memory object);
// `mapView` maps its first bytes read-only.  `duplicateHandle` copies a
// kernel handle of a process into this one: a handle of this process gives
// a handle, and in another process (of the same user) a handle is a
// descriptor of a file or shared-memory object, which gives a descriptor
// of this process (see `DuplicateHandle`).  Failures return -1 after an
// ERROR record.
//
// Thread safety: reentrant.
//
//   const void *view;
//   if (0 == vibio::FileMappingUtil::mapView(&view, fd, size)) { ...
//       vibio::FileMappingUtil::unmapView(view, size); }

#include <winbase_types.h>

#include <cstddef>

namespace vibio {

struct FileMappingUtil {
    // Maps the first `size` bytes of the mapping `fd` for reading: 0 and the
    // address in `*address`, or -1 (logged with the system error code).
    static int mapView(const void **address, int fd, std::size_t size);

    // Unmaps a view made by `mapView` with the same size: 0, or -1.
    static int unmapView(const void *address, std::size_t size);

    // Opens the process `processId`, duplicates its handle `source` into
    // this process with the same access and no inheritance, closes the
    // process again and returns 0 with the new handle in `*result`.  -1 when
    // the process cannot be opened or the handle cannot be duplicated.
    static int duplicateHandle(HANDLE *result, DWORD processId, HANDLE source);
};

}  // namespace vibio

#endif
