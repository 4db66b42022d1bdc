#ifndef INCLUDED_BENCHSUPPORT_ZMQSTREAM
#define INCLUDED_BENCHSUPPORT_ZMQSTREAM

// The ZeroMQ side of the message benchmarks: one-way messages from a
// connected pair of sockets, a thread receiving them.  Every iteration
// sends `count` copies of `bytes` and waits until all have arrived; the
// benchmark's "ns_per_msg" counter is set from the messages sent; at the end
// a one-byte message tells the receiver to stop.  Given a `limit`, an
// iteration waits that long at the most (a lost message ends no run).
//
// Requires: the program is given ZeroMQ's include folder and library;
// `bytes` is longer than one byte; the sockets stay open until it returns.
//
//   const long total = benchsupport::streamZmq(state, push, pull, n, bytes);

#include <benchsupport_messagecounter.h>

#include <benchmark/benchmark.h>

#include <zmq.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace benchsupport {

// Returns the number of messages sent.
inline long streamZmq(benchmark::State  &state,
                      void              *sender,
                      void              *receiver,
                      long               count,
                      const std::string &bytes,
                      std::chrono::milliseconds limit = std::chrono::milliseconds(0))
{
    MessageCounter counter;
    std::thread    consumer([&] {
        std::vector<char> buffer(bytes.size() + 64);
        for (;;) {
            const int n = zmq_recv(receiver, buffer.data(), buffer.size(), 0);
            if (n < 0 || n == 1) {
                return;  // closed, or the end marker
            }
            counter.add(1);
        }
    });
    long total = 0;
    for (auto _ : state) {
        total += count;
        counter.expect(total);
        for (long i = 0; i < count; ++i) {
            zmq_send(sender, bytes.data(), bytes.size(), 0);
        }
        if (limit.count() > 0) {
            counter.waitFor(total, limit);
        }
        else {
            counter.wait(total);
        }
    }
    state.counters["ns_per_msg"] =
        benchmark::Counter(double(total), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    zmq_send(sender, "x", 1, 0);
    consumer.join();
    return total;
}

}  // namespace benchsupport

#endif
