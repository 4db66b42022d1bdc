#include <gaxm_globalsutil.h>

#include <gaxt_module.h>
#include <gaxt_testengine.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

TEST(GlobalsUtilTest, ChildModuleLivesStartsAndEndsWithItsParent)
{
    kyrma::TestAllocator ta;
    gaxt::TestEngine     engine;
    {
        gaxt::Module  parent(&engine, &ta);
        gaxt::Module *hud = gaxm::GlobalsUtil::createChildModule(&parent,
                                                                 "hud");
        ASSERT_NE(nullptr, hud);
        EXPECT_EQ(&engine, hud->engine());
        EXPECT_EQ(2, engine.numObjects());
        EXPECT_EQ(engine.object(1), hud->scriptObject());

        // Scripts reach the child as the parent's property.
        EXPECT_EQ("object", engine.read(0, "hud"));
        ASSERT_EQ(1u, parent.interfaces().size());
        EXPECT_EQ("hud", parent.interfaces()[0].d_name);

        // Held by the parent's container under its name.
        EXPECT_EQ(hud, parent.container().findByName<gaxt::Module>("hud").get());
        EXPECT_EQ(1, parent.container().numOrdered());

        // Started and stopped with the parent.
        ASSERT_EQ(0, hud->addStringValue("version", "1"));
        EXPECT_EQ(0, parent.start());
        EXPECT_EQ(gaxt::Module::e_STARTED, hud->state());
        parent.stop();
        EXPECT_EQ(gaxt::Module::e_STOPPED, hud->state());

        // Disposed with the parent: both objects lose their values.
        parent.dispose();
        EXPECT_EQ("undefined", engine.read(0, "hud"));
        EXPECT_EQ("undefined", engine.read(1, "version"));
        EXPECT_EQ(2, engine.numReleased());
        EXPECT_FALSE(parent.container().findByName<gaxt::Module>("hud"));
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
}

TEST(GlobalsUtilTest, ChildFailingToStartFailsTheParent)
{
    gaxt::TestEngine engine;
    gaxt::Module     parent(&engine);
    gaxt::Module *channel = gaxm::GlobalsUtil::createChildModule(&parent,
                                                                 "channel");
    channel->container()
        .addObject<int>("bad", std::make_shared<int>(0))
        .setStartFunction([] { return 5; });
    // The child returns -11, the parent's container -1, the parent -11.
    EXPECT_EQ(-11, parent.start());
    EXPECT_EQ(gaxt::Module::e_DISPOSED, parent.state());
}

}  // namespace
