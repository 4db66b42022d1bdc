#ifndef INCLUDED_KITHELP_TOOLKITRESOURCE
#define INCLUDED_KITHELP_TOOLKITRESOURCE

// Reads resources stored in the web toolkit library ("kvovyt.dll"), for
// the URL loader's toolkit-resource URLs.  `open` takes one more reference
// on the toolkit library and `close` gives it back; in between,
// `readToolkitResource` copies a resource (type `RT_RCDATA`) out.
//
// Thread safety: the script thread only.
//
//   kithelp::ToolkitResource::open();
//   std::vector<char> bytes;
//   if (kithelp::readToolkitResource("inspector/inspector.html", &bytes) == 0) { ... }
//   kithelp::ToolkitResource::close();

#include <vector>

namespace kithelp {

struct ToolkitResource {
    // Loads "kvovyt.dll" (one more reference when it is loaded already).
    // False when it cannot be loaded.  Opening twice keeps the first handle.
    static bool open();

    // Frees the handle `open` took; nothing when none.
    static void close();

    // True between a successful `open` and `close`.
    static bool isOpen();
};

// Copies the toolkit resource `name` into `*bytes` (resized to its size).
// Returns 0; -1 when the library is not open or has no such resource;
// -2 when it cannot be loaded; -3 when it cannot be locked.  `*bytes` is
// left alone on failure.
int readToolkitResource(const char *name, std::vector<char> *bytes);

}  // namespace kithelp

#endif
