#include <gaxp_application.h>

namespace gaxp {

Application::~Application() = default;

}  // namespace gaxp
