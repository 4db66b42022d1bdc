/*
 * Checks that the default `sendTo` hands its arguments on to `send` and returns its result. The
 * recording class overrides `send` alone, so a call to `sendTo` runs the base version.
 */
#include <hlzp_transport.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kuwb_blob.h>

#include <gtest/gtest.h>

namespace {

// Records what reaches `send`.
class RecordingTransport : public hlzp::Transport {
  public:
    int send(kemd::ManagedDatum     *status,
             const kuwb::Blob       &payload,
             const kemd::Datum      &options,
             const ResponseCallback &callback) override
    {
        ++d_calls;
        // Addresses are kept, not contents, so the test can tell that the caller's own objects
        // arrived.
        d_payload  = &payload;
        d_options  = options;
        d_status   = status;
        // Notes only whether the callback holds a target; it is never called.
        d_callback = bool(callback);
        return d_rc;
    }

    int                 d_rc      = 0;
    int                 d_calls   = 0;
    const kuwb::Blob   *d_payload = nullptr;
    kemd::Datum         d_options;
    kemd::ManagedDatum *d_status   = nullptr;
    bool                d_callback = false;
};

TEST(TransportTest, SendToDefaultsToSend)
{
    RecordingTransport transport;
    // A non-zero result shows that the code comes from `send` and not from a fixed 0 in `sendTo`.
    transport.d_rc = -7;
    kemd::ManagedDatum status;
    kuwb::Blob         payload;
    const kemd::Datum  options = kemd::Datum::createInteger(4);
    EXPECT_EQ(-7, transport.sendTo(&status, "/1/2", payload, 1, options,
                                   [](const kemd::Datum &,
                                      const kuwb::Blob &) {}));
    EXPECT_EQ(1, transport.d_calls);
    EXPECT_EQ(&payload, transport.d_payload);
    EXPECT_EQ(&status, transport.d_status);
    EXPECT_EQ(4, transport.d_options.theInteger());
    EXPECT_TRUE(transport.d_callback);
}

}  // namespace
