#ifndef INCLUDED_LAZU_FILETRANSFERMESSAGES
#define INCLUDED_LAZU_FILETRANSFERMESSAGES

// The documents of the host's file transfer service: the commands of a get
// or put session and their replies, the transfer request, and the
// percent-encoding of the file URL that names a session
// ("local://ftsget/?url=" or "local://ftsput/?url=" followed by it).
//
//   session message  {"command": name, "url": url, then "eof" (PutPacket),
//                     "fileSize" (PutFile) or "cacheId" (GetFile)}    BSON
//   put reply        {"error": bool, "errorDescription": text (optional)}
//   get reply        {"error": bool, "eof": bool, "errorDescription"
//                     (optional), "fileSize" (optional number)}; the
//                     file's bytes are the reply's second payload
//   transfer request {"sourceUrl": url, "destUrl": url}                BSON
//
// Reply failures are logged at ERROR in "fts.lazu.filetransfermessage".
//
// Thread safety: stateless; any thread.
//
//   lazu::FileTransferMessages::SessionMessage get;
//   get.command = lazu::FileTransferMessages::e_GET_FILE;  get.url = url;
//   lazu::FileTransferMessages::buildSessionMessage(&request, get, &factory);

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace hudt {
class Message;
}
namespace kuwb {
class Blob;
class BlobBufferFactory;
}
namespace kyrma {
class Allocator;
}

namespace lazu {

struct FileTransferMessages {
    enum Command {
        e_GET_FILE   = 0,
        e_GET_PACKET = 1,
        e_PUT_FILE   = 2,
        e_PUT_PACKET = 3
    };

    // What the caller fills for one session message.
    struct SessionMessage {
        int          command  = e_GET_FILE;
        std::string  url;
        std::int64_t fileSize = 0;      // PutFile
        std::string  cacheId;           // GetFile
        bool         eof      = false;  // PutPacket
    };

    struct PutResponse {
        bool        error = false;
        std::string errorDescription;
    };

    struct GetResponse {
        bool                        error = false;
        std::string                 errorDescription;
        // The reply's second payload, valid while that message lives; null
        // when none was taken.
        const kuwb::Blob           *data  = nullptr;
        bool                        eof   = false;
        std::optional<std::int64_t> fileSize;
    };

    // "GetFile", "GetPacket", "PutFile", "PutPacket"; "BadCommand" for any
    // other number.
    static const char *commandName(int command);

    // Appends the session message of `request` (keys as above; an unknown
    // command carries only "command" and "url").
    static void buildSessionMessage(hudt::Message           *message,
                                    const SessionMessage    &request,
                                    kuwb::BlobBufferFactory *factory);

    // Reads a put reply: true when "error" is a BOOLEAN; `*format` (when
    // given) gets the payload's format.  Logs "parse error" otherwise.
    static bool parsePutResponse(PutResponse         *result,
                                 const hudt::Message &message,
                                 int                 *format = nullptr);

    // Reads a get reply: "error" and "eof" must be BOOLEANs (else "parse
    // error"); "errorDescription" is copied when a STRING; "fileSize" read
    // as a nullable number (a wrong kind leaves a non-null 0 and is not a
    // failure).  With `expectData`, the data is the second payload; a reply
    // without one succeeds only when its error flag is set, else logs
    // "response has no second payload".
    static bool parseGetResponse(GetResponse         *result,
                                 const hudt::Message &message,
                                 bool                 expectData,
                                 int                 *format = nullptr);

    // Appends {"sourceUrl", "destUrl"}.
    static void buildTransferRequest(hudt::Message           *message,
                                     std::string_view         sourceUrl,
                                     std::string_view         destinationUrl,
                                     kuwb::BlobBufferFactory *factory,
                                     kyrma::Allocator        *allocator = nullptr);

    // Replaces `*result` with `url` percent-encoded: ASCII letters, digits
    // and "-._~" stay, every other byte becomes "%" and two upper-case
    // hexadecimal digits.
    static void urlEncode(std::string *result, std::string_view url);
};

}  // namespace lazu

#endif
