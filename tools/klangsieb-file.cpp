// klangsieb-file: runs a recording through the same filter chain as the live program.
#include <sndfile.h>
#include <soxr.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "audio/denormals.h"
#include "audio/klangcore.h"
#include "report.h"
#include "settings/inifile.h"

namespace fs = std::filesystem;
using namespace ks;

namespace {

const char* const usage =
    "usage: klangsieb-file [options] IN OUT\n"
    "       klangsieb-file [options] --report FILE IN [OUT]\n"
    "Runs the recording IN through the filter chain and writes OUT as a 16-bit mono\n"
    "11025 Hz WAV. IN may be any format libsndfile reads; it is mixed to mono and\n"
    "resampled to 11025 Hz when needed.\n"
    "\n"
    "options:\n"
    "  --set NAME=VALUE  set a control of the options dialog by name (track bar\n"
    "                    position, check box 0/1, radio group item); repeatable\n"
    "  --shift HZ        the frequency shift in Hz (-4000..4000, steps of 0.1)\n"
    "  --config PATH     take the filter settings and shift of a memory from this\n"
    "                    configuration file (default: config.dat in this folder)\n"
    "  --preset N        the memory to take: 0 (the last exit, the default) or 1..6;\n"
    "                    applied before any --set or --shift\n"
    "  --report FILE     write a CSV analysis of IN, one row per second: levels\n"
    "                    (peak, dB re full scale), S/N in dB and peak frequencies\n"
    "                    of input and processed audio, hum frequency, peak count;\n"
    "                    '-' for standard output; OUT is then optional\n"
    "  --quiet           no progress bar\n"
    "  --help            this text\n"
    "\n"
    "example: klangsieb-file --set Tpein=1 --set tpfreq=1000 in.wav out.wav\n";

struct failure {
    std::string what;
};

[[noreturn]] void fail(const std::string& what) {
    throw failure{what};
}

struct options {
    std::vector<std::pair<std::string, std::string>> sets;
    bool hasshift = false;
    double shift = 0.0;
    bool quiet = false;
    bool useconfig = false;  // --config or --preset given
    std::string config = configfilename;
    bool namedconfig = false;
    int preset = 0;
    bool hasreport = false;
    std::string report;
    std::string in, out;
};

bool parseint(const std::string& s, long& v) {
    if (s.empty()) return false;
    char* end = nullptr;
    errno = 0;
    v = std::strtol(s.c_str(), &end, 10);
    return errno == 0 && *end == '\0';
}

bool parsedouble(const std::string& s, double& v) {
    if (s.empty()) return false;
    char* end = nullptr;
    errno = 0;
    v = std::strtod(s.c_str(), &end);
    return errno == 0 && *end == '\0' && std::isfinite(v);
}

options parseargs(int argc, char** argv) {
    options o;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](const char* opt) -> std::string {
            if (i + 1 >= argc) fail(std::string(opt) + " needs a value");
            return argv[++i];
        };
        if (a == "--help" || a == "-h") {
            std::fputs(usage, stdout);
            std::exit(0);
        } else if (a == "--quiet" || a == "-q") {
            o.quiet = true;
        } else if (a == "--set") {
            const std::string v = value("--set");
            const auto eq = v.find('=');
            if (eq == std::string::npos || eq == 0) fail("--set takes NAME=VALUE, not '" + v + "'");
            o.sets.emplace_back(v.substr(0, eq), v.substr(eq + 1));
        } else if (a == "--report") {
            o.report = value("--report");
            if (o.report.empty()) fail("--report needs a file name or '-'");
            o.hasreport = true;
        } else if (a == "--shift") {
            const std::string v = value("--shift");
            if (!parsedouble(v, o.shift)) fail("--shift takes a number of hertz, not '" + v + "'");
            o.hasshift = true;
        } else if (a == "--config") {
            o.config = value("--config");
            o.useconfig = o.namedconfig = true;
        } else if (a == "--preset") {
            const std::string v = value("--preset");
            long n = -1;
            if (!parseint(v, n) || n < 0 || n > 6) fail("--preset takes 0..6, not '" + v + "'");
            o.preset = static_cast<int>(n);
            o.useconfig = true;
        } else if (a.size() > 1 && a[0] == '-' && a != "-") {
            fail("unknown option " + a + " (see --help)");
        } else {
            files.push_back(a);
        }
    }
    if (o.hasreport && files.size() == 1) files.emplace_back();
    if (files.size() != 2) fail("needs an input and an output file (see --help)");
    o.in = files[0];
    o.out = files[1];
    return o;
}

// The recording as doubles in 16-bit units, mono, at 11025 Hz.
std::vector<double> readinput(const std::string& path) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (f == nullptr) fail("cannot read " + path + ": " + sf_strerror(nullptr));
    const int ch = info.channels;
    std::vector<double> frames(static_cast<size_t>(info.frames) * static_cast<size_t>(ch));
    const sf_count_t got = sf_readf_double(f, frames.data(), info.frames);
    sf_close(f);
    std::vector<double> mono(static_cast<size_t>(got));
    for (sf_count_t i = 0; i < got; ++i) {
        double s = 0.0;
        for (int c = 0; c < ch; ++c) s += frames[static_cast<size_t>(i * ch + c)];
        // Normalised doubles times 32768 give 16-bit samples back exactly.
        mono[static_cast<size_t>(i)] = s / ch * 32768.0;
    }
    if (info.samplerate == samplerate || mono.empty()) return mono;

    const double ratio = static_cast<double>(samplerate) / info.samplerate;
    std::vector<double> out(static_cast<size_t>(std::ceil(mono.size() * ratio)) + 16);
    size_t done = 0;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
    const soxr_quality_spec_t q = soxr_quality_spec(SOXR_HQ, 0);
    const soxr_error_t err = soxr_oneshot(info.samplerate, samplerate, 1, mono.data(), mono.size(),
                                          nullptr, out.data(), out.size(), &done, &io, &q, nullptr);
    if (err != nullptr) fail(std::string("cannot resample ") + path + ": " + err);
    out.resize(done);
    return out;
}

bool sameplace(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    if (fs::exists(b, ec) && fs::equivalent(a, b, ec)) return true;
    return fs::weakly_canonical(a, ec) == fs::weakly_canonical(b, ec);
}

// The filter settings and shift of one memory, as a memory button recalls them.
void applypreset(klangcore& k, const options& o) {
    std::error_code ec;
    if (!o.namedconfig && !fs::exists(o.config, ec))
        fail("--preset needs --config PATH or a config.dat in the current folder");
    const configstatus st = configload(k, 0, o.config);
    if (st == configstatus::missing || st == configstatus::unreadable)
        fail("cannot read " + o.config + ": " + describe(st));
    if (st != configstatus::ok)
        fail(o.config + " is not a configuration of version 700 (" + describe(st) + ")");
    presetrecall(k, o.preset);
}

void applysettings(klangcore& k, const options& o) {
    k.settings.setready(false);
    if (o.useconfig) applypreset(k, o);
    for (const auto& [name, text] : o.sets) {
        const int id = tsettings::find(name);
        if (id < 0) fail("no control named '" + name + "'");
        const ckind kind = k.settings.kind(id);
        if (kind != ckind::trackbar && kind != ckind::checkbox && kind != ckind::radiogroup)
            fail("'" + name + "' is not a track bar, check box or radio group");
        long v = 0;
        if (!parseint(text, v)) fail("--set " + name + " needs a whole number, not '" + text + "'");
        const int before = k.settings.value(id);
        k.settings.set(id, static_cast<int>(std::clamp<long>(v, -1000000, 1000000)));
        // The "abs. Bandbreite" boxes switch the width bars' range, as a click in the dialog does.
        if ((id == CheckBox18 || id == CheckBox19) && k.settings.value(id) != before)
            firwidthscales(k.settings);
    }
    if (o.hasshift) {
        k.chain.shift.shiftfrequency.store(limitshift(std::nearbyint(o.shift * 10.0) / 10.0));
    }
    k.settings.setready(true);
    k.filtmodusupdate(-1);
}

class progressbar {
  public:
    explicit progressbar(bool on) : on_(on && isatty(STDERR_FILENO)) {}
    void show(size_t done, size_t total) {
        if (!on_ || total == 0) return;
        const int pct = static_cast<int>(100 * done / total);
        if (pct == last_) return;
        last_ = pct;
        const int w = 40, fill = pct * w / 100;
        std::fprintf(stderr, "\r[%.*s%*s] %3d%%", fill, "########################################",
                     w - fill, "", pct);
        if (done == total) std::fputc('\n', stderr);
    }

  private:
    bool on_;
    int last_ = -1;
};

// A 16-bit mono WAV built in memory, so that it reaches the disk the one safe way every file
// of the program does: beside its target, flushed, renamed over it.
class wavbuffer {
  public:
    static sf_count_t length(void* self) { return buf(self).data.size(); }
    static sf_count_t seek(sf_count_t offset, int whence, void* self) {
        wavbuffer& b = buf(self);
        const sf_count_t base = whence == SEEK_CUR   ? b.pos
                                : whence == SEEK_END ? static_cast<sf_count_t>(b.data.size())
                                                     : 0;
        b.pos = std::max<sf_count_t>(0, base + offset);
        return b.pos;
    }
    static sf_count_t read(void* ptr, sf_count_t count, void* self) {
        wavbuffer& b = buf(self);
        const sf_count_t n =
            std::clamp<sf_count_t>(static_cast<sf_count_t>(b.data.size()) - b.pos, 0, count);
        std::memcpy(ptr, b.data.data() + b.pos, static_cast<size_t>(n));
        b.pos += n;
        return n;
    }
    static sf_count_t write(const void* ptr, sf_count_t count, void* self) {
        wavbuffer& b = buf(self);
        const size_t end = static_cast<size_t>(b.pos + count);
        if (end > b.data.size()) b.data.resize(end);
        std::memcpy(b.data.data() + b.pos, ptr, static_cast<size_t>(count));
        b.pos += count;
        return count;
    }
    static sf_count_t tell(void* self) { return buf(self).pos; }

    std::string data;
    sf_count_t pos = 0;

  private:
    static wavbuffer& buf(void* self) { return *static_cast<wavbuffer*>(self); }
};

void writeoutput(const std::string& path, const std::vector<int16_t>& samples) {
    wavbuffer wav;
    SF_VIRTUAL_IO io{&wavbuffer::length, &wavbuffer::seek, &wavbuffer::read, &wavbuffer::write,
                     &wavbuffer::tell};
    SF_INFO info{};
    info.samplerate = samplerate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open_virtual(&io, SFM_WRITE, &info, &wav);
    if (f == nullptr) fail("cannot write " + path + ": " + sf_strerror(nullptr));
    const sf_count_t n = static_cast<sf_count_t>(samples.size());
    const bool ok = sf_write_short(f, samples.data(), n) == n;
    if (sf_close(f) != 0 || !ok) fail("cannot write " + path);
    std::string error;
    if (!replacefile(path, wav.data, &error)) fail(error);
}

int run(int argc, char** argv) {
    const options o = parseargs(argc, argv);
    if (!o.out.empty() && sameplace(o.in, o.out)) fail("the output " + o.out + " names the input");
    if (o.hasreport && o.report != "-") {
        if (sameplace(o.in, o.report)) fail("the report " + o.report + " names the input");
        if (!o.out.empty() && sameplace(o.out, o.report))
            fail("the report " + o.report + " names the output");
    }
    std::error_code ec;
    if (!fs::exists(o.in, ec)) fail("cannot read " + o.in + ": no such file");

    auto core = std::make_unique<klangcore>();
    klangcore& k = *core;
    applysettings(k, o);
    std::unique_ptr<treport> report;
    if (o.hasreport) report = std::make_unique<treport>(k);

    const std::vector<double> in = readinput(o.in);
    std::vector<int16_t> out(in.size());
    scopednodenormals nodenormals;
    progressbar progress(!o.quiet);
    double block[blocksize];
    for (size_t pos = 0; pos < in.size(); pos += blocksize) {
        const size_t n = std::min<size_t>(blocksize, in.size() - pos);
        std::copy(in.begin() + static_cast<long>(pos), in.begin() + static_cast<long>(pos + n),
                  block);
        std::fill(block + n, block + blocksize, 0.0);  // a short last block is padded
        k.chain.processblock(block);
        const double* x = k.chain.processedhalf();
        for (size_t i = 0; i < n; ++i) out[pos + i] = clipround(x[i]);
        if (report) report->afterblock(pos + n);
        progress.show(pos + n, in.size());
    }
    if (!o.out.empty()) writeoutput(o.out, out);
    if (report) {
        const std::string err = writetext(o.report, report->csv());
        if (!err.empty()) fail(err);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const failure& f) {
        std::fprintf(stderr, "klangsieb-file: %s\n", f.what.c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "klangsieb-file: %s\n", e.what());
    }
    return 1;
}
