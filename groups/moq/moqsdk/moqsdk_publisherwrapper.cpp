#include <moqsdk_publisherwrapper.h>

namespace moqsdk {

PublisherWrapper::~PublisherWrapper() = default;

AsyncPublisherWrapper::~AsyncPublisherWrapper() = default;

}  // namespace moqsdk
