#include <klanet_serviceinformation.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<int> bytesOf(const klanet::ServiceInformation &info)
{
    return std::vector<int>(info.data(),
                            info.data() + klanet::ServiceInformation::k_SIZE);
}

TEST(ServiceInformationTest, ImageIsTheBigEndianIdThenThreeVersionBytes)
{
    klanet::ServiceInformation info;
    EXPECT_EQ(std::vector<int>(7, 0), bytesOf(info));
    info.setServiceId(5);
    EXPECT_EQ((std::vector<int>{0, 0, 0, 5, 0, 0, 0}), bytesOf(info));
    info.setServiceId(0x01020304);
    info.setMajorVersion(1);
    info.setMinorVersion(2);
    info.setPatchVersion(std::uint8_t(300));  // low 8 bits: 44
    EXPECT_EQ((std::vector<int>{1, 2, 3, 4, 1, 2, 44}), bytesOf(info));
    EXPECT_EQ(0x01020304u, info.serviceId());
    EXPECT_EQ(44, info.patchVersion());
}

}  // namespace
