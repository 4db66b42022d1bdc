#include <kemb_numericformatutil.h>

#include <cstring>

namespace kemb {
namespace {

// Writes `magnitude` backwards ending before `end`, with '-' in front when
// `negative`; returns the first character.
char *writeBackwards(char *end, std::uint64_t magnitude, bool negative)
{
    char *p = end;
    do {
        *--p = char('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude);
    if (negative) {
        *--p = '-';
    }
    return p;
}

std::uint64_t magnitudeOf(std::int64_t value)
{
    // Unsigned negation, so that the most negative value has a magnitude.
    return value < 0 ? 0 - std::uint64_t(value) : std::uint64_t(value);
}

}  // namespace

char *NumericFormatUtil::formatInt(char *buffer, int value, int endPosition)
{
    return writeBackwards(buffer + endPosition, magnitudeOf(value),
                          value < 0);
}

char *NumericFormatUtil::formatInt64(char         *buffer,
                                     std::int64_t  value,
                                     int           endPosition)
{
    return writeBackwards(buffer + endPosition, magnitudeOf(value),
                          value < 0);
}

int NumericFormatUtil::formatIntToField(char *destination, int value)
{
    enum { k_FIELD_SIZE = 10, k_SCRATCH_SIZE = 16 };

    char        scratch[k_SCRATCH_SIZE];
    const char *begin  = formatInt(scratch, value, k_SCRATCH_SIZE);
    const int   length = int(scratch + k_SCRATCH_SIZE - begin);
    if (length < k_FIELD_SIZE) {
        std::memcpy(destination, begin, length);
        destination[length] = '\0';
    }
    else {
        std::memcpy(destination, begin, k_FIELD_SIZE);
    }
    return length;
}

}  // namespace kemb
