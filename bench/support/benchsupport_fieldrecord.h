#ifndef INCLUDED_BENCHSUPPORT_FIELDRECORD
#define INCLUDED_BENCHSUPPORT_FIELDRECORD

// The record of the message benchmarks: ten fields of four types (two
// ints, two 64-bit integers, three doubles, three short texts) that both
// sides of a comparison encode, with the values drawn from one generator
// so that every run and every side sees the same records.  Header only.
//
//   std::mt19937              rng(11);
//   benchsupport::FieldRecord r = benchsupport::FieldRecord::random(i, &rng);

#include <cstdint>
#include <random>
#include <string>

namespace benchsupport {

struct FieldRecord {
    int          id;
    int          ints[2];
    std::int64_t longs[2];
    double       doubles[3];
    std::string  strings[3];

    // A record with `id` whose values are the next draws of `rng`.
    static FieldRecord random(int id, std::mt19937 *rng)
    {
        std::mt19937 &draw = *rng;
        FieldRecord   r;
        r.id = id;
        for (int &v : r.ints) {
            v = int(draw() % 100000);
        }
        for (std::int64_t &v : r.longs) {
            v = std::int64_t(draw()) << 20 | draw() % 1000;
        }
        for (double &v : r.doubles) {
            v = double(draw() % 1000000) / 64.0;
        }
        for (std::string &s : r.strings) {
            s.assign(8 + draw() % 25, char('a' + draw() % 26));
        }
        return r;
    }
};

}  // namespace benchsupport

#endif
