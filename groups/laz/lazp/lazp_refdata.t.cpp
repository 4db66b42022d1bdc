#include <lazp_refdata.h>

#include <kemd_datum.h>

#include <gtest/gtest.h>

namespace {

TEST(RefDataTest, CalledThroughTheProtocol)
{
    // Answers each request with the number of securities, as final.
    struct Counting : lazp::RefData {
        bool omitted = false;
        void request(std::string_view, const Strings &securities,
                     const Strings &, const Options &,
                     const Callback &callback) override
        {
            callback(true, kemd::Datum::createInteger(int(securities.size())),
                     true);
        }
        void requestRaw(std::string_view, const Strings &, const Strings &,
                        const Options &, const RawCallback &,
                        bool omitHint) override
        {
            omitted = omitHint;
        }
    } refData;
    lazp::RefData &protocol = refData;
    int            count    = 0;
    protocol.request("svc", {"A", "B"}, {"F"}, {},
                     [&](bool ok, const kemd::Datum &answer, bool last) {
                         EXPECT_TRUE(ok && last);
                         count = answer.theInteger();
                     });
    EXPECT_EQ(2, count);
    protocol.requestRaw("svc", {}, {}, {}, {}, true);
    EXPECT_TRUE(refData.omitted);
}

}  // namespace
