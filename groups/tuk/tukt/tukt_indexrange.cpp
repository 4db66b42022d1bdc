/*
 * Prints a range as its two numbers in parentheses, position first.
 */
#include <tukt_indexrange.h>

#include <ostream>

namespace tukt {

std::ostream &operator<<(std::ostream &stream, const IndexRange &range)
{
    return stream << '(' << range.position << ", " << range.count << ')';
}

}  // namespace tukt
