/*
 * Supplies the writer's destructor and a default run write that makes one virtual `setValue` call
 * per cell, left to right.
 */
#include <tukp_windowwriter.h>

namespace tukp {

WindowWriter::~WindowWriter() = default;

void WindowWriter::setValues(int                row,
                             int                column,
                             const kemd::Datum *values,
                             int                count)
{
    for (int i = 0; i < count; ++i) {
        setValue(row, column + i, values[i]);
    }
}

}  // namespace tukp
