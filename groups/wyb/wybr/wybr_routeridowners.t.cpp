#include <wybr_routeridowners.h>

#include <gtest/gtest.h>

namespace wybr_routeridowners_test {
namespace {

using wybr::RouterIdOwners;

TEST(RouterIdOwnersTest, FindsTheLastOwnerOfAnIdUntilALaterIdTakesItsEntry)
{
    RouterIdOwners owners;
    EXPECT_EQ(-1, owners.find(RouterIdOwners::e_SESSION, 7)) << "never recorded";
    EXPECT_EQ(-1, owners.find(RouterIdOwners::e_SESSION, 0)) << "0 is never an id";

    owners.record(RouterIdOwners::e_SESSION, 7, 3);
    owners.record(RouterIdOwners::e_SESSIONLESS, 7, 1);
    EXPECT_EQ(3, owners.find(RouterIdOwners::e_SESSION, 7)) << "the kinds are apart";
    EXPECT_EQ(1, owners.find(RouterIdOwners::e_SESSIONLESS, 7));
    EXPECT_EQ(-1, owners.find(RouterIdOwners::e_SESSION, 8));

    // An id with the same low bits takes the entry: the earlier one is then
    // unknown (its answers go to every queue), never another queue's.
    const std::uint32_t later = 7 + RouterIdOwners::k_ENTRIES;
    owners.record(RouterIdOwners::e_SESSION, later, 2);
    EXPECT_EQ(2, owners.find(RouterIdOwners::e_SESSION, later));
    EXPECT_EQ(-1, owners.find(RouterIdOwners::e_SESSION, 7));
    EXPECT_EQ(1, owners.find(RouterIdOwners::e_SESSIONLESS, 7)) << "untouched";

    // The largest ids and queue numbers keep their bits.
    owners.record(RouterIdOwners::e_SESSIONLESS, 0xffffffffu, 0x7fffffff);
    EXPECT_EQ(0x7fffffff, owners.find(RouterIdOwners::e_SESSIONLESS, 0xffffffffu));
}

}  // close unnamed namespace
}  // close namespace wybr_routeridowners_test
