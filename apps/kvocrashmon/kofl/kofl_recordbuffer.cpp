#include <kvocrashmon/kofl/kofl_recordbuffer.h>

namespace kvocrashmon {
namespace kofl {

RecordBuffer::~RecordBuffer() = default;

}  // namespace kofl
}  // namespace kvocrashmon
