#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "audio/block_snapshot.h"
#include "audio/processing_chain.h"
#include "settings/view_state.h"

namespace ks {
namespace {

constexpr int whole_block = 2 * block_size;

TEST(BlockSnapshot, TheChainPublishesEveryBlockWhole) {
    struct ChainRig {
        ViewState view;
        ProcessingChain chain{view};
    };
    auto r = std::make_unique<ChainRig>();
    ProcessingChain& chain = r->chain;
    int16_t block[block_size];
    std::vector<double> copy(whole_block);
    for (int n = 1; n <= 3; ++n) {
        for (int i = 0; i < block_size; ++i)
            block[i] = static_cast<int16_t>(std::lround(n * 1000 * std::sin(0.01 * i)));
        chain.process_block(block);
        EXPECT_EQ(chain.display_block.published(), static_cast<uint64_t>(n));
        ASSERT_TRUE(chain.display_block.read(copy.data()));
        for (int i = 0; i < whole_block; ++i)
            ASSERT_EQ(copy[static_cast<size_t>(i)], chain.block_buffer[i]) << i;
    }
}

TEST(BlockSnapshot, AReaderNeverSeesATornBlock) {
    // The writer fills every block with one value, its number; a copy that mixed two blocks
    // would hold two values. Run it under ThreadSanitizer too: the reader and the writer
    // share no plain memory.
    auto snapshot = std::make_unique<BlockSnapshot<whole_block>>();
    constexpr int blocks = 3000;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        std::vector<double> b(whole_block);
        for (int n = 1; n <= blocks; ++n) {
            std::fill(b.begin(), b.end(), static_cast<double>(n));
            snapshot->publish(b.data());
        }
        done.store(true);
    });
    std::vector<double> copy(whole_block);
    int whole = 0, torn = 0;
    double last = 0.0;
    while (!done.load() || whole == 0) {
        if (!snapshot->read(copy.data())) continue;
        ++whole;
        for (double v : copy) torn += v != copy[0] ? 1 : 0;
        EXPECT_GE(copy[0], last);  // never older than a copy taken before
        last = copy[0];
    }
    writer.join();
    EXPECT_EQ(torn, 0);
    EXPECT_GT(whole, 0);
    ASSERT_TRUE(snapshot->read(copy.data()));
    EXPECT_EQ(copy[0], blocks);
    EXPECT_EQ(snapshot->published(), static_cast<uint64_t>(blocks));
}

}  // namespace
}  // namespace ks
