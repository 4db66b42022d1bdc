/*
 * Supplies the defaults by which each `handleMessage` overload forwards to the other, so a class
 * overriding neither would recurse without end.
 */
#include <wybip_wybhandler.h>

namespace wybip {

WybHandler::~WybHandler() = default;

int WybHandler::handleMessage(WybHandler                *source,
                              const wybp::MessageHeader *,
                              kuwb::Blob                *message)
{
    return handleMessage(source, message);
}

int WybHandler::handleMessage(WybHandler *source, kuwb::Blob *message)
{
    // The null header selects the three-argument overload.
    return handleMessage(source, nullptr, message);
}

const PeerInfo *WybHandler::peerInfo() const
{
    return nullptr;
}

}  // namespace wybip
