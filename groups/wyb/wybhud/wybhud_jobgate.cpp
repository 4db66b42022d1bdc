#include <wybhud_jobgate.h>

#include <sched.h>

#include <mutex>
#include <vector>

namespace wybhud {

// One gate's word, on a line of its own: the gates of two handlers are
// entered by different executors.
class alignas(64) JobGate::Slot {
  public:
    static const std::uint64_t k_CLOSED = 1;
    static const std::uint64_t k_GUARD  = 2;
    static const std::uint64_t k_LOWER  = 0xffffffffu;

    explicit Slot(std::uint32_t term) : d_word(std::uint64_t(term) << 32) {}

    static std::uint32_t termOf(std::uint64_t word) { return std::uint32_t(word >> 32); }

    std::atomic<std::uint64_t> d_word;
};

namespace {

// The closed gates waiting for an owner, for the whole process: a job may
// hold a ticket of any gate at any time, so none is ever freed (the list
// keeps them reachable).
struct FreeGates {
    std::mutex                   lock;
    std::vector<JobGate::Slot *> gates;
    int                          made = 0;
};

FreeGates &freeGates()
{
    static FreeGates *s_gates = new FreeGates();
    return *s_gates;
}

}  // namespace

JobGate::Guard::Guard(const Ticket &ticket)
: d_slot_p(nullptr)
{
    if (!ticket.slot) {
        return;
    }
    std::uint64_t value = ticket.slot->d_word.load();
    while (Slot::termOf(value) == ticket.term && !(value & Slot::k_CLOSED)) {
        if (ticket.slot->d_word.compare_exchange_weak(value, value + Slot::k_GUARD)) {
            d_slot_p = ticket.slot;
            return;
        }
    }
}

JobGate::Guard::~Guard()
{
    if (d_slot_p) {
        d_slot_p->d_word.fetch_sub(Slot::k_GUARD);
    }
}

JobGate::JobGate()
{
    FreeGates &list = freeGates();
    {
        std::lock_guard<std::mutex> guard(list.lock);
        if (!list.gates.empty()) {
            d_ticket.slot = list.gates.back();
            list.gates.pop_back();
        }
        else {
            ++list.made;
        }
    }
    if (!d_ticket.slot) {
        d_ticket.slot = new Slot(1);
    }
    d_ticket.term = Slot::termOf(d_ticket.slot->d_word.load());
}

JobGate::~JobGate()
{
    close();
}

void JobGate::close()
{
    Slot *const slot = d_ticket.slot;
    if (d_closed) {
        return;
    }
    d_closed = true;
    slot->d_word.fetch_or(Slot::k_CLOSED);
    // The lower half is the bit and twice the guards inside.
    while ((slot->d_word.load() & Slot::k_LOWER) != Slot::k_CLOSED) {
        sched_yield();
    }
    // Open again in the next term, which no ticket handed out so far holds.
    slot->d_word.store(std::uint64_t(d_ticket.term + 1) << 32);
    FreeGates                  &list = freeGates();
    std::lock_guard<std::mutex> guard(list.lock);
    list.gates.push_back(slot);
}

int JobGate::numGatesMade()
{
    FreeGates                  &list = freeGates();
    std::lock_guard<std::mutex> guard(list.lock);
    return list.made;
}

int JobGate::numGatesFree()
{
    FreeGates                  &list = freeGates();
    std::lock_guard<std::mutex> guard(list.lock);
    return static_cast<int>(list.gates.size());
}

}  // namespace wybhud
