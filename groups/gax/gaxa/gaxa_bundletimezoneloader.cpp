#include <gaxa_bundletimezoneloader.h>

#include <gaxa_blob.h>

#include <koftzo_zoneinfo.h>
#include <koftzo_zoneinfobinaryreader.h>

#include <zukp_scriptobject.h>
#include <zuku_datumutil.h>

#include <kuwb_inblobstreambuf.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kemma_bufferedsequentialallocator.h>
#include <kivl_log.h>
#include <kivl_logstream.h>

#include <cstring>
#include <istream>

namespace gaxa {
namespace {

KIVL_LOG_SET_CATEGORY("GAXA.BUNDLETIMEZONELOADER");

// Sets `*flag` for the life of the guard.
struct LoadingGuard {
    bool *d_flag_p;
    explicit LoadingGuard(bool *flag) : d_flag_p(flag) { *flag = true; }
    ~LoadingGuard() { *d_flag_p = false; }
};

}  // close unnamed namespace

BundleTimezoneLoader::BundleTimezoneLoader(zukp::ScriptObject *bundle)
: d_bundle_p(bundle)
, d_loading(false)
{
}

BundleTimezoneLoader::~BundleTimezoneLoader() = default;

int BundleTimezoneLoader::loadTimeZone(koftzo::Zoneinfo *result,
                                       const char       *timeZoneId)
{
    if (!d_bundle_p) {
        KIVL_LOG_DEBUG << "No bundle to load time zone " << timeZoneId;
        return -1;                                                    // RETURN
    }
    LoadingGuard guard(&d_loading);

    char                               arena[1024];
    kemma::BufferedSequentialAllocator allocator(arena, sizeof arena);

    kemd::ManagedDatum function(&allocator);
    d_bundle_p->getField("loadBlob", &function);
    if (!zuku::DatumUtil::isScriptObject(function.datum())
        || zuku::DatumUtil::scriptObject(function.datum())->kind()
               != zukp::ScriptObject::e_FUNCTION) {
        return -1;                                                    // RETURN
    }
    const kemd::Datum id = kemd::Datum::createStringRef(
                     timeZoneId, int(std::strlen(timeZoneId)), &allocator);
    kemd::ManagedDatum blobValue(&allocator);
    zuku::DatumUtil::scriptObject(function.datum())
        ->call(d_bundle_p, &id, 1, &blobValue);
    if (!zuku::DatumUtil::isScriptObject(blobValue.datum())) {
        return -1;                                  // a throw, or no object
    }
    Blob *blob = dynamic_cast<Blob *>(
        zuku::DatumUtil::scriptObject(blobValue.datum())->hostedObject());
    if (!blob) {
        return -1;                                                    // RETURN
    }
    kuwb::InBlobStreamBuf buffer(blob->data());
    std::istream          stream(&buffer);
    if (0 != koftzo::ZoneinfoBinaryReader::read(result, stream)) {
        KIVL_LOG_DEBUG << "Bad zoneinfo data for time zone " << timeZoneId;
        return -1;                                                    // RETURN
    }
    result->setIdentifier(timeZoneId);
    return 0;
}

}  // namespace gaxa
