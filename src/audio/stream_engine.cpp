#include "audio/stream_engine.h"

#include <algorithm>
#include <cmath>
#include <thread>

#include "audio/denormals.h"

namespace ks {

void StreamEngine::read_device_names() {
    for (auto& n : name_table) n.clear();
    input_device_count = output_device_count = 0;
    if (device_ == nullptr) return;
    const int input_count = device_->capture_device_count();
    for (int n = 0; n < input_count && input_device_count < name_table_size; ++n)
        name_table[input_device_count++] = device_->capture_device_name(n);
    const int output_count = device_->playback_device_count();
    for (int n = 0; n < output_count && input_device_count + output_device_count < name_table_size;
         ++n)
        name_table[input_device_count + output_device_count++] = device_->playback_device_name(n);
}

StreamEngine::StreamEngine(ProcessingChain& chain) : chain_(chain) {
    // Raised cosine: the two gains add up to one, so a crossfade never overshoots the louder
    // of its two signals, whatever their phase.
    for (int i = 0; i < fade_length; ++i) {
        const double s = std::sin(0.5 * M_PI * (i + 0.5) / fade_length);
        fade_in_[i] = s * s;
    }
}

void StreamEngine::start_audio(int input_device_index, int output_device_index, bool input_first,
                               int block_length) {
    std::lock_guard<std::mutex> g(start_stop_);
    // The capture thread is stopped: the block work reads the length only while it runs.
    block_length_ = engine_takes_blocks_of(block_length) ? block_length : block_size;
    start_args_[0] = input_device_index;
    start_args_[1] = output_device_index;
    start_args_[2] = input_first ? 1 : 0;
    wanted_ = true;
    fault_.store(0);
    start();
    // A device that did not open shows at once; the retries wait their interval.
    last_attempt_ = last_progress_ = clock::now();
    captured_seen_ = captured_at_open_ = captured_.load();
    if (const int f = device_faults(); f != 0) fault_.store(f);
}

void StreamEngine::start() {
    // A burst of the pattern -1,-1,0,+1 (2756.25 Hz) under a half-sine over one block. Made
    // before the devices open: the capture thread may read it from its first block on.
    static constexpr int pattern[4] = {-1, -1, 0, 1};
    for (int i = 0; i < block_size; ++i)
        click_table_[i] = static_cast<int32_t>(
            std::nearbyint(std::sin(i * M_PI / block_size) * pattern[i % 4] * click_amplitude));
    output_index_ = 0;
    click_at_ = block_size;
    // Whatever the ring held before the last stop is old audio: every start begins silent,
    // and the first block written fades in from that silence.
    for (auto& b : output_ring_) std::fill(std::begin(b), std::end(b), int16_t{0});
    std::fill(std::begin(dropped_), std::end(dropped_), int16_t{0});
    fade_pending_ = true;
    started_ = false;
    discarded_ = 0;
    flowing_.store(false);
    if (device_ != nullptr) {
        if (start_args_[2] != 0) {
            device_->open_capture(start_args_[0], block_length_, *this);
            device_->open_playback(start_args_[1], block_length_);
        } else {
            device_->open_playback(start_args_[1], block_length_);
            device_->open_capture(start_args_[0], block_length_, *this);
        }
    }
    // Running before the first block can come. Nothing is queued for playback yet: the first
    // block written brings the queue to its steady level at once (see on_captured), so no
    // start-up silence has to drain.
    running_.store(true);
    if (device_ != nullptr) device_->start_capture();
}

void StreamEngine::stop_audio() {
    std::lock_guard<std::mutex> g(start_stop_);
    wanted_ = false;
    stop();
}

void StreamEngine::stop() {
    running_.store(false);
    // A block already inside the block work finishes before the device goes away.
    while (inside_.load() != 0) std::this_thread::yield();
    if (device_ == nullptr) return;
    device_->reset_capture();
    device_->close_capture();
    device_->reset_playback();
    device_->close_playback();
}

int StreamEngine::device_faults() const {
    if (device_ == nullptr) return 0;
    return (device_->capture_ok() ? 0 : capture_fault) |
           (device_->playback_ok() ? 0 : playback_fault);
}

bool StreamEngine::capture_stalled(clock::time_point now) {
    const uint64_t n = captured_.load(std::memory_order_relaxed);
    if (n != captured_seen_) {
        captured_seen_ = n;
        last_progress_ = now;
        return false;
    }
    const auto limit = n == captured_at_open_ ? first_block_limit : stall_limit;
    return device_ != nullptr && now - last_progress_ >= limit;
}

bool StreamEngine::check_devices(clock::time_point now) {
    std::lock_guard<std::mutex> g(start_stop_);
    if (!wanted_) return false;
    int f = device_faults();
    if (f == 0 && capture_stalled(now)) f = capture_fault;
    if (f == 0) {
        if (flowing_.load()) fault_.store(0);
        return false;
    }
    fault_.store(f);
    if (now - last_attempt_ < retry_interval) return false;
    last_attempt_ = now;
    restarts.fetch_add(1, std::memory_order_relaxed);
    stop();
    start();
    // The reopened device has its own time to bring its first block.
    captured_seen_ = captured_at_open_ = captured_.load();
    last_progress_ = now;
    // What still fails after the attempt is what the panel names.
    if (const int now = device_faults(); now != 0) fault_.store(now);
    return true;
}

std::string StreamEngine::fault_capture_name() const {
    const int n = start_args_[0];
    return n >= 0 && n < input_device_count ? name_table[static_cast<size_t>(n)] : std::string();
}

std::string StreamEngine::fault_playback_name() const {
    const int n = start_args_[1];
    return n >= 0 && n < output_device_count
               ? name_table[static_cast<size_t>(input_device_count + n)]
               : std::string();
}

std::vector<std::string> StreamEngine::fault_message() const {
    const int f = fault();
    if (f == 0) return {};
    const auto named = [](const char* what, const std::string& name) {
        return std::string(what) + (name.empty() ? "" : " \"" + name + "\"") + " failed";
    };
    std::vector<std::string> lines{"No sound"};
    if ((f & capture_fault) != 0) lines.push_back(named("Input", fault_capture_name()));
    if ((f & playback_fault) != 0) lines.push_back(named("Output", fault_playback_name()));
    lines.emplace_back("Trying again every second");
    return lines;
}

void StreamEngine::on_captured(std::span<const int16_t> block) noexcept {
    inside_.fetch_add(1);
    if (!running_.load() || block.size() != static_cast<size_t>(block_length_)) {
        inside_.fetch_sub(1);
        return;
    }
    captured_.fetch_add(1, std::memory_order_relaxed);
    if (!started_ && discarded_ < max_start_backlog && device_->capture_waiting() > 0) {
        // A backlog recorded while the devices started: more blocks are ready behind this
        // one. Playing them would put their age into the delay for good; the output is still
        // silent, so they are left out unprocessed and unheard.
        ++discarded_;
        start_drops.fetch_add(1, std::memory_order_relaxed);
        inside_.fetch_sub(1);
        return;
    }
    chain_.process_block(block.data(), block_length_);
    blocks.fetch_add(1, std::memory_order_relaxed);
    flowing_.store(true, std::memory_order_relaxed);

    if (!device_->playback_ok()) {
        // Nothing plays: no queue to keep, and nothing to count as repeated or dropped.
        inside_.fetch_sub(1);
        return;
    }
    const int waiting = device_->playback_queued();
    if (!started_) {
        first_block();
        inside_.fetch_sub(1);
        return;
    }
    const int kept = blocks_kept_queued(block_length_);
    if (waiting < kept) short_queue.fetch_add(1, std::memory_order_relaxed);
    if (waiting >= drop_from_at(block_length_)) {
        // Too far ahead: leave this block out. The next block written fades in from its
        // head, which is what followed the last block played.
        if (!fade_pending_) {
            const double gain = output_gain.load();
            const double* x = chain_.last_processed();
            for (int i = 0; i < fade_length; ++i) dropped_[i] = clip_round(gain * x[i]);
            fade_pending_ = true;
        }
        drops.fetch_add(1, std::memory_order_relaxed);
        inside_.fetch_sub(1);
        return;
    }
    if (waiting + device_->capture_waiting() < catch_up_below) {
        // About to run dry with nothing recorded to follow: play this block twice. The first
        // copy's tail crosses over into the tail of the block played before it, which leads
        // into this block's head without a seam; nothing older than that block is heard.
        const int first = output_index_;
        const int prev = (first + ring_size - 1) % ring_size;
        convert(first);
        crossfade(output_ring_[first], output_ring_[prev], true);
        play(first);
        repeats.fetch_add(1, std::memory_order_relaxed);
    }
    write_block();
    inside_.fetch_sub(1);
}

void StreamEngine::first_block() noexcept {
    // The first block after a start: the queue is empty and nothing has been heard. Silence
    // ahead of the block fills the queue to its steady level, so playback begins with the
    // margin it keeps from then on.
    for (int k = blocks_kept_queued(block_length_); k > 0; --k) play_silence();
    write_block();
    started_ = true;
}

void StreamEngine::write_block() noexcept {
    // The click begins in the block written now, which is queued at once, and goes on over
    // the blocks that follow until its block_size samples are out.
    convert(output_index_);
    if (click_pending.exchange(false)) click_at_ = 0;
    if (click_at_ < block_size) mix_click(output_index_);
    play(output_index_);
}

void StreamEngine::play(int index) noexcept {
    device_->play(std::span<const int16_t>(output_ring_[index], block_length_));
    output_index_ = (index + 1) % ring_size;
}

void StreamEngine::play_silence() noexcept {
    static constexpr int16_t silence[block_size] = {};
    device_->play(std::span<const int16_t>(silence, block_length_));
}

void StreamEngine::convert(int index) noexcept {
    const double gain = output_gain.load();
    const double* x = chain_.last_processed();
    int16_t* out = output_ring_[index];
    for (int i = 0; i < block_length_; ++i) out[i] = clip_round(gain * x[i]);
    if (fade_pending_) {
        crossfade(out, dropped_, false);
        fade_pending_ = false;
    }
}

void StreamEngine::crossfade(int16_t* block, const int16_t* from, bool attail) noexcept {
    // At the head: `from` (fade_length samples) fades out as the block fades in. At the tail:
    // the block fades out into the tail of `from` (a whole block).
    const int at = attail ? block_length_ - fade_length : 0;
    const int16_t* other = attail ? from + at : from;
    for (int i = 0; i < fade_length; ++i) {
        const double in = fade_in_[i], out = fade_in_[fade_length - 1 - i];
        block[at + i] = attail ? clip_round(block[at + i] * out + other[i] * in)
                               : clip_round(other[i] * out + block[at + i] * in);
    }
}

void StreamEngine::mix_click(int c) noexcept {
    // The click ignores the output gain.
    const double g = click_gain.load();
    const int32_t* click = click_table_ + click_at_;
    for (int i = 0; i < block_length_; ++i)
        output_ring_[c][i] = clip_round(click[i] * g + output_ring_[c][i]);
    click_at_ += block_length_;
}

void StreamEngine::update_gains() {
    const bool silent = mute.load() || (chain_.bypass.load() && !bypass_plays.load());
    output_gain.store(silent ? 0.0 : volume_gain_);
    click_gain.store(click_level_);
}

DeviceRetrier::DeviceRetrier(StreamEngine& e) : engine_(e), thread_([this] { run(); }) {}

DeviceRetrier::~DeviceRetrier() {
    {
        std::lock_guard<std::mutex> g(m_);
        quit_ = true;
    }
    cv_.notify_all();
    thread_.join();
}

void DeviceRetrier::run() {
    std::unique_lock<std::mutex> lk(m_);
    while (!quit_) {
        // Four looks a second: the fault shows and clears promptly; the engine itself keeps
        // its attempts a second apart.
        cv_.wait_for(lk, std::chrono::milliseconds(250), [this] { return quit_; });
        if (quit_) break;
        lk.unlock();
        engine_.check_devices();
        lk.lock();
    }
}

}  // namespace ks
