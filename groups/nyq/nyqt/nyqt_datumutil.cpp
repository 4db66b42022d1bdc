/*
 * Turns archive records into datums. Values and arguments are converted by two functions that call
 * each other, so nesting in the record becomes nesting in the datum, and a member cookie without a
 * name leaves the recursion as an exception that one wrapper turns into a status and an ERROR
 * datum. Headers and type entries look up no names and return their maps directly. Members,
 * elements and function maps are held by a guard until a builder has taken them.
 */
#include <nyqt_datumutil.h>

#include <nyqt_archiveheader.h>
#include <nyqt_argument.h>
#include <nyqt_functiontype.h>
#include <nyqt_simpledictionary.h>
#include <nyqt_typeentry.h>
#include <nyqt_value.h>

#include <kemd_datum.h>
#include <kemd_datumarraybuilder.h>
#include <kemd_datummapowningkeysbuilder.h>

#include <kemdfp_decimalcore.h>

#include <kemt_datetimetz.h>
#include <kemt_datetz.h>
#include <kemt_timetz.h>

#include <kivl_log.h>

#include <kyrma_defaultallocator.h>

#include <stdexcept>
#include <string>

namespace nyqt {
namespace {

KIVL_LOG_SET_CATEGORY("NYQT.DATUMUTIL");

const std::int64_t k_MICROSECONDS_PER_DAY = 86400000000LL;

// Gives 0 for a character that is no hexadecimal digit, so the caller needs no error path; 'c' and
// 'C' both give 12.
int hexDigit(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return 0;
}

// A datum that the caller owns until it hands it to a builder.
class Owned {
  public:
    // The allocator must be the one the datum was made from, because the destructor destroys the
    // datum with it.
    Owned(const kemd::Datum &datum, kyrma::Allocator *allocator)
    : d_datum(datum)
    , d_allocator_p(allocator)
    {
    }
    // A copy would destroy the same datum a second time.
    Owned(const Owned &)            = delete;
    Owned &operator=(const Owned &) = delete;
    ~Owned()
    {
        if (d_allocator_p) {
            kemd::Datum::destroy(d_datum, d_allocator_p);
        }
    }
    kemd::Datum release()
    {
        // A null allocator marks the datum as handed over, and the destructor then leaves it
        // alone.
        d_allocator_p = nullptr;
        return d_datum;
    }
    const kemd::Datum &get() const { return d_datum; }

  private:
    kemd::Datum       d_datum;
    kyrma::Allocator *d_allocator_p;
};

// Declared ahead because an argument holds a value and an object value holds arguments.
kemd::Datum datumOfValue(const Value            &value,
                         const SimpleDictionary &names,
                         kyrma::Allocator       *allocator);

kemd::Datum datumOfArgument(const Argument         &argument,
                            const SimpleDictionary &names,
                            kyrma::Allocator       *allocator)
{
    return argument.value().isNull()
               ? kemd::Datum::createNull()
               : datumOfValue(argument.value().value(), names, allocator);
}

// Throws `std::out_of_range` for a member cookie without a name; the
// builders destroy what they hold on the way out.
kemd::Datum datumOfValue(const Value            &value,
                         const SimpleDictionary &names,
                         kyrma::Allocator       *allocator)
{
    typedef kemd::Datum D;
    switch (value.selectionId()) {
      case Value::e_SELECTION_ID_INTEGER:
        return D::createInteger(value.integer());
      case Value::e_SELECTION_ID_BOOLEAN:
        return D::createBoolean(value.boolean());
      case Value::e_SELECTION_ID_STRING:
        return D::copyString(value.string(), allocator);
      case Value::e_SELECTION_ID_BINARY:
        return D::copyString(value.binary(), allocator);
      case Value::e_SELECTION_ID_UDT:
        return D::copyString(value.udt(), allocator);
      case Value::e_SELECTION_ID_REAL:
        return D::createDouble(value.real());
      case Value::e_SELECTION_ID_DATE:
        return D::createDate(value.date().localDate());
      case Value::e_SELECTION_ID_TIME:
        return D::createTime(value.time().localTime());
      case Value::e_SELECTION_ID_DATETIME:
        return D::createDatetime(value.datetime().localDatetime(), allocator);
      case Value::e_SELECTION_ID_DATETIME_INTERVAL: {
        // Division and remainder both round toward zero, so the two parts never have opposite
        // signs: 90000000000 becomes 1 day and 3600000000 microseconds, and the negative of it
        // becomes -1 and -3600000000. The day count of any 64-bit total fits an int.
        const std::int64_t total = value.datetimeInterval();
        return D::createDatetimeInterval(int(total / k_MICROSECONDS_PER_DAY),
                                         total % k_MICROSECONDS_PER_DAY,
                                         allocator);
      }
      case Value::e_SELECTION_ID_INTEGER64:
        return D::createInteger64(value.integer64(), allocator);
      case Value::e_SELECTION_ID_DECIMAL64:
        // The text spells the densely packed encoding, so its bits go through dpdToBid before the
        // datum is made from them.
        return D::createDecimal64(
            kemdfp::DecimalCore::dpdToBid(
                              DatumUtil::densePackedBits(value.decimal64())),
            allocator);
      case Value::e_SELECTION_ID_ERROR:
        // Going through the unsigned type keeps the low 32 bits, so a code of 4294967295 comes out
        // as -1.
        return D::createError(int(std::uint32_t(value.error().code())),
                              value.error().message(), allocator);
      case Value::e_SELECTION_ID_OBJECT: {
        kemd::DatumMapOwningKeysBuilder builder(0, 0, allocator);
        for (const Argument &member : value.object()) {
            // The name is looked up before the member's value is converted, so an unknown cookie
            // throws before there is an entry to clean up.
            const std::string_view key = names.name(member.cookie());
            Owned entry(datumOfArgument(member, names, allocator), allocator);
            builder.pushBack(key, entry.get());
            // Released only once the builder has the entry: earlier, a throwing pushBack would
            // leak it; without the release, guard and builder would both destroy it.
            entry.release();
        }
        return builder.commit();
      }
      case Value::e_SELECTION_ID_ARRAY: {
        kemd::DatumArrayBuilder builder(int(value.array().size()), allocator);
        for (const Value &element : value.array()) {
            // Elements are converted by recursion and can throw at any depth; the guard and
            // builder of each level then clean up as the exception passes.
            Owned entry(datumOfValue(element, names, allocator), allocator);
            builder.append(&entry.get(), 1);
            entry.release();
        }
        return builder.commit();
      }
      default:
        return D::createNull();
    }
}

// The start time moved to UTC; a time so close to either end of the
// calendar that the move would leave it (outside input can say so) keeps
// its local value, with a warning.
kemt::Datetime utcStart(const kemt::DatetimeTz &start)
{
    // The total counts microseconds from the start of serial day 1, less the offset in minutes.
    // For day 1 at 00:30 with an offset of 60 it is 1800000000 - 3600000000, which is negative, so
    // the local time is kept.
    const kemt::Datetime &local = start.localDatetime();
    const std::int64_t    total = std::int64_t(local.serialDate() - 1)
                                   * k_MICROSECONDS_PER_DAY
                               + local.microsecondsOfDay()
                               - std::int64_t(start.offset()) * 60000000;
    // The end is exclusive: zero-based day numbers up to 3652060 pass. The check has to come
    // before utcDatetime is called.
    const std::int64_t k_END = std::int64_t(3652061) * k_MICROSECONDS_PER_DAY;
    if (total < 0 || total >= k_END) {
        KIVL_LOGF_WARN("an archive header's start time %d minutes from UTC "
                       "leaves the calendar in UTC: kept as local time",
                       start.offset());
        return local;
    }
    return start.utcDatetime();
}

// Resolves a null allocator first, so that the conversion and the ERROR datum use the same one.
// Only std::out_of_range becomes a status; another exception, such as a failed allocation, passes
// through and leaves the result unassigned.
template <class CONVERT>
int datumCatching(kemd::Datum *result, kyrma::Allocator *allocator,
                    CONVERT convert)
{
    allocator = kyrma::DefaultAllocator::orDefault(allocator);
    try {
        *result = convert(allocator);
        return 0;
    }
    catch (const std::out_of_range &problem) {
        KIVL_LOGF_ERROR("converting an archive value failed: %s",
                        problem.what());
        *result = kemd::Datum::createError(DatumUtil::k_UNKNOWN_COOKIE,
                                           problem.what(), allocator);
        return -1;
    }
}

}  // namespace

std::uint64_t DatumUtil::densePackedBits(std::string_view text)
{
    std::uint64_t bits = 0;
    // Sixteen digits of four bits fill the 64 bits exactly. Missing digits still shift, which
    // keeps the first digit at the top: "1F" gives 0x1F00000000000000.
    for (std::size_t i = 0; i < 16; ++i) {
        bits = (bits << 4)
             | std::uint64_t(i < text.size() ? hexDigit(text[i]) : 0);
    }
    return bits;
}

int DatumUtil::fromValue(kemd::Datum            *result,
                         const Value            &value,
                         const SimpleDictionary &names,
                         kyrma::Allocator       *allocator)
{
    // The lambda uses the allocator it is handed, since the outer parameter may still be null.
    return datumCatching(result, allocator, [&](kyrma::Allocator *a) {
        return datumOfValue(value, names, a);
    });
}

int DatumUtil::fromArgumentValue(kemd::Datum            *result,
                                 const Argument         &argument,
                                 const SimpleDictionary &names,
                                 kyrma::Allocator       *allocator)
{
    // An absent value is no failure: the result is NIL and the status 0.
    return datumCatching(result, allocator, [&](kyrma::Allocator *a) {
        return datumOfArgument(argument, names, a);
    });
}

kemd::Datum DatumUtil::fromHeader(const ArchiveHeader &header,
                                  kyrma::Allocator    *allocator)
{
    typedef kemd::Datum D;
    allocator = kyrma::DefaultAllocator::orDefault(allocator);
    kemd::DatumMapOwningKeysBuilder builder(4, 32, allocator);
    builder.pushBack("version", D::copyString(header.version(), allocator));
    builder.pushBack("localTime",
                     D::createDatetime(utcStart(header.startLocalTime()),
                                       allocator));
    builder.pushBack("timestamp",
                     D::createInteger64(header.startTimestamp(), allocator));
    builder.pushBack("frequency",
                     D::createInteger64(header.timestampFrequency(),
                                        allocator));
    return builder.commit();
}

// Built from the inside out: a map per function, the array of these maps, then the outer map. The
// type id comes from the caller and is stored as given.
kemd::Datum DatumUtil::fromTypeEntry(const TypeEntry  &type,
                                     int               typeId,
                                     kyrma::Allocator *allocator)
{
    typedef kemd::Datum D;
    allocator = kyrma::DefaultAllocator::orDefault(allocator);
    const FunctionTable::Entries &entries = type.functions().entries();
    kemd::DatumArrayBuilder       keys(int(entries.size()), allocator);
    for (const FunctionEntry &entry : entries) {
        kemd::DatumMapOwningKeysBuilder function(3, 16, allocator);
        function.pushBack("id", D::createInteger(entry.cookie()));
        function.pushBack("name", D::copyString(entry.name(), allocator));
        function.pushBack("type",
                          D::copyString(FunctionType::toString(entry.type()),
                                        allocator));
        Owned map(function.commit(), allocator);
        keys.append(&map.get(), 1);
        map.release();
    }
    // The guard holds the finished array while the outer map's first entries are made, since those
    // steps allocate and may throw.
    Owned keysDatum(keys.commit(), allocator);
    kemd::DatumMapOwningKeysBuilder builder(3, 32, allocator);
    builder.pushBack("typeId", D::createInteger(typeId));
    builder.pushBack("typeName", D::copyString(type.name(), allocator));
    builder.pushBack("keys", keysDatum.get());
    keysDatum.release();
    return builder.commit();
}

}  // namespace nyqt
