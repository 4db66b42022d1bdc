/*
 * Checks that the accessor follows the installed pointer through null, set and null again.
 */
#include <kofm_defaultmetricsmanager.h>

#include <kofm_metricsmanager.h>

#include <gtest/gtest.h>

TEST(DefaultMetricsManagerTest, IsTheInstalledManager)
{
    ASSERT_EQ(nullptr, kofm::DefaultMetricsManager::instance());
    kofm::MetricsManager manager;
    kofm::MetricsManager::setDefaultManager(&manager);
    EXPECT_EQ(&manager, kofm::DefaultMetricsManager::instance());
    // Uninstalled before the local manager is destroyed, so the global pointer never dangles.
    kofm::MetricsManager::setDefaultManager(nullptr);
    EXPECT_EQ(nullptr, kofm::DefaultMetricsManager::instance());
}
