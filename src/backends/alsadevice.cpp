#include "backends/alsadevice.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "audio/denormals.h"
#include "audio/waveiounit.h"
#include "backends/rtkit.h"

namespace ks {

namespace {

constexpr snd_pcm_uframes_t blockframes = blocksize;

// A name as the dialog shows it: the first line of ALSA's description, cut to 32 bytes
// without splitting a UTF-8 character.
std::string shownname(const char* desc, const char* name) {
    std::string s = desc != nullptr ? desc : name;
    if (const auto nl = s.find('\n'); nl != std::string::npos) s.resize(nl);
    if (s.size() > static_cast<size_t>(namelength)) {
        size_t n = namelength;
        while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
        s.resize(n);
    }
    return s;
}

// Devices worth offering: the plugins (PulseAudio, PipeWire, JACK...) and each card once,
// through a device that converts rate and channels. Raw hardware devices, the per-speaker
// devices and the rate converters themselves would only fail at 11025 Hz mono or confuse.
bool listable(const std::string& name) {
    static const char* const skipped[] = {
        "null",       "default",   "hw:",   "dmix",        "dsnoop",   "surround",   "iec958:",
        "hdmi:",      "front:",    "rear:", "center_lfe:", "side:",    "usbstream:", "lavrate",
        "samplerate", "speexrate", "speex", "upmix",       "vdownmix", "a52"};
    for (const char* p : skipped)
        if (name.rfind(p, 0) == 0) return false;
    return true;
}

bool setparams(snd_pcm_t* pcm, bool capture, snd_pcm_uframes_t& buffer) {
    snd_pcm_hw_params_t* hw;
    snd_pcm_hw_params_alloca(&hw);
    if (snd_pcm_hw_params_any(pcm, hw) < 0) return false;
    if (snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) < 0) return false;
    if (snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S16_LE) < 0) return false;
    if (snd_pcm_hw_params_set_channels(pcm, hw, 1) < 0) return false;
    if (snd_pcm_hw_params_set_rate(pcm, hw, samplerate, 0) < 0) return false;
    // Capture in half blocks: with a whole block per period the PulseAudio plugin delivers
    // two blocks at a time every other block period, which drains the playback queue between
    // the bursts. Half-block periods keep one notification per block period.
    snd_pcm_uframes_t period = blockframes / 2;
    int dir = 0;
    if (snd_pcm_hw_params_set_period_size_near(pcm, hw, &period, &dir) < 0) return false;
    buffer = blockframes * ringsize;
    if (snd_pcm_hw_params_set_buffer_size_near(pcm, hw, &buffer) < 0) return false;
    if (snd_pcm_hw_params(pcm, hw) < 0) return false;
    snd_pcm_hw_params_get_buffer_size(hw, &buffer);

    snd_pcm_sw_params_t* sw;
    snd_pcm_sw_params_alloca(&sw);
    if (snd_pcm_sw_params_current(pcm, sw) < 0) return false;
    snd_pcm_sw_params_set_avail_min(pcm, sw, blockframes);
    // Capture starts when told; playback as soon as the first block is in.
    snd_pcm_sw_params_set_start_threshold(pcm, sw, capture ? buffer + 1 : blockframes);
    return snd_pcm_sw_params(pcm, sw) >= 0;
}

// Real-time scheduling where the system grants it; the block work runs without otherwise.
bool askrealtime() {
    sched_param sp{};
    sp.sched_priority = std::min(10, sched_get_priority_max(SCHED_FIFO));
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &sp) == 0) return true;
    rlimit rl{};
    if (getrlimit(RLIMIT_RTPRIO, &rl) == 0 && rl.rlim_cur > 0) {
        sp.sched_priority = static_cast<int>(std::min<rlim_t>(rl.rlim_cur, 10));
        return pthread_setschedparam(pthread_self(), SCHED_FIFO, &sp) == 0;
    }
    return false;
}

int cardof(snd_pcm_t* pcm) {
    if (pcm == nullptr) return -1;
    snd_pcm_info_t* info;
    snd_pcm_info_alloca(&info);
    if (snd_pcm_info(pcm, info) < 0) return -1;
    return snd_pcm_info_get_card(info);
}

// libasound's own messages repeat, in its jargon and over many lines, what the one line the
// program prints about a device already says.
void quietalsa(const char*, int, const char*, int, const char*, ...) {}

}  // namespace

talsadevice::talsadevice() {
    snd_lib_error_set_handler(quietalsa);
    if (pipe(wakefd_) != 0) wakefd_[0] = wakefd_[1] = -1;
}

talsadevice::~talsadevice() {
    resetcapture();
    closecapture();
    resetplayback();
    closeplayback();
    for (int fd : wakefd_)
        if (fd >= 0) close(fd);
}

void talsadevice::listdevices() {
    captures_.clear();
    playbacks_.clear();
    std::string defname = "Default";
    void** hints = nullptr;
    std::vector<entry> caps, plays;
    if (snd_device_name_hint(-1, "pcm", &hints) == 0) {
        for (void** h = hints; *h != nullptr; ++h) {
            char* name = snd_device_name_get_hint(*h, "NAME");
            char* desc = snd_device_name_get_hint(*h, "DESC");
            char* ioid = snd_device_name_get_hint(*h, "IOID");
            if (name != nullptr) {
                const std::string n = name;
                if (n == "default" && desc != nullptr) defname = shownname(desc, name);
                if (listable(n)) {
                    const entry e{n, shownname(desc, name)};
                    const auto add = [&e](std::vector<entry>& list) {
                        // One entry per shown name: a card's devices share their description.
                        for (const auto& o : list)
                            if (o.shown == e.shown) return;
                        list.push_back(e);
                    };
                    if (ioid == nullptr || std::strcmp(ioid, "Input") == 0) add(caps);
                    if (ioid == nullptr || std::strcmp(ioid, "Output") == 0) add(plays);
                }
            }
            free(name);
            free(desc);
            free(ioid);
        }
        snd_device_name_free_hint(hints);
    }
    captures_.push_back({capdefault_, capdefault_ == "default" ? defname : capdefault_});
    playbacks_.push_back({playdefault_, playdefault_ == "default" ? defname : playdefault_});
    captures_.insert(captures_.end(), caps.begin(), caps.end());
    playbacks_.insert(playbacks_.end(), plays.begin(), plays.end());
    listed_ = true;
}

void talsadevice::ensurelisted() {
    if (!listed_) listdevices();
}

int talsadevice::capturedevicecount() {
    ensurelisted();
    return static_cast<int>(captures_.size());
}

std::string talsadevice::capturedevicename(int n) {
    ensurelisted();
    return n >= 0 && n < static_cast<int>(captures_.size()) ? captures_[n].shown : "";
}

int talsadevice::playbackdevicecount() {
    ensurelisted();
    return static_cast<int>(playbacks_.size());
}

std::string talsadevice::playbackdevicename(int n) {
    ensurelisted();
    return n >= 0 && n < static_cast<int>(playbacks_.size()) ? playbacks_[n].shown : "";
}

std::string talsadevice::capturepcmname(int n) const {
    return n > 0 && n < static_cast<int>(captures_.size()) ? captures_[n].pcm : capdefault_;
}

std::string talsadevice::playbackpcmname(int n) const {
    return n > 0 && n < static_cast<int>(playbacks_.size()) ? playbacks_[n].pcm : playdefault_;
}

snd_pcm_t* talsadevice::openpcm(const std::string& name, snd_pcm_stream_t stream,
                                snd_pcm_uframes_t& buffer) {
    snd_pcm_t* pcm = nullptr;
    const bool capture = stream == SND_PCM_STREAM_CAPTURE;
    // Sound server plugins move the audio on threads of their own, created while the device
    // opens; they inherit the opening thread's scheduling, so the opening runs at real-time
    // priority where the system grants it, and the caller's own priority returns afterwards.
    int policy = SCHED_OTHER;
    sched_param old{};
    pthread_getschedparam(pthread_self(), &policy, &old);
    const bool raised = askrealtime();
    int err = snd_pcm_open(&pcm, name.c_str(), stream, SND_PCM_NONBLOCK);
    if (raised) pthread_setschedparam(pthread_self(), policy, &old);
    if (err >= 0 && !setparams(pcm, capture, buffer)) err = -EINVAL;
    std::string& said = capture ? capsaid_ : playsaid_;
    if (err < 0) {
        say(said, std::string("cannot open ") + (capture ? "capture" : "playback") + " device \"" +
                      name + "\": " + snd_strerror(err));
        if (pcm != nullptr) snd_pcm_close(pcm);
        return nullptr;
    }
    said.clear();
    return pcm;
}

void talsadevice::say(std::string& last, const std::string& line) {
    if (line == last) return;
    last = line;
    std::fprintf(stderr, "klangsieb: %s\n", line.c_str());
}

int talsadevice::capturecard() const {
    return cardof(cap_);
}
int talsadevice::playbackcard() const {
    return cardof(play_);
}

void talsadevice::opencapture(int device, notifyfn fn, void* ctx) {
    resetcapture();
    closecapture();
    ensurelisted();
    fifohead_ = fifotail_ = 0;
    capturelost = false;
    const std::string name = capturepcmname(device);
    snd_pcm_uframes_t buffer = 0;
    cap_ = openpcm(name, SND_PCM_STREAM_CAPTURE, buffer);
    if (cap_ == nullptr) return;
    capname_ = name;
    captureopen_ = true;
    fn_ = fn;
    ctx_ = ctx;
}

void talsadevice::openplayback(int device) {
    resetplayback();
    closeplayback();
    ensurelisted();
    const std::string name = playbackpcmname(device);
    playbacklost = false;
    play_ = openpcm(name, SND_PCM_STREAM_PLAYBACK, playbuffer_);
    if (play_ == nullptr) return;
    playname_ = name;
    playbackopen_ = true;
}

void talsadevice::queuecapture(int16_t* block) {
    if (cap_ == nullptr) return;
    const unsigned t = fifotail_.load(std::memory_order_relaxed);
    if (t - fifohead_.load(std::memory_order_acquire) >= fifosize) return;
    fifo_[t % fifosize] = block;
    fifotail_.store(t + 1, std::memory_order_release);
}

void talsadevice::startcapture() {
    if (cap_ == nullptr || thread_.joinable()) return;
    const int n = snd_pcm_poll_descriptors_count(cap_);
    pollfds_.assign(static_cast<size_t>(std::max(n, 0)) + 1, pollfd{});
    if (n > 0) snd_pcm_poll_descriptors(cap_, pollfds_.data(), static_cast<unsigned>(n));
    pollfds_.back() = pollfd{wakefd_[0], POLLIN, 0};
    stop_ = false;
    snd_pcm_start(cap_);
    thread_ = std::thread([this] { run(); });
}

// The notification thread: waits for capture data, fills the queued blocks in order and
// notifies once per filled block.
void talsadevice::run() {
    nodenormals();
    // Directly where the system allows it (root, a real-time limit), else through RealtimeKit
    // as the desktop's sound server gets it; the block work runs without it too.
    realtime = askrealtime() || rtkitrealtime(gettid(), 10);
    const nfds_t nfds = pollfds_.size();
    const unsigned ncap = static_cast<unsigned>(nfds - 1);
    snd_pcm_uframes_t filled = 0;
    while (!stop_.load()) {
        if (poll(pollfds_.data(), nfds, 1000) < 0 && errno != EINTR) break;
        if (stop_.load() || (pollfds_.back().revents & POLLIN) != 0) break;
        unsigned short revents = 0;
        snd_pcm_poll_descriptors_revents(cap_, pollfds_.data(), ncap, &revents);
        for (;;) {
            const unsigned h = fifohead_.load(std::memory_order_relaxed);
            const bool have = fifotail_.load(std::memory_order_acquire) != h;
            int16_t* dst = have ? fifo_[h % fifosize] : scratch_;
            const snd_pcm_sframes_t n = snd_pcm_readi(cap_, dst + filled, blockframes - filled);
            if (n == -EAGAIN) break;
            if (n < 0) {
                if (n == -EPIPE) ++overruns;
                // An overrun (or a suspend) is recovered and capture goes on; anything else
                // means the device is gone: stay silent until the next start.
                if (snd_pcm_recover(cap_, static_cast<int>(n), 1) < 0 || snd_pcm_start(cap_) < 0) {
                    if (snd_pcm_state(cap_) != SND_PCM_STATE_RUNNING) {
                        // The engine closes the device and opens it again; this thread ends.
                        say(capsaid_, "capture device \"" + capname_ +
                                          "\" failed: " + snd_strerror(static_cast<int>(n)));
                        capturelost = true;
                        return;
                    }
                }
                filled = 0;
                continue;
            }
            filled += static_cast<snd_pcm_uframes_t>(n);
            if (filled < blockframes) continue;
            filled = 0;
            if (!have) {
                ++lostblocks;
                continue;
            }
            fifohead_.store(h + 1, std::memory_order_release);
            ++notified;
            const snd_pcm_sframes_t more = snd_pcm_avail(cap_);
            capturewaiting_ = more > 0 ? static_cast<int>(more / blockframes) : 0;
            if (fn_ != nullptr) fn_(ctx_, wim_data);
        }
    }
}

void talsadevice::queueplayback(const int16_t* block) {
    if (play_ != nullptr) writeplayback(block);
}

void talsadevice::writeplayback(const int16_t* block) {
    if (playbacklost.load(std::memory_order_relaxed)) return;
    snd_pcm_sframes_t n = snd_pcm_writei(play_, block, blockframes);
    if (n == -EPIPE || n == -ESTRPIPE) {
        recoverplayback(true);
        n = snd_pcm_writei(play_, block, blockframes);
    }
    // A full buffer (the engine never lets it fill) would lose the rest of this block
    // rather than block the notification thread; anything else is a device gone.
    if (n < 0 && n != -EAGAIN && n != -EPIPE && n != -ESTRPIPE) loseplayback(static_cast<int>(n));
}

void talsadevice::recoverplayback(bool xrun) {
    ++underruns;
    if (xrun) {
        const int err = snd_pcm_prepare(play_);
        if (err < 0) {
            loseplayback(err);
            return;
        }
    }
    for (int k = 0; k < reprimeblocks; ++k) snd_pcm_writei(play_, silence_, blockframes);
}

void talsadevice::loseplayback(int err) {
    if (playbacklost.exchange(true)) return;
    // Said on the notification thread, once; the engine reopens the device.
    say(playsaid_, "playback device \"" + playname_ + "\" failed: " + snd_strerror(err));
}

int talsadevice::playbackqueued() {
    if (play_ == nullptr || playbacklost.load(std::memory_order_relaxed)) return 0;
    snd_pcm_sframes_t avail = snd_pcm_avail(play_);
    if (avail == -EPIPE || avail == -ESTRPIPE) {
        recoverplayback(true);
        avail = snd_pcm_avail(play_);
    } else if (avail >= static_cast<snd_pcm_sframes_t>(playbuffer_) &&
               snd_pcm_state(play_) == SND_PCM_STATE_RUNNING) {
        // Ran dry without an xrun (plugins that keep running through an underrun): the
        // stream still runs, so only the silence goes in.
        recoverplayback(false);
        avail = snd_pcm_avail(play_);
    }
    if (avail < 0) {
        if (avail != -EPIPE && avail != -ESTRPIPE && avail != -EAGAIN)
            loseplayback(static_cast<int>(avail));
        return 0;
    }
    const snd_pcm_sframes_t queued =
        std::max<snd_pcm_sframes_t>(0, static_cast<snd_pcm_sframes_t>(playbuffer_) - avail);
    // Whole blocks only: the block playing now is not counted. The fill that sound server
    // plugins report trails the server by up to a period, so counting a nearly played block
    // as waiting left too little in the server when a notification came late; this way every
    // block counted is one the server still holds whole.
    return static_cast<int>(queued / blockframes);
}

void talsadevice::resetcapture() {
    if (thread_.joinable()) {
        stop_ = true;
        const char c = 1;
        if (wakefd_[1] >= 0 && write(wakefd_[1], &c, 1) < 0) {
        }
        thread_.join();
        char buf[16];
        if (wakefd_[0] >= 0) {
            // Drain the wake byte without blocking: the pipe holds at most this one.
            pollfd p{wakefd_[0], POLLIN, 0};
            while (poll(&p, 1, 0) > 0 && read(wakefd_[0], buf, sizeof buf) > 0) {
            }
        }
    }
    if (cap_ != nullptr) snd_pcm_drop(cap_);
    fifohead_ = fifotail_ = 0;
}

void talsadevice::resetplayback() {
    if (play_ != nullptr) snd_pcm_drop(play_);
}

void talsadevice::closecapture() {
    captureopen_ = false;
    if (cap_ != nullptr) snd_pcm_close(cap_);
    cap_ = nullptr;
    capname_.clear();
    fn_ = nullptr;
    ctx_ = nullptr;
}

void talsadevice::closeplayback() {
    playbackopen_ = false;
    if (play_ != nullptr) snd_pcm_close(play_);
    play_ = nullptr;
    playname_.clear();
}

}  // namespace ks
