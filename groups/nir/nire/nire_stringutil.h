#ifndef INCLUDED_NIRE_STRINGUTIL
#define INCLUDED_NIRE_STRINGUTIL

// Small string helpers shared by the network and process code.
//
// Thread safety: stateless; any thread.
//
//   std::string text = "  disk full\r\n";
//   nire::StringUtil::trimWhitespace(&text);      // "disk full"

#include <string>

namespace nire {

struct StringUtil {
    // Removes leading and trailing white space (character codes 9 to 13 and
    // 32) from `*text` in place; an all-white text becomes empty.
    static void trimWhitespace(std::string *text);
};

}  // namespace nire

#endif
