#ifndef INCLUDED_MOXU_STRINGUTIL
#define INCLUDED_MOXU_STRINGUTIL

// Two string functions of the messaging utilities: splitting a text at
// delimiter bytes (every delimiter byte separates, empty tokens stay) and
// trimming trailing white space in place.
//
// Stateless; any thread.
//
//   std::pmr::vector<std::string_view> parts = moxu::StringUtil::split("a,,b", ",");
//   // "a", "", "b"

#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

namespace moxu {

struct StringUtil {
    // The tokens of `text` between bytes of `delimiters`, as references into
    // `text`, allocated from the default allocator; none when either is
    // empty.
    static std::pmr::vector<std::string_view> split(std::string_view text,
                                                    std::string_view delimiters);

    // Removes the trailing characters for which isspace is true.
    static void rtrim(std::string *string);
    static void rtrim(std::pmr::string *string);
};

}  // namespace moxu

#endif
