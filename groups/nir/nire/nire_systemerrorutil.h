#ifndef INCLUDED_NIRE_SYSTEMERRORUTIL
#define INCLUDED_NIRE_SYSTEMERRORUTIL

// The system's message text of an error code, in UTF-8 and without the
// line break the system ends it with.
//
// Thread safety: stateless; any thread.
//
//   std::string text;
//   if (nire::SystemErrorUtil::errorText(&text, GetLastError()) == 0) {
//       log << text;                              // "The system cannot ..."
//   }

#include <string>

namespace nire {

struct SystemErrorUtil {
    // Replaces `*text` with the system's text for `code`, trimmed of white
    // space at both ends, and returns 0.  When the system has no text:
    // -1 - 10 * (the lookup's last error), `*text` unchanged.  When the
    // text cannot be converted to UTF-8 with conversion code c:
    // 10 * c - 2 (the text holds the conversion, '?' for what failed).
    static int errorText(std::string *text, unsigned long code);

    // Releases a buffer the system allocated for the caller.
    static void freeLocal(void *buffer);
};

}  // namespace nire

#endif
