#include <gaxi_hudtransportoptionsloader.h>

#include <kemd_datum.h>
#include <kemd_datumjsonutil.h>
#include <kemd_datummapbuilder.h>
#include <kemd_manageddatum.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using gaxi::HudTransportOptionsLoader;

// The options for `request` as JSON (integers printed as numbers), and
// every block given back.
std::string load(HudTransportOptionsLoader *loader,
                 const kemd::Datum         &request,
                 kyrma::TestAllocator      *ta)
{
    kemd::Datum options = kemd::Datum::createNull();
    const kemd::Datum &returned = loader->loadOptions(&options, ta, request);
    EXPECT_EQ(&options, &returned);
    EXPECT_EQ(kemd::Datum::e_MAP, options.type());
    std::string json;
    kemd::DatumJsonUtil::encodeToString(&json, options);
    kemd::Datum::destroy(options, ta);
    return json;
}

TEST(HudTransportOptionsLoaderTest, RequestOverrideThenDefault)
{
    kyrma::TestAllocator      ta;
    HudTransportOptionsLoader loader(&ta);
    EXPECT_EQ("", loader.defaultMachineOverride());

    kemd::DatumMapBuilder integer(1, &ta);
    integer.pushBack("machineOverride", kemd::Datum::createInteger(42));
    const kemd::ManagedDatum withInteger = [&] {
        kemd::ManagedDatum d(&ta);
        d.adopt(integer.commit());
        return d;
    }();
    auto json = [&](const char *text) {
        kemd::ManagedDatum d(&ta);
        EXPECT_EQ(0, kemd::DatumJsonUtil::decodeFromString(&d, text)) << text;
        return d;
    };
    const kemd::ManagedDatum withString = json(R"({"a": 1, "machineOverride": "m7"})");
    const kemd::ManagedDatum withNull   = json(R"({"machineOverride": null})");
    const kemd::ManagedDatum without    = json(R"({"machine": "x"})");
    const kemd::ManagedDatum notAMap    = json(R"(["machineOverride", "m"])");

    static const struct {
        int                       line;
        const char               *defaultMachine;
        const kemd::ManagedDatum *request;   // null: a NIL request
        const char               *expected;
    } DATA[] = {
        {__LINE__, "", &withInteger, R"({"machineOverride":42})"},
        {__LINE__, "", &withString, R"({"machineOverride":"m7"})"},
        {__LINE__, "", &withNull, R"({"machineOverride":null})"},
        {__LINE__, "", &without, "{}"},
        {__LINE__, "", &notAMap, "{}"},
        {__LINE__, "", nullptr, "{}"},
        {__LINE__, "host-9", &withInteger, R"({"machineOverride":42})"},
        {__LINE__, "host-9", &withNull, R"({"machineOverride":null})"},
        {__LINE__, "host-9", &without, R"({"machineOverride":"host-9"})"},
        {__LINE__, "host-9", &notAMap, R"({"machineOverride":"host-9"})"},
        {__LINE__, "host-9", nullptr, R"({"machineOverride":"host-9"})"},
    };
    for (const auto &row : DATA) {
        loader.setDefaultMachineOverride(row.defaultMachine);
        const kemd::Datum request = row.request ? row.request->datum()
                                                : kemd::Datum::createNull();
        EXPECT_EQ(row.expected, load(&loader, request, &ta))
            << "line " << row.line;
    }
    EXPECT_EQ("host-9", loader.defaultMachineOverride());
}

TEST(HudTransportOptionsLoaderTest, DefaultChangesWhileOtherThreadsLoad)
{
    // Readers see no override or one whole value, never a torn one.
    HudTransportOptionsLoader loader;
    const std::string         a(300, 'a'), b(500, 'b');
    std::atomic<bool>         stop{false};
    std::atomic<int>          bad{0};
    std::vector<std::thread>  readers;
    for (int i = 0; i < 3; ++i) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                kemd::Datum options = kemd::Datum::createNull();
                loader.loadOptions(&options, nullptr,
                                   kemd::Datum::createNull());
                const kemd::Datum *m = options.theMap().find("machineOverride");
                if (m && m->theString() != a && m->theString() != b) {
                    ++bad;
                }
                kemd::Datum::destroy(options, nullptr);
            }
        });
    }
    for (int i = 0; i < 2000; ++i) {
        loader.setDefaultMachineOverride(i % 3 == 0 ? "" : i % 3 == 1 ? a : b);
    }
    stop = true;
    for (auto &t : readers) {
        t.join();
    }
    EXPECT_EQ(0, bad.load());
}

}  // namespace
