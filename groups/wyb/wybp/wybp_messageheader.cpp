#include <wybp_messageheader.h>

namespace wybp {

void MessageHeader::reset()
{
    *this = MessageHeader();
}

}  // namespace wybp
