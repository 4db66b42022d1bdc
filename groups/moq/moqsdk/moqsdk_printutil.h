#ifndef INCLUDED_MOQSDK_PRINTUTIL
#define INCLUDED_MOQSDK_PRINTUTIL

// Pieces of the SDK's log texts: a list of names as "[a, b]" and the
// calling thread's stack.
//
// Thread safety: stateless.
//
//   KIVL_LOG_INFO << "AddedFields: " << moqsdk::PrintUtil::Names{added};
//   KIVL_LOG_ERROR << "  Stack:\n" << moqsdk::PrintUtil::Stack{};

#include <iosfwd>
#include <string>
#include <vector>

namespace moqsdk {

struct PrintUtil {
    // "[" the names separated by ", " "]"
    struct Names {
        const std::vector<std::string> &names;
    };

    // The calling thread's stack, at most 1024 frames, one per line.
    struct Stack {
    };
};

std::ostream &operator<<(std::ostream &stream, const PrintUtil::Names &names);
std::ostream &operator<<(std::ostream &stream, const PrintUtil::Stack &stack);

}  // namespace moqsdk

#endif
