/*
 * Checks that a handler overriding one `handleMessage` overload is reached through the other, and
 * that `PeerInfo` behaves as a value. Two small handlers record what they receive, and the test
 * calls each through a base reference with the form it does not override.
 */
#include <wybip_wybhandler.h>

#include <wybip_peerinfo.h>

#include <wybp_messageheader.h>

#include <kuwb_blob.h>

#include <gtest/gtest.h>

namespace {

// Overrides only the two-argument form, as endpoints do.
struct TwoArgument : wybip::WybHandler {
    wybip::WybHandler *source  = nullptr;
    kuwb::Blob        *message = nullptr;
    int                result  = 0;
    // Declaring this overload hides the inherited one of the same name; the using declaration
    // below makes it callable on the concrete type again.
    int handleMessage(wybip::WybHandler *s, kuwb::Blob *m) override
    {
        source  = s;
        message = m;
        return result;
    }
    using wybip::WybHandler::handleMessage;
    const char *name() const override { return "two"; }
};

// Overrides only the three-argument form, as the command mediator does.
struct ThreeArgument : wybip::WybHandler {
    // Starts as a non-null marker that is never dereferenced, so a null seen later must have come
    // from the call.
    const wybp::MessageHeader *header = reinterpret_cast<
        const wybp::MessageHeader *>(1);
    kuwb::Blob *message = nullptr;
    int handleMessage(wybip::WybHandler         *,
                      const wybp::MessageHeader *h,
                      kuwb::Blob                *m) override
    {
        header  = h;
        message = m;
        return 7;
    }
    using wybip::WybHandler::handleMessage;
    const char *name() const override { return "three"; }
};

TEST(WybHandlerTest, OverloadsDefaultToEachOther)
{
    kuwb::Blob          blob;
    wybp::MessageHeader header;
    TwoArgument         two;
    ThreeArgument       three;
    // A distinctive non-zero value shows that the forwarding default returns the override's result
    // unchanged.
    two.result = -5;

    wybip::WybHandler &asTwo = two;
    EXPECT_EQ(-5, asTwo.handleMessage(&three, &header, &blob));
    EXPECT_EQ(&three, two.source);
    EXPECT_EQ(&blob, two.message);

    wybip::WybHandler &asThree = three;
    // The two-argument call lands in the three-argument override, which must see a null header.
    EXPECT_EQ(7, asThree.handleMessage(&two, &blob));
    EXPECT_EQ(nullptr, three.header);
    EXPECT_EQ(&blob, three.message);

    EXPECT_EQ(nullptr, asTwo.peerInfo());
    EXPECT_STREQ("two", asTwo.name());
}

TEST(PeerInfoTest, Value)
{
    wybip::PeerInfo none;
    EXPECT_EQ(wybip::PeerInfo::e_UNKNOWN, none.kind());
    EXPECT_EQ("", none.machineName());
    wybip::PeerInfo local(wybip::PeerInfo::e_LOCAL_PROCESS, "box", 42);
    wybip::PeerInfo copy(local);
    EXPECT_EQ(local, copy);
    EXPECT_EQ("box", copy.machineName());
    EXPECT_EQ(42, copy.number());
    // Changing the copy leaves `local` as it was, so the two must then compare unequal.
    copy.setMachineName("other");
    copy.setNumber(1);
    copy.setKind(0);
    EXPECT_FALSE(local == copy);
    EXPECT_EQ("other", copy.machineName());
}

}  // namespace
