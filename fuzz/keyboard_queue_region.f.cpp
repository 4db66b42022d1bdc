// Shared keyboard queue regions as another process may have left them:
// arbitrary bytes (counts included) followed by a sequence of operations.
// Every operation must stay inside its region, a damaged count must fail
// the operation without changing anything, and a sound region must keep
// its count in range and account for every event.

#include <vajshm_regionutil.h>


#include <fuzz_input.h>
#include <fuzz_quietlogging.h>

#include <cstring>
#include <vector>

namespace fuzz_keyboard_queue_region {

using vajshm::RegionUtil;

namespace {

void fill(std::vector<std::uint8_t> *region, FuzzInput *in)
{
    // A count that is mostly in range, sometimes anything at all.
    const std::string head = in->takeBytes(8);
    std::memcpy(region->data(), head.data(), head.size());
    if (!in->takeBool()) {
        const std::uint32_t n = std::uint32_t(in->takeInRange(0, 257));
        std::memcpy(region->data() + 4, &n, 4);
    }
    const std::string body = in->takeBytes(in->takeInRange(0, 1024));
    for (std::size_t i = 8; !body.empty() && i < region->size(); ++i) {
        (*region)[i] = std::uint8_t(body[(i - 8) % body.size()]);
    }
}

vaji::Key takeKey(FuzzInput *in)
{
    vaji::Key k{};
    k.virtualKey = in->takeByte();
    const int down = in->takeByte();
    k.state[down] = 0x80;
    k.state[in->takeByte()] |= 0x01;
    return k;
}

}  // close unnamed namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz_quietlogging::start();
    FuzzInput in(data, size);
    std::vector<std::uint8_t> keys(RegionUtil::k_KEY_REGION_SIZE);
    std::vector<std::uint8_t> events(RegionUtil::k_EVENT_REGION_SIZE);
    fill(&keys, &in);
    fill(&events, &in);

    std::vector<std::uint8_t> keysCopy;
    std::vector<std::uint8_t> eventsCopy;
    for (int step = 0; step < 32 && in.remaining() > 0; ++step) {
        const std::uint32_t keysBefore = RegionUtil::count(keys.data());
        const std::uint32_t eventsBefore = RegionUtil::count(events.data());
        const bool keysSound = keysBefore <= 256;
        const bool eventsSound = eventsBefore <= 256;
        // Copies of the region the operation may change, to see that a
        // failure leaves it alone.
        const int op = in.takeInRange(0, 5);
        if (op <= 2) {
            keysCopy = keys;
        }
        else {
            eventsCopy = events;
        }
        int rc = 0;
        switch (op) {
          case 0: {
            rc = RegionUtil::addKey(keys.data(), takeKey(&in));
            FUZZ_CHECK(rc == 0 ? RegionUtil::count(keys.data()) ==
                                     keysBefore + 1
                               : keys == keysCopy);
            FUZZ_CHECK(rc != 0 || keysSound);
          } break;
          case 1: {
            rc = RegionUtil::removeKey(keys.data(), takeKey(&in));
            FUZZ_CHECK(rc == 0 ? RegionUtil::count(keys.data()) + 1 ==
                                     keysBefore
                               : keys == keysCopy);
          } break;
          case 2: {
            vaji::KeyEvent e{};
            e.virtualKey = in.takeByte();
            e.state[in.takeByte()] = 0x80;
            bool r;
            rc = RegionUtil::findKey(&r, keys.data(), e);
            FUZZ_CHECK(keys == keysCopy);
          } break;
          case 3: {
            vaji::KeyEvent e{};
            e.virtualKey = in.takeByte();
            e.time = in.takeIntegral<std::uint32_t>();
            rc = RegionUtil::pushEvent(events.data(), e);
            FUZZ_CHECK(rc == 0 ? RegionUtil::count(events.data()) ==
                                     eventsBefore + 1
                               : events == eventsCopy);
          } break;
          default: {
            std::vector<vaji::Key> boundaries;
            const int bk = RegionUtil::copyKeys(&boundaries, keys.data());
            FUZZ_CHECK(bk == 0 ? keysSound && boundaries.size() <= keysBefore
                               : !keysSound);
            std::vector<vaji::KeyEvent> out;
            rc = RegionUtil::takeEvents(&out, events.data(), boundaries);
            if (rc == 0) {
                FUZZ_CHECK(out.size() + RegionUtil::count(events.data()) ==
                           eventsBefore);
                FUZZ_CHECK(boundaries.empty() ? out.size() == eventsBefore
                                              : true);
            }
            else {
                FUZZ_CHECK(!eventsSound && events == eventsCopy);
            }
          } break;
        }
        FUZZ_CHECK(rc == 0 || rc == -1);
        FUZZ_CHECK(RegionUtil::count(keys.data()) <= 256 || !keysSound);
        FUZZ_CHECK(RegionUtil::count(events.data()) <= 256 || !eventsSound);
    }
    return 0;
}

}  // namespace fuzz_keyboard_queue_region
