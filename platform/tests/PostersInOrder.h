// Several threads post while the test's thread drives a virtual-clock queue: what each poster
// sent must arrive complete and in the order it was sent.
#pragma once

#include "platform/MainQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

namespace platformtest {

// Starts `threads` posters, each calling post(thread, i) for i = 0 .. each-1, and runs the
// queue on the calling thread until all of them finished and nothing is left to run.
inline void postFromThreadsWhileDriving(platform::MainQueue& queue, int threads, int each,
                                        const std::function<void(int, int)>& post) {
    std::atomic<int> finished{0};
    std::vector<std::thread> posters;
    for (int t = 0; t < threads; ++t)
        posters.emplace_back([&, t] {
            for (int i = 0; i < each; ++i)
                post(t, i);
            finished.fetch_add(1);
        });
    while (finished.load() < threads)
        queue.runPending();
    for (auto& p : posters)
        p.join();
    queue.runPending();
}

// seen[t] lists what arrived from poster t: 0 .. each-1, in that order.
inline void expectEachPosterInOrder(const std::vector<std::vector<std::int64_t>>& seen, int each) {
    for (std::size_t t = 0; t < seen.size(); ++t) {
        ASSERT_EQ(seen[t].size(), static_cast<std::size_t>(each)) << "poster " << t;
        for (int i = 0; i < each; ++i)
            ASSERT_EQ(seen[t][i], i) << "poster " << t;
    }
}

}  // namespace platformtest
