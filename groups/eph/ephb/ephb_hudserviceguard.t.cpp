#include <ephb_hudserviceguard.h>

#include <hudp_interface.h>
#include <hudp_service.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

class NullService : public hudp::Service {
  public:
    void requestCanceled(kyrma::ManagedPtr<hudp::RequestContext>) override {}
    void sessionClosed(kyrma::ManagedPtr<hudp::ServerSession>) override {}
    int  openSession(std::string_view, kyrma::ManagedPtr<hudp::ServerSession>) override
    {
        return 0;
    }
    int handleRequest(kyrma::ManagedPtr<hudp::RequestContext>,
                      std::string_view,
                      const hudt::Message &) override
    {
        return 0;
    }
};

// Records the calls and keeps what it is given, as an interface does.
class RecordingInterface : public hudp::Interface {
  public:
    kyrma::ManagedPtr<hudp::Requester> createRequester(const EventCallback &) override
    {
        return nullptr;
    }
    using hudp::Interface::registerService;
    int registerService(std::string_view                 url,
                        kyrma::ManagedPtr<hudp::Service> service,
                        const hudt::RegistrationOptions &) override
    {
        calls.push_back("register " + std::string(url));
        held.push_back(std::move(service));
        return registerResult;
    }
    int unregisterService(hudp::Service *service, std::string_view url) override
    {
        calls.push_back("unregister " + std::string(url));
        services.push_back(service);
        return -1;
    }

    std::vector<std::string>                      calls;
    std::vector<hudp::Service *>                  services;
    std::vector<kyrma::ManagedPtr<hudp::Service>> held;
    int                                           registerResult = 0;
};

TEST(HudServiceGuardTest, RegisterReleaseAndReplace)
{
    RecordingInterface interface;
    auto               first  = std::make_shared<NullService>();
    auto               second = std::make_shared<NullService>();
    {
        ephb::HudServiceGuard guard;
        EXPECT_EQ(nullptr, guard.release()) << "nothing held";
        EXPECT_EQ(0, guard.registerService(&interface, "hv://a", first));
        EXPECT_EQ(3, first.use_count()) << "the guard and the interface share it";
        ASSERT_EQ(1u, interface.held.size());
        EXPECT_EQ(first.get(), interface.held[0].get());

        EXPECT_EQ(0, guard.registerService(&interface, "hv://b", second));
        EXPECT_EQ((std::vector<std::string>{"register hv://a", "unregister hv://a",
                                            "register hv://b"}),
                  interface.calls)
            << "the first is released before the second registers";
        EXPECT_EQ(first.get(), interface.services.at(0));

        EXPECT_EQ(second, guard.release());
        EXPECT_EQ("", guard.url());
        EXPECT_EQ(nullptr, guard.release());
        EXPECT_EQ(4u, interface.calls.size());
    }
    EXPECT_EQ(4u, interface.calls.size()) << "nothing left to release";
    interface.held.clear();
    EXPECT_EQ(1, first.use_count());
    EXPECT_EQ(1, second.use_count());
}

TEST(HudServiceGuardTest, EmptyUrlsAndRefusals)
{
    RecordingInterface interface;
    auto               service = std::make_shared<NullService>();
    {
        ephb::HudServiceGuard guard;
        EXPECT_EQ(0, guard.registerService(&interface, "", service));
    }
    EXPECT_EQ(std::vector<std::string>{"register "}, interface.calls)
        << "no unregistration for an empty URL";

    interface.calls.clear();
    interface.registerResult = -3;
    {
        ephb::HudServiceGuard guard;
        EXPECT_EQ(-3, guard.registerService(&interface, "hv://r", service));
        EXPECT_EQ("hv://r", guard.url()) << "kept although refused";
    }
    EXPECT_EQ((std::vector<std::string>{"register hv://r", "unregister hv://r"}),
              interface.calls);
}

}  // namespace
