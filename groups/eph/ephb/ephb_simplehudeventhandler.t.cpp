#include <ephb_simplehudeventhandler.h>

#include <hudt_event.h>
#include <hudt_eventtype.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(SimpleHudEventHandlerTest, EachKindReachesItsFunctionInListOrder)
{
    std::string calls;
    auto        record = [&calls](char tag) {
        return [&calls, tag](const hudt::Event &event) {
            calls += tag;
            calls += std::to_string(event.correlator.integer());
        };
    };
    ephb::SimpleHudEventHandler handler(record('m'), record('s'), record('r'));

    std::vector<hudt::Event> events;
    const int kinds[] = {5, 0, 2, 1, 3, 4, 6};
    for (int i = 0; i < 7; ++i) {
        hudt::Event event;
        event.type       = static_cast<hudt::EventType::Enum>(kinds[i]);
        event.correlator = hudt::Correlator(std::int64_t(i));
        events.push_back(event);
    }
    handler.callback()(events);
    EXPECT_EQ("r0m1m3s5", calls) << "RECEIVED, RECEIVED_FAILURE and unknown kinds are ignored";

    // Empty functions are skipped.
    std::string only;
    ephb::SimpleHudEventHandler partial(
        nullptr, [&only](const hudt::Event &) { only += "closed"; }, nullptr);
    partial.handleEvents(events);
    EXPECT_EQ("closed", only);
    EXPECT_NE(nullptr, partial.allocator()) << "the default allocator";
}

}  // namespace
