#ifndef INCLUDED_MOQSDK_SDKUTIL
#define INCLUDED_MOQSDK_SDKUTIL

// Process-wide settings of the publishing SDK.  `warningSuppressionCount`
// counts the script publishers ever created (each construction adds one,
// nothing takes any away); while it is 0, a model handle or a model name
// manager that is destroyed logs the out-of-order destruction warning,
// because without a script publisher its owner is an SDK connection that
// has already gone.
//
// Thread safety: atomic.
//
//   ++moqsdk::SdkUtil::warningSuppressionCount;   // in a script publisher

#include <atomic>

namespace moqsdk {

struct SdkUtil {
    static std::atomic<int> warningSuppressionCount;
};

}  // namespace moqsdk

#endif
