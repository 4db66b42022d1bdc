/*
 * Drives the manager with real routing messages cut into small pieces and judges it by what a
 * recording router and a log observer saw. The fixture owns a manager of its own for the connect,
 * send and stop cases, while the last two tests work on the process-wide current one. Router
 * entries add up over a test, so the expected counts are running totals: a logon, each message
 * passed on, and a logoff.
 */
#include <larx_dllproxymanager.h>

#include <larx_testsupport.t.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace larx::test;
using larx::DllProxyManager;

const char k_CARD[] = "{\"dllidentity\":\"abc\",\"lazversion\":[1,4,1]}";

// A message cut into pieces of at most `piece` bytes: a library's
// scatter list.
struct Scatter {
    // The flat copy that `buffers` points into. A Scatter must stay where it was built, since the
    // pointers of a copy would still lead to the first one's bytes.
    std::string              bytes;
    std::vector<const char *> buffers;
    std::vector<int>          lengths;

    Scatter(const kuwb::Blob &message, std::size_t piece) : bytes(bytesOf(message))
    {
        // Twelve bytes in pieces of 5 give lengths 5, 5 and 2; an empty message gives no pieces
        // and a count of 0.
        for (std::size_t at = 0; at < bytes.size(); at += piece) {
            buffers.push_back(bytes.data() + at);
            lengths.push_back(int(std::min(piece, bytes.size() - at)));
        }
    }
    int count() const { return int(buffers.size()); }
};

struct ManagerFixture {
    // Order matters here: members are destroyed from the last up, so the manager goes before the
    // dispatcher, router and factory it points to, and the log is there to the end.
    Log                           log;
    kuwb::PooledBlobBufferFactory factory{64};
    RecordingRouter               router;
    ManualDispatcher              gui;
    DllProxyManager               manager{&factory, &router, &gui};

    // The received list is one static shared by the whole test program, so what an earlier test
    // left has to be cleared.
    ManagerFixture() { received().clear(); }

    void connect(const std::string &card, larx::DllReceiveFunction fn = &receive)
    {
        // Pieces of 7 bytes are shorter than the cards used here, so loading one also shows that
        // it can be read across buffer boundaries.
        Scatter s(message(&factory, 1, 0, 0, "", card), 7);
        manager.connect(s.buffers.data(), s.lengths.data(), s.count(), fn);
    }
    // The logons the router saw, by name.
    std::vector<std::string> logons()
    {
        std::vector<std::string> names;
        for (const auto &e : router.entries()) {
            wybi::RouterCommand c;
            // Entries that do not decode as commands, such as ordinary requests, are passed over.
            if (wybi::CommandUtil::decodeCommand(&c, e.blob) == 0 && c.isLogonValue()) {
                names.push_back(c.logon().localIdentification());
            }
        }
        return names;
    }
    // The handlers the router saw log off, in order.
    std::vector<wybip::WybHandler *> logoffs()
    {
        std::vector<wybip::WybHandler *> sources;
        for (const auto &e : router.entries()) {
            wybi::RouterCommand c;
            if (wybi::CommandUtil::decodeCommand(&c, e.blob) == 0 && c.isLogoffValue()) {
                // The source pointer is kept rather than a name, so that a logoff can be matched
                // with the handler that logged on.
                sources.push_back(e.source);
            }
        }
        return sources;
    }
};

TEST(LarxDllProxyManager, ConnectsOnceSendsAndStops)
{
    ManagerFixture f;
    f.connect(k_CARD);
    EXPECT_EQ(1, f.log.count("Dll starting: {dll:abc, lazV:1.4.1}", kivl_Severity::e_INFO));
    // The name the proxy logs on with carries the identity from the card.
    EXPECT_EQ((std::vector<std::string>{"larx-dllproxy-abc"}), f.logons());

    // A second connection of the same function changes nothing.
    f.connect("{\"dllidentity\":\"xyz\",\"lazversion\":[2,0,0]}");
    // The card of the second attempt is valid, so it is the function already in the table, not the
    // card, that gets it refused.
    EXPECT_EQ(1, f.log.count("Dll already connected", kivl_Severity::e_ERROR));
    EXPECT_EQ(1u, f.logons().size());

    // A message in pieces reaches the router whole, stamped with the
    // library's identity (the function's address as its peer port).
    const kuwb::Blob request = message(&f.factory, 1, 5, 6, "local://svc", "{\"q\":1}");
    Scatter          s(request, 5);
    f.manager.sendMessage(s.buffers.data(), s.lengths.data(), s.count(), &receive);
    auto entries = f.router.entries();
    // The logon is entry 0 and the request entry 1.
    ASSERT_EQ(2u, entries.size());
    // The identity travels as an option of the message, found by its content type.
    const std::string identity = optionData(entries[1].blob, "application/json;domain=incore");
    EXPECT_EQ("{\"port\":0,\"peerport\":"
                  + std::to_string(reinterpret_cast<std::uintptr_t>(&receive))
                  + ",\"conntype\":400,\"executable\":\"abc\"}",
              identity);
    wybp::MessageHeader header;
    ASSERT_EQ(0, wybp::MessageUtil::loadHeader(&header, entries[1].blob));
    // Session 5 and request 6 come through as sent: the stamp is added without disturbing the
    // header's ids.
    EXPECT_EQ(5u, header.sessionId);
    EXPECT_EQ(6u, header.requestId);
    EXPECT_NE(std::string::npos, entries[1].bytes.find("{\"q\":1}"));

    // Another function is not connected: ignored, silently.
    f.manager.sendMessage(s.buffers.data(), s.lengths.data(), s.count(), &otherReceive);
    f.manager.stopPeer(&otherReceive);
    EXPECT_EQ(2u, f.router.entries().size());

    f.manager.stopPeer(&receive);
    EXPECT_EQ(1, f.log.count("Stopping dll: abc", kivl_Severity::e_INFO));
    // Logon, request and logoff make three; the send after the stop must leave it at three.
    EXPECT_EQ(3u, f.router.entries().size()) << "the logoff";
    f.manager.sendMessage(s.buffers.data(), s.lengths.data(), s.count(), &receive);
    EXPECT_EQ(3u, f.router.entries().size()) << "stopped: ignored";

    // It can connect again.
    f.connect(k_CARD);
    EXPECT_EQ(2, f.log.count("Dll starting: {dll:abc, lazV:1.4.1}", kivl_Severity::e_INFO));
    // Stopping removed the key, so the same function gets a new proxy and a second logon.
    EXPECT_EQ(2u, f.logons().size());
}

TEST(LarxDllProxyManager, RefusesLibrariesWhoseCardDoesNotLoad)
{
    ManagerFixture f;
    // Not a card; a payload that is no document; no payload section at all.
    f.connect("{\"dllidentity\":\"abc\"}");
    // An array that is never closed.
    f.connect("[1,2");
    EXPECT_EQ(2, f.log.count("Error loading dll card", kivl_Severity::e_ERROR));
    const std::string header(8, '\0');
    const char       *buffers[] = {header.data()};
    const int         lengths[] = {8};
    f.manager.connect(buffers, lengths, 1, &receive);
    // A message the payload iterator refuses leaves two records, this one and the general one,
    // which is why the general count goes from 2 to 3 below.
    EXPECT_EQ(1, f.log.count("error loading payload iterator", kivl_Severity::e_ERROR));
    EXPECT_EQ(3, f.log.count("Error loading dll card", kivl_Severity::e_ERROR));
    EXPECT_TRUE(f.router.entries().empty()) << "nothing connected";

    // Since nothing connected, the library's messages are ignored.
    const kuwb::Blob request = message(&f.factory, 1, 5, 6, "local://svc", "{}");
    Scatter          s(request, 64);
    f.manager.sendMessage(s.buffers.data(), s.lengths.data(), s.count(), &receive);
    EXPECT_TRUE(f.router.entries().empty());
}

TEST(LarxDllProxyManager, RefusesScatterListsThatCannotBeRead)
{
    ManagerFixture f;
    // `receive` has to be connected first: a send for an unknown function returns before its list
    // is looked at, and would leave no record.
    f.connect(k_CARD);
    const std::size_t before = f.router.entries().size();
    const std::string bytes  = bytesOf(message(&f.factory, 1, 5, 6, "local://svc", "{}"));
    const char       *buffers[]  = {bytes.data(), bytes.data()};
    const char       *nulls[]    = {bytes.data(), nullptr};
    const int         negative[] = {int(bytes.size()), -4};
    const int         lengths[]  = {int(bytes.size()), 4};
    struct Case {
        const char *const *buffers;
        const int         *lengths;
        // In turn: a length of -4, a null buffer with 4 bytes claimed, a count of -1, and no
        // buffer array for a count of 1.
        int                count;
    } cases[] = {{buffers, negative, 2}, {nulls, lengths, 2}, {buffers, lengths, -1},
                 {nullptr, lengths, 1}};
    for (const Case &c : cases) {
        f.manager.sendMessage(c.buffers, c.lengths, c.count, &receive);
        // Uses the function that is not connected, so that the refusal can only come from the list
        // and not from a duplicate.
        f.manager.connect(c.buffers, c.lengths, c.count, &otherReceive);
    }
    EXPECT_EQ(before, f.router.entries().size());
    // Four cases with two calls each give 8 records: 4 that name 2 elements, 2 that name -1 and 2
    // that name 1.
    EXPECT_EQ(8, f.log.count("Refused a dll's message: bad scatter list (2 elements)",
                             kivl_Severity::e_ERROR)
                     + f.log.count("Refused a dll's message: bad scatter list (-1 elements)",
                                   kivl_Severity::e_ERROR)
                     + f.log.count("Refused a dll's message: bad scatter list (1 elements)",
                                   kivl_Severity::e_ERROR));
}

TEST(LarxDllProxyManager, TheCurrentManagerIsReplacedAndReleased)
{
    Log                           log;
    kuwb::PooledBlobBufferFactory factory{64};
    RecordingRouter               router;
    ManualDispatcher              gui;
    // The current manager is static and may be left over from elsewhere in the program, so the
    // test starts by clearing it.
    DllProxyManager::releaseCurrent();
    EXPECT_EQ(nullptr, DllProxyManager::current());
    DllProxyManager::createCurrent(&factory, &router, &gui);
    const std::shared_ptr<DllProxyManager> first = DllProxyManager::current();
    ASSERT_NE(nullptr, first);
    DllProxyManager::createCurrent(&factory, &router, &gui);
    EXPECT_NE(first, DllProxyManager::current());
    // `first` is the one reference left, which shows that the static slot let go of the old
    // manager.
    EXPECT_EQ(1, first.use_count()) << "the replaced manager lives only in callers' copies";
    DllProxyManager::releaseCurrent();
    EXPECT_EQ(nullptr, DllProxyManager::current());
}

TEST(LarxDllProxyManager, ReleasingTheCurrentManagerStopsEveryLibraryItHas)
{
    // The host link goes while libraries are connected: their proxies must
    // log off before they go, or the router, still running, keeps them as
    // logged-on handlers it may route to after they are freed.
    ManagerFixture f;
    // A second manager beside the fixture's own, sharing its router, so the router's entries below
    // come from this one alone.
    DllProxyManager::createCurrent(&f.factory, &f.router, &f.gui);
    const std::shared_ptr<DllProxyManager> manager = DllProxyManager::current();
    ASSERT_NE(nullptr, manager);
    for (const auto &[card, fn] :
         {std::pair{k_CARD, &receive},
          std::pair{"{\"dllidentity\":\"xyz\",\"lazversion\":[2,0,0]}", &otherReceive}}) {
        Scatter s(message(&f.factory, 1, 0, 0, "", card), 7);
        manager->connect(s.buffers.data(), s.lengths.data(), s.count(), fn);
    }
    // Nothing but the two logons has reached the router so far, so the sources of all entries are
    // the two proxies' handlers.
    const std::vector<wybip::WybHandler *> loggedOn = [&] {
        std::vector<wybip::WybHandler *> sources;
        for (const auto &e : f.router.entries()) {
            sources.push_back(e.source);
        }
        return sources;
    }();
    ASSERT_EQ(2u, loggedOn.size());
    EXPECT_TRUE(f.logoffs().empty());

    DllProxyManager::releaseCurrent();
    EXPECT_EQ(nullptr, DllProxyManager::current());
    EXPECT_EQ(1, f.log.count("Stopping dll: abc", kivl_Severity::e_INFO));
    EXPECT_EQ(1, f.log.count("Stopping dll: xyz", kivl_Severity::e_INFO));
    std::vector<wybip::WybHandler *> loggedOff = f.logoffs();
    // Libraries are stopped in the order of their keys, which are function addresses, and that
    // need not be the order of connecting. Sorting both lists compares just the handlers.
    std::sort(loggedOff.begin(), loggedOff.end());
    std::vector<wybip::WybHandler *> expected = loggedOn;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, loggedOff);

    // A caller's copy of the released manager passes nothing on.
    const std::size_t seen    = f.router.entries().size();
    const kuwb::Blob  request = message(&f.factory, 1, 5, 6, "local://svc", "{}");
    Scatter           s(request, 5);
    // The copy is still a live object, but its table was emptied by the release, so both calls
    // find no entry and return.
    manager->sendMessage(s.buffers.data(), s.lengths.data(), s.count(), &receive);
    manager->stopPeer(&receive);
    EXPECT_EQ(seen, f.router.entries().size());
    DllProxyManager::releaseCurrent();   // none current: nothing to stop
    EXPECT_EQ(seen, f.router.entries().size());
}

}  // namespace
