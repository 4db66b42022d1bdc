#ifndef INCLUDED_LAZU_ENVINFOMESSAGES
#define INCLUDED_LAZU_ENVINFOMESSAGES

// The environment-information exchange with the host ("local://envinfo/foo"):
// the request {"command": text} (BSON) and the reply, a map of optional
// facts about the terminal, the user and the machine.  Numbers may come as
// any numeric kind (stored as 64-bit integers, doubles truncated), strings
// as STRING, versions as arrays of three numbers.
//
// The reply is read in a fixed order (numbers, then strings, then
// versions, then the last three numbers); the first field present with a
// kind its reader refuses ends the reading, leaving the fields after it
// null (the refused number itself a non-null 0, a refused version null, a
// refused string as it was).  Nothing is logged.
//
// Thread safety: stateless; any thread.
//
//   lazu::EnvInfoMessages::Reply reply;
//   if (lazu::EnvInfoMessages::parseReply(&reply, response) && reply.logDir)
//       useLogs(*reply.logDir);

#include <lazt_version.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace hudt {
class Message;
}
namespace kuwb {
class BlobBufferFactory;
}

namespace lazu {

struct EnvInfoMessages {
    // The facts of the reply; each null when the reply does not give it.
    struct Reply {
        std::optional<std::int64_t>  serialNumber;                // "SN"
        std::optional<std::int64_t>  uuid;                        // "UUID"
        std::optional<std::int64_t>  terminalFirmId;    // "TerminalFirmId"
        std::optional<std::int64_t>  version;                     // "Version"
        std::optional<std::string>   versionString;         // "VersionString"
        std::optional<lazt::Version> osVersion;                 // "OsVersion"
        std::optional<std::string>   osVersionString;     // "OsVersionString"
        std::optional<std::int64_t>  keyboardType;           // "KeyboardType"
        std::optional<std::int64_t>  keyboardSubType;     // "KeyboardSubType"
        std::optional<std::int64_t>  keyboardModel;         // "KeyboardModel"
        std::optional<std::int64_t>  connectedMachine;   // "ConnectedMachine"
        std::optional<std::string>   distributionChannelName;
        std::optional<std::string>   distributionChannelVersion;
        std::optional<std::string>   tempDir;                     // "TempDir"
        std::optional<std::string>   utf8TempDir;             // "Utf8TempDir"
        std::optional<std::string>   downloadDir;             // "DownloadDir"
        std::optional<std::string>   logDir;                       // "LogDir"
        std::optional<std::string>   installDir;               // "InstallDir"
        std::optional<std::int64_t>  lang;                           // "Lang"
        std::optional<lazt::Version> larVersion;               // "LarVersion"
        std::optional<std::int64_t>  iPad;                           // "iPad"
        std::optional<std::string>   timeZone;                   // "TimeZone"
        std::optional<std::int64_t>  autologinTerminal;
        std::optional<std::int64_t>  secondaryloginTerminal;
        std::optional<std::int64_t>  secondaryTerminal;
        std::optional<std::int64_t>  dualPC;                       // "DualPC"
        std::optional<std::int64_t>  hfnPort;                     // "HfnPort"
        std::optional<std::int64_t>  isLimitedLogging;
        std::optional<std::int64_t>  isFesk;                       // "isFesk"
    };

    // Appends {"command": command}.
    static void buildRequest(hudt::Message           *message,
                             std::string_view         command,
                             kuwb::BlobBufferFactory *factory);

    // Reads the reply into `*result` (see above): true when the first
    // payload decodes to a map, also when a refused field ended the
    // reading early.
    static bool parseReply(Reply *result, const hudt::Message &message);
};

}  // namespace lazu

#endif
