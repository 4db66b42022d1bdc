#include <lazu_filetransfermessages.h>

#include <laze_hudmessageutil.h>
#include <lazt_datumutil.h>

#include <hudt_message.h>

#include <kemd_datum.h>
#include <kemd_datummapbuilder.h>
#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>
#include <kivl_log.h>
#include <kivl_logstream.h>

namespace lazu {

namespace {

KIVL_LOG_SET_CATEGORY("fts.lazu.filetransfermessage");

// Decodes the first payload into `*reply`; true when it is a map.
bool loadMap(kemd::ManagedDatum  *reply,
             const hudt::Message &message,
             int                 *format)
{
    return laze::HudMessageUtil::loadPayload(reply, message, format) &&
           reply->datum().type() == kemd::Datum::e_MAP;
}

}  // namespace

const char *FileTransferMessages::commandName(int command)
{
    switch (command) {
      case e_GET_FILE:
        return "GetFile";
      case e_GET_PACKET:
        return "GetPacket";
      case e_PUT_FILE:
        return "PutFile";
      case e_PUT_PACKET:
        return "PutPacket";
      default:
        return "BadCommand";
    }
}

void FileTransferMessages::buildSessionMessage(
                                          hudt::Message           *message,
                                          const SessionMessage    &request,
                                          kuwb::BlobBufferFactory *factory)
{
    kemma::LocalSequentialAllocator<256> arena;
    kemd::DatumMapBuilder                builder(3, &arena);
    builder.pushBack("command",
                     kemd::Datum::createStringRef(commandName(request.command),
                                                  &arena));
    builder.pushBack("url", kemd::Datum::createStringRef(request.url, &arena));
    switch (request.command) {
      case e_PUT_PACKET:
        builder.pushBack("eof", kemd::Datum::createBoolean(request.eof));
        break;
      case e_PUT_FILE:
        builder.pushBack("fileSize",
                         kemd::Datum::createInteger64(request.fileSize,
                                                      &arena));
        break;
      case e_GET_FILE:
        builder.pushBack("cacheId",
                         kemd::Datum::createStringRef(request.cacheId,
                                                      &arena));
        break;
      default:
        break;
    }
    kemd::ManagedDatum document(&arena);
    document.adopt(builder.commit());
    laze::HudMessageUtil::addPayload(message, document.datum(), factory,
                                     laze::HudMessageUtil::e_BSON);
}

bool FileTransferMessages::parsePutResponse(PutResponse         *result,
                                            const hudt::Message &message,
                                            int                 *format)
{
    kemma::LocalSequentialAllocator<256> arena;
    kemd::ManagedDatum                   reply(&arena);
    if (!loadMap(&reply, message, format) ||
        !lazt::DatumUtil::getBool(reply.datum().theMap(), "error",
                                  &result->error)) {
        KIVL_LOG_ERROR << "parse error";
        return false;
    }
    lazt::DatumUtil::getString(reply.datum().theMap(), "errorDescription",
                               &result->errorDescription);
    return true;
}

bool FileTransferMessages::parseGetResponse(GetResponse         *result,
                                            const hudt::Message &message,
                                            bool                 expectData,
                                            int                 *format)
{
    kemma::LocalSequentialAllocator<256> arena;
    kemd::ManagedDatum                   reply(&arena);
    if (!loadMap(&reply, message, format) ||
        !lazt::DatumUtil::getBool(reply.datum().theMap(), "error",
                                  &result->error) ||
        !lazt::DatumUtil::getBool(reply.datum().theMap(), "eof",
                                  &result->eof)) {
        KIVL_LOG_ERROR << "parse error";
        return false;
    }
    const kemd::DatumMapRef fields = reply.datum().theMap();
    lazt::DatumUtil::getString(fields, "errorDescription",
                               &result->errorDescription);
    lazt::DatumUtil::getNullableInt64(fields, "fileSize", &result->fileSize);
    if (!expectData) {
        return true;
    }
    if (message.payload().size() >= 2) {
        result->data = &message.payload()[1].data();
        return true;
    }
    if (result->error) {
        return true;
    }
    KIVL_LOG_ERROR << "response has no second payload";
    return false;
}

void FileTransferMessages::buildTransferRequest(
                                     hudt::Message           *message,
                                     std::string_view         sourceUrl,
                                     std::string_view         destinationUrl,
                                     kuwb::BlobBufferFactory *factory,
                                     kyrma::Allocator        *allocator)
{
    kemma::LocalSequentialAllocator<256> arena;
    kemd::DatumMapBuilder                builder(2, &arena);
    builder.pushBack("sourceUrl",
                     kemd::Datum::createStringRef(sourceUrl, &arena));
    builder.pushBack("destUrl",
                     kemd::Datum::createStringRef(destinationUrl, &arena));
    kemd::ManagedDatum document(&arena);
    document.adopt(builder.commit());
    laze::HudMessageUtil::addPayload(message, document.datum(), factory,
                                     laze::HudMessageUtil::e_BSON, allocator);
}

void FileTransferMessages::urlEncode(std::string *result, std::string_view url)
{
    static const char k_HEX[] = "0123456789ABCDEF";
    result->clear();
    result->reserve(url.size());
    for (const char c : url) {
        const unsigned char byte = static_cast<unsigned char>(c);
        const bool          kept = (byte >= 'a' && byte <= 'z') ||
                          (byte >= 'A' && byte <= 'Z') ||
                          (byte >= '0' && byte <= '9') || byte == '-' ||
                          byte == '.' || byte == '_' || byte == '~';
        if (kept) {
            result->push_back(c);
        }
        else {
            result->push_back('%');
            result->push_back(k_HEX[byte >> 4]);
            result->push_back(k_HEX[byte & 15]);
        }
    }
}

}  // namespace lazu
