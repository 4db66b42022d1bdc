// Rows of datums chosen by the input, written by
// a_moqme::MessageDatumUtil::writeTable into update messages (a provider
// that starts a new message when the size estimate passes a limit the
// input picks) and read back with `applyMessage` into an indexed table.
// Checks the round trip: every written record comes back with equal cells,
// kinds without a data-model form come back as "#BAD_MOQ_DATUM" and are
// counted, and the messages stay valid.

#include <a_moqme_messagedatumutil.h>

#include <moqmsg_messagewriter.h>

#include <tukb_indexedtable.h>
#include <tukp_columnid.h>
#include <tukp_columninfo.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kemt_date.h>
#include <kemt_datetime.h>
#include <kemt_datetimeinterval.h>
#include <kemt_time.h>
#include <kuwb_blob.h>
#include <kuwb_pooledblobbufferfactory.h>
#include <kyrma_testallocator.h>

#include <fuzz_input.h>
#include <fuzz_quietlogging.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace fuzz_moqme_roundtrip {

namespace {

// Sizes the column array and the field ids, while the field map lists its entries by hand, so a
// change here needs a change in all three.
const int k_COLUMNS = 4;   // the key and three values

// A valid date from the input: the calendar skips days (September 1752),
// so a refused one becomes the first of January 2000.
kemt::Date makeDate(FuzzInput *in)
{
    // The year and month are separate declarators, not constructor arguments, so they are drawn in
    // a fixed order and one input always gives one date.
    const int year = in->takeInRange(1, 9999), month = in->takeInRange(1, 12);
    // Stopping at 28 gives a day that each month has, leap year or not, so only calendar gaps are
    // refused: 5 September 1752 becomes 1 January 2000.
    const int day  = in->takeInRange(1, 28);
    return kemt::Date::isValidYearMonthDay(year, month, day) ? kemt::Date(year, month, day)
                                                             : kemt::Date(2000, 1, 1);
}

// One datum of a kind the input picks (allocated in `allocator`); `*bad`
// tells whether it has no data-model form.
kemd::Datum makeDatum(FuzzInput *in, kyrma::Allocator *allocator, bool *bad)
{
    *bad = false;
    switch (in->takeInRange(0, 11)) {
      case 0: return kemd::Datum::createNull();
      case 1: return kemd::Datum::createInteger(in->takeIntegral<std::int32_t>());
      case 2: return kemd::Datum::createInteger64(in->takeIntegral<std::int64_t>(), allocator);
      case 3: {
        const double value = in->takeDouble();
        // A NaN is unequal to itself and could fail the final comparison after a faithful round
        // trip, so it is replaced by 0.0; infinities are kept.
        return kemd::Datum::createDouble(std::isnan(value) ? 0.0 : value);
      }
      case 4: {
        const std::string text = in->takeBytes(std::size_t(in->takeInRange(0, 40)));
        return kemd::Datum::copyString(text, allocator);
      }
      case 5: return kemd::Datum::createBoolean(in->takeBool());
      case 6:
        return kemd::Datum::createDate(makeDate(in));
      case 7:
      {
        const int hour = in->takeInRange(0, 23), minute = in->takeInRange(0, 59);
        const int second = in->takeInRange(0, 59), milli = in->takeInRange(0, 999);
        return kemd::Datum::createTime(kemt::Time(hour, minute, second, milli,
                                                  in->takeInRange(0, 999)));
      }
      case 8: {
        const kemt::Date date = makeDate(in);
        const int hour = in->takeInRange(0, 23), minute = in->takeInRange(0, 59);
        const int second = in->takeInRange(0, 59), milli = in->takeInRange(0, 999);
        const int micro = in->takeInRange(0, 999);
        return kemd::Datum::createDatetime(kemt::Datetime(date.year(), date.month(), date.day(),
                                                          hour, minute, second, milli, micro),
                                           allocator);
      }
      case 9:
        return kemd::Datum::createDatetimeInterval(
            kemt::DatetimeInterval(in->takeInRange(-100000, 100000), 0, 0, 0, 0,
                                   in->takeInRange(0, 86399999)),
            allocator);
      case 10: {
        const std::string text = in->takeBytes(std::size_t(in->takeInRange(0, 20)));
        return kemd::Datum::createError(in->takeIntegral<std::int32_t>(), text, allocator);
      }
      // The pointer is null, so the datum owns no memory; its type is what the source table keeps
      // and the final loop tests.
      default: *bad = true; return kemd::Datum::createUdt(nullptr, 3);
    }
}

}  // close unnamed namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz_quietlogging::start();

    FuzzInput            in(data, size);
    // Lives outside the inner block, so both tables and every managed datum are gone before its
    // blocks are counted.
    kyrma::TestAllocator allocator;
    {
        const int limit = in.takeInRange(20, 400);

        const tukp::ColumnInfo columns[] = {tukp::ColumnInfo("id", tukp::ColumnType::e_ANY),
                                            tukp::ColumnInfo("x", tukp::ColumnType::e_ANY),
                                            tukp::ColumnInfo("y", tukp::ColumnType::e_ANY),
                                            tukp::ColumnInfo("z", tukp::ColumnType::e_ANY)};
        tukb::IndexedTable source(tukp::ColumnId("id"), &allocator);
        source.insertCols(0, columns, k_COLUMNS);
        int expectedBad = 0;
        for (int row = 0; row < 12 && in.remaining() > 0; ++row) {
            // The key equals the loop index, so keys are unique and each new row gets the number
            // that setValue uses below.
            source.getAddRowNumber(kemd::Datum::createInteger(row));
            for (int c = 1; c < k_COLUMNS; ++c) {
                bool              bad   = false;
                const kemd::Datum value = makeDatum(&in, &allocator, &bad);
                expectedBad += bad;
                source.setValue(row, c, value);
                // The datum is freed at once, so the table must hold its own copy. Without this
                // call, strings and other allocated kinds would still be in use at the final block
                // count.
                kemd::Datum::destroy(value, &allocator);
            }
        }

        // Declared before the writers, which are given its address, so it is destroyed after them.
        kuwb::PooledBlobBufferFactory                     factory(128);
        // Owning pointers keep each writer at a fixed address when the vector grows, since the
        // provider hands out raw pointers, and keep all messages alive until they are applied.
        std::vector<std::unique_ptr<moqmsg::MessageWriter>> writers;
        const int                                         fieldIds[k_COLUMNS] = {100, 101, 102,
                                                                                 103};
        // Called with the current writer, its running estimate and a final flag. With a limit of
        // 100, an estimate of 100 keeps the current writer; 101 finishes it and starts another
        // with the estimate back at 0. Without that reset the next call could start yet another
        // message. The final call finishes the last writer, if there is one, and returns null.
        auto provider = [&](moqmsg::MessageWriter *current, int *estimate, bool final)
            -> moqmsg::MessageWriter * {
            if (final || (current && *estimate > limit)) {
                if (current) {
                    current->finish();
                }
                if (final) {
                    return nullptr;
                }
                current = nullptr;
            }
            if (!current) {
                writers.push_back(std::make_unique<moqmsg::MessageWriter>(&factory, 1, 0, 1));
                writers.back()->setFields(fieldIds);
                *estimate = 0;
            }
            // Only the newest writer is ever handed out, so this is `current` when one is still
            // being filled.
            return writers.back().get();
        };
        const int bad = a_moqme::MessageDatumUtil::writeTable(provider, source, 0);
        FUZZ_CHECK(bad == expectedBad);

        tukb::IndexedTable target(tukp::ColumnId("id"), &allocator);
        target.insertCols(0, columns, k_COLUMNS);
        const a_moqme::MessageDatumUtil::FieldColumnMap map{{101, 1}, {102, 2}, {103, 3}};
        for (const auto &writer : writers) {
            int unplaced = -1;
            target.beginTransaction();
            const int rc =
                a_moqme::MessageDatumUtil::applyMessage(&unplaced, &target, writer->message(), map, -1);
            target.endTransaction();
            FUZZ_CHECK(rc == 0);
            FUZZ_CHECK(unplaced <= 1);   // only the key column's field 100
        }

        // Fewer rows are allowed, and a key missing from the target is skipped below; more would
        // mean a key that was never written.
        FUZZ_CHECK(target.numRows() <= source.numRows());
        for (int row = 0; row < source.numRows(); ++row) {
            kemd::ManagedDatum key(&allocator), expected(&allocator), actual(&allocator);
            source.getValue(&key, row, 0);
            // The row is looked up by key, as its number may differ between the tables; a negative
            // result ends the inner loop before its first cell.
            const int back = target.getRowNumber(key.datum());
            for (int c = 1; c < k_COLUMNS && back >= 0; ++c) {
                source.getValue(&expected, row, c);
                target.getValue(&actual, back, c);
                if (expected.datum().type() == kemd::Datum::e_USERDEFINED) {
                    FUZZ_CHECK(actual.datum().type() == kemd::Datum::e_STRING
                               && actual.datum().theString() == "#BAD_MOQ_DATUM");
                }
                else if (expected.datum().type() != kemd::Datum::e_NIL) {
                    FUZZ_CHECK(expected.datum() == actual.datum());
                }
            }
        }
    }
    FUZZ_CHECK(allocator.numBlocksInUse() == 0);
    return 0;
}

}  // namespace fuzz_moqme_roundtrip
