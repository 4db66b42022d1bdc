#include <sqea_service.h>

#include <gtest/gtest.h>

namespace {

TEST(SqeaService, HandlesShareTheImplementation)
{
    const sqea::Service empty;
    EXPECT_FALSE(empty.isValid());
    EXPECT_FALSE(bool(empty));

    // The implementation is built with the broker session's services; the
    // handle needs only its address and its count, so an aliasing pointer
    // onto another object stands in for it.
    auto                               owner = std::make_shared<int>(0);
    std::shared_ptr<sqei::ServiceImpl> impl(
        owner, reinterpret_cast<sqei::ServiceImpl *>(owner.get()));
    const sqea::Service service(impl);
    EXPECT_TRUE(service.isValid());
    sqea::Service copy = service;
    EXPECT_EQ(copy, service);
    EXPECT_EQ(4, owner.use_count());
    copy = empty;
    EXPECT_EQ(3, owner.use_count());
    EXPECT_FALSE(copy == service);
    EXPECT_EQ(impl.get(), service.impl().get());
}

}  // namespace
