// klangsieb-file: runs recordings through the same filter chain as the live program.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "audio/denormals.h"
#include "audio/klangcore.h"
#include "keys.h"
#include "output.h"
#include "recording.h"
#include "report.h"
#include "settings/inifile.h"

namespace fs = std::filesystem;
using namespace ks;

namespace {

const char* const usage =
    "usage: klangsieb-file [options] IN OUT\n"
    "       klangsieb-file [options] --report FILE IN [OUT]\n"
    "       klangsieb-file [options] -o DIR IN...\n"
    "       klangsieb-file --list [--config PATH] [--preset N|NAME] [--set KEY=VALUE]...\n"
    "Runs the recording IN through the filter chain and writes OUT as a 16-bit mono\n"
    "11025 Hz WAV. IN may be any format libsndfile reads at 1000 Hz to 768 kHz; it is\n"
    "mixed to mono and resampled to 11025 Hz when needed. OUT and FILE are replaced\n"
    "only when the run succeeds; a device or FIFO (such as /dev/stdout) is written\n"
    "into, never replaced. '-' as IN reads standard input, '-' as OUT writes standard\n"
    "output (raw 16-bit samples unless --wav), block by block, for pipelines.\n"
    "\n"
    "options:\n"
    "  --set KEY=VALUE   set a control by its key in its own units (--list shows\n"
    "                    them all), e.g. iir.lowpass=on iir.lowpass.hz=1000 hum=50hz;\n"
    "                    or by the options dialog's name, NAME=POSITION, as before\n"
    "                    (track bar position, check box 0/1, radio group item);\n"
    "                    repeatable; a value beyond a range is limited to it\n"
    "  --shift HZ        the frequency shift in Hz (-4000..4000, steps of 0.1)\n"
    "  --config PATH     take the filter settings and shift of a memory from this\n"
    "                    configuration file (default: config.dat in this folder)\n"
    "  --preset N|NAME   the memory to take: 0 (the last exit, the default), 1..6, or\n"
    "                    a memory's name; applied before any --set or --shift\n"
    "  --list            list every key: legacy name, range, default, the value after\n"
    "                    --config/--preset/--set, what it does\n"
    "  --report FILE     write a CSV analysis of IN, one row per second: levels\n"
    "                    (peak, dB re full scale), S/N in dB and peak frequencies\n"
    "                    of input and processed audio, hum frequency, peak count;\n"
    "                    '-' for standard output; OUT is then optional\n"
    "  --raw             IN is raw signed 16-bit little-endian mono, no header\n"
    "  --rate HZ         the sample rate of --raw input (default 11025)\n"
    "  --wav             write standard output as a WAV instead of raw samples\n"
    "  -o DIR            write each IN to DIR, named after it with .wav (several IN)\n"
    "  -j N              run N files at once with -o (default: the number of cores)\n"
    "  --quiet           no progress bar\n"
    "  --help            this text\n"
    "\n"
    "examples:\n"
    "  klangsieb-file --set iir.lowpass=on --set iir.lowpass.hz=1000 in.wav out.wav\n"
    "  rtl_fm -M usb -s 11025 - | klangsieb-file --preset 3 --raw - - | aplay -r 11025 -f S16_LE\n";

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
    std::string presetname;  // --preset NAME
    bool hasreport = false;
    std::string report;
    bool list = false;
    tinputformat format;
    bool hasrate = false;
    bool wav = false;
    bool batch = false;
    std::string outdir;
    int jobs = 0;
    std::vector<std::string> inputs;
    std::string out;  // one input only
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
            if (eq == std::string::npos || eq == 0) fail("--set takes KEY=VALUE, not '" + v + "'");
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
            if (v.empty()) fail("--preset takes 0..6 or a memory's name, not ''");
            if (parseint(v, n)) {
                if (n < 0 || n > 6) fail("--preset takes 0..6 or a memory's name, not '" + v + "'");
                o.preset = static_cast<int>(n);
                o.presetname.clear();
            } else {
                o.presetname = v;
            }
            o.useconfig = true;
        } else if (a == "--list") {
            o.list = true;
        } else if (a == "--raw") {
            o.format.raw = true;
        } else if (a == "--rate") {
            const std::string v = value("--rate");
            long n = 0;
            if (!parseint(v, n) || n < lowestinputrate || n > highestinputrate)
                fail("--rate takes " + std::to_string(lowestinputrate) + ".." +
                     std::to_string(highestinputrate) + " Hz, not '" + v + "'");
            o.format.rate = static_cast<int>(n);
            o.hasrate = true;
        } else if (a == "--wav") {
            o.wav = true;
        } else if (a == "-o") {
            o.outdir = value("-o");
            if (o.outdir.empty()) fail("-o needs a folder");
            o.batch = true;
        } else if (a == "-j") {
            const std::string v = value("-j");
            long n = 0;
            if (!parseint(v, n) || n < 1 || n > 256)
                fail("-j takes a number of files at once, 1..256, not '" + v + "'");
            o.jobs = static_cast<int>(n);
        } else if (a.size() > 1 && a[0] == '-' && a != "-") {
            fail("unknown option " + a + " (see --help)");
        } else {
            files.push_back(a);
        }
    }
    if (o.hasrate && !o.format.raw) fail("--rate needs --raw: other input says its own rate");
    if (o.list) {
        if (!files.empty() || o.batch) fail("--list takes no files");
        return o;
    }
    if (o.batch) {
        if (files.empty()) fail("-o needs at least one input file (see --help)");
        if (o.hasreport) fail("--report takes one input, not a batch with -o");
        for (const std::string& f : files)
            if (f == "-") fail("standard input ('-') cannot be part of a batch with -o");
        o.inputs = files;
        return o;
    }
    if (o.hasreport && files.size() == 1) files.emplace_back();
    if (files.size() != 2) fail("needs an input and an output file (see --help)");
    o.inputs = {files[0]};
    o.out = files[1];
    if (o.out == "-" && o.hasreport && o.report == "-")
        fail("the recording and the report cannot both go to standard output");
    return o;
}

bool sameplace(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    if (fs::exists(b, ec) && fs::equivalent(a, b, ec)) return true;
    return fs::weakly_canonical(a, ec) == fs::weakly_canonical(b, ec);
}

// The memory of that name: exactly as written first, else ignoring case; never a guess
// between two.
int presetbyname(klangcore& k, const options& o) {
    auto lower = [](std::string s) {
        for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    for (const bool exact : {true, false}) {
        std::vector<int> found;
        for (int slot = 1; slot < presetslots; ++slot) {
            const std::string name = k.presets.name(slot);
            if (exact ? name == o.presetname : lower(name) == lower(o.presetname))
                found.push_back(slot);
        }
        if (found.size() == 1) return found[0];
        if (found.size() > 1)
            fail("memories " + std::to_string(found[0]) + " and " + std::to_string(found[1]) +
                 " in " + o.config + " are both named '" + o.presetname + "'; give the number");
    }
    std::string names;
    for (int slot = 1; slot < presetslots; ++slot) {
        const std::string name = k.presets.name(slot);
        if (!name.empty())
            names += (names.empty() ? "" : ", ") + std::to_string(slot) + " '" + name + "'";
    }
    fail("no memory named '" + o.presetname + "' in " + o.config + " (" +
         (names.empty() ? std::string("no memory has a name") : "memories: " + names) + ")");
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
    presetrecall(k, o.presetname.empty() ? o.preset : presetbyname(k, o));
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

// A control by the options dialog's name, exactly as the tool always took it.
void setlegacy(klangcore& k, int id, const std::string& name, const std::string& text,
               std::vector<std::string>& notes) {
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
                        rangeof(k.settings, id) + "; " + name + " set to " + std::to_string(now));
    // The "abs. Bandbreite" boxes switch the width bars' range, as a click in the dialog does.
    if ((id == CheckBox18 || id == CheckBox19) && now != before) firwidthscales(k.settings);
}

// Applies the memory and the options. A value beyond a control's range is limited to it, as
// the dialog would; each such value adds a line to notes.
void applysettings(klangcore& k, const options& o, std::vector<std::string>& notes) {
    k.settings.setready(false);
    if (o.useconfig) applypreset(k, o);
    for (const auto& [name, text] : o.sets) {
        if (const tkey* key = findkey(name)) {
            const std::string wrong = setkey(k, *key, text, notes);
            if (!wrong.empty()) fail(wrong);
            continue;
        }
        const int id = tsettings::find(name);
        if (id < 0) {
            const std::string near = nearestname(name);
            fail("no control named '" + name + "'" +
                 (near.empty() ? std::string() : "; did you mean '" + near + "'?") +
                 " (--list shows them all)");
        }
        setlegacy(k, id, name, text, notes);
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

// Every key, with the values after the memory and the options when any are given.
void listcontrols(const options& o, std::vector<std::string>& notes) {
    auto core = std::make_unique<klangcore>();
    applysettings(*core, o, notes);
    const bool now = o.useconfig || !o.sets.empty() || o.hasshift;
    std::vector<std::vector<std::string>> rows;
    rows.push_back({"KEY", "LEGACY", "RANGE", "DEFAULT"});
    if (now) rows.back().push_back("VALUE");
    rows.back().push_back("WHAT IT DOES");
    for (const tkey& key : keytable()) {
        rows.push_back({key.key, keylegacy(key), keyrange(key), keydefault(key)});
        if (now) rows.back().push_back(keyvalue(*core, key));
        rows.back().push_back(key.what);
    }
    std::vector<size_t> width(rows[0].size(), 0);
    for (const auto& r : rows)
        for (size_t c = 0; c + 1 < r.size(); ++c) width[c] = std::max(width[c], r[c].size());
    for (const auto& r : rows) {
        std::string line;
        for (size_t c = 0; c + 1 < r.size(); ++c)
            line += r[c] + std::string(width[c] + 2 - r[c].size(), ' ');
        std::printf("%s%s\n", line.c_str(), r.back().c_str());
    }
    std::printf(
        "\nThe options dialog's other controls keep their legacy names for --set; none of "
        "them changes a recording.\n");
}

// The tool's lines on standard error and its one progress line, shared by the files of a
// batch that run at once.
class tconsole {
  public:
    tconsole(FILE* out, bool bar, size_t files)
        : out_(out), bar_(bar && isatty(fileno(out))), files_(files), fraction_(files, 0.0) {}

    void line(const std::string& text) {
        std::lock_guard<std::mutex> g(m_);
        clearbar();
        std::fprintf(out_, "klangsieb-file: %s\n", text.c_str());
        drawbar();
    }
    // How far file i has come, 0..1.
    void progress(size_t i, double f) {
        std::lock_guard<std::mutex> g(m_);
        fraction_[i] = f;
        started_ = true;
        drawbar();
    }
    void filedone(size_t i) {
        std::lock_guard<std::mutex> g(m_);
        fraction_[i] = 1.0;
        ++done_;
        drawbar();
        if (done_ == files_ && drawn_) std::fputc('\n', out_), drawn_ = false;
    }

  private:
    void clearbar() {
        if (drawn_) std::fprintf(out_, "\r%*s\r", width_, ""), drawn_ = false, last_ = -1;
    }
    void drawbar() {
        // One recording of unknown length (a stream) gets no bar.
        if (!bar_ || (files_ == 1 && !started_)) return;
        double sum = 0.0;
        for (const double f : fraction_) sum += f;
        const int pct = static_cast<int>(100.0 * sum / static_cast<double>(files_));
        if (pct == last_) return;
        last_ = pct;
        const int w = 40, fill = pct * w / 100;
        char files[64] = "";
        if (files_ > 1) std::snprintf(files, sizeof files, "  %zu/%zu files", done_, files_);
        width_ = std::fprintf(out_, "\r[%.*s%*s] %3d%%%s", fill,
                              "########################################", w - fill, "", pct, files);
        drawn_ = true;
    }

    std::mutex m_;
    FILE* out_;
    bool bar_;
    size_t files_;
    size_t done_ = 0;
    std::vector<double> fraction_;
    int last_ = -1;
    int width_ = 0;
    bool drawn_ = false;
    bool started_ = false;
};

// "1 sample ... was not a finite number", "2 samples ... were not finite numbers".
std::string notfinite(long long n, const std::string& what, const char* done) {
    return std::to_string(n) + (n == 1 ? " sample" : " samples") + what +
           (n == 1 ? " was not a finite number and was " : " were not finite numbers and were ") +
           done;
}

struct tjob {
    size_t index = 0;
    std::string in, out, report;
};

// One recording through the chain, block by block, from its source into its outputs. Every
// output is checked, its temporary file made or its device opened, before any work; a run
// that fails on the way removes them and leaves nothing new behind.
void processfile(const options& o, const tjob& j, tconsole& console,
                 std::vector<std::string>& notes) {
    const bool fromstdin = j.in == "-";
    if (!j.out.empty() && !fromstdin && j.out != "-" && sameplace(j.in, j.out))
        fail("the output " + j.out + " names the input");
    if (!j.report.empty() && j.report != "-") {
        if (!fromstdin && sameplace(j.in, j.report))
            fail("the report " + j.report + " names the input");
        if (!j.out.empty() && j.out != "-" && sameplace(j.out, j.report))
            fail("the report " + j.report + " names the output");
    }

    auto core = std::make_unique<klangcore>();
    klangcore& k = *core;
    std::vector<std::string> settingnotes;  // said once for the whole run, not per file
    applysettings(k, o, settingnotes);
    std::unique_ptr<treport> report;
    if (!j.report.empty()) report = std::make_unique<treport>(k);

    std::string error;
    std::unique_ptr<toutput> out, rep;
    const bool wav = j.out != "-" || o.wav;
    if (!j.out.empty()) {
        out = std::make_unique<toutput>(j.out);
        if (!out->open(&error)) fail(error);
        // A stream of unknown length says so with the largest sizes the header can hold.
        if (wav && !out->put(wavheader(out->isstdout() ? UINT64_MAX : 0), &error)) fail(error);
    }
    if (report) {
        rep = std::make_unique<toutput>(j.report);
        if (!rep->open(&error) || !rep->put(report->take(), &error)) fail(error);
    }

    tsource source;
    if (!source.open(j.in, o.format, &error)) fail(error);

    const long long claimed = source.claimedlength();
    long long silenced = 0;
    size_t done = 0;
    {
        scopednodenormals nodenormals;
        double block[blocksize];
        char bytes[2 * blocksize];
        for (;;) {
            const size_t n = source.read(block, blocksize);
            if (n == 0) break;
            std::fill(block + n, block + blocksize, 0.0);  // a short last block is padded
            k.chain.processblock(block);
            const double* x = k.chain.processedhalf();
            for (size_t i = 0; i < n; ++i) {
                if (!std::isfinite(x[i])) ++silenced;
                const auto v = static_cast<uint16_t>(clipround(x[i]));
                bytes[2 * i] = static_cast<char>(v & 0xFF);
                bytes[2 * i + 1] = static_cast<char>(v >> 8);
            }
            done += n;
            if (out && !out->put(std::string_view(bytes, 2 * n), &error)) fail(error);
            if (report) {
                report->afterblock(done, static_cast<int>(n));
                if (!rep->put(report->take(), &error)) fail(error);
            }
            if (claimed > 0)
                console.progress(j.index, std::min(0.99, static_cast<double>(done) / claimed));
            // A reader that went away ends the run as the end of the input would.
            if ((out && out->closed()) || (rep && rep->closed())) break;
            if (n < blocksize) break;
        }
    }

    // The files are completed first and renamed last; a device, which cannot be taken back,
    // gets its data in between, once every file is complete.
    if (out && wav) out->setheader(wavheader(done));
    for (const bool devices : {false, true}) {
        if (out && out->isdevice() == devices && !out->complete(&error)) fail(error);
        if (rep && rep->isdevice() == devices && !rep->complete(&error)) fail(error);
    }
    if (out && !out->commit(&error)) fail(error);
    if (rep && !rep->commit(&error)) fail(error);

    const std::string in = fromstdin ? std::string("standard input") : j.in;
    if (source.replaced() > 0)
        notes.push_back(notfinite(source.replaced(), " of " + in, "read as silence"));
    if (silenced > 0)
        notes.push_back(notfinite(silenced, " after the filters", "written as silence"));
}

// The output of each input of a batch: its name with .wav, in the folder. Two inputs that
// would write the same file are refused before any work.
std::vector<tjob> batchjobs(const options& o) {
    std::error_code ec;
    if (!fs::exists(o.outdir, ec)) fail("-o " + o.outdir + ": no such folder");
    if (!fs::is_directory(o.outdir, ec)) fail("-o " + o.outdir + ": not a folder");
    std::vector<tjob> jobs;
    std::map<std::string, std::string> taken;
    for (const std::string& in : o.inputs) {
        const std::string out =
            (fs::path(o.outdir) / fs::path(in).filename().replace_extension(".wav")).string();
        const auto [it, fresh] = taken.emplace(out, in);
        if (!fresh) fail(it->second + " and " + in + " would both be written to " + out);
        jobs.push_back(tjob{jobs.size(), in, out, ""});
    }
    return jobs;
}

int run(int argc, char** argv) {
    const options o = parseargs(argc, argv);
    std::vector<std::string> notes;
    if (o.list) {
        listcontrols(o, notes);
        for (const std::string& n : notes) std::fprintf(stderr, "klangsieb-file: %s\n", n.c_str());
        return 0;
    }

    // Wrong settings fail the run before any file is touched; notes on them are said once.
    {
        auto core = std::make_unique<klangcore>();
        applysettings(*core, o, notes);
    }
    const std::vector<tjob> jobs =
        o.batch ? batchjobs(o) : std::vector<tjob>{tjob{0, o.inputs[0], o.out, o.report}};

    quietstderr quiet;
    tconsole console(quiet.messages(), !o.quiet, jobs.size());

    // A failed run says one line; the notes on values and samples follow a run that succeeded.
    if (!o.batch) {
        std::vector<std::string> filenotes;
        try {
            processfile(o, jobs[0], console, filenotes);
        } catch (const failure& f) {
            console.line(f.what);
            return 1;
        }
        console.filedone(0);
        for (const std::string& n : notes) console.line(n);
        for (const std::string& n : filenotes) console.line(n);
        return 0;
    }

    std::atomic<size_t> next{0};
    std::atomic<int> failed{0};
    auto worker = [&] {
        for (size_t i; (i = next++) < jobs.size();) {
            std::vector<std::string> filenotes;
            try {
                processfile(o, jobs[i], console, filenotes);
                for (const std::string& n : filenotes) console.line(jobs[i].in + ": " + n);
            } catch (const failure& f) {
                console.line(f.what);
                ++failed;
            } catch (const std::exception& e) {
                console.line(jobs[i].in + ": " + e.what());
                ++failed;
            }
            console.filedone(i);
        }
    };
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const size_t n =
        std::min<size_t>(jobs.size(), o.jobs > 0 ? static_cast<size_t>(o.jobs) : cores);
    std::vector<std::thread> workers;
    for (size_t i = 1; i < n; ++i) workers.emplace_back(worker);
    worker();
    for (std::thread& t : workers) t.join();
    for (const std::string& n : notes) console.line(n);
    return failed > 0 ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    // A reader that goes away is a write error (or, on standard output, the end), never a
    // silent death.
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
