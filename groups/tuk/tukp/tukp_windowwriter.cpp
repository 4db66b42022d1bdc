#include <tukp_windowwriter.h>

namespace tukp {

WindowWriter::~WindowWriter() = default;

}  // namespace tukp
