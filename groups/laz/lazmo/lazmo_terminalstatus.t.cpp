#include <lazmo_terminalstatus.h>

#include <kemd_datum.h>

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

TEST(TerminalStatusTest, CalledThroughTheProtocol)
{
    // Calls a new observer at once with a known value.
    struct Status : lazmo::TerminalStatus {
        std::map<std::int64_t, std::string> observers;
        std::int64_t addObserver(std::string_view name,
                                 const Callback  &callback) override
        {
            const std::int64_t id = std::int64_t(observers.size()) + 1;
            observers[id]         = std::string(name);
            callback(kemd::Datum::createBoolean(true));
            return id;
        }
        int removeObserver(std::int64_t id, std::string_view name) override
        {
            auto found = observers.find(id);
            if (found == observers.end() || found->second != name) {
                return -2;
            }
            observers.erase(found);
            return 0;
        }
    } status;
    lazmo::TerminalStatus &protocol = status;
    bool                   loggedIn = false;
    const std::int64_t     id = protocol.addObserver(
        "term.login",
        [&](const kemd::Datum &value) { loggedIn = value.theBoolean(); });
    EXPECT_TRUE(loggedIn);
    EXPECT_EQ(-2, protocol.removeObserver(id, "term.other"));
    EXPECT_EQ(0, protocol.removeObserver(id, "term.login"));
}

}  // namespace
