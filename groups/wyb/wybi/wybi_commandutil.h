#ifndef INCLUDED_WYBI_COMMANDUTIL
#define INCLUDED_WYBI_COMMANDUTIL

// Router commands as routing messages.  A command is BER-encoded into one
// payload of kind 2 ("ber"); a command with a URL (".logon",
// ".registerAsUrlHandler", ...) travels as a REQUEST to that URL, an answer
// (`Success`, `Failure`, `RegisterAsUrlHandlerResponse`) or a command
// without selection as a RESPONSE with status SUCCESS.  Commands and their
// answers carry session id 0 and request id 0.
//
// Result codes (no logging; callers log):
// - encodeCommand: encoder result r > 0: -1 - 100 * r; r < 0: r * 10 - 2;
//   payload c * 10 - 3; RESPONSE c * 10 - 4; REQUEST c * 10 - 5.
// - decodeCommand: payload iterator c * 10 - 1; no payload -2; decoder
//   result r > 0: -2 - 100 * r; r < 0: r * 10 - 3.  Only the first payload
//   is read and its kind is not checked.
//
// Thread safety: stateless.
//
//   kuwb::Blob message(&factory);
//   wybi::RouterCommand command;
//   command.makeLogoff();
//   wybi::CommandUtil::encodeCommand(&message, &factory, 0, 0, command);

#include <cstdint>
#include <string_view>

namespace kuwb {
class Blob;
class BlobBufferFactory;
}

namespace wybi {

class RouterCommand;

struct CommandUtil {
    // `*out` becomes the complete message of `command`; new buffers come
    // from `factory`.
    static int encodeCommand(kuwb::Blob              *out,
                             kuwb::BlobBufferFactory *factory,
                             std::uint32_t            sessionId,
                             std::uint32_t            requestId,
                             const RouterCommand     &command);

    // Decodes the first payload of `message` into `*out` (reset first).
    static int decodeCommand(RouterCommand *out, const kuwb::Blob &message);

    // Whether the router answers the command sent to `url`: true exactly
    // for ".logon", ".registerAsUrlHandler", ".unregisterAsUrlHandler",
    // ".updateUrlHandlerPriority", ".setMaxOutstandingRequests" and
    // ".setHealthStatusEnablement" (whole, case-sensitive).
    static bool isAnsweredCommand(std::string_view url);

    // The URL of a selection, or null for answers and no selection.
    static const char *commandUrl(int selectionId);
};

}  // namespace wybi

#endif
