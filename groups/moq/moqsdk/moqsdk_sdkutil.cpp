#include <moqsdk_sdkutil.h>

namespace moqsdk {

std::atomic<int> SdkUtil::warningSuppressionCount{0};

}  // namespace moqsdk
