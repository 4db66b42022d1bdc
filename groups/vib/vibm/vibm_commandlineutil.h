#ifndef INCLUDED_VIBM_COMMANDLINEUTIL
#define INCLUDED_VIBM_COMMANDLINEUTIL

// Splits a command line into arguments by the Windows rules, so that a
// command line joined for a child process reaches it as the words a
// Windows child would see:
// - arguments are separated by blanks and tabs outside double quotes;
// - the first argument (the program) knows no escapes: it runs verbatim
//   to the next blank or tab, or, when it starts with a quote, to the next
//   quote (the next argument may start right after that quote);
// - in later arguments, 2n backslashes before a quote give n backslashes
//   and the quote opens or closes a quoted part; 2n + 1 backslashes before
//   a quote give n backslashes and a literal quote; backslashes not before
//   a quote are literal; inside a quoted part, "" gives a literal quote;
// - a quoted part may be empty ("" is an empty argument).
//
// Thread safety: stateless; any thread.
//
//   auto argv = vibm::CommandLineUtil::split(R"(prog "a b" c\"d)");
//   // {"prog", "a b", "c\"d"}

#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

namespace kyrma {
class Allocator;
}

namespace vibm {

struct CommandLineUtil {
    typedef std::pmr::vector<std::pmr::string> Arguments;

    // The arguments of `commandLine` (UTF-8), made with `allocator` (null:
    // the default allocator).
    static Arguments split(std::string_view  commandLine,
                           kyrma::Allocator *allocator = nullptr);
};

}  // namespace vibm

#endif
