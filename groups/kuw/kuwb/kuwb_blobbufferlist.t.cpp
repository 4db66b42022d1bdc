/*
 * Runs the list beside a plain model and compares the two after each step. In the random test a
 * step draws a list, a peer and an operation, applies the effect expected to the model and the
 * operation itself to the list, then checks contents, capacity, holder counts and blocks in use.
 * Buffers are described for the model before they are moved, since a move empties its source.
 * Counters kept along the way show at the end that the less common states were reached. The second
 * test follows one buffer through swap, growth, take and shrinking with exact numbers.
 */
#include <kuwb_blobbufferlist.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// What a slot holds, as the plain model keeps it.
struct ListSlot {
    // Weak, so that the model does not count among the holders compared with use_count().
    std::weak_ptr<char> owner;
    const char         *data;
    int                 size;
    int                 room;
};

ListSlot listSlotOf(const kuwb::BlobBuffer &buffer)
{
    return ListSlot{buffer.buffer(), buffer.data(), buffer.size(), buffer.room()};
}

// A list as a plain vector and the capacity the list should have: one in
// line, a block's as the growth rules give it.
struct ListModel {
    std::vector<ListSlot> slots;
    std::size_t       capacity = 1;

    // Growth to an exact count, as `reserve`, `resize` and the assigning operations do it. A
    // smaller count changes nothing, because a list keeps its block.
    void growTo(std::size_t count)
    {
        capacity = std::max(capacity, count);
    }
    // Growth by a single slot: 1, 2, 4, 8, doubled only when full. Call it before adding the slot
    // to the model, since it compares the old size with the capacity.
    void growForOneMore()
    {
        if (slots.size() == capacity) {
            capacity *= 2;
        }
    }
};

// Compares owners rather than addresses, so the weak pointers need no locking. Two empty owners
// compare equal, which the empty slots added by `resize` rely on.
bool sameBytesOwner(const std::weak_ptr<char> &a, const std::weak_ptr<char> &b)
{
    return !a.owner_before(b) && !b.owner_before(a);
}

// A new buffer of 1 to 40 bytes, some with room after them.
kuwb::BlobBuffer freshListBuffer(std::mt19937 &random)
{
    // At most 40, so the `size + 40` given to the buffer below stays within the 80 bytes
    // allocated.
    const int             size = 1 + int(random() % 40);
    std::shared_ptr<char> bytes(new char[80], std::default_delete<char[]>());
    std::memset(bytes.get(), 'x', 80);
    kuwb::BlobBuffer buffer(std::move(bytes), size + 40);
    if (random() % 2) {
        buffer.keepRoomAfter(size);
    }
    else {
        buffer.setSize(size);
    }
    return buffer;
}

void expectListMatches(const ListModel &model, const kuwb::BlobBufferList &list, const std::string &where)
{
    // A failed ASSERT leaves this function only. That keeps the loop below from indexing past the
    // shorter side; the test itself stops later, on HasFailure().
    ASSERT_EQ(model.slots.size(), list.size()) << where;
    EXPECT_EQ(model.capacity, list.capacity()) << where;
    // Capacity 1 can stand for "in line" because no block is that small: doubling starts from 1
    // and gives at least 2, and `reserve` takes a block only for a count above the capacity.
    EXPECT_EQ(model.capacity == 1, list.inLine()) << where;
    EXPECT_EQ(list.begin() + list.size(), list.end()) << where;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const ListSlot &expected = model.slots[i];
        EXPECT_TRUE(sameBytesOwner(expected.owner, list[i].buffer())) << where << " #" << i;
        EXPECT_EQ(expected.data, list[i].data()) << where << " #" << i;
        EXPECT_EQ(expected.size, list[i].size()) << where << " #" << i;
        EXPECT_EQ(expected.room, list[i].room()) << where << " #" << i;
    }
}

// Lists of two resources (0 and 1 share one, 2 has another) under every
// operation at random, against plain vectors: the slots in order with
// their bytes, sizes and room (kept by moves, dropped by copies), every
// buffer's count of holders, the capacity, whether the slots lie in line,
// and the blocks each resource has out.
TEST(BlobBufferList, RandomOperationsMatchPlainVectors)
{
    // The fixed seed repeats the same steps on every run, so the round, step and operation named
    // in a failure can be reached again.
    std::mt19937         random(31415);
    kyrma::TestAllocator shared, other;
    int                  inLineWithSlot = 0, grownFromInLine = 0, backToOne = 0;
    // Swaps met, by each side's size (0, 1, more) and whether in line.
    int                  swapsMet[6][6] = {};
    for (int round = 0; round < 80; ++round) {
        std::vector<kuwb::BlobBuffer> outside;  // shares held elsewhere
        {
            // These lists end with the inner scope, before `outside` does, so the blocks still in
            // use can be checked once per round with the lists gone.
            kuwb::BlobBufferList  a(&shared), b(&shared), c(&other);
            kuwb::BlobBufferList *lists[3] = {&a, &b, &c};
            ListModel             models[3];
            for (int step = 0; step < 150; ++step) {
                const int             which = int(random() % 3);
                const int             peerOf = int(random() % 3);
                kuwb::BlobBufferList &list  = *lists[which];
                kuwb::BlobBufferList &peer  = *lists[peerOf];
                ListModel            &model = models[which];
                ListModel            &mpeer = models[peerOf];
                // The size before the operation; the cases and the counters after the switch rely
                // on it staying the old one.
                const std::size_t     n     = list.size();
                const bool            wasInLineWithOne = list.inLine() && n == 1;
                // Half the rounds keep the lists short, so that slots in
                // line meet each other in swaps and takes.
                const bool            small = round % 2 == 0 && n >= 1 + random() % 2;
                const int             drawn = int(random() % 16);
                // On a list being kept short, operations that add a single slot or resize become
                // an erase. Those that bring slots from a peer remain, so even in such a round a
                // list can grow past two.
                const int             op    = small && (drawn <= 2 || drawn == 4 || drawn == 12)
                                                  ? 6
                                                  : drawn;
                const std::string     where = "round " + std::to_string(round) + " step "
                                        + std::to_string(step) + " op " + std::to_string(op);
                // Both ends are included: an insert can fall after the last slot, and a range can
                // be empty.
                const auto at    = [&](std::size_t count) { return std::size_t(random() % (count + 1)); };
                switch (op) {
                  case 0:
                  case 1: {
                    kuwb::BlobBuffer buffer = freshListBuffer(random);
                    model.growForOneMore();
                    model.slots.push_back(listSlotOf(buffer));
                    list.emplace_back(std::move(buffer));
                  } break;
                  case 2:
                    if (n > 0) {
                        // A copy shares the bytes, without the room.
                        const std::size_t i = random() % n;
                        ListSlot              s = model.slots[i];
                        s.room              = 0;
                        model.growForOneMore();
                        model.slots.push_back(s);
                        // The argument is a slot of the list itself. On a full list this goes
                        // through `emplaceInNewBlock`, where the copy must be made before the old
                        // slots are moved away. The cast selects the copying `push_back`.
                        list.push_back(static_cast<const kuwb::BlobBuffer &>(list[i]));
                    }
                    break;
                  case 3:
                    if (n > 0) {
                        model.slots.pop_back();
                        list.pop_back();
                    }
                    break;
                  case 4: {
                    const std::size_t i      = at(n);
                    kuwb::BlobBuffer  buffer = freshListBuffer(random);
                    model.growForOneMore();
                    model.slots.insert(model.slots.begin() + long(i), listSlotOf(buffer));
                    EXPECT_EQ(list.begin() + i, list.insert(list.begin() + i, std::move(buffer)))
                        << where;
                  } break;
                  case 5:
                    if (&peer != &list) {
                        // Moved from the peer, whose emptied slots go.
                        const std::size_t from  = at(peer.size());
                        const std::size_t count = at(peer.size() - from);
                        const std::size_t i     = at(n);
                        if (n + count > model.capacity) {
                            // A range grows the list to the need or to twice the capacity,
                            // whichever is larger: 1 slot in line plus 3 gives max(4, 2) = 4,
                            // while a full block of 4 plus 1 gives max(5, 8) = 8.
                            model.capacity = std::max(n + count, 2 * model.capacity);
                        }
                        model.slots.insert(model.slots.begin() + long(i),
                                           mpeer.slots.begin() + long(from),
                                           mpeer.slots.begin() + long(from + count));
                        mpeer.slots.erase(mpeer.slots.begin() + long(from),
                                          mpeer.slots.begin() + long(from + count));
                        list.insertMoved(list.begin() + i, peer.begin() + from,
                                         peer.begin() + from + count);
                        // `insertMoved` leaves the peer's size alone and its slots empty. The
                        // model has already dropped them, so they are erased here; the peer's
                        // capacity stays.
                        peer.erase(peer.begin() + from, peer.begin() + from + count);
                    }
                    break;
                  case 6: {
                    const std::size_t from  = at(n);
                    const std::size_t count = at(n - from);
                    model.slots.erase(model.slots.begin() + long(from),
                                      model.slots.begin() + long(from + count));
                    // Erasing does not move the slots to other storage, so begin() is the same
                    // before and after the call.
                    EXPECT_EQ(list.begin() + from,
                              list.erase(list.begin() + from, list.begin() + from + count))
                        << where;
                  } break;
                  case 7:
                    if (&peer != &list) {
                        std::vector<ListSlot> copies = mpeer.slots;
                        for (ListSlot &s : copies) {
                            s.room = 0;
                        }
                        model.slots = copies;
                        // Exact, without doubling: 3 copies into a list in line give capacity 3,
                        // and into a block of 4 leave it at 4.
                        model.growTo(copies.size());
                        list.assign(peer.begin(), peer.end());
                    }
                    break;
                  case 8:
                    if (&peer != &list) {
                        model.slots = mpeer.slots;
                        model.growTo(mpeer.slots.size());
                        mpeer.slots.clear();
                        list.assignMoved(peer.begin(), peer.end());
                        // `assignMoved` empties the peer's buffers but not its size, so the slots
                        // are let go here to match the model.
                        peer.clear();
                    }
                    break;
                  case 9:
                    // A swap needs one resource on both sides, so `c` is swapped only with itself.
                    // Swaps of a list with itself are run too, but not counted.
                    if (list.resource() == peer.resource()) {
                        if (&list != &peer) {
                            // The index is twice the size, capped at 2, plus 1 if in line: 0 is
                            // empty with a block, 1 empty in line, 2 one slot in a block, 3 one
                            // slot in line, 4 more in a block. Index 5 cannot occur, as a list in
                            // line holds at most one slot.
                            swapsMet[std::min<std::size_t>(n, 2) * 2 + list.inLine()]
                                    [std::min<std::size_t>(peer.size(), 2) * 2 + peer.inLine()] += 1;
                        }
                        std::swap(model, mpeer);
                        list.swap(peer);
                    }
                    break;
                  case 10:
                    if (&peer != &list) {
                        // A block handed over brings its own capacity, even a smaller one: a list
                        // of capacity 8 that takes a block of 2 ends at 2, and the peer is back in
                        // line. Otherwise the buffers move one by one, the list grows only if they
                        // do not fit, and the peer keeps its capacity.
                        if (list.resource() == peer.resource() && mpeer.capacity > 1) {
                            model.capacity = mpeer.capacity;
                            mpeer.capacity = 1;
                        }
                        else {
                            model.growTo(mpeer.slots.size());
                        }
                        model.slots = mpeer.slots;
                        mpeer.slots.clear();
                        list.take(&peer);
                    }
                    break;
                  case 11:
                    model.slots.clear();
                    list.clear();
                    break;
                  case 12: {
                    const std::size_t count = random() % 6;
                    if (count < n) {
                        model.slots.resize(count);
                    }
                    // Has no effect when shrinking, as the capacity is already at least the old
                    // size.
                    model.growTo(count);
                    while (model.slots.size() < count) {
                        model.slots.push_back(ListSlot{std::weak_ptr<char>(), nullptr, 0, 0});
                    }
                    list.resize(count);
                  } break;
                  case 13: {
                    const std::size_t count = random() % 6;
                    model.growTo(count);
                    list.reserve(count);
                  } break;
                  case 14:
                    // Every slot moved out, then the block let go unvisited.
                    for (kuwb::BlobBuffer &buffer : list) {
                        // The buffers live on in `outside`, so the holder counts below still
                        // include them after the block has gone.
                        outside.push_back(std::move(buffer));
                    }
                    model.slots.clear();
                    model.capacity = 1;
                    list.dropEmptySlots();
                    break;
                  case 15:
                    // Leaves the lists alone and takes or drops a share elsewhere, so that a
                    // buffer's holders are not just the slots of the three lists.
                    if (n > 0 && random() % 2) {
                        outside.push_back(list[random() % n]);
                    }
                    else if (!outside.empty()) {
                        outside.erase(outside.begin() + long(random() % outside.size()));
                    }
                    break;
                }
                if (list.inLine() && list.size() == 1) {
                    ++inLineWithSlot;
                }
                // Compares only the state before and after, so a swap or a take that brings in
                // more slots counts here as well as growth.
                if (wasInLineWithOne && list.size() > 1) {
                    ++grownFromInLine;
                }
                if (n > 1 && list.size() == 1) {
                    ++backToOne;
                }
                for (int k = 0; k < 3; ++k) {
                    expectListMatches(models[k], *lists[k], where + " list " + std::to_string(k));
                }
                // Each buffer has as many holders as the models and the
                // outside show.
                for (int k = 0; k < 3; ++k) {
                    for (const kuwb::BlobBuffer &buffer : *lists[k]) {
                        // Slots added by `resize`, or emptied by a move, have no owner to count.
                        if (!buffer.buffer()) {
                            continue;
                        }
                        long holders = 0;
                        // All three models are searched, since copies spread a buffer over several
                        // lists: one slot in `a`, a copy in `b` and a share outside must give a
                        // use_count() of 3. A higher count means a slot was never destroyed, a
                        // lower one that a share was let go twice.
                        for (const ListModel &m : models) {
                            holders += long(std::count_if(m.slots.begin(), m.slots.end(),
                                                          [&](const ListSlot &s) {
                                                              return s.data
                                                                     && sameBytesOwner(s.owner, buffer.buffer());
                                                          }));
                        }
                        for (const kuwb::BlobBuffer &o : outside) {
                            holders += sameBytesOwner(o.buffer(), buffer.buffer()) ? 1 : 0;
                        }
                        EXPECT_EQ(holders, buffer.buffer().use_count()) << where;
                    }
                }
                // A list past capacity 1 has exactly one block, so `a` and `b` together have 0, 1
                // or 2 out. A block lost or freed too early in a swap or take shows up here.
                EXPECT_EQ((models[0].capacity > 1) + (models[1].capacity > 1), shared.numBlocksInUse())
                    << where;
                EXPECT_EQ(models[2].capacity > 1, other.numBlocksInUse()) << where;
                // Stops at the first difference, as later steps would start from a model and a
                // list that already disagree.
                if (HasFailure()) {
                    return;
                }
            }
        }
        // Shares left in `outside` do not matter here: their bytes come from `new`, not from these
        // allocators.
        EXPECT_EQ(0, shared.numBlocksInUse());
        EXPECT_EQ(0, other.numBlocksInUse());
    }
    EXPECT_EQ(0, shared.numMismatches());
    EXPECT_EQ(0, other.numMismatches());
    // The in-line slot is exercised, left by growth and come back to.
    EXPECT_GT(inLineWithSlot, 200);
    EXPECT_GT(grownFromInLine, 50);
    EXPECT_GT(backToOne, 50);
    // Every swap of lists of up to one slot, in line or in a block, was met.
    for (int x = 0; x < 4; ++x) {
        for (int y = 0; y < 4; ++y) {
            EXPECT_GT(swapsMet[x][y], 0) << "sizes " << x / 2 << " and " << y / 2
                                         << (x % 2 ? ", in line" : ", a block")
                                         << (y % 2 ? " / in line" : " / a block");
        }
    }
}

TEST(BlobBufferList, OneSlotTakesNoMemoryAndMovesWithTheList)
{
    kyrma::TestAllocator memory;
    kuwb::BlobBufferList one(&memory), other(&memory);
    std::shared_ptr<char> bytes(new char[8], std::default_delete<char[]>());
    // Copies the shared pointer, so the bytes now have two holders, the local pointer and the
    // slot.
    one.emplace_back(bytes, 8);
    EXPECT_TRUE(one.inLine());
    EXPECT_EQ(0, memory.numAllocations());
    // Called on the list that holds the slot, so the inline case of `swap`, which wants this list
    // empty, does not apply and `swapOutOfLine` does the move.
    one.swap(other);
    EXPECT_TRUE(one.empty());
    ASSERT_EQ(1u, other.size());
    // The slot has a new address in the other list, but the bytes it points to have not moved.
    EXPECT_EQ(bytes.get(), other.front().data());
    EXPECT_EQ(other.begin(), other.data());
    // Still two: the buffer was moved, not copied.
    EXPECT_EQ(2, bytes.use_count());
    other.emplace_back(bytes, 4);   // past the first slot: a block of two
    EXPECT_FALSE(other.inLine());
    EXPECT_EQ(2u, other.capacity());
    EXPECT_EQ(1, memory.numBlocksInUse());
    one.take(&other);               // the block changes hands whole
    // Counts allocations made so far, so a second block taken during the move would show as 2.
    EXPECT_EQ(1, memory.numAllocations());
    EXPECT_TRUE(other.inLine());
    // The local pointer and the two slots, now in `one`.
    EXPECT_EQ(3, bytes.use_count());
    one.pop_back();                 // back to one: the block stays
    EXPECT_EQ(1, memory.numBlocksInUse());
    one.clear();
    // Only the local pointer is left. The block stays with `one` until its destructor returns it.
    EXPECT_EQ(1, bytes.use_count());
}

}  // namespace
