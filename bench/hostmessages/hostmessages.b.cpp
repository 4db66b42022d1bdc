// What the host message layer adds on top of the BSON decoder, beside
// libbson walking the same bytes into the same values, in one run:
//   events/ours      SubscriptionMessages::parseEvents of a received
//                    100-event batch (BSON, 4 KiB-buffer blob) into
//                    SubscriptionEvents, then their destruction
//   events/libbson   libbson's iterator over the same bytes, each event's
//                    id and type read and its data and info built straight
//                    into the event's datums, then the destruction
//   envinfo/ours     EnvInfoMessages::parseReply of a 29-field reply
//   envinfo/libbson  libbson's iterator filling the same Reply record
//   */pair           the two sides back to back (alternating order)
// The ratios ours / libbson (the median of the paired runs) are printed at
// the end.  The goal is within 2x.

#include <lazu_envinfomessages.h>
#include <lazu_subscriptionmessages.h>

#include <laze_hudmessageutil.h>

#include <hudt_message.h>
#include <meft_subscriptionevent.h>

#include <kemd_datum.h>
#include <kemd_datumarraybuilder.h>
#include <kemd_datummapbuilder.h>
#include <kemd_datummapowningkeysbuilder.h>
#include <kemd_manageddatum.h>
#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_observer.h>
#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>
#include <kyrma_newdeleteallocator.h>

#include <benchsupport_pairedratios.h>

#include <bson/bson.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace bench_hostmessages {
namespace {

// One allocator serves the whole benchmark: the datums built here, the ManagedDatum objects that
// adopt them and the event lists of both sides. Memory taken for a datum tree must go back to the
// allocator it came from, so a second allocator must not be mixed in halfway.
kyrma::Allocator *newDelete()
{
    static kyrma::NewDeleteAllocator s_allocator;
    return &s_allocator;
}

// ---------------------------------------------------------------------------
// The received messages

kemd::Datum eventElement(int i)
{
    kyrma::Allocator     *a = newDelete();
    kemd::DatumMapBuilder data(4, a);
    data.pushBack("LAST_PRICE", kemd::Datum::createDouble(100.25 + i));
    // The four values differ in type on purpose: two doubles, a 64-bit integer and a string, so
    // decoding a data map takes several branches of readValue.
    data.pushBack("VOLUME", kemd::Datum::createInteger64(1000000LL * i, a));
    data.pushBack("BID", kemd::Datum::createDouble(100.0 + i));
    data.pushBack("TICKER", kemd::Datum::copyString("IBM US Equity", a));
    kemd::DatumMapBuilder event(4, a);
    event.pushBack("subscriptionId", kemd::Datum::createInteger64(1000 + i, a));
    // Type 2 goes to every third event (i = 0, 3, ..., 99, so 34 of the 100) and type 0 to the
    // other 66. The id and type are made as 64-bit integers because libbsonEvents accepts those
    // two fields only as BSON int64.
    event.pushBack("eventType", kemd::Datum::createInteger64(i % 3 == 0 ? 2 : 0, a));
    event.pushBack("data", data.commit());
    // Only i = 0, 10, ..., 90 carry an info map, so ten of the 100 events exercise the optional
    // field.
    if (i % 10 == 0) {
        kemd::DatumMapBuilder info(1, a);
        info.pushBack("reason", kemd::Datum::copyString("partial", a));
        event.pushBack("info", info.commit());
    }
    return event.commit();
}

// The returned tree is not owned by any object yet; the caller has to adopt it, as events() does.
// The count of 100 is repeated in sameResults and in the reserve calls of the timed functions, so
// change them together.
kemd::Datum eventBatch()
{
    kemd::DatumArrayBuilder batch(100, newDelete());
    for (int i = 0; i < 100; ++i) {
        const kemd::Datum element = eventElement(i);
        batch.append(&element, 1);
    }
    return batch.commit();
}

// Pushes the 29 fields in the same order as the rows of k_SLOTS. A key added here needs a row
// there, or libbsonEnvInfo passes over it.
kemd::Datum envInfoReply()
{
    kyrma::Allocator     *a = newDelete();
    kemd::DatumMapBuilder reply(29, a);
    auto number = [&](const char *key, int value) {
        reply.pushBack(key, kemd::Datum::createInteger(value));
    };
    auto text = [&](const char *key, const char *value) {
        reply.pushBack(key, kemd::Datum::copyString(value, a));
    };
    // A version travels as an array of exactly three integers, for example 10, 0, 19045;
    // libbsonEnvInfo rejects an array of any other length.
    auto version = [&](const char *key, int major, int minor, int patch) {
        const kemd::Datum parts[] = {kemd::Datum::createInteger(major),
                                     kemd::Datum::createInteger(minor),
                                     kemd::Datum::createInteger(patch)};
        kemd::DatumArrayBuilder builder(3, a);
        builder.append(parts, 3);
        reply.pushBack(key, builder.commit());
    };
    number("SN", 123456);
    number("UUID", 7654321);
    number("TerminalFirmId", 9001);
    number("Version", 4200);
    text("VersionString", "4.2.0.1234");
    version("OsVersion", 10, 0, 19045);
    text("OsVersionString", "Windows 10 Enterprise");
    number("KeyboardType", 4);
    number("KeyboardSubType", 0);
    number("KeyboardModel", 12);
    number("ConnectedMachine", 77);
    text("DistributionChannelName", "production");
    text("DistributionChannelVersion", "2024.1");
    text("TempDir", "C:\\Users\\user\\AppData\\Local\\Temp");
    text("Utf8TempDir", "C:\\Users\\user\\AppData\\Local\\Temp");
    text("DownloadDir", "C:\\Users\\user\\Downloads");
    text("LogDir", "C:\\ostrel\\log");
    text("InstallDir", "C:\\ostrel");
    number("Lang", 1);
    version("LarVersion", 1, 4, 2);
    number("iPad", 0);
    text("TimeZone", "Europe/London");
    number("AutologinTerminal", 0);
    number("SecondaryloginTerminal", 0);
    number("SecondaryTerminal", 0);
    number("DualPC", 0);
    number("HfnPort", 8194);
    number("isLimitedLogging", 0);
    number("isFesk", 0);
    return reply.commit();
}

// A received message: one BSON payload in 4 KiB buffers.
struct Received {
    // Declared before the message so that it is destroyed after it: the payload is built with
    // buffers from this factory.
    kuwb::PooledBlobBufferFactory factory{4096};
    hudt::Message                 message;
    std::string                   bytes;  // the same payload, for libbson

    explicit Received(const kemd::Datum &document)
    {
        // The document is needed only during this constructor, which is why callers may pass a
        // datum owned by a temporary.
        laze::HudMessageUtil::addPayload(&message, document, &factory, 700);
        // Takes the bytes from the encoded payload itself, so both sides decode identical input.
        // The copy also joins the 4 KiB buffers into one contiguous range, which bson_init_static
        // requires.
        kuwb::BlobUtil::copyToString(&bytes, message.payload()[0].data());
    }
};

Received &events()
{
    // Built once, on the first call. The ManagedDatum returned by the lambda is a temporary that
    // lives until the end of this full expression, so the reference from datum() stays valid while
    // Received encodes it, and the tree is released afterwards.
    static Received s_events([] {
        kemd::ManagedDatum batch(newDelete());
        batch.adopt(eventBatch());
        return kemd::ManagedDatum(batch);
    }().datum());
    return s_events;
}

Received &envInfo()
{
    // Same lifetime pattern as in events(): the temporary owner outlives the constructor call and
    // no longer.
    static Received s_envInfo([] {
        kemd::ManagedDatum reply(newDelete());
        reply.adopt(envInfoReply());
        return kemd::ManagedDatum(reply);
    }().datum());
    return s_envInfo;
}

// ---------------------------------------------------------------------------
// libbson's side

kemd::Datum readValue(bson_iter_t *iter, kyrma::Allocator *a);

// Expects an iterator standing before the first element, as bson_iter_recurse leaves it, and runs
// it to the end. It and readValue call each other, so the recursion is as deep as the document is
// nested.
kemd::Datum readContainer(bson_iter_t *iter, bool array, kyrma::Allocator *a)
{
    if (array) {
        // The capacity is 0 because BSON stores a container's byte length, not its number of
        // elements.
        kemd::DatumArrayBuilder builder(0, a);
        while (bson_iter_next(iter)) {
            const kemd::Datum value = readValue(iter, a);
            builder.append(&value, 1);
        }
        return builder.commit();
    }
    // Here the keys come from the BSON bytes, not from string literals as in eventElement:
    // bson_iter_key points into the document being read, and the finished datum should not depend
    // on that buffer.
    kemd::DatumMapOwningKeysBuilder builder(0, 0, a);
    while (bson_iter_next(iter)) {
        builder.pushBack(std::string_view(bson_iter_key(iter), bson_iter_key_len(iter)),
                         readValue(iter, a));
    }
    return builder.commit();
}

// Turns the element under the iterator into a datum without advancing it. Types without a case,
// such as a BSON date, become a null datum and are not reported as errors.
kemd::Datum readValue(bson_iter_t *iter, kyrma::Allocator *a)
{
    switch (bson_iter_type(iter)) {
      case BSON_TYPE_DOUBLE:
        return kemd::Datum::createDouble(bson_iter_double(iter));
      case BSON_TYPE_UTF8: {
        uint32_t    length;
        // The length excludes the terminating zero byte, and passing it on keeps a string with
        // embedded zeros whole.
        const char *text = bson_iter_utf8(iter, &length);
        return kemd::Datum::copyString(text, int(length), a);
      }
      case BSON_TYPE_DOCUMENT:
      case BSON_TYPE_ARRAY: {
        // A separate iterator walks the children, so the parent keeps its place and its type can
        // still be asked for below.
        bson_iter_t child;
        bson_iter_recurse(iter, &child);
        return readContainer(&child, bson_iter_type(iter) == BSON_TYPE_ARRAY, a);
      }
      case BSON_TYPE_BOOL:
        return kemd::Datum::createBoolean(bson_iter_bool(iter));
      case BSON_TYPE_INT32:
        return kemd::Datum::createInteger(bson_iter_int32(iter));
      case BSON_TYPE_INT64:
        return kemd::Datum::createInteger64(bson_iter_int64(iter), a);
      default:
        return kemd::Datum::createNull();
    }
}

// Appends to the list without clearing it. The result is false only if the root's first field is
// not an array that can be entered; that field's name is not checked.
bool libbsonEvents(lazu::SubscriptionMessages::Events *events,
                   kyrma::Allocator                   *a,
                   const std::string                  &bytes)
{
    bson_t document;
    // Wraps the bytes without copying them, so the string must outlive the iterators; nothing has
    // to be destroyed afterwards.
    bson_init_static(&document, reinterpret_cast<const uint8_t *>(bytes.data()),
                     bytes.size());
    bson_iter_t root, list;
    // The order matters: bson_iter_init leaves the iterator before the first field, so one step is
    // needed before the type can be tested and the array entered.
    if (!bson_iter_init(&root, &document) || !bson_iter_next(&root) ||
        !BSON_ITER_HOLDS_ARRAY(&root) || !bson_iter_recurse(&root, &list)) {
        return false;
    }
    while (bson_iter_next(&list)) {
        bson_iter_t fields;
        if (!BSON_ITER_HOLDS_DOCUMENT(&list) || !bson_iter_recurse(&list, &fields)) {
            // An element that is not a document is skipped and the rest of the batch is still
            // read.
            continue;
        }
        // The event gets the same allocator that readValue uses below, because it adopts the
        // datums made there.
        meft::SubscriptionEvent event(a);
        bool                    id = false, type = false, data = false;
        while (bson_iter_next(&fields)) {
            const char *key = bson_iter_key(&fields);
            // Name and type must both match. An id of another BSON type matches no branch, leaves
            // the flag false and so drops the event.
            if (std::strcmp(key, "subscriptionId") == 0 &&
                BSON_ITER_HOLDS_INT64(&fields)) {
                event.setSubscriptionId(bson_iter_int64(&fields));
                id = true;
            }
            else if (std::strcmp(key, "eventType") == 0 &&
                     BSON_ITER_HOLDS_INT64(&fields)) {
                // Keeps the low 32 bits of the value: 4294967298, which is 2^32 + 2, would become
                // 2.
                event.setEventType(int(std::uint32_t(bson_iter_int64(&fields))));
                type = true;
            }
            else if (std::strcmp(key, "data") == 0) {
                // Data may be of any type; even a value that readValue turns into null counts as
                // present.
                event.adoptValue(readValue(&fields, a));
                data = true;
            }
            else if (std::strcmp(key, "info") == 0 &&
                     BSON_ITER_HOLDS_DOCUMENT(&fields)) {
                event.adoptInfo(readValue(&fields, a));
            }
        }
        // Id, type and data are required, whereas info is optional and has no flag. An incomplete
        // event is destroyed here along with whatever it adopted, and the function still returns
        // true.
        if (id && type && data) {
            events->push_back(std::move(event));
        }
    }
    return true;
}

typedef lazu::EnvInfoMessages::Reply Reply;

// The reply's keys and where each goes, in the reply's reading order.
struct Slot {
    const char                   *key;
    // Each row of k_SLOTS sets exactly one of these three member pointers. It names the
    // destination and also tells libbsonEnvInfo which kind of BSON value to accept.
    std::optional<std::int64_t>  Reply::*number;
    std::optional<std::string>   Reply::*text;
    std::optional<lazt::Version> Reply::*version;
};

const Slot k_SLOTS[] = {
    {"SN", &Reply::serialNumber, nullptr, nullptr},
    {"UUID", &Reply::uuid, nullptr, nullptr},
    {"TerminalFirmId", &Reply::terminalFirmId, nullptr, nullptr},
    {"Version", &Reply::version, nullptr, nullptr},
    {"VersionString", nullptr, &Reply::versionString, nullptr},
    {"OsVersion", nullptr, nullptr, &Reply::osVersion},
    {"OsVersionString", nullptr, &Reply::osVersionString, nullptr},
    {"KeyboardType", &Reply::keyboardType, nullptr, nullptr},
    {"KeyboardSubType", &Reply::keyboardSubType, nullptr, nullptr},
    {"KeyboardModel", &Reply::keyboardModel, nullptr, nullptr},
    {"ConnectedMachine", &Reply::connectedMachine, nullptr, nullptr},
    {"DistributionChannelName", nullptr, &Reply::distributionChannelName, nullptr},
    {"DistributionChannelVersion", nullptr, &Reply::distributionChannelVersion,
     nullptr},
    {"TempDir", nullptr, &Reply::tempDir, nullptr},
    {"Utf8TempDir", nullptr, &Reply::utf8TempDir, nullptr},
    {"DownloadDir", nullptr, &Reply::downloadDir, nullptr},
    {"LogDir", nullptr, &Reply::logDir, nullptr},
    {"InstallDir", nullptr, &Reply::installDir, nullptr},
    {"Lang", &Reply::lang, nullptr, nullptr},
    {"LarVersion", nullptr, nullptr, &Reply::larVersion},
    {"iPad", &Reply::iPad, nullptr, nullptr},
    {"TimeZone", nullptr, &Reply::timeZone, nullptr},
    {"AutologinTerminal", &Reply::autologinTerminal, nullptr, nullptr},
    {"SecondaryloginTerminal", &Reply::secondaryloginTerminal, nullptr, nullptr},
    {"SecondaryTerminal", &Reply::secondaryTerminal, nullptr, nullptr},
    {"DualPC", &Reply::dualPC, nullptr, nullptr},
    {"HfnPort", &Reply::hfnPort, nullptr, nullptr},
    {"isLimitedLogging", &Reply::isLimitedLogging, nullptr, nullptr},
    {"isFesk", &Reply::isFesk, nullptr, nullptr},
};

// Accepts the three numeric types and leaves the output untouched for others. The explicit list
// matters because bson_iter_as_int64 would also convert a boolean. A double loses its fraction:
// 3.7 gives 3.
bool numberOf(std::int64_t *out, const bson_iter_t *iter)
{
    switch (bson_iter_type(iter)) {
      case BSON_TYPE_INT32:
      case BSON_TYPE_INT64:
      case BSON_TYPE_DOUBLE:
        *out = bson_iter_as_int64(iter);
        return true;
      default:
        return false;
    }
}

// Fails only if the bytes cannot be iterated as a document. Unknown keys are ignored, and a field
// that is absent or of the wrong type leaves its optional as it was.
bool libbsonEnvInfo(Reply *reply, const std::string &bytes)
{
    bson_t document;
    bson_init_static(&document, reinterpret_cast<const uint8_t *>(bytes.data()),
                     bytes.size());
    bson_iter_t iter;
    if (!bson_iter_init(&iter, &document)) {
        return false;
    }
    while (bson_iter_next(&iter)) {
        const char *key = bson_iter_key(&iter);
        // A linear search from the top for each field. With the reply in table order, field n
        // takes n comparisons, 435 for all 29, and that cost is part of the libbson side's time.
        for (const Slot &slot : k_SLOTS) {
            if (std::strcmp(key, slot.key) != 0) {
                continue;
            }
            std::int64_t number = 0;
            if (slot.number && numberOf(&number, &iter)) {
                reply->*slot.number = number;
            }
            else if (slot.text && BSON_ITER_HOLDS_UTF8(&iter)) {
                uint32_t    length;
                const char *text = bson_iter_utf8(&iter, &length);
                (reply->*slot.text).emplace(text, length);
            }
            else if (slot.version && BSON_ITER_HOLDS_ARRAY(&iter)) {
                bson_iter_t  parts;
                std::int64_t value[3];
                int          count = 0;
                bson_iter_recurse(&iter, &parts);
                // The count doubles as a state, with 4 meaning rejected. 1, 4, 2 ends at 3 and is
                // stored; a fourth element finds count at 3 and sets it to 4; a non-number sets 4
                // at once; two elements end at 2. The array is read only when all three entries
                // were filled.
                while (bson_iter_next(&parts) && count < 4) {
                    if (count < 3 && numberOf(&value[count], &parts)) {
                        ++count;
                    }
                    else {
                        count = 4;
                    }
                }
                if (count == 3) {
                    reply->*slot.version =
                        lazt::Version(int(value[0]), int(value[1]), int(value[2]));
                }
            }
            // Keys are unique in the table, so the search ends at the first match whether or not
            // the value was taken.
            break;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// The benchmarks

void eventsOurs()
{
    // The list is local so that destroying the events falls inside the timed call, on both sides
    // alike.
    lazu::SubscriptionMessages::Events list(newDelete());
    // Room for the whole batch up front, so neither side's time includes regrowing the list.
    list.reserve(100);
    benchmark::DoNotOptimize(
        lazu::SubscriptionMessages::parseEvents(&list, newDelete(), events().message));
    benchmark::DoNotOptimize(list.size());
}

void eventsLibbson()
{
    lazu::SubscriptionMessages::Events list(newDelete());
    list.reserve(100);
    // Reads the contiguous copy of the payload, while eventsOurs reads the message's blob.
    benchmark::DoNotOptimize(libbsonEvents(&list, newDelete(), events().bytes));
    benchmark::DoNotOptimize(list.size());
}

void envInfoOurs()
{
    // A fresh record per call, so no field or string capacity carries over from the previous
    // iteration.
    Reply reply;
    benchmark::DoNotOptimize(lazu::EnvInfoMessages::parseReply(&reply, envInfo().message));
    benchmark::DoNotOptimize(reply.isFesk);
}

void envInfoLibbson()
{
    Reply reply;
    benchmark::DoNotOptimize(libbsonEnvInfo(&reply, envInfo().bytes));
    benchmark::DoNotOptimize(reply.isFesk);
}

benchsupport::PairedRatios &pairedRatios()
{
    // Lives until the program ends: the paired benchmarks add to its rows during the run, and main
    // prints it afterwards.
    static benchsupport::PairedRatios s_ratios;
    return s_ratios;
}

// Both sides read the same values: checked once before timing.
bool sameResults()
{
    lazu::SubscriptionMessages::Events ours(newDelete()), theirs(newDelete());
    lazu::SubscriptionMessages::parseEvents(&ours, newDelete(), events().message);
    libbsonEvents(&theirs, newDelete(), events().bytes);
    Reply a, b;
    lazu::EnvInfoMessages::parseReply(&a, envInfo().message);
    libbsonEnvInfo(&b, envInfo().bytes);
    // The size test keeps two equally short lists from passing as agreement. The reply is compared
    // by seven of its fields, which cover all three kinds of slot: number, text and version.
    return ours.size() == 100 && ours == theirs && a.logDir == b.logDir &&
           a.larVersion == b.larVersion && a.osVersion == b.osVersion &&
           a.isFesk == b.isFesk && a.serialNumber == b.serialNumber &&
           a.timeZone == b.timeZone && a.hfnPort == b.hfnPort;
}

void registerAll()
{
    // One iteration decodes a whole batch, so the reported time is for 100 events.
    benchmark::RegisterBenchmark("events/ours", [](benchmark::State &state) {
        for (auto _ : state) {
            eventsOurs();
        }
    });
    benchmark::RegisterBenchmark("events/libbson", [](benchmark::State &state) {
        for (auto _ : state) {
            eventsLibbson();
        }
    });
    benchmark::RegisterBenchmark("envinfo/ours", [](benchmark::State &state) {
        for (auto _ : state) {
            envInfoOurs();
        }
    });
    benchmark::RegisterBenchmark("envinfo/libbson", [](benchmark::State &state) {
        for (auto _ : state) {
            envInfoLibbson();
        }
    });
    // This pointer is taken before the envinfo row is created and used long after, so rows must
    // keep their addresses as others are added. From here to the end of the function the name
    // hides the function events().
    std::vector<double> *events = &pairedRatios().row("events");
    std::vector<double> *env    = &pairedRatios().row("envinfo");
    pairedRatios().setGoal("events", 2.0);
    pairedRatios().setGoal("envinfo", 2.0);
    // The pointer is captured by value because the lambda runs only in RunSpecifiedBenchmarks,
    // after this function has returned.
    benchmark::RegisterBenchmark("events/pair", [events](benchmark::State &state) {
        benchsupport::runPairs(state, events, &eventsOurs, &eventsLibbson);
    });
    benchmark::RegisterBenchmark("envinfo/pair", [env](benchmark::State &state) {
        benchsupport::runPairs(state, env, &envInfoOurs, &envInfoLibbson);
    });
}

// Keeps log records (none expected) off the benchmark's output.
class QuietObserver : public kivl_Observer {
  public:
    // Overriding one overload hides the others of the base class; the using-declaration below
    // makes them visible again.
    void publish(const kivl_RecordHandle &, const kivl_Context &) override {}
    using kivl_Observer::publish;
};

}  // namespace
}  // namespace bench_hostmessages

int main(int argc, char **argv)
{
    using namespace bench_hostmessages;
    // Declared before the logger manager, which is given its address, so it is destroyed after it.
    QuietObserver                   observer;
    kivl_LoggerManagerConfiguration configuration;
    kivl_LoggerManager              logging(&observer, configuration);
    // Takes out the flags the benchmark library knows; whatever is left over ends the program with
    // status 1.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    // Besides reporting the sizes, this is the first use of both messages, so they are built and
    // encoded here and not inside a timed loop.
    std::printf("events: %zu bytes, envinfo: %zu bytes\n", events().bytes.size(),
                envInfo().bytes.size());
    // Timings of two sides that disagree would mean nothing, so the program stops before
    // registering a benchmark.
    if (!sameResults()) {
        std::fprintf(stderr, "the two sides read different values\n");
        return 1;
    }
    registerAll();
    benchmark::RunSpecifiedBenchmarks();
    // Has to follow the run, since the rows are filled by the paired benchmarks.
    pairedRatios().print("ours / libbson", 18);
    benchmark::Shutdown();
    return 0;
}
