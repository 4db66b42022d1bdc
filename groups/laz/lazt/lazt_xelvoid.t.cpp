/*
 * Checks the text form, the service URL and the copy rules of the connection identity. The text
 * cases go through a table, while the copy test counts blocks in a test allocator to show which
 * allocator the string uses and that it is given back.
 */
#include <lazt_xelvoid.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <string>

namespace {

lazt::XelvoId makeId(int conntype, std::int64_t port, std::int64_t peerport)
{
    lazt::XelvoId id;
    id.conntype = conntype;
    id.port     = port;
    id.peerport = peerport;
    return id;
}

TEST(XelvoIdTest, TextFormWritesNegativePortsWithM)
{
    // The rows cover a negative port, a negative peerport, a negative conntype that keeps its "-",
    // and INT64_MIN, whose magnitude does not fit in int64_t.
    const struct {
        int          conntype;
        std::int64_t port;
        std::int64_t peerport;
        const char  *expected;
    } cases[] = {
        {200, 55777, 50123, "200-55777-50123"},
        {200, -5, 7, "200-m5-7"},
        {-1, 3, -4, "-1-3-m4"},
        {300, INT64_MIN, 0, "300-m9223372036854775808-0"},
    };
    for (const auto &c : cases) {
        // The text starts non-empty so that a `toString` that overwrote its target would fail.
        std::string text = "x:";
        makeId(c.conntype, c.port, c.peerport).toString(&text);
        EXPECT_EQ(std::string("x:") + c.expected, text);
    }
}

TEST(XelvoIdTest, ServiceUrl)
{
    std::string url;
    makeId(200, 55777, 50123).appendServiceUrl(&url, "hudstats");
    EXPECT_EQ("local://200-55777-50123.hudstats/", url);
}

TEST(XelvoIdTest, CopiesKeepTheExecutableOrItsAbsence)
{
    kyrma::TestAllocator allocator;
    lazt::XelvoId        peer = makeId(400, 0, 9);
    peer.executable.emplace("a dll identity that is long enough to allocate");
    {
        lazt::XelvoId copy(peer, &allocator);
        ASSERT_TRUE(copy.executable.has_value());
        EXPECT_EQ(*peer.executable, *copy.executable);
        EXPECT_EQ(9, copy.peerport);
        // The one block is the copied string, too long for the string's inline buffer; `peer`
        // itself was built on the default allocator.
        EXPECT_EQ(1, allocator.numBlocksInUse());

        copy = makeId(300, 4, 0);  // null replaces the executable
        EXPECT_FALSE(copy.executable.has_value());
        EXPECT_EQ(300, copy.conntype);
        EXPECT_EQ(4, copy.port);
        // Going from null back to a value allocates again from the copy's allocator, so the zero
        // count after the scope also covers strings made by assignment.
        copy = peer;
        EXPECT_EQ(*peer.executable, *copy.executable);
    }
    EXPECT_EQ(0, allocator.numBlocksInUse());
}

}  // namespace
