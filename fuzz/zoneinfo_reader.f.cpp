// koftzo::ZoneinfoBinaryReader on arbitrary bytes.  Whatever the input, the
// reader returns 0 or a code in -1 .. -33.  A zone it accepts keeps the
// zone's invariants (first transition at 0001-01-01, strictly ascending
// times, every descriptor in the set and every set element referenced,
// offsets within a day), and, when well formed, serves both conversions
// through a cache for a few instants without leaving the datetime range.

#include <fuzz_input.h>

#include <koftzo_loader.h>
#include <koftzo_timezoneutilimp.h>
#include <koftzo_zoneinfo.h>
#include <koftzo_zoneinfobinaryreader.h>
#include <koftzo_zoneinfocache.h>
#include <koftzo_zoneinfoutil.h>

#include <kemt_datetime.h>
#include <kemt_datetimetz.h>
#include <kemt_epochutil.h>
#include <kyrs_log.h>

#include <set>
#include <sstream>
#include <string>

namespace fuzz_zoneinfo_reader {

namespace {

// Installed as the log handler so that rejected inputs print nothing.
void quiet(int, const char *, int, const char *) {}

// Gives the cache the same bytes the fuzz target has already read with success, whatever
// identifier is asked for. A load failure would therefore show up as an unexpected code in the
// conversions.
class BytesLoader : public koftzo::Loader {
  public:
    explicit BytesLoader(const std::string &bytes) : d_bytes(bytes) {}
    int loadTimeZone(koftzo::Zoneinfo *result, const char *id) override
    {
        std::istringstream in(d_bytes);
        const int rc = koftzo::ZoneinfoBinaryReader::read(result, in);
        result->setIdentifier(id);
        // Folds the reader's many failure codes into a single nonzero one.
        return rc == 0 ? 0 : 2;
    }

  private:
    std::string d_bytes;
};

void checkInvariants(const koftzo::Zoneinfo &zone)
{
    // Must come first, since the next check reads transition 0.
    FUZZ_CHECK(zone.numTransitions() >= 1);
    FUZZ_CHECK(zone.transitions()[0].utcTime()
               == kemt::EpochUtil::convertToSeconds(kemt::Datetime(1, 1, 1)));
    // Holds addresses, not values, so two equal descriptors stored apart count as two.
    std::set<const koftzo::LocalTimeDescriptor *> used;
    for (std::size_t i = 0; i < zone.numTransitions(); ++i) {
        const koftzo::ZoneinfoTransition &t = zone.transitions()[i];
        if (i > 0) {
            FUZZ_CHECK(zone.transitions()[i - 1].utcTime() < t.utcTime());
        }
        // In seconds: 24 * 3600 - 1 = 86399.
        FUZZ_CHECK(t.descriptor().utcOffset() >= -86399
                   && t.descriptor().utcOffset() <= 86399);
        used.insert(&t.descriptor());
    }
    // Equal sizes alone would pass two descriptors of which one is unused while a transition
    // points outside the set. The loop below catches that, and it must iterate by reference, as
    // copies have other addresses.
    FUZZ_CHECK(used.size() == zone.descriptors().size());
    for (const koftzo::LocalTimeDescriptor &d : zone.descriptors()) {
        FUZZ_CHECK(used.count(&d) == 1);
    }
}

}  // close unnamed namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t         size)
{
    kyrs::Log::setMessageHandler(&quiet);
    const std::string bytes(reinterpret_cast<const char *>(data), size);

    koftzo::Zoneinfo   zone;
    std::istringstream in(bytes);
    const int rc = koftzo::ZoneinfoBinaryReader::read(&zone, in);
    FUZZ_CHECK(rc <= 0 && rc >= -33);
    if (rc != 0) {
        return 0;                                                     // RETURN
    }
    checkInvariants(zone);
    // The reader can accept a zone that is not well formed, and the conversions are tried only on
    // those that are.
    if (!koftzo::ZoneinfoUtil::isWellFormed(zone)) {
        return 0;                                                     // RETURN
    }

    BytesLoader           loader(bytes);
    koftzo::ZoneinfoCache cache(&loader);
    // The first and last days sit at the edges of the datetime range, where an offset can push the
    // result out: 9999-12-31 23:59:59 plus one hour has no valid date. The two 2024 times fall in
    // the skipped and the repeated hour of US daylight saving changes.
    const kemt::Datetime  instants[] = {
        kemt::Datetime(1, 1, 1), kemt::Datetime(1, 1, 2, 3, 4, 5),
        kemt::Datetime(1970, 1, 1), kemt::Datetime(2024, 3, 10, 2, 30),
        kemt::Datetime(2024, 11, 3, 1, 30), kemt::Datetime(9999, 12, 30),
        kemt::Datetime(9999, 12, 31, 23, 59, 59)};
    for (const kemt::Datetime &t : instants) {
        kemt::DatetimeTz                result;
        koftzo::LocalTimeValidity::Enum validity;
        int c = koftzo::TimeZoneUtilImp::convertUtcToLocalTime(&result, "Z",
                                                               t, &cache);
        FUZZ_CHECK(c == 0
                   || c == koftzo::TimeZoneUtilImp::k_RESULT_OUT_OF_RANGE);
        c = koftzo::TimeZoneUtilImp::resolveLocalTime(&result, &validity, t,
                                                      "Z", &cache);
        FUZZ_CHECK(c == 0
                   || c == koftzo::TimeZoneUtilImp::k_RESULT_OUT_OF_RANGE);
        if (c == 0) {
            // In minutes here, unlike the zone's seconds: 86399 / 60 gives 1439 whole minutes.
            FUZZ_CHECK(result.offset() >= -1439 && result.offset() <= 1439);
        }
    }
    return 0;
}

}  // namespace fuzz_zoneinfo_reader
