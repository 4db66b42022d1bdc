#include <klanet_httpresponseentityprocessor.h>

namespace klanet {

HttpResponseEntityProcessor::~HttpResponseEntityProcessor() = default;

}  // namespace klanet
