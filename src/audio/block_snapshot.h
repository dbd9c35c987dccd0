// The block buffer as published for the display: the audio thread writes it after every block,
// the display reads it at its own pace, and neither waits for the other.
//
// A sequence lock: the writer makes the counter odd, stores the samples and makes it even
// again; a reader copies the samples and keeps the copy only when the counter was the same
// even value before and after. The samples are atomics, so a reader that overlaps a write
// reads a mix of values, never undefined ones, and throws that copy away. Each sample is
// stored with release and loaded with acquire (plain moves on x86): a reader that sees one
// sample of a newer write also sees that write's odd counter afterwards. No fences, which
// ThreadSanitizer cannot follow.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

namespace ks {

template <int Size>
class BlockSnapshot {
  public:
    // One writer at a time (the chain publishes under its lock). Wait-free, allocation-free.
    void publish(const double* block) noexcept {
        const uint64_t s = sequence_.load(std::memory_order_relaxed);
        sequence_.store(s + 1, std::memory_order_relaxed);
        for (int i = 0; i < Size; ++i) samples_[i].store(block[i], std::memory_order_release);
        sequence_.store(s + 2, std::memory_order_release);
    }

    // Copies the last published block into `into` (Size values). Any number of readers, never
    // the audio thread. False, with `into` partly overwritten, when every attempt overlapped a
    // write: the caller then keeps its last good copy elsewhere.
    bool read(double* into, int attempts = 4) const noexcept {
        for (int a = 0; a < attempts; ++a) {
            const uint64_t before = sequence_.load(std::memory_order_acquire);
            if ((before & 1) == 0) {
                for (int i = 0; i < Size; ++i)
                    into[i] = samples_[i].load(std::memory_order_acquire);
                if (sequence_.load(std::memory_order_relaxed) == before) return true;
            }
            std::this_thread::yield();  // a write is under way: let it finish
        }
        return false;
    }

    // Blocks published so far.
    uint64_t published() const noexcept { return sequence_.load(std::memory_order_acquire) / 2; }

  private:
    std::atomic<uint64_t> sequence_{0};
    std::atomic<double> samples_[Size] = {};
};

}  // namespace ks
