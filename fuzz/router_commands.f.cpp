// Router commands from fake clients, fuzzed two ways: raw message bytes
// (the decoding path), or a sequence of well-formed commands with fuzzed
// fields and fuzzed health-check times from three clients (one of them a
// local peer).  Checks what the command handler promises: 0 or 1 from
// `handleCommand` (the clients accept every answer); every answer decodes;
// a client is logged on exactly when it has a state; the unresponsive count
// is the number of clients in states 1 and 2.

#include <wybr_commandhandler.h>
#include <wybr_urlhandlermanager.h>

#include <wybi_commandutil.h>
#include <wybi_routercommand.h>
#include <wybip_peerinfo.h>
#include <wybip_wybhandler.h>

#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>
#include <moxu_machinestatemanager.h>

#include <fuzz_input.h>
#include <fuzz_quietlogging.h>

#include <cstddef>
#include <cstdint>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace fuzz_router_commands {

namespace {

// Accepts every message, which must be a command.
class FakeClient : public wybip::WybHandler {
  public:
    // `d_peer` is built for each client, but `peerInfo` hands it out only when `peer` is true.
    FakeClient(const char *name, bool peer)
    : d_name(name), d_peer(wybip::PeerInfo::e_LOCAL_PROCESS, "box", 2), d_isPeer(peer)
    {}
    // The decode is itself a check: an answer that is not a command fails the run here. The result
    // is always 0, so the command handler never meets a refused delivery in this harness.
    int handleMessage(wybip::WybHandler *, kuwb::Blob *message) override
    {
        wybi::RouterCommand command;
        FUZZ_CHECK(0 == wybi::CommandUtil::decodeCommand(&command, *message));
        return 0;
    }
    using wybip::WybHandler::handleMessage;
    const char *name() const override { return d_name; }
    const wybip::PeerInfo *peerInfo() const override { return d_isPeer ? &d_peer : nullptr; }

  private:
    const char     *d_name;
    wybip::PeerInfo d_peer;
    bool            d_isPeer;
};

// Draws one of eleven choices: 0 to 9 pick from the table, and 10 takes raw bytes up to a NUL, cut
// to 64 characters. The result may therefore be empty or not a URL at all.
std::string takeUrl(FuzzInput &in)
{
    static const char *const k_URLS[] = {"hv://svc", "hv://svc/", "hv://svc:80",
                                         "hv://svc/path", "hv://secret", "HV://Svc",
                                         "svc", "", "hv://svc?q", "hv://a.b"};
    const int choice = in.takeInRange(0, 10);
    if (choice < 10) {
        return k_URLS[choice];
    }
    return in.takeUntil('\0').substr(0, 64);
}

// Builds one of fourteen commands. Some are answers rather than requests, such as success, failure
// and the registration response, so the handler must also cope with a client that sends those. The
// value 13 has no case of its own and reaches `default`, a disconnect.
wybi::RouterCommand takeCommand(FuzzInput &in)
{
    wybi::RouterCommand command;
    switch (in.takeInRange(0, 13)) {
    case 0: command.makeLogon().makeLocalIdentification() = "fuzz"; break;
    case 1: command.makeLogoff(); break;
    case 2: {
        auto     &r = command.makeRegisterAsUrlHandler();
        const int n = in.takeInRange(0, 4);
        for (int i = 0; i < n; ++i) {
            r.urls.push_back(takeUrl(in));
        }
        // When the bool is false the priority keeps the value the command was built with, so both
        // a given and an untouched priority get encoded.
        if (in.takeBool()) {
            r.priority = in.takeInRange(-1100, 1100);
        }
        break;
    }
    case 3: command.makeRegisterAsUrlHandlerResponse(); break;
    case 4: {
        auto     &r = command.makeUnregisterAsUrlHandler();
        const int n = in.takeInRange(0, 3);
        for (int i = 0; i < n; ++i) {
            r.urls.push_back(takeUrl(in));
        }
        break;
    }
    case 5: command.makeSuccess() = in.takeInRange(-5, 5); break;
    case 6: command.makeFailure() = "no"; break;
    case 7: {
        auto &r    = command.makeRegisterAsRemoteHandler();
        r.host     = in.takeBool() ? "grid" : takeUrl(in);
        r.priority = in.takeInRange(-1100, 1100);
        break;
    }
    case 8: {
        auto &r    = command.makeUpdateUrlHandlerPriority();
        r.url      = takeUrl(in);
        r.priority = in.takeInRange(-1100, 1100);
        break;
    }
    case 9:
        // The whole range of `int` is possible here, zero and negative values included; the same
        // holds for the health status in case 12.
        command.makeSetMaxOutstandingRequests().maxOutstandingRequests =
            in.takeIntegral<int>();
        break;
    case 10: command.makeSetHealthStatusEnablement().enable = in.takeBool(); break;
    case 11: command.makeGetHealthStatus(); break;
    case 12: command.makeSetHealthStatus().status = in.takeIntegral<int>(); break;
    default: command.makeDisconnect(); break;
    }
    return command;
}

// One command handler with all it depends on. Members are destroyed in reverse order, so
// `commands` goes first, then `manager`, and only then the clients, the machine manager and the
// factory whose addresses they were given. Keep that order when adding members.
struct World {
    kuwb::PooledBlobBufferFactory            factory{64};
    FakeClient                               router{"router", false};
    FakeClient                               clients[3] = {{"a", false}, {"b", false},
                                                           {"peer", true}};
    moxu::MachineStateManager                machines{"myhost",
                                                      [](std::string_view) { return 0; }};
    std::unique_ptr<wybr::UrlHandlerManager> manager;
    std::unique_ptr<wybr::CommandHandler>    commands;
    int                                      health = 0;

    explicit World(int maxDowngraded)
    {
        wybr::UrlHandlerManager_Configuration managerConfig;
        managerConfig.localHostName = "myhost";
        managerConfig.restrictedServices["hv://secret"] = {"elsewhere"};
        manager.reset(new wybr::UrlHandlerManager(managerConfig));
        wybr::CommandHandler_Configuration config;
        config.router                = &router;
        config.urlHandlerManager     = manager.get();
        config.blobBufferFactory     = &factory;
        config.machineStateManager   = &machines;
        config.healthChecksEnabled   = true;
        // The three times rise, and the main loop moves `now` by 0 to 40 at a time. A step of 15
        // passes only the first limit, while a step of 40 from zero passes all three at once.
        config.downgradeTime         = 10;
        config.disconnectTime        = 20;
        config.disconnectAlarmTime   = 30;
        config.maxDowngradedHandlers = maxDowngraded;
        // Answers at once, inside the call, with the value `health` has at that moment. The lambda
        // holds `this`, so a `World` must stay at one address while the handler exists.
        config.healthProvider = [this](const std::function<void(int)> &done) {
            done(health);
        };
        commands.reset(new wybr::CommandHandler(config));
    }

    int handle(FakeClient *client, kuwb::Blob *message)
    {
        wybi::RouterCommand holder;
        return commands->handleCommand(&holder, client, nullptr, message);
    }

    // Recounts the unresponsive clients from their single states and compares that with the
    // handler's own count. With states 1, 2 and -1 the sum is 2, and `unresponsiveCount` must say
    // 2.
    void checkInvariants() const
    {
        int unresponsive = 0;
        for (const FakeClient &c : clients) {
            // The method is const, so the array elements are const here, while the handler's
            // lookups are called with a plain pointer. The cast changes only the type; the client
            // is not modified.
            auto *handler = const_cast<FakeClient *>(&c);
            const int state = commands->clientState(handler);
            // State -1 goes with a client that is not logged on; 0 to 4 go with one that is. The
            // two lookups must agree for every client after every step.
            FUZZ_CHECK(commands->isLoggedOn(handler) == (state >= 0));
            FUZZ_CHECK(state >= -1 && state <= 4);
            unresponsive += state == 1 || state == 2;
        }
        FUZZ_CHECK(unresponsive == commands->unresponsiveCount());
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz_quietlogging::start();
    // The initialiser runs once, for the first input. The failbit stays set afterwards, so
    // inserting into `std::cerr` prints nothing for later inputs either.
    static const bool                      quiet = [] {
        std::cerr.setstate(std::ios::failbit);   // the "[WYB ERROR]" copies
        return true;
    }();
    (void)quiet;
    if (size > 4096) {
        return 0;
    }
    FuzzInput in(data, size);
    // Takes the first value from the input, -1 to 2, as the limit on downgraded handlers. Even the
    // largest is below the three clients, so the limit can come into play.
    World     world(in.takeInRange(-1, 2));

    if (in.takeBool()) {
        // Raw bytes as a command message.
        kuwb::Blob        message(&world.factory);
        // Takes all that is left, so this mode handles a single message from client "a". The size
        // check above keeps the length well within `int`.
        const std::string bytes = in.takeRest();
        kuwb::BlobUtil::appendBytes(&message, bytes.data(), int(bytes.size()));
        const int rc = world.handle(&world.clients[0], &message);
        FUZZ_CHECK(rc == 0 || rc == 1);
        world.checkInvariants();
        return 0;
    }

    // Time only moves forward, because each step adds zero or more.
    std::int64_t now = 0;
    for (int step = 0; step < 64 && in.remaining() > 0; ++step) {
        FakeClient *client = &world.clients[in.takeInRange(0, 2)];
        // Values 2 to 5 all reach `default`, so four of the six choices send a command.
        switch (in.takeInRange(0, 5)) {
        case 0:
            now += in.takeInRange(0, 40);
            world.commands->checkHealth(now);
            break;
        case 1:
            // Nothing happens yet: the value waits until the health provider is next called. It
            // runs from -10 to 200, so it also goes below zero.
            world.health = in.takeInRange(-10, 200);
            break;
        default: {
            const wybi::RouterCommand command = takeCommand(in);
            kuwb::Blob                message(&world.factory);
            // Encoding must succeed for every command `takeCommand` can build, odd URLs and
            // extreme numbers included; only the handler may turn them down.
            FUZZ_CHECK(0 == wybi::CommandUtil::encodeCommand(&message, &world.factory, 0,
                                                             0, command));
            const int rc = world.handle(client, &message);
            FUZZ_CHECK(rc == 0 || rc == 1);
            break;
        }
        }
        world.checkInvariants();
    }
    return 0;
}

}  // namespace fuzz_router_commands
