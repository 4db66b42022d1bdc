// Script dates from random text and random setter calls with random
// numbers (NaN, infinities, huge and negative values): every outcome is a
// valid date inside 0001-01-01 .. 9999-12-31 or an invalid one, never a
// crash or a broken contract.  Text forms are checked for their shape.

#include <gaxa_datetz.h>

#include <zukt_callargs.h>
#include <zukt_callcontext.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kemt_datetime.h>
#include <kemt_datetimetz.h>
#include <kemma_localsequentialallocator.h>

#include "support/fuzz_input.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

namespace fuzz_gaxa_datetz {

namespace {

kemd::Datum randomNumber(FuzzInput *input)
{
    static const double k_SPECIAL[] = {
        std::numeric_limits<double>::quiet_NaN(),
        std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity(),
        9.3e18, -9.3e18, 9.2233720368547e18, 1e300, -0.5, 0.0, 1.5, -1.0};
    switch (input->takeInRange(0, 3)) {
      case 0:
        return kemd::Datum::createDouble(
            k_SPECIAL[input->takeInRange(0, 10)]);
      case 1:
        return kemd::Datum::createInteger(
            int(input->takeIntegral<std::uint32_t>()));
      case 2: {
        double value;
        const std::uint64_t bits = input->takeIntegral<std::uint64_t>();
        std::memcpy(&value, &bits, sizeof value);
        return kemd::Datum::createDouble(value);
      }
      default:
        return kemd::Datum::createDouble(
            double(input->takeInRange(-20000, 20000)));
    }
}

void checkState(const gaxa::DateTz &date)
{
    if (!date.isValid()) {
        FUZZ_CHECK(std::isnan(date.getTime()));
        return;
    }
    const kemt::DatetimeTz &value = date.value();
    FUZZ_CHECK(kemt::DatetimeTz::isValid(value.localDatetime(),
                                         value.offset()));
    FUZZ_CHECK(!std::isnan(date.getTime()));
    const double year = date.getUTCFullYear();
    FUZZ_CHECK(year >= 1 && year <= 9999);
    FUZZ_CHECK(date.getDay() >= 0 && date.getDay() <= 6);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t         size)
{
    FuzzInput    input(data, size);
    gaxa::DateTz date(nullptr,
                      [](std::pmr::string *name) { name->assign("Zone"); },
                      kemt::DatetimeTz(), nullptr);
    date.setFromIso8601(input.takeBytes(input.takeInRange(0, 40)));
    checkState(date);
    while (input.remaining() > 0) {
        kemma::LocalSequentialAllocator<512> arena;
        zukt::CallContext                    context(&arena);
        kemd::Datum                          arguments[8];
        const int count = input.takeInRange(0, 8);
        for (int i = 0; i < count; ++i) {
            arguments[i] = randomNumber(&input);
        }
        const zukt::CallArgs args(arguments, count);
        switch (input.takeInRange(0, 3)) {
          case 0:
            date.setFields(input.takeInRange(0, 7), input.takeBool(), args);
            break;
          case 1:
            date.setTime(args);
            break;
          case 2: {
            const kemt::Datetime when = kemt::Datetime::fromSerialAndMicroseconds(
                input.takeInRange(1, 3652061),
                std::int64_t(input.takeIntegral<std::uint32_t>()) * 20);
            date.setFromDate(when, std::int64_t(
                                       input.takeIntegral<std::uint64_t>()));
          } break;
          default: {
            const kemd::Datum texts[] = {
                date.toString(&context), date.toUTCString(&context),
                date.toISOString(&context), date.toDateString(&context)};
            for (const kemd::Datum &text : texts) {
                FUZZ_CHECK(text.type() == kemd::Datum::e_STRING);
            }
            if (date.isValid()) {
                FUZZ_CHECK(texts[2].theString().size() == 24);
            }
            else {
                FUZZ_CHECK(texts[0].theString() == "Invalid Date");
            }
          } break;
        }
        checkState(date);
    }
    return 0;
}

}  // namespace fuzz_gaxa_datetz
