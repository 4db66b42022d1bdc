#include <lazu_clockmessageutil.h>

#include <laze_hudmessageutil.h>
#include <lazt_datumutil.h>

#include <hudt_message.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>
#include <kivl_log.h>
#include <kivl_logstream.h>

namespace lazu {

bool ClockMessageUtil::parseClockUpdate(int                 *updateType,
                                        std::int64_t        *time,
                                        std::int64_t        *tickCount,
                                        std::string         *timeZone,
                                        const hudt::Message &message)
{
    KIVL_LOG_SET_CATEGORY("lazu.ClockMessageUtil");
    kemma::LocalSequentialAllocator<512> arena;
    kemd::ManagedDatum                   update(&arena);
    int                                  type = 0;
    if (!laze::HudMessageUtil::loadPayload(&update, message) ||
        update.datum().type() != kemd::Datum::e_MAP ||
        !lazt::DatumUtil::getInt(update.datum().theMap(), "updateType",
                                 &type)) {
        KIVL_LOG_ERROR << "parse fail";
        return false;
    }
    const kemd::DatumMapRef fields = update.datum().theMap();
    switch (type) {
      case 0:
        if (!lazt::DatumUtil::getInt64(fields, "time", time) ||
            !lazt::DatumUtil::getInt64(fields, "tickcount", tickCount)) {
            return false;
        }
        *updateType = 0;
        return true;
      case 1:
        if (!lazt::DatumUtil::getString(fields, "timezone", timeZone)) {
            return false;
        }
        *updateType = 1;
        return true;
      default:
        return false;
    }
}

}  // namespace lazu
