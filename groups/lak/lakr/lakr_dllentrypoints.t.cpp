#include <lakr_dllentrypoints.h>

#include <larx_dllproxymanager.h>

#include <wybhud_interfacecore.h>
#include <wybi_commandutil.h>
#include <wybi_routercommand.h>
#include <wybp_messageheader.h>
#include <wybp_messageutil.h>
#include <wybr_routermanager.h>

#include <ephb_simplerequester.h>

#include <hudt_message.h>

#include <kems_processutil.h>
#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>
#include <kuqmt_tcptimereventmanager.h>
#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>
#include <mefp_eventdispatcher.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <dlfcn.h>

namespace {

const std::chrono::seconds k_WAIT(20);

// The GUI thread of the test.
class GuiThread : public mefp::EventDispatcher {
  public:
    GuiThread() : d_thread([this] { loop(); }) {}
    ~GuiThread() override
    {
        {
            std::lock_guard<std::mutex> guard(d_mutex);
            d_stopping = true;
        }
        d_changed.notify_all();
        d_thread.join();
    }
    void dispatch(const Event &event) override
    {
        std::lock_guard<std::mutex> guard(d_mutex);
        d_events.push_back(event);
        d_changed.notify_all();
    }
    std::thread::id id() const { return d_thread.get_id(); }

  private:
    void loop()
    {
        std::unique_lock<std::mutex> guard(d_mutex);
        while (true) {
            d_changed.wait(guard, [&] { return d_stopping || !d_events.empty(); });
            if (d_events.empty()) {
                return;
            }
            Event event = std::move(d_events.front());
            d_events.pop_front();
            guard.unlock();
            event();
            guard.lock();
        }
    }

    std::mutex              d_mutex;
    std::condition_variable d_changed;
    std::deque<Event>       d_events;
    bool                    d_stopping = false;
    std::thread             d_thread;
};

// What the peer library received: flattened messages, their element
// counts and the threads they came on.
struct Inbox {
    std::mutex                   mutex;
    std::condition_variable      changed;
    std::vector<std::string>     messages;
    std::vector<int>             elements;
    std::vector<std::thread::id> threads;

    static Inbox &instance()
    {
        static Inbox s_inbox;
        return s_inbox;
    }
    static void sink(const char *data, int length, int count)
    {
        Inbox                      &inbox = instance();
        std::lock_guard<std::mutex> guard(inbox.mutex);
        inbox.messages.emplace_back(data, std::size_t(length));
        inbox.elements.push_back(count);
        inbox.threads.push_back(std::this_thread::get_id());
        inbox.changed.notify_all();
    }
    // Waits for a message that `predicate` accepts: its index, or -1.
    template <class P>
    int waitFor(P predicate)
    {
        std::unique_lock<std::mutex> guard(mutex);
        int                          found = -1;
        changed.wait_for(guard, k_WAIT, [&] {
            for (std::size_t i = 0; i < messages.size(); ++i) {
                if (predicate(messages[i])) {
                    found = int(i);
                    return true;
                }
            }
            return false;
        });
        return found;
    }
};

// The peer library, loaded as a library is: its functions by name.
struct Peer {
    void *handle = nullptr;
    int (*find)()                               = nullptr;
    void (*setSink)(void (*)(const char *, int, int)) = nullptr;
    int (*setup)()                              = nullptr;
    void (*connect)(const char *, int)          = nullptr;
    void (*send)(const char *, int)             = nullptr;
    void (*stop)()                              = nullptr;

    Peer()
    {
        std::string library;
        EXPECT_EQ(0, kems::ProcessUtil::pathBesideExecutable(
                         &library, LAKR_TESTPEER_LIBRARY));
        handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            return;
        }
        find    = reinterpret_cast<decltype(find)>(::dlsym(handle, "testpeer_find"));
        setSink = reinterpret_cast<decltype(setSink)>(::dlsym(handle, "testpeer_setSink"));
        setup   = reinterpret_cast<decltype(setup)>(::dlsym(handle, "testpeer_setup"));
        connect = reinterpret_cast<decltype(connect)>(::dlsym(handle, "testpeer_connect"));
        send    = reinterpret_cast<decltype(send)>(::dlsym(handle, "testpeer_send"));
        stop    = reinterpret_cast<decltype(stop)>(::dlsym(handle, "testpeer_stop"));
    }
    ~Peer()
    {
        if (handle) {
            ::dlclose(handle);
        }
    }
};

std::string bytesOf(const kuwb::Blob &blob)
{
    std::string bytes(std::size_t(blob.length()), '\0');
    kuwb::BlobUtil::copyOut(bytes.data(), blob, blob.length());
    return bytes;
}

// The router of the host link, with an in-process client on it.
struct World {
    kivl_TestObserver                      observer;
    kivl_LoggerManager                     logger{&observer, config()};
    kuwb::PooledBlobBufferFactory          factory{64};
    std::unique_ptr<wybr::RouterManager>   router;
    kuqmt_TcpTimerEventManager             events;
    std::unique_ptr<wybhud::InterfaceCore> core;
    GuiThread                              gui;

    static kivl_LoggerManagerConfiguration config()
    {
        kivl_LoggerManagerConfiguration c;
        c.setDefaultThresholdLevels(kivl_Severity::e_DEBUG, kivl_Severity::e_DEBUG, 0, 0);
        return c;
    }
    World()
    {
        wybr::RouterManagerConfig configuration;
        configuration.blobBufferFactory       = &factory;
        configuration.routing.timeoutsEnabled = false;
        router.reset(new wybr::RouterManager(configuration));
        EXPECT_EQ(0, router->start());
        EXPECT_EQ(0, events.enable());
        core.reset(new wybhud::InterfaceCore(
            &factory, router.get(), [this](const std::function<void()> &job) { events.execute(job); }));
    }
    ~World()
    {
        larx::DllProxyManager::releaseCurrent();
        core.reset();
        events.disable();
        router->stop();
    }
    int count(const std::string &text) const
    {
        int n = 0;
        for (const auto &p : observer.publications()) {
            n += p.message == text;
        }
        return n;
    }
    std::string message(std::uint8_t opcode, std::uint32_t session, std::uint32_t request,
                        const std::string &url, const std::string &json, std::uint16_t flags = 0)
    {
        kuwb::Blob payloads(&factory), options(&factory), data(&factory), out(&factory);
        kuwb::BlobUtil::appendBytes(&data, json.data(), int(json.size()));
        wybp::MessageUtil::appendTypedPayload(&payloads, "application/json", data);
        wybp::MessageUtil::buildMessage(&out, opcode, session, request, url, 0, flags, options,
                                        payloads);
        return bytesOf(out);
    }
    std::string registerUrl(const std::string &url)
    {
        wybi::RouterCommand c;
        c.makeRegisterAsUrlHandler().urls.push_back(url);
        kuwb::Blob out(&factory);
        wybi::CommandUtil::encodeCommand(&out, &factory, 0, 0, c);
        return bytesOf(out);
    }
};

// The answer an in-process requester got.
struct Answer {
    std::mutex              mutex;
    std::condition_variable changed;
    bool                    done    = false;
    bool                    success = false;
    std::string             body;

    ephb::SimpleRequester::ResponseCallback callback()
    {
        return [this](bool ok, const hudt::Message &response, bool) {
            std::string text;
            if (ok && !response.payload().empty()) {
                const kuwb::Blob &data = response.payload()[0].data();
                text.resize(std::size_t(data.length()));
                kuwb::BlobUtil::copyOut(text.data(), data, data.length());
            }
            std::lock_guard<std::mutex> guard(mutex);
            done    = true;
            success = ok;
            body    = text;
            changed.notify_all();
        };
    }
    bool wait()
    {
        std::unique_lock<std::mutex> guard(mutex);
        return changed.wait_for(guard, k_WAIT, [&] { return done; });
    }
};

bool isRequestTo(const std::string &bytes, const std::string &url)
{
    return bytes.size() > 20 && bytes[4] == wybp::MessageHeader::e_REQUEST
           && bytes.find(url) != std::string::npos;
}

TEST(LakrDllEntryPoints, ALibraryServesRequestsThroughTheRouter)
{
    World world;
    Peer  peer;
    ASSERT_NE(nullptr, peer.handle) << ::dlerror();
    ASSERT_EQ(4, lakr::DllEntryPoints::count());
    ASSERT_EQ(4, peer.find()) << "the program exports all four";
    peer.setSink(&Inbox::sink);

    EXPECT_EQ(-1, peer.setup()) << "no link yet";
    larx::DllProxyManager::createCurrent(&world.factory, world.router.get(), &world.gui);
    EXPECT_EQ(0, peer.setup());

    const std::string card =
        world.message(1, 0, 0, "", "{\"dllidentity\":\"abc\",\"lazversion\":[1,4,1]}");
    peer.connect(card.data(), int(card.size()));
    EXPECT_EQ(1, world.count("Dll starting: {dll:abc, lazV:1.4.1}"));
    const std::string registration = world.registerUrl("local://abc");
    peer.send(registration.data(), int(registration.size()));

    // A request from the in-process client reaches the library on the GUI
    // thread; its answer reaches the client.
    ephb::SimpleRequester requester(world.core.get(), &world.factory);
    Answer                answer;
    requester.request("local://abc/echo", "{\"q\":7}", "application/json", answer.callback());
    Inbox     &inbox = Inbox::instance();
    const int  at    = inbox.waitFor([](const std::string &m) { return isRequestTo(m, "local://abc/echo"); });
    ASSERT_LE(0, at);
    std::string request;
    {
        std::lock_guard<std::mutex> guard(inbox.mutex);
        request = inbox.messages[std::size_t(at)];
        EXPECT_EQ(world.gui.id(), inbox.threads[std::size_t(at)]);
        EXPECT_LE(1, inbox.elements[std::size_t(at)]);
    }
    EXPECT_NE(std::string::npos, request.find("{\"q\":7}"));
    kuwb::Blob received(&world.factory);
    kuwb::BlobUtil::appendBytes(&received, request.data(), int(request.size()));
    wybp::MessageHeader header;
    ASSERT_EQ(0, wybp::MessageUtil::loadHeader(&header, received));
    const std::string reply = world.message(wybp::MessageHeader::e_RESPONSE, header.sessionId,
                                            header.requestId, "", "{\"a\":8}",
                                            wybp::MessageHeader::e_FINAL);
    peer.send(reply.data(), int(reply.size()));
    ASSERT_TRUE(answer.wait());
    EXPECT_TRUE(answer.success);
    EXPECT_EQ("{\"a\":8}", answer.body);

    // After stop, the library is no longer asked; it can connect again.
    peer.stop();
    EXPECT_EQ(1, world.count("Stopping dll: abc"));
    Answer refused;
    requester.request("local://abc/echo", "{}", "application/json", refused.callback());
    ASSERT_TRUE(refused.wait());
    EXPECT_FALSE(refused.success);
    peer.connect(card.data(), int(card.size()));
    EXPECT_EQ(2, world.count("Dll starting: {dll:abc, lazV:1.4.1}"));
    peer.stop();

    larx::DllProxyManager::releaseCurrent();
    EXPECT_EQ(-1, peer.setup());
    peer.connect(card.data(), int(card.size()));
    EXPECT_EQ(2, world.count("Dll starting: {dll:abc, lazV:1.4.1}")) << "no manager: nothing";
}

}  // namespace
