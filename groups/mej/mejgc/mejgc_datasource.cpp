#include <mejgc_datasource.h>

namespace mejgc {

DataSource::~DataSource() = default;

}  // namespace mejgc
