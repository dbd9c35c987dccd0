#include "audio/waveiounit.h"

#include <algorithm>
#include <cmath>
#include <thread>

#include "audio/denormals.h"
#include "settings/optionen.h"
#include "settings/viewstate.h"

namespace ks {

int16_t clipround(double v) noexcept {
    // A NaN or infinity from a stage would be undefined in the conversion: silence instead.
    if (!std::isfinite(v)) return 0;
    if (v > 32767.0) v = 32767.0;
    if (v < -32768.0) v = -32768.0;
    // nearbyint rounds half to even in the default rounding mode.
    return static_cast<int16_t>(std::nearbyint(v));
}

void tchain::processblock(const int16_t* ringblock) noexcept {
    double* in = inputhalf();
    double* out = processedhalf();
    for (int i = 0; i < blocksize; ++i) in[i] = out[i] = static_cast<double>(ringblock[i]);
    runstages();
}

void tchain::processblock(const double* block) noexcept {
    double* in = inputhalf();
    double* out = processedhalf();
    for (int i = 0; i < blocksize; ++i) in[i] = out[i] = block[i];
    runstages();
}

void tchain::runstages() noexcept {
    // Whoever calls, the block work never crawls through denormal numbers as a loud signal
    // decays into silence.
    scopednodenormals nodenormals;
    std::lock_guard<std::mutex> g(lock);
    if (!bypass.load()) {
        double* x = processedhalf();
        peak.process(x, settings_);
        iir.process(x, settings_);
        fir.process(x, settings_);
        tone.process(x, settings_);
        hum.process(x, settings_);
        noise.process(x, settings_);
        shift.process(x, settings_);
    }
    levels.levelupdate(blockbuffer, view_.viewmode.load(), settings_);
}

void tengine::wavedevices() {
    for (auto& n : nametable) n.clear();
    inputdevicecount = outputdevicecount = 0;
    if (device_ == nullptr) return;
    const int nin = device_->capturedevicecount();
    for (int n = 0; n < nin && inputdevicecount < nametablesize; ++n)
        nametable[inputdevicecount++] = device_->capturedevicename(n).substr(0, namelength);
    const int nout = device_->playbackdevicecount();
    for (int n = 0; n < nout && inputdevicecount + outputdevicecount < nametablesize; ++n)
        nametable[inputdevicecount + outputdevicecount++] =
            device_->playbackdevicename(n).substr(0, namelength);
}

tengine::tengine(tchain& chain, const tsettings& s) : chain_(chain), settings_(s) {
    // Raised cosine: the two gains add up to one, so a crossfade never overshoots the louder
    // of its two signals, whatever their phase.
    for (int i = 0; i < fadelength; ++i) {
        const double s = std::sin(0.5 * M_PI * (i + 0.5) / fadelength);
        fadein_[i] = s * s;
    }
}

void tengine::wavestart(int inputdevice, int outputdevice, bool inputfirst) {
    std::lock_guard<std::mutex> g(startstop_);
    startargs_[0] = inputdevice;
    startargs_[1] = outputdevice;
    startargs_[2] = inputfirst ? 1 : 0;
    wanted_ = true;
    fault_.store(0);
    start();
    // A device that did not open shows at once; the retries wait their interval.
    lastattempt_ = clock::now();
    if (const int f = devicefaults(); f != 0) fault_.store(f);
}

void tengine::start() {
    outputindex = 0;
    inputindex = 0;
    // Whatever the ring held before the last stop is old audio: every start begins silent,
    // and the first block written fades in from that silence.
    for (auto& b : outputring) std::fill(std::begin(b), std::end(b), int16_t{0});
    std::fill(std::begin(dropped_), std::end(dropped_), int16_t{0});
    fadepending_ = true;
    started_ = false;
    discarded_ = 0;
    flowing_.store(false);
    if (device_ != nullptr) {
        if (startargs_[2] != 0) {
            device_->opencapture(startargs_[0], &tengine::notify, this);
            device_->openplayback(startargs_[1]);
        } else {
            device_->openplayback(startargs_[1]);
            device_->opencapture(startargs_[0], &tengine::notify, this);
        }
        device_->queuecapture(inputring[0]);
        device_->startcapture();
        for (int k = 1; k < ringsize; ++k) device_->queuecapture(inputring[k]);
        // Nothing is queued for playback yet: the first block written brings the queue to
        // its steady level at once (see waveinproc), so no start-up silence has to drain.
    }
    running_.store(true);
    // A burst of the pattern -1,-1,0,+1 (2756.25 Hz) under a half-sine over one block.
    static constexpr int pattern[4] = {-1, -1, 0, 1};
    for (int i = 0; i < blocksize; ++i)
        clicktable[i] = static_cast<int32_t>(
            std::nearbyint(std::sin(i * M_PI / blocksize) * pattern[i % 4] * clickamplitude));
}

void tengine::wavestop() {
    std::lock_guard<std::mutex> g(startstop_);
    wanted_ = false;
    stop();
}

void tengine::stop() {
    running_.store(false);
    // A notification already inside the block work finishes before the device goes away.
    while (inside_.load() != 0) std::this_thread::yield();
    if (device_ == nullptr) return;
    device_->resetcapture();
    device_->closecapture();
    device_->resetplayback();
    device_->closeplayback();
}

int tengine::devicefaults() const {
    if (device_ == nullptr) return 0;
    return (device_->captureok() ? 0 : capturefault) | (device_->playbackok() ? 0 : playbackfault);
}

bool tengine::wavecheck(clock::time_point now) {
    std::lock_guard<std::mutex> g(startstop_);
    if (!wanted_) return false;
    const int f = devicefaults();
    if (f == 0) {
        if (flowing_.load()) fault_.store(0);
        return false;
    }
    fault_.store(f);
    if (now - lastattempt_ < retryinterval) return false;
    lastattempt_ = now;
    restarts.fetch_add(1, std::memory_order_relaxed);
    stop();
    start();
    // What still fails after the attempt is what the panel names.
    if (const int now = devicefaults(); now != 0) fault_.store(now);
    return true;
}

std::string tengine::faultcapturename() const {
    const int n = startargs_[0];
    return n >= 0 && n < inputdevicecount ? nametable[static_cast<size_t>(n)] : std::string();
}

std::string tengine::faultplaybackname() const {
    const int n = startargs_[1];
    return n >= 0 && n < outputdevicecount ? nametable[static_cast<size_t>(inputdevicecount + n)]
                                           : std::string();
}

std::vector<std::string> tengine::faultmessage() const {
    const int f = fault();
    if (f == 0) return {};
    const auto named = [](const char* what, const std::string& name) {
        return std::string(what) + (name.empty() ? "" : " \"" + name + "\"") + " failed";
    };
    std::vector<std::string> lines{"No sound"};
    if ((f & capturefault) != 0) lines.push_back(named("Input", faultcapturename()));
    if ((f & playbackfault) != 0) lines.push_back(named("Output", faultplaybackname()));
    lines.emplace_back("Trying again every second");
    return lines;
}

void tengine::waveinproc(int msg) noexcept {
    inside_.fetch_add(1);
    if (!running_.load() || msg != wim_data) {
        inside_.fetch_sub(1);
        return;
    }
    if (!started_ && discarded_ < maxstartbacklog && device_->capturewaiting() > 0) {
        // A backlog recorded while the devices started: more blocks are ready behind this
        // one. Playing them would put their age into the delay for good; the output is still
        // silent, so they are left out unprocessed and unheard.
        ++discarded_;
        startdrops.fetch_add(1, std::memory_order_relaxed);
        device_->queuecapture(inputring[inputindex]);
        inputindex = (inputindex + 1) % ringsize;
        inside_.fetch_sub(1);
        return;
    }
    chain_.processblock(inputring[inputindex]);
    blocks.fetch_add(1, std::memory_order_relaxed);
    flowing_.store(true, std::memory_order_relaxed);
    device_->queuecapture(inputring[inputindex]);
    inputindex = (inputindex + 1) % ringsize;

    // Blocks finish in queue order, so the queued count tells which ring blocks still wait.
    const int waiting = device_->playbackqueued();
    if (!started_) {
        firstblock();
        inside_.fetch_sub(1);
        return;
    }
    if (waiting < blocklatency) shortqueue.fetch_add(1, std::memory_order_relaxed);
    if (waiting >= dropfrom) {
        // Too far ahead: leave this block out. The next block written fades in from its
        // head, which is what followed the last block played.
        if (!fadepending_) {
            const double gain = outputgain.load();
            const double* x = chain_.processedhalf();
            for (int i = 0; i < fadelength; ++i) dropped_[i] = clipround(gain * x[i]);
            fadepending_ = true;
        }
        drops.fetch_add(1, std::memory_order_relaxed);
        inside_.fetch_sub(1);
        return;
    }
    if (waiting + device_->capturewaiting() < catchupbelow) {
        // About to run dry with nothing recorded to follow: play this block twice. The first
        // copy's tail crosses over into the tail of the block played before it, which leads
        // into this block's head without a seam; nothing older than that block is heard.
        const int first = outputindex;
        const int prev = (first + ringsize - 1) % ringsize;
        convert(first);
        crossfade(outputring[first], outputring[prev], true);
        device_->queueplayback(outputring[first]);
        outputindex = (outputindex + 1) % ringsize;
        repeats.fetch_add(1, std::memory_order_relaxed);
    }
    writeblock();
    inside_.fetch_sub(1);
}

void tengine::firstblock() noexcept {
    // The first block after a start: the queue is empty and nothing has been heard. Silence
    // ahead of the block fills the queue to its steady level, so playback begins with the
    // margin it keeps from then on.
    for (int k = blocklatency; k > 0; --k) device_->queueplayback(outputring[ringsize - k]);
    writeblock();
    started_ = true;
}

void tengine::writeblock() noexcept {
    // The click goes into the block written now, which is queued at once.
    convert(outputindex);
    if (clickpending.load()) mixclick(outputindex);
    clickpending.store(false);
    device_->queueplayback(outputring[outputindex]);
    outputindex = (outputindex + 1) % ringsize;
}

void tengine::convert(int index) noexcept {
    const double gain = outputgain.load();
    const double* x = chain_.processedhalf();
    int16_t* out = outputring[index];
    for (int i = 0; i < blocksize; ++i) out[i] = clipround(gain * x[i]);
    if (fadepending_) {
        crossfade(out, dropped_, false);
        fadepending_ = false;
    }
}

void tengine::crossfade(int16_t* block, const int16_t* from, bool attail) noexcept {
    // At the head: `from` (fadelength samples) fades out as the block fades in. At the tail:
    // the block fades out into the tail of `from` (a whole block).
    const int at = attail ? blocksize - fadelength : 0;
    const int16_t* other = attail ? from + at : from;
    for (int i = 0; i < fadelength; ++i) {
        const double in = fadein_[i], out = fadein_[fadelength - 1 - i];
        block[at + i] = attail ? clipround(block[at + i] * out + other[i] * in)
                               : clipround(other[i] * out + block[at + i] * in);
    }
}

void tengine::mixclick(int c) noexcept {
    // The click ignores the output gain.
    const double g = clickgain.load();
    for (int i = 0; i < blocksize; ++i)
        outputring[c][i] = clipround(clicktable[i] * g + outputring[c][i]);
}

void tengine::gainupdate() {
    const int p = settings_.pos(TrackBardigaus);
    const bool silent = mute.load() || (chain_.bypass.load() && !bypassplays.load());
    outputgain.store(silent ? 0.0 : std::exp2(1.0 - p));
    const int q = settings_.pos(TrackBar11);
    clickgain.store(q >= 10 ? 0.0 : std::exp(-q / 2.0));
}

tretrier::tretrier(tengine& e) : engine_(e), thread_([this] { run(); }) {}

tretrier::~tretrier() {
    {
        std::lock_guard<std::mutex> g(m_);
        quit_ = true;
    }
    cv_.notify_all();
    thread_.join();
}

void tretrier::run() {
    std::unique_lock<std::mutex> lk(m_);
    while (!quit_) {
        // Four looks a second: the fault shows and clears promptly; the engine itself keeps
        // its attempts a second apart.
        cv_.wait_for(lk, std::chrono::milliseconds(250), [this] { return quit_; });
        if (quit_) break;
        lk.unlock();
        engine_.wavecheck();
        lk.lock();
    }
}

}  // namespace ks
