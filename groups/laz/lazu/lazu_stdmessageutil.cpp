/*
 * Turns the first payload of a reply into plain output values by decoding it to a kemd map and
 * reading named fields from it. Both parsers pass the same gates in order: a payload must exist,
 * it must decode, and its root must be a map. A gate that fails returns false before any field is
 * read. The decoded document lives in a stack arena that ends with the call.
 */
#include <lazu_stdmessageutil.h>

#include <laze_hudmessageutil.h>
#include <lazt_datumutil.h>

#include <hudt_message.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>
#include <kivl_log.h>
#include <kivl_logstream.h>

namespace lazu {

namespace {

KIVL_LOG_SET_CATEGORY("lazu.stdmessageutil");

}  // namespace

bool StdMessageUtil::parseStatus(int                 *status,
                                 std::string         *statusMessage,
                                 const hudt::Message &message)
{
    if (message.payload().empty()) {
        KIVL_LOG_ERROR << "no payload";
        return false;
    }
    kemma::LocalSequentialAllocator<256> arena;
    kemd::ManagedDatum                   reply(&arena);
    if (!laze::HudMessageUtil::loadPayload(&reply, message)) {
        return false;
    }
    if (reply.datum().type() != kemd::Datum::e_MAP) {
        KIVL_LOG_ERROR << "json should be map";
        return false;
    }
    const kemd::DatumMapRef fields = reply.datum().theMap();
    // "istatus" wins when both fields are usable: {"istatus":-2,"status":true} gives -2. When it
    // is not a number, as in {"istatus":"7","status":true}, the boolean decides and gives 0.
    if (!lazt::DatumUtil::getIntNumeric(fields, "istatus", status)) {
        bool success = false;
        if (!lazt::DatumUtil::getBool(fields, "status", &success)) {
            KIVL_LOG_ERROR << "parse error";
            return false;
        }
        *status = success ? 0 : -1;
    }
    // The result is ignored because the text is optional: without a string here the caller's old
    // value stays and the parse still succeeds.
    lazt::DatumUtil::getString(fields, "statusMessage", statusMessage);
    return true;
}

bool StdMessageUtil::parseProgress(int                 *progress,
                                   int                 *total,
                                   bool                *incremental,
                                   const hudt::Message &message)
{
    if (message.payload().empty()) {
        KIVL_LOG_ERROR << "no payload";
        return false;
    }
    const std::string_view type = message.payload().front().type();
    // The whole string is compared, so a charset parameter is enough to refuse a payload before it
    // is decoded.
    if (type != laze::HudMessageUtil::contentType(laze::HudMessageUtil::e_JSON) &&
        type != laze::HudMessageUtil::contentType(laze::HudMessageUtil::e_BSON)) {
        KIVL_LOG_ERROR << "bad type";
        return false;
    }
    kemma::LocalSequentialAllocator<256> arena;
    kemd::ManagedDatum                   reply(&arena);
    if (!laze::HudMessageUtil::loadPayload(&reply, message)) {
        return false;
    }
    if (reply.datum().type() != kemd::Datum::e_MAP) {
        KIVL_LOG_ERROR << "json should be map";
        return false;
    }
    const kemd::DatumMapRef fields = reply.datum().theMap();
    // Reading stops at the first failure: {"total":1,"progress":"1","incremental":true} sets
    // *total to 1 and never reaches "incremental".
    if (!lazt::DatumUtil::getIntNumeric(fields, "total", total) ||
        !lazt::DatumUtil::getIntNumeric(fields, "progress", progress) ||
        !lazt::DatumUtil::getBool(fields, "incremental", incremental)) {
        KIVL_LOG_ERROR << "parse error";
        return false;
    }
    return true;
}

}  // namespace lazu
