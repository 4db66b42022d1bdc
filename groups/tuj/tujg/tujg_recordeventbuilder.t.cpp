/*
 * Checks how a record event and its builder treat the two move forms. Both move vectors or spans
 * are filled on purpose, and the tests then watch which one is copied, lent, cleared, counted or
 * printed as the form changes. Printed text serves as a compact check of a whole event.
 */
#include <tujg_recordeventbuilder.h>

#include <tujg_recordevent.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace tujg_recordeventbuilder_test {

using tujg::RecordEvent;
using tujg::RecordEventBuilder;

std::string print(const RecordEvent &event)
{
    std::ostringstream out;
    out << event;
    return out.str();
}

TEST(RecordEventBuilder, AssignReplacesOnlyTheMovesOfTheEventsForm)
{
    // All three vectors start with entries the event does not have, so whatever is left after
    // `assign` shows which vectors it replaced.
    RecordEventBuilder builder;
    builder.moves.push_back(tukt::IndexMove{0, 3, 1});
    builder.pairMoves.push_back(tukt::IndexRange{9, 9});
    builder.deletes.push_back(tukt::IndexRange{7, 7});

    const tukt::IndexRange order[]   = {{2, 2}, {0, 2}};
    const tukt::IndexRange inserted[] = {{1, 1}};
    RecordEvent            pairEvent;
    pairEvent.pairForm  = true;
    pairEvent.pairMoves = tukt::Span<tukt::IndexRange>(order, 2);
    pairEvent.inserts   = tukt::Span<tukt::IndexRange>(inserted, 1);
    builder.assign(pairEvent);
    // The event has no deletes, and assigning its empty span replaces the old {7, 7} with nothing.
    EXPECT_TRUE(builder.deletes.empty());
    EXPECT_EQ(2u, builder.pairMoves.size());
    ASSERT_EQ(1u, builder.moves.size()) << "the triple moves stay";
    EXPECT_EQ((tukt::IndexMove{0, 3, 1}), builder.moves[0]);
    EXPECT_FALSE(builder.pairForm()) << "the builder's own flag stays";

    // The builder's flag chooses what `event` lends and `clear` empties.
    EXPECT_EQ("{ moves [(0, 3, 1)] inserts [(1, 1)] }", print(builder.event()));
    EXPECT_FALSE(builder.event().pairForm);
    builder.clear();
    EXPECT_TRUE(builder.moves.empty());
    EXPECT_EQ(2u, builder.pairMoves.size());
    // The pair moves survived the first `clear`, which ran in triple form, so switching the flag
    // is enough to make `event` lend them.
    builder.setPairForm(true);
    EXPECT_TRUE(builder.event().moves.empty());
    EXPECT_EQ(2u, builder.event().pairMoves.size());
    builder.clear();
    EXPECT_TRUE(builder.pairMoves.empty());
}

// A builder is empty while it holds no part of the event it lends: a
// delete, an insert, an update, or a move of the vector its flag chooses.
TEST(RecordEventBuilder, EmptinessCountsThePartsItsEventLends)
{
    for (const bool pairForm : {false, true}) {
        // Parts 0 to 4 each fill one vector and part 5 fills none, so every vector is tried alone
        // under both forms, next to an untouched builder.
        for (int part = 0; part < 6; ++part) {
            RecordEventBuilder builder;
            builder.setPairForm(pairForm);
            EXPECT_TRUE(builder.isEmpty()) << pairForm;
            switch (part) {
              case 0: builder.deletes.push_back(tukt::IndexRange{0, 1}); break;
              case 1: builder.inserts.push_back(tukt::IndexRange{0, 1}); break;
              case 2: builder.updates.push_back(tukt::IndexRange{0, 1}); break;
              case 3: builder.moves.push_back(tukt::IndexMove{0, 1, 1}); break;
              case 4: builder.pairMoves.push_back(tukt::IndexRange{1, 1}); break;
              case 5: break;
            }
            // The moves of the other form are not lent, and do not count.
            const bool lent = part < 3 || (part == 3 && !pairForm) || (part == 4 && pairForm);
            EXPECT_EQ(!lent, builder.isEmpty()) << pairForm << ' ' << part;
            // With a move of the other form, `clear` leaves that vector filled, yet the builder
            // still counts as empty.
            builder.clear();
            EXPECT_TRUE(builder.isEmpty()) << "cleared " << pairForm << ' ' << part;
        }
    }
}

TEST(RecordEvent, EmptinessCountsTheMovesOfItsForm)
{
    const tukt::IndexRange updated[] = {{3, 2}};
    const tukt::IndexMove  moved[]   = {{0, 1, 1}};
    RecordEvent            event;
    EXPECT_TRUE(event.isEmpty());
    event.moves = tukt::Span<tukt::IndexMove>(moved, 1);
    EXPECT_FALSE(event.isEmpty());
    event.pairForm = true;
    EXPECT_TRUE(event.isEmpty()) << "triples do not count in pair form";
    event.updates = tukt::Span<tukt::IndexRange>(updated, 1);
    EXPECT_FALSE(event.isEmpty());
    // The triple is still in `event.moves` here; printing passes over it for the same reason
    // `isEmpty` does.
    EXPECT_EQ("{ updates [(3, 2)] }", print(event));
}

}  // namespace tujg_recordeventbuilder_test
