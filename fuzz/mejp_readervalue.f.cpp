// The walk that writes script-given values as arguments of a recorded call
// (mejp::ArgumentWriterUtil::writeReaderValue), over readers of datums
// decoded from JSON-shaped input (nesting, long names, every plain kind):
// it never crashes, writes at most one entry per value of the input, nests
// no deeper than its bound, closes every container it opens, and gives
// back everything it allocated.

#include <fuzz_input.h>

#include <mejp_argumentwriterutil.h>

#include <tucp_argumentwriter.h>

#include <zuku_reader.h>

#include <kemd_datum.h>
#include <kemd_datumjsonutil.h>
#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>
#include <kemt_date.h>
#include <kemt_datetime.h>
#include <kemt_datetimeinterval.h>
#include <kemt_time.h>
#include <kyrma_managedptr.h>
#include <kyrma_testallocator.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace fuzz_mejp_readervalue {

namespace {

// Counts what is written and checks the nesting.
class CountingWriter : public tucp::ArgumentWriter {
  public:
    explicit CountingWriter(CountingWriter *root = nullptr)
    : d_root_p(root ? root : this)
    {
    }

    kyrma::ManagedPtr<tucp::ArgumentWriter> beginObject(const char *) override
    {
        return nest();
    }
    kyrma::ManagedPtr<tucp::ArgumentWriter> beginArray(const char *) override
    {
        return nest();
    }
    ArgumentWriter &writeBool(const char *, bool) override { return count(); }
    ArgumentWriter &writeInt(const char *, int) override { return count(); }
    ArgumentWriter &writeInt64(const char *, std::int64_t) override
    {
        return count();
    }
    ArgumentWriter &writeDouble(const char *, double) override
    {
        return count();
    }
    ArgumentWriter &writeString(const char *, std::string_view) override
    {
        return count();
    }
    ArgumentWriter &writeDate(const char *, const kemt::Date &) override
    {
        return count();
    }
    ArgumentWriter &writeTime(const char *, const kemt::Time &) override
    {
        return count();
    }
    ArgumentWriter &writeDatetime(const char *, const kemt::Datetime &) override
    {
        return count();
    }
    ArgumentWriter &writeDatetimeInterval(
                          const char *, const kemt::DatetimeInterval &) override
    {
        return count();
    }
    ArgumentWriter &writeDatum(const char *, const kemd::Datum &) override
    {
        return count();
    }

    int d_writes   = 0;
    int d_open     = 0;
    int d_maxDepth = 0;

  private:
    ArgumentWriter &count()
    {
        ++d_root_p->d_writes;
        return *this;
    }

    static void close(void *object, void *)
    {
        CountingWriter *nested = static_cast<CountingWriter *>(object);
        --nested->d_root_p->d_open;
        delete nested;
    }

    kyrma::ManagedPtr<tucp::ArgumentWriter> nest()
    {
        ++d_root_p->d_writes;
        if (++d_root_p->d_open > d_root_p->d_maxDepth) {
            d_root_p->d_maxDepth = d_root_p->d_open;
        }
        return kyrma::ManagedPtr<tucp::ArgumentWriter>(
                                 new CountingWriter(d_root_p), nullptr, &close);
    }

    CountingWriter *d_root_p;
};

// The number of values in `datum`, containers included.
int countValues(const kemd::Datum &datum)
{
    int count = 1;
    if (datum.type() == kemd::Datum::e_ARRAY) {
        for (const kemd::Datum &element : datum.theArray()) {
            count += countValues(element);
        }
    }
    else if (datum.type() == kemd::Datum::e_MAP) {
        for (const auto &entry : datum.theMap()) {
            count += countValues(entry.value());
        }
    }
    return count;
}

}  // close unnamed namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string    text(reinterpret_cast<const char *>(data), size);
    kyrma::TestAllocator allocator;
    {
        kemd::ManagedDatum value(&allocator);
        if (0 != kemd::DatumJsonUtil::decodeFromString(&value, text,
                                                       &allocator)) {
            return 0;
        }
        CountingWriter writer;
        // The reader never frees what it makes: an arena that does.
        kemma::LocalSequentialAllocator<1024> arena(&allocator);
        mejp::ArgumentWriterUtil::writeReaderValue(
                     &writer, "root", zuku::Reader(&arena, value.datum()));
        FUZZ_CHECK(writer.d_writes <= countValues(value.datum()));
        FUZZ_CHECK(writer.d_open == 0);
        FUZZ_CHECK(writer.d_maxDepth <= mejp::ArgumentWriterUtil::k_MAX_DEPTH);
    }
    return 0;
}

}  // namespace fuzz_mejp_readervalue
