#ifndef INCLUDED_LARIPC_TESTLINK_T
#define INCLUDED_LARIPC_TESTLINK_T

// Test support for host-service clients: the stand-in host with its item
// store in a fresh folder, joined to the system's own TCP link, a log
// observer that keeps every record, and an alarm service that records what
// it is given.  Waits are bounded.
//
//   laripc::TestLink link;
//   ASSERT_TRUE(link.start());
//   loader.connect(link.interface());

#include <lartcp_commsession.h>
#include <lartcp_tcpconnector2.h>

#include <lazp_alarmservice.h>
#include <lazp_connectoptions.h>

#include <ostrel_host.h>
#include <ostrel_itemstore.h>

#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>
#include <kuwb_pooledblobbufferfactory.h>

#include <arpa/inet.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace laripc {

// Every log record, from TRACE up.
struct TestLog {
    kivl_TestObserver  observer;
    kivl_LoggerManager manager{&observer, config()};

    static kivl_LoggerManagerConfiguration config()
    {
        kivl_LoggerManagerConfiguration c;
        c.setDefaultThresholdLevels(kivl_Severity::e_TRACE, kivl_Severity::e_TRACE, 0, 0);
        return c;
    }

    // The number of records at `severity` whose message contains `text`.
    int count(const std::string &text, int severity) const
    {
        int n = 0;
        for (const auto &p : observer.publications()) {
            n += p.message.find(text) != std::string::npos && p.severity == severity;
        }
        return n;
    }

    // The number of records at `severity` whose message is exactly `text`.
    int countExact(const std::string &text, int severity) const
    {
        int n = 0;
        for (const auto &p : observer.publications()) {
            n += p.message == text && p.severity == severity;
        }
        return n;
    }

    // The number of records at `severity` whose message starts with `prefix`.
    int countStarting(const std::string &prefix, int severity) const
    {
        int n = 0;
        for (const auto &p : observer.publications()) {
            n += p.message.rfind(prefix, 0) == 0 && p.severity == severity;
        }
        return n;
    }

    // The number of records of `category` at `severity`.
    int countIn(const std::string &category, int severity) const
    {
        int n = 0;
        for (const auto &p : observer.publications()) {
            n += p.category == category && p.severity == severity;
        }
        return n;
    }

    // The messages of `category`.
    std::vector<std::string> messagesOf(const std::string &category) const
    {
        std::vector<std::string> result;
        for (const auto &p : observer.publications()) {
            if (p.category == category) {
                result.push_back(p.message);
            }
        }
        return result;
    }
};

// Bounded waits on things that other threads change.
class TestSignal {
  public:
    template <class F>
    void update(F f)
    {
        std::lock_guard<std::mutex> guard(d_mutex);
        f();
        d_changed.notify_all();
    }
    template <class P>
    bool waitFor(P predicate, std::chrono::seconds timeout = std::chrono::seconds(20))
    {
        std::unique_lock<std::mutex> guard(d_mutex);
        return d_changed.wait_for(guard, timeout, predicate);
    }
    std::mutex &mutex() { return d_mutex; }

    // Polls `predicate`, which no signal announces (log records, files),
    // until it holds or `timeout` passes: whether it holds.
    template <class P>
    static bool poll(P predicate, std::chrono::seconds timeout = std::chrono::seconds(20))
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!predicate()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

  private:
    std::mutex              d_mutex;
    std::condition_variable d_changed;
};

class TestAlarms : public lazp::AlarmService {
  public:
    void raise(std::string_view text, int code) override
    {
        std::lock_guard<std::mutex> guard(d_mutex);
        d_raised.emplace_back(std::string(text), code);
    }
    std::vector<std::pair<std::string, int>> raised() const
    {
        std::lock_guard<std::mutex> guard(d_mutex);
        return d_raised;
    }

  private:
    mutable std::mutex                       d_mutex;
    std::vector<std::pair<std::string, int>> d_raised;
};

// A folder of its own under the temporary directory, removed at the end.
struct TestFolder {
    std::string path;
    TestFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "sorvel-items-XXXXXX").string();
        path                = ::mkdtemp(pattern.data()) ? pattern : std::string();
    }
    ~TestFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

// The stand-in host (plain TCP: the link's TLS has its own tests) with its
// item store, and the system's link to it.
class TestLink {
  public:
    TestLink()
    : d_host(plain())
    , d_store(&d_host, d_folder.path)
    {
        // No test depends on name service.
        lartcp::CommSession::setNameResolver([](std::string *, std::uint32_t) { return -1; });
    }
    ~TestLink() { lartcp::CommSession::setNameResolver({}); }

    // Connects the link: whether it came up.
    bool start()
    {
        lazp::ConnectOptions options;
        options.address      = kuqso_IPv4Address(htonl(0x7f000001), d_host.port());
        options.secure       = false;
        options.verifyServer = false;
        TestSignal signal;
        int        up = -1;
        if (d_connector.start([&](bool ok) { signal.update([&] { up = ok; }); }, [] {}, &options)
            != 1) {
            return false;
        }
        return signal.waitFor([&] { return up >= 0; }) && up == 1;
    }

    hudp::Interface              *interface() { return d_connector.networkInterface(); }
    ostrel::Host                 &host() { return d_host; }
    ostrel::ItemStore            &store() { return d_store; }
    const std::string            &folder() const { return d_folder.path; }
    kuwb::PooledBlobBufferFactory *factory() { return &d_factory; }

  private:
    static ostrel::Host::Options plain()
    {
        ostrel::Host::Options o;
        o.secure = false;
        return o;
    }

    TestFolder                    d_folder;
    ostrel::Host                  d_host;
    ostrel::ItemStore             d_store;
    kuwb::PooledBlobBufferFactory d_factory{4096};
    lartcp::TcpConnector2         d_connector;
};

}  // namespace laripc

#endif
