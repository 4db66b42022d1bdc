// The worksheet function "mon" of both real-time subscription managers on
// fuzzed argument lists (texts with blanks, braces and JSON, numbers,
// booleans) and then a fuzzed event batch.  Beyond surviving: an evaluation
// fails exactly when the arguments are bad, with the error code 1; the
// first generation's key text splits back to the topic and the sorted
// options for topics and options without "::::" (and without a ':' at the
// end, which the separator after it absorbs); every identity either
// manager sends names a topic it was given; and nothing leaks.
//
// Input: a count of calls; per call a listener byte, an argument count and
// per argument a kind byte (0 text, 1 double, 2 boolean, 3 integer) with a
// length-prefixed text; then a count of events, per event a type byte, a
// topic choice and a length-prefixed JSON value text.

#include <fuzz_input.h>
#include <fuzz_quietlogging.h>

#include <tuzz_rtdarguments.h>
#include <tuzz_rtdsubscriptionmanager.h>
#include <tuzz_v2rtdsubscriptionmanager.h>

#include <ryhqiv_functionvariable.h>

#include <mefm_managedeventdispatcher.h>
#include <mefp_eventdispatcher.h>
#include <mefp_subscriptionmanager.h>
#include <meft_subscriptionevent.h>


#include <kemd_datum.h>
#include <kemd_datumjsonutil.h>
#include <kemd_manageddatum.h>
#include <kyrma_managedptr.h>
#include <kyrma_testallocator.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory_resource>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz_mon_arguments {

namespace {

// Records what is sent and hands events to the handler on the caller's
// thread.
class Service : public mefp::SubscriptionManager {
  public:
    void subscribe(const Identities &request) override { record(request); }
    int  resubscribe(const Identities &request) override
    {
        record(request);
        return 0;
    }
    int  cancel(const Ids &) override { return 0; }
    int  cancelAll() override { return 0; }
    void setEventHandler(const EventHandler &handler) override
    {
        d_handler = handler;
    }

    void deliver(const Events &events) { d_handler(events); }

    std::vector<std::string>  topics;
    std::vector<std::int64_t> ids;

  private:
    void record(const Identities &request)
    {
        for (const meft::SubscriptionIdentity &identity : request) {
            topics.emplace_back(identity.topic);
            ids.push_back(identity.subscriptionId);
        }
    }

    EventHandler d_handler;
};

class Queue : public mefp::EventDispatcher {
  public:
    void dispatch(const Event &event) override { d_events.push_back(event); }
    void run()
    {
        while (!d_events.empty()) {
            Event event = std::move(d_events.front());
            d_events.pop_front();
            event();
        }
    }

  private:
    std::deque<Event> d_events;
};

struct Listener : ryhqiv::FunctionParametricVariable_ChangeListener {
    void valueChanged(const kemd::Datum &) override { ++told; }
    void gone() override { ++numGone; }
    int told    = 0;
    int numGone = 0;
};

// Whether `text` can stand before a separator and be split back: no
// separator inside, and no ':' at its end (which would join the separator
// after it, so that the split moves it into the next option).
bool splitsBack(std::string_view text)
{
    return text.find("::::") == std::string_view::npos
           && (text.empty() || text.back() != ':');
}

// The topic and options of the key text split back as they are.
bool plain(const kemd::Datum                        *arguments,
           const std::pmr::vector<std::pmr::string> &options)
{
    return splitsBack(arguments[0].theString())
           && std::all_of(options.begin(), options.end(),
                          [](const std::pmr::string &option) {
                              return splitsBack(option);
                          });
}

void checkKeyText(const kemd::Datum *arguments, std::size_t count)
{
    std::pmr::vector<std::pmr::string> options;
    bool                               endOfTick = false;
    tuzz::RtdArguments::readOptions(&options, &endOfTick, arguments, count);
    if (!plain(arguments, options)) {
        return;
    }
    std::pmr::string keyText;
    tuzz::RtdSubscriptionManager::makeKeyText(&keyText,
                                              arguments[0].theString(),
                                              &options);
    std::pmr::string                   topic;
    std::pmr::vector<std::pmr::string> split;
    tuzz::RtdSubscriptionManager::splitKeyText(&topic, &split, keyText);
    FUZZ_CHECK(topic == arguments[0].theString());
    FUZZ_CHECK(split == options);
}

template <class MANAGER>
void run(FuzzInput input, kyrma::Allocator *allocator)
{
    Queue                    queue;
    Service                 *service = nullptr;
    Listener                 listeners[4];
    std::set<std::string>    given;
    {
        auto owned = kyrma::ManagedPtrUtil::make<Service>(allocator);
        service    = owned.get();
        MANAGER manager(std::move(owned),
                        kyrma::ManagedPtrUtil::make<mefm::ManagedEventDispatcher>(
                            allocator, &queue, allocator),
                        allocator);
        const int calls = input.takeInRange(0, 16);
        for (int call = 0; call < calls; ++call) {
            if (call == calls / 2) {
                mefp::SubscriptionManager::Events started(allocator);
                started.emplace_back().setEventType(
                    meft::SubscriptionEvent::e_STARTED);
                service->deliver(started);
                queue.run();
            }
            Listener *listener = &listeners[input.takeInRange(0, 3)];
            const int count    = input.takeInRange(0, 6);
            std::vector<std::string>  texts;
            texts.resize(std::size_t(count));   // never reallocated: referred to
            std::vector<kemd::Datum>  arguments;
            for (int i = 0; i < count; ++i) {
                const int kind = input.takeInRange(0, 3);
                texts[std::size_t(i)] = input.takeBytes(input.takeInRange(0, 40));
                switch (kind) {
                  case 0:
                    arguments.push_back(kemd::Datum::createStringRef(
                        texts[std::size_t(i)], allocator));
                    break;
                  case 1:
                    arguments.push_back(kemd::Datum::createDouble(1.5));
                    break;
                  case 2:
                    arguments.push_back(kemd::Datum::createBoolean(true));
                    break;
                  default:
                    arguments.push_back(kemd::Datum::createInteger(7));
                }
            }
            kemd::ManagedDatum result(allocator);
            const bool ok = manager.evaluate(&result, arguments.data(),
                                             arguments.size(), listener);
            const bool valid =
                tuzz::RtdArguments::isValid(arguments.data(), arguments.size());
            FUZZ_CHECK(ok == valid);
            if (!valid) {
                FUZZ_CHECK(result.datum().type() == kemd::Datum::e_ERROR);
                FUZZ_CHECK(result.datum().theError().code() == 1);
            }
            else {
                given.emplace(arguments[0].theString());
                checkKeyText(arguments.data(), arguments.size());
            }
            for (const kemd::Datum &argument : arguments) {
                kemd::Datum::destroy(argument, allocator);
            }
            queue.run();
        }

        // A fuzzed batch after start: types, ids of sent topics or not,
        // and JSON values.
        mefp::SubscriptionManager::Events events(allocator);
        const int numEvents = input.takeInRange(0, 8);
        for (int i = 0; i < numEvents; ++i) {
            meft::SubscriptionEvent &event = events.emplace_back();
            event.setEventType(input.takeInRange(0, 5));
            const int choice = input.takeInRange(0, 8);
            event.setSubscriptionId(
                service->ids.empty() || choice == 8
                    ? std::int64_t(choice)
                    : service->ids[std::size_t(choice) % service->ids.size()]);
            kemd::ManagedDatum value(allocator);
            if (kemd::DatumJsonUtil::decodeFromString(
                    &value, input.takeBytes(input.takeInRange(0, 64)),
                    allocator) == 0) {
                event.setValue(value.datum());
            }
        }
        service->deliver(events);
        queue.run();

        for (const std::string &topic : service->topics) {
            // A first-generation key splits at "::::": its topic is a
            // prefix of a given topic.
            FUZZ_CHECK(std::any_of(given.begin(), given.end(),
                                   [&topic](const std::string &one) {
                                       return one.compare(0, topic.size(),
                                                          topic) == 0;
                                   }));
        }
        manager.removeListener(&listeners[0]);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_quietlogging::start();
    kyrma::TestAllocator                   allocator;
    {
        run<tuzz::v2::RtdSubscriptionManager>(FuzzInput(data, size), &allocator);
        run<tuzz::RtdSubscriptionManager>(FuzzInput(data, size), &allocator);
    }
    FUZZ_CHECK(allocator.numBlocksInUse() == 0);
    return 0;
}

}  // namespace fuzz_mon_arguments
