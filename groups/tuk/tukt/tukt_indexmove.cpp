#include <tukt_indexmove.h>

#include <ostream>

namespace tukt {

std::ostream &operator<<(std::ostream &stream, const IndexMove &move)
{
    return stream << '(' << move.destination << ", " << move.position << ", "
                  << move.count << ')';
}

}  // namespace tukt
