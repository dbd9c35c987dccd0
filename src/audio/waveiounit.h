// The audio path: the processing chain with its block buffer, and the stream engine that
// captures blocks, runs them through the chain and queues them for playback.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/sounddevice.h"
#include "display/pegel.h"
#include "filters/firfilter.h"
#include "filters/freqtune.h"
#include "filters/humfilter.h"
#include "filters/iirfilter.h"
#include "filters/noisefilter.h"
#include "filters/peakfilter.h"

namespace ks {

class tsettings;
struct tviewstate;

constexpr int samplerate = 11025;  // samples per second, mono
constexpr int blocksize = 1024;    // samples per block (92.88 ms)
constexpr int ringsize = 10;       // blocks per ring and direction
constexpr int blocklatency = 2;    // playback blocks kept queued at least
// At a start, capture blocks recorded ahead of the first one processed are left out, up to
// this many: a backlog that would otherwise stay in the delay.
constexpr int maxstartbacklog = ringsize;
// The playback queue may run from catchupbelow to dropfrom - 1 whole waiting blocks before the
// engine steps in: a notification that comes late finds the queue short for a moment and the
// recorded blocks behind it refill it at once, so only a queue about to run dry is a reason to
// repeat, and only one longer than it ever grows in steady running a reason to drop.
constexpr int catchupbelow = 1;
constexpr int dropfrom = blocklatency + 3;
constexpr int fadelength = 128;        // samples (11.6 ms) of a crossfade around a repeat or a drop
constexpr int clickamplitude = 10000;  // sample units
constexpr int nametablesize = 20;
constexpr int namelength = 32;

// Clip to 16 bits and round half to even, as every sample written to the output is; a value
// that is no finite number becomes 0.
int16_t clipround(double v) noexcept;

// The fixed chain of filter stages and the one block buffer they filter in place.
//
// Threading: processblock() runs on the notification thread and holds `lock` while the
// stages and the level meter run. Every caller of a stage rebuild holds `lock` around it.
// The display copies the block buffer without the lock.
class tchain {
  public:
    tchain(const tsettings& s, const tviewstate& v) : settings_(s), view_(v) {}

    // blockin, then (unless bypassed) the seven stages, then the level meter.
    void processblock(const int16_t* ringblock) noexcept;
    // The same for a block that is already in doubles (the offline tool).
    void processblock(const double* block) noexcept;

    double* inputhalf() noexcept { return blockbuffer; }
    double* processedhalf() noexcept { return blockbuffer + blocksize; }

    double blockbuffer[2 * blocksize] = {};
    std::atomic<bool> bypass{false};
    std::mutex lock;  // the chain lock

    peakstage peak;
    iirstage iir;
    firstage fir;
    tonestage tone;
    humstage hum;
    noisestage noise;
    shiftstage shift;
    tlevelmeter levels;

  private:
    void runstages() noexcept;

    const tsettings& settings_;
    const tviewstate& view_;
};

// The stream engine: capture ring, output ring, latency control, output gain and click, and
// the restart of a failed device.
//
// Threading: wavedevices, wavestart, wavestop and gainupdate run on the main thread;
// waveinproc on the device's notification thread; wavecheck on the thread of a tretrier (or
// the main thread), serialised with wavestart and wavestop by a lock of its own. Gains, flags
// and counters are atomics.
class tengine {
  public:
    using clock = std::chrono::steady_clock;
    // How long the engine waits between two attempts to reopen a failed device.
    static constexpr std::chrono::milliseconds retryinterval{1000};

    tengine(tchain& chain, const tsettings& s);
    tengine(const tengine&) = delete;
    tengine& operator=(const tengine&) = delete;

    void setdevice(tsounddevice* d) { device_ = d; }
    tsounddevice* device() const { return device_; }

    void wavedevices();
    void wavestart(int inputdevice, int outputdevice, bool inputfirst);
    void wavestop();
    void waveinproc(int msg) noexcept;
    void gainupdate();
    // While the engine should run: notes a device that has failed or never opened and, at
    // most once per retryinterval, closes both and starts them again. Clears the fault once
    // both devices work and a block has come through. True when it restarted.
    bool wavecheck(clock::time_point now = clock::now());
    bool running() const { return running_.load(); }
    // Notifications inside waveinproc right now.
    int busy() const { return inside_.load(); }

    // The directions that are failing, as fault bits; 0 while the audio flows.
    static constexpr int capturefault = 1, playbackfault = 2;
    int fault() const { return fault_.load(); }
    // The device names behind a fault, as the device lists show them.
    std::string faultcapturename() const;
    std::string faultplaybackname() const;
    // What the panel shows in place of the traces while a device fails: a few short lines.
    std::vector<std::string> faultmessage() const;

    std::atomic<bool> clickpending{false};
    std::atomic<bool> mute{false};
    // While bypassed, play the unfiltered input at the present volume instead of silence: set
    // by the mixer control where no source line could bring the receiver to the speakers.
    std::atomic<bool> bypassplays{false};
    std::atomic<double> outputgain{0.0};
    std::atomic<double> clickgain{0.0};

    // Device names: capture devices first, then playback devices; at most 20 in all.
    std::array<std::string, nametablesize> nametable;
    int inputdevicecount = 0;
    int outputdevicecount = 0;

    // Counters over the program's run, for the panel, the tests and the soak:
    std::atomic<uint64_t> blocks{0};   // blocks processed
    std::atomic<uint64_t> repeats{0};  // the newest block played twice: the queue ran low
    std::atomic<uint64_t> drops{0};    // blocks left out: the queue ran long
    // Capture blocks left out at a start, before the first one is processed: the backlog.
    std::atomic<uint64_t> startdrops{0};
    std::atomic<uint64_t> restarts{0};  // attempts to reopen a failed device
    // Notifications that found fewer than blocklatency blocks waiting: late ones, mostly,
    // with recorded blocks right behind them; no reason for a repeat by themselves.
    std::atomic<uint64_t> shortqueue{0};
    // Playback gaps: times the device ran dry and played silence.
    uint64_t gaps() const { return device_ != nullptr ? device_->gaps() : 0; }
    // Repeats, drops and gaps together: what the listener may have heard.
    uint64_t glitches() const { return repeats.load() + drops.load() + gaps(); }

    int16_t inputring[ringsize][blocksize] = {};
    int16_t outputring[ringsize][blocksize] = {};
    int32_t clicktable[blocksize] = {};
    int inputindex = 0;
    int outputindex = 0;

  private:
    static void notify(void* ctx, int msg) { static_cast<tengine*>(ctx)->waveinproc(msg); }
    void start();
    void stop();
    int devicefaults() const;
    void convert(int index) noexcept;
    void mixclick(int index) noexcept;
    void firstblock() noexcept;
    void writeblock() noexcept;
    void crossfade(int16_t* block, const int16_t* from, bool attail) noexcept;

    tchain& chain_;
    const tsettings& settings_;
    tsounddevice* device_ = nullptr;
    std::atomic<bool> running_{false};
    std::atomic<int> inside_{0};  // notifications inside the block work

    // Start, stop and retry: the arguments of the last wavestart, whether the engine should
    // run, the time of the last attempt, the fault shown.
    std::mutex startstop_;
    int startargs_[3] = {0, 0, 0};
    bool wanted_ = false;
    clock::time_point lastattempt_{};
    std::atomic<int> fault_{0};
    std::atomic<bool> flowing_{false};  // a block was processed since the last start

    // A drop leaves out a block: the next block written fades in from the head of the first
    // block left out, the audio that followed the last block played.
    bool fadepending_ = false;
    bool started_ = false;  // a block was written since the last start
    int discarded_ = 0;     // backlog blocks left out since the last start
    int16_t dropped_[fadelength] = {};
    double fadein_[fadelength] = {};  // gain of the signal faded in; 1 - it fades out
};

// A thread that calls an engine's wavecheck a few times a second, so that a failed device is
// retried without the main thread waiting for it. Stops and is joined when destroyed.
class tretrier {
  public:
    explicit tretrier(tengine& e);
    ~tretrier();
    tretrier(const tretrier&) = delete;
    tretrier& operator=(const tretrier&) = delete;

  private:
    void run();
    tengine& engine_;
    std::mutex m_;
    std::condition_variable cv_;
    bool quit_ = false;
    std::thread thread_;
};

}  // namespace ks
