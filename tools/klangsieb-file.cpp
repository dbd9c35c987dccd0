// klangsieb-file: runs a recording through the same filter chain as the live program.
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "audio/denormals.h"
#include "audio/klangcore.h"
#include "recording.h"
#include "report.h"
#include "settings/inifile.h"

namespace fs = std::filesystem;
using namespace ks;

namespace {

const char* const usage =
    "usage: klangsieb-file [options] IN OUT\n"
    "       klangsieb-file [options] --report FILE IN [OUT]\n"
    "Runs the recording IN through the filter chain and writes OUT as a 16-bit mono\n"
    "11025 Hz WAV. IN may be any format libsndfile reads at 1000 Hz to 768 kHz; it is\n"
    "mixed to mono and resampled to 11025 Hz when needed. OUT and FILE are replaced\n"
    "only when the run succeeds; a device or FIFO (such as /dev/stdout) is written\n"
    "into, never replaced.\n"
    "\n"
    "options:\n"
    "  --set NAME=VALUE  set a control of the options dialog by name (track bar\n"
    "                    position, check box 0/1, radio group item); repeatable;\n"
    "                    a value beyond the control's range is limited to it\n"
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
    std::string shifttext;
    bool quiet = false;
    bool useconfig = false;  // --config or --preset given
    std::string config = configfilename;
    bool namedconfig = false;
    int preset = 0;
    bool hasreport = false;
    std::string report;
    std::string in, out;
};

// A whole number. One beyond what a long holds reads as the largest or smallest long, so that
// it is limited to a control's range like any other value beyond it.
bool parseint(const std::string& s, long& v) {
    if (s.empty()) return false;
    char* end = nullptr;
    errno = 0;
    v = std::strtol(s.c_str(), &end, 10);
    return end != s.c_str() && *end == '\0';
}

// A number. One too large for a double reads as infinity and one too small as (nearly) zero,
// so that every size is limited the same way; "inf" and "nan" are no numbers of hertz.
bool parsedouble(const std::string& s, double& v) {
    if (s.empty()) return false;
    char* end = nullptr;
    errno = 0;
    v = std::strtod(s.c_str(), &end);
    if (end == s.c_str() || *end != '\0' || std::isnan(v)) return false;
    return std::isfinite(v) || errno == ERANGE;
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
            o.shifttext = v;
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
    // Kept free for standard output; a file named "-" is surely not what was meant.
    if (o.out == "-")
        fail("'-' as the output is not supported; for standard output name /dev/stdout");
    return o;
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
    if (st == configstatus::missing || st == configstatus::unreadable ||
        st == configstatus::notafile)
        fail("cannot read " + o.config + ": " + describe(st));
    if (st != configstatus::ok)
        fail(o.config + " is not a configuration of version 700 (" + describe(st) + ")");
    presetrecall(k, o.preset);
}

// The values a control takes, for the note on a value beyond them.
std::string rangeof(const tsettings& s, int id) {
    switch (s.kind(id)) {
        case ckind::checkbox:
            return "0..1";
        case ckind::radiogroup:
            return "-1.." + std::to_string(static_cast<int>(s.items(id).size()) - 1);
        default:
            return std::to_string(s.minimum(id)) + ".." + std::to_string(s.maximum(id));
    }
}

// Applies the memory and the options. A value beyond a control's range is limited to it, as
// the dialog would; each such value adds a line to notes.
void applysettings(klangcore& k, const options& o, std::vector<std::string>& notes) {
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
        const int now = k.settings.value(id);
        if (now != v)
            notes.push_back("--set " + name + "=" + text + " is outside the range " +
                            rangeof(k.settings, id) + "; " + name + " set to " +
                            std::to_string(now));
        // The "abs. Bandbreite" boxes switch the width bars' range, as a click in the dialog does.
        if ((id == CheckBox18 || id == CheckBox19) && now != before) firwidthscales(k.settings);
    }
    if (o.hasshift) {
        // Limited before it is rounded to 0.1 Hz, so that no size overflows on the way.
        const double hz = std::clamp(o.shift, -maxshifthz, maxshifthz);
        if (hz != o.shift)
            notes.push_back("--shift " + o.shifttext + " is outside the range -4000..4000 Hz; " +
                            (hz < 0 ? "-4000" : "4000") + " Hz used");
        k.chain.shift.shiftfrequency.store(limitshift(std::nearbyint(hz * 10.0) / 10.0));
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

// The output as a 16-bit mono WAV in memory.
std::string encodewav(const std::string& path, const std::vector<int16_t>& samples) {
    wavbuffer wav;
    SF_VIRTUAL_IO io{&wavbuffer::length, &wavbuffer::seek, &wavbuffer::read, &wavbuffer::write,
                     &wavbuffer::tell};
    SF_INFO info{};
    info.samplerate = samplerate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open_virtual(&io, SFM_WRITE, &info, &wav);
    if (f == nullptr) fail("cannot write " + path + ": the WAV encoder refused");
    const sf_count_t n = static_cast<sf_count_t>(samples.size());
    const bool ok = sf_write_short(f, samples.data(), n) == n;
    if (sf_close(f) != 0 || !ok) fail("cannot write " + path);
    return std::move(wav.data);
}

std::unique_ptr<tpendingfile> openoutput(const std::string& path) {
    auto f = std::make_unique<tpendingfile>(path);
    std::string error;
    if (!f->open(&error)) fail(error);
    return f;
}

// "1 sample ... was not a finite number", "2 samples ... were not finite numbers".
std::string notfinite(long long n, const std::string& what, const char* done) {
    return std::to_string(n) + (n == 1 ? " sample" : " samples") + what +
           (n == 1 ? " was not a finite number and was " : " were not finite numbers and were ") +
           done;
}

int run(int argc, char** argv) {
    const options o = parseargs(argc, argv);
    if (!o.out.empty() && sameplace(o.in, o.out)) fail("the output " + o.out + " names the input");
    if (o.hasreport && o.report != "-") {
        if (sameplace(o.in, o.report)) fail("the report " + o.report + " names the input");
        if (!o.out.empty() && sameplace(o.out, o.report))
            fail("the report " + o.report + " names the output");
    }

    auto core = std::make_unique<klangcore>();
    klangcore& k = *core;
    std::vector<std::string> notes;
    applysettings(k, o, notes);
    std::unique_ptr<treport> report;
    if (o.hasreport) report = std::make_unique<treport>(k);

    // Every output is checked, its temporary file made or its device opened, before any work;
    // a run that fails on the way removes them and leaves nothing new behind.
    std::unique_ptr<tpendingfile> outfile, reportfile;
    if (!o.out.empty()) outfile = openoutput(o.out);
    if (o.hasreport && o.report != "-") reportfile = openoutput(o.report);

    trecording rec;
    {
        quietstderr quiet;
        std::string error;
        if (!readrecording(o.in, rec, &error)) fail(error);
    }
    const std::vector<double>& in = rec.samples;
    std::vector<int16_t> out(in.size());
    long long silenced = 0;
    {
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
            for (size_t i = 0; i < n; ++i) {
                if (!std::isfinite(x[i])) ++silenced;
                out[pos + i] = clipround(x[i]);
            }
            if (report) report->afterblock(pos + n);
            progress.show(pos + n, in.size());
        }
    }

    // The files are completed first and renamed last; a device, which cannot be taken back,
    // gets its data in between, once every file is complete.
    std::string error;
    const std::string wav = outfile ? encodewav(o.out, out) : std::string();
    for (const bool devices : {false, true}) {
        if (outfile && outfile->streamed() == devices && !outfile->write(wav, &error)) fail(error);
        if (reportfile && reportfile->streamed() == devices &&
            !reportfile->write(report->csv(), &error))
            fail(error);
    }
    if (report && o.report == "-") {
        const std::string err = writetext("-", report->csv());
        if (!err.empty()) fail(err);
    }
    if (outfile && !outfile->commit(&error)) fail(error);
    if (reportfile && !reportfile->commit(&error)) fail(error);

    if (rec.replaced > 0)
        notes.push_back(notfinite(rec.replaced, " of " + o.in, "read as silence"));
    if (silenced > 0)
        notes.push_back(notfinite(silenced, " after the filters", "written as silence"));
    for (const std::string& n : notes) std::fprintf(stderr, "klangsieb-file: %s\n", n.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // A reader that goes away is a write error, reported like any other, not a silent death.
    std::signal(SIGPIPE, SIG_IGN);
    try {
        return run(argc, argv);
    } catch (const failure& f) {
        std::fprintf(stderr, "klangsieb-file: %s\n", f.what.c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "klangsieb-file: %s\n", e.what());
    }
    return 1;
}
