#include <lazmo_publishermanager.h>

#include <kemd_datum.h>

#include <gtest/gtest.h>

#include <set>

namespace {

TEST(PublisherManagerTest, CalledThroughTheProtocol)
{
    struct Publishers : lazmo::PublisherManager {
        std::set<int> started;
        int           lastCount = 0;
        int start(int id, const Fields &fields) override
        {
            started.insert(id);
            lastCount = int(fields.size());
            return 0;
        }
        int update(int id, const Fields &fields) override
        {
            lastCount = int(fields.size());
            return started.count(id) ? 0 : -1;
        }
        int stop(int id) override { return started.erase(id) ? 0 : -1; }
    } publishers;
    lazmo::PublisherManager &protocol = publishers;
    lazmo::PublisherManager::Fields fields;
    fields["price"] = kemd::Datum::createInteger(5);
    EXPECT_EQ(-1, protocol.update(7, fields));
    EXPECT_EQ(0, protocol.start(7, fields));
    EXPECT_EQ(1, publishers.lastCount);
    EXPECT_EQ(0, protocol.update(7, {}));
    EXPECT_EQ(0, protocol.stop(7));
    EXPECT_EQ(-1, protocol.stop(7));
}

}  // namespace
