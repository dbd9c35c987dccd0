// klangsieb-file: runs recordings through the same filter chain as the live program.
#include <pthread.h>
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
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "audio/denormals.h"
#include "controller/program_core.h"
#include "files/pending_file.h"
#include "output_file.h"
#include "recording.h"
#include "report.h"
#include "setting_arguments.h"
#include "setting_keys.h"
#include "settings/config_file.h"
#include "settings/settings_folder.h"
#include "version.h"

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
    "                    repeatable; a value beyond a range is limited to it;\n"
    "                    volume=-6 lowers the output by 6 dB (unchanged without it)\n"
    "  --shift HZ        turn the frequency shifter on and shift by HZ (-4000..4000,\n"
    "                    steps of 0.1); --set shift=off keeps it off\n"
    "  --config PATH     take the filter settings and shift of a memory from this\n"
    "                    configuration file (default: config.dat in this folder\n"
    "                    if there is one, else ~/.config/klangsieb/config.dat),\n"
    "                    and the newer settings from klangsieb.conf beside it\n"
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
    "  --block N         filter N samples at a time, as a low-delay live run would:\n"
    "                    1, 2, 4 .. 1024 (a power of two; default 1024)\n"
    "  --quiet           no progress bar\n"
    "  --help            this text\n"
    "  --version         the program's version\n"
    "  --                what follows is a file name, even when it begins with '-'\n"
    "\n"
    "exit status: 0 done, 1 a failure while working (a file that cannot be read or\n"
    "written; in a batch, any file that failed), 2 a usage error (a wrong option,\n"
    "setting, memory or configuration file; nothing was written)\n"
    "\n"
    "examples:\n"
    "  klangsieb-file --set iir.lowpass=on --set iir.lowpass.hz=1000 in.wav out.wav\n"
    "  rtl_fm -M usb -s 11025 - | klangsieb-file --preset 3 --raw - - | aplay -r 11025 -f S16_LE\n";

struct Options {
    SettingArguments settings;  // --set, --shift, --config, --preset
    bool quiet = false;
    bool has_report = false;
    std::string report;
    bool list = false;
    InputFormat format;
    bool has_rate = false;
    bool wav = false;
    bool batch = false;
    std::string out_dir;
    int jobs = 0;
    int block = block_size;  // samples per call of the chain
    std::vector<std::string> inputs;
    std::string out;  // one input only
};

// Exit status of a wrong option, setting or configuration: nothing was done.
constexpr int usage_error = 2;

Options parse_args(int argc, char** argv) {
    Options o;
    o.settings.config = default_config_file(SettingsEnvironment::from_environment()).string();
    std::vector<std::string> files;
    bool only_files = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](const char* opt) -> std::string {
            if (i + 1 >= argc) fail(std::string(opt) + " needs a value");
            return argv[++i];
        };
        if (only_files) {
            files.push_back(a);
        } else if (a == "--") {
            only_files = true;
        } else if (a == "--help" || a == "-h") {
            std::fputs(usage, stdout);
            std::exit(0);
        } else if (a == "--version") {
            std::printf("klangsieb-file %s\n", program_version());
            std::exit(0);
        } else if (a == "--quiet" || a == "-q") {
            o.quiet = true;
        } else if (o.settings.take(argc, argv, i)) {
            // a setting, taken with its value
        } else if (a == "--report") {
            o.report = value("--report");
            if (o.report.empty()) fail("--report needs a file name or '-'");
            o.has_report = true;
        } else if (a == "--list") {
            o.list = true;
        } else if (a == "--raw") {
            o.format.raw = true;
        } else if (a == "--rate") {
            const std::string v = value("--rate");
            long n = 0;
            if (!parse_int(v, n) || n < lowest_input_rate || n > highest_input_rate)
                fail("--rate takes " + std::to_string(lowest_input_rate) + ".." +
                     std::to_string(highest_input_rate) + " Hz, not '" + v + "'");
            o.format.rate = static_cast<int>(n);
            o.has_rate = true;
        } else if (a == "--wav") {
            o.wav = true;
        } else if (a == "-o") {
            o.out_dir = value("-o");
            if (o.out_dir.empty()) fail("-o needs a folder");
            o.batch = true;
        } else if (a == "-j") {
            const std::string v = value("-j");
            long n = 0;
            if (!parse_int(v, n) || n < 1 || n > 256)
                fail("-j takes a number of files at once, 1..256, not '" + v + "'");
            o.jobs = static_cast<int>(n);
        } else if (a == "--block") {
            const std::string v = value("--block");
            long n = 0;
            if (!parse_int(v, n) || n < 1 || n > block_size ||
                !chain_takes_blocks_of(static_cast<int>(n)))
                fail("--block takes a power of two from 1 to " + std::to_string(block_size) +
                     " samples, not '" + v + "'");
            o.block = static_cast<int>(n);
        } else if (a.size() > 1 && a[0] == '-' && a != "-") {
            fail("unknown option " + a + " (see --help)");
        } else {
            files.push_back(a);
        }
    }
    if (o.has_rate && !o.format.raw) fail("--rate needs --raw: other input says its own rate");
    if (o.list) {
        if (!files.empty() || o.batch) fail("--list takes no files");
        return o;
    }
    if (o.batch) {
        if (files.empty()) fail("-o needs at least one input file (see --help)");
        if (o.has_report) fail("--report takes one input, not a batch with -o");
        for (const std::string& f : files)
            if (f == "-") fail("standard input ('-') cannot be part of a batch with -o");
        o.inputs = files;
        return o;
    }
    if (o.has_report && files.size() == 1) files.emplace_back();
    if (files.size() != 2) fail("needs an input and an output file (see --help)");
    o.inputs = {files[0]};
    o.out = files[1];
    if (o.out == "-" && o.has_report && o.report == "-")
        fail("the recording and the report cannot both go to standard output");
    return o;
}

bool same_place(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    if (fs::exists(b, ec) && fs::equivalent(a, b, ec)) return true;
    return fs::weakly_canonical(a, ec) == fs::weakly_canonical(b, ec);
}

// The tool's lines on standard error and its one progress line, shared by the files of a
// batch that run at once.
class Console {
  public:
    Console(FILE* out, bool bar, size_t files)
        : out_(out), bar_(bar && isatty(fileno(out))), files_(files), fraction_(files, 0.0) {}

    void line(const std::string& text) {
        std::lock_guard<std::mutex> g(m_);
        clear_bar();
        std::fprintf(out_, "klangsieb-file: %s\n", one_line(text).c_str());
        draw_bar();
    }
    // How far file i has come, 0..1.
    void progress(size_t i, double f) {
        std::lock_guard<std::mutex> g(m_);
        fraction_[i] = f;
        started_ = true;
        draw_bar();
    }
    void file_done(size_t i) {
        std::lock_guard<std::mutex> g(m_);
        fraction_[i] = 1.0;
        ++done_;
        draw_bar();
        if (done_ == files_ && drawn_) std::fputc('\n', out_), drawn_ = false;
    }

  private:
    void clear_bar() {
        if (drawn_) std::fprintf(out_, "\r%*s\r", width_, ""), drawn_ = false, last_ = -1;
    }
    void draw_bar() {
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
std::string not_finite(long long n, const std::string& what, const char* done) {
    return std::to_string(n) + (n == 1 ? " sample" : " samples") + what +
           (n == 1 ? " was not a finite number and was " : " were not finite numbers and were ") +
           done;
}

// Seconds with up to two decimals: "2", "0.4", "1.25".
std::string seconds(double s) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", s);
    std::string t = buf;
    while (t.back() == '0') t.pop_back();
    if (t.back() == '.') t.pop_back();
    return t;
}

struct Job {
    size_t index = 0;
    std::string in, out, report;
};

// One recording through the chain, block by block, from its source into its outputs. Every
// output is checked, its temporary file made or its device opened, before any work; a run
// that fails on the way removes them and leaves nothing new behind.
void process_file(const Options& o, const Job& j, Console& console,
                  std::vector<std::string>& notes) {
    const bool from_stdin = j.in == "-";
    if (!j.out.empty() && !from_stdin && j.out != "-" && same_place(j.in, j.out))
        fail("the output " + j.out + " names the input");
    if (!j.report.empty() && j.report != "-") {
        if (!from_stdin && same_place(j.in, j.report))
            fail("the report " + j.report + " names the input");
        if (!j.out.empty() && j.out != "-" && same_place(j.out, j.report))
            fail("the report " + j.report + " names the output");
    }

    auto core = std::make_unique<ProgramCore>();
    ProgramCore& k = *core;
    std::vector<std::string> setting_notes;  // said once for the whole run, not per file
    apply_settings(k, o.settings, setting_notes);
    std::unique_ptr<Report> report;
    if (!j.report.empty()) report = std::make_unique<Report>(k);

    std::string error;
    std::unique_ptr<OutputFile> out, rep;
    const bool wav = j.out != "-" || o.wav;
    if (!j.out.empty()) {
        out = std::make_unique<OutputFile>(j.out);
        if (!out->open(&error)) fail(error);
        // A stream of unknown length says so with the largest sizes the header can hold.
        if (wav && !out->put(wav_header(out->is_stdout() ? UINT64_MAX : 0), &error)) fail(error);
    }
    if (report) {
        rep = std::make_unique<OutputFile>(j.report);
        if (!rep->open(&error) || !rep->put(report->take(), &error)) fail(error);
    }

    RecordingSource source;
    if (!source.open(j.in, o.format, &error)) fail(error);

    const long long claimed = source.claimed_length();
    long long silenced = 0;
    size_t done = 0;
    {
        ScopedNoDenormals no_denormals;
        // The volume is the panel's, kept with the configuration; a recording takes it only
        // when asked for. A factor of 1 leaves every sample as it was.
        const double gain = o.settings.sets_control(output_attenuation)
                                ? output_gain(k.settings().pos(output_attenuation))
                                : 1.0;
        double block[block_size];
        char bytes[2 * block_size];
        const int length = o.block;
        // A recording that ends inside a stretch of block_size samples runs on through silence
        // to the stretch's end, as a short last block of that size is padded: the chain and
        // the report then stand as they would with blocks of that size.
        size_t fed = 0;  // samples through the chain, with that silence
        bool ended = false;
        for (;;) {
            const size_t n = ended ? 0 : source.read(block, static_cast<size_t>(length));
            if (n < static_cast<size_t>(length)) ended = true;
            if (n == 0 && fed % block_size == 0) break;
            std::fill(block + n, block + length, 0.0);
            const double* x = k.filter_block(block, length);
            fed += static_cast<size_t>(length);
            for (size_t i = 0; i < n; ++i) {
                if (!std::isfinite(x[i])) ++silenced;
                const auto v = static_cast<uint16_t>(clip_round(gain * x[i]));
                bytes[2 * i] = static_cast<char>(v & 0xFF);
                bytes[2 * i + 1] = static_cast<char>(v >> 8);
            }
            done += n;
            if (out && !out->put(std::string_view(bytes, 2 * n), &error)) fail(error);
            const bool whole_stretch = fed % block_size == 0;
            if (report && whole_stretch) {
                report->after_block(done, static_cast<int>(done - (fed - block_size)));
                if (!rep->put(report->take(), &error)) fail(error);
            }
            if (claimed > 0)
                console.progress(j.index, std::min(0.99, static_cast<double>(done) / claimed));
            // A reader that went away ends the run as the end of the input would.
            if ((out && out->closed()) || (rep && rep->closed())) break;
            if (ended && whole_stretch) break;
        }
    }
    // What was read before a read error is not a recording: nothing is left looking complete.
    if (!source.error().empty()) fail(source.error());

    // The files are completed first and renamed last; a device, which cannot be taken back,
    // gets its data in between, once every file is complete.
    if (out && wav) out->set_header(wav_header(done));
    for (const bool devices : {false, true}) {
        if (out && out->is_device() == devices && !out->complete(&error)) fail(error);
        if (rep && rep->is_device() == devices && !rep->complete(&error)) fail(error);
    }
    if (out && !out->commit(&error)) fail(error);
    if (rep && !rep->commit(&error)) fail(error);

    const std::string in = from_stdin ? std::string("standard input") : j.in;
    if (source.cut_short_of() > 0.0)
        notes.push_back("input ends after " + seconds(source.cut_short_after()) + " s of the " +
                        seconds(source.cut_short_of()) + " s its header gives");
    if (source.dropped_bytes() > 0)
        notes.push_back("input ends inside a sample; its last byte was left out");
    if (source.replaced() > 0)
        notes.push_back(not_finite(source.replaced(), " of " + in, "read as silence"));
    if (silenced > 0)
        notes.push_back(not_finite(silenced, " after the filters", "written as silence"));
}

// The file that writing path may replace or write into: links are followed, also one to a file
// that does not exist yet, which another output of the batch may make before this one is written.
fs::path written_file(const std::string& path) {
    std::error_code ec;
    fs::path p = fs::absolute(path, ec);
    for (int hops = 0; hops < 40 && fs::is_symlink(p, ec); ++hops) {
        const fs::path to = fs::read_symlink(p, ec);
        if (ec) break;
        p = to.is_absolute() ? to : p.parent_path() / to;
    }
    const fs::path c = fs::weakly_canonical(p, ec);
    return ec ? p.lexically_normal() : c;
}

// The output of each input of a batch: its name with .wav, in the folder. Two inputs that
// would write the same file, by name or through a link, and an output that would replace
// another file's input, are refused before any work.
std::vector<Job> batch_jobs(const Options& o) {
    std::error_code ec;
    if (!fs::exists(o.out_dir, ec)) fail("-o " + o.out_dir + ": no such folder");
    if (!fs::is_directory(o.out_dir, ec)) fail("-o " + o.out_dir + ": not a folder");
    std::vector<Job> jobs;
    std::map<std::string, std::string> taken;  // the written file, by the input that writes it
    for (const std::string& in : o.inputs) {
        const std::string out =
            (fs::path(o.out_dir) / fs::path(in).filename().replace_extension(".wav")).string();
        const fs::path file = written_file(out);
        const auto [it, fresh] = taken.emplace(file.string(), in);
        if (!fresh) {
            const bool linked =
                fs::is_symlink(out, ec) ||
                fs::is_symlink((fs::path(o.out_dir) /
                                fs::path(it->second).filename().replace_extension(".wav")),
                               ec);
            fail(it->second + " and " + in + " would both be written to " +
                 (linked ? file.string() + " (through a link)" : out));
        }
        jobs.push_back(Job{jobs.size(), in, out, ""});
    }
    for (const Job& j : jobs) {
        const auto it = taken.find(written_file(j.in).string());
        if (it != taken.end() && it->second != j.in)
            fail("the output of " + it->second + " would replace the input " + j.in);
    }
    return jobs;
}

// The folders that the run's outputs are written in.
std::set<std::string> output_folders(const std::vector<Job>& jobs) {
    std::set<std::string> dirs;
    for (const Job& j : jobs) {
        for (const std::string& path : {j.out, j.report}) {
            std::error_code ec;
            // A device or FIFO is written into, without a temporary file.
            if (path.empty() || path == "-" ||
                (fs::exists(path, ec) && !fs::is_regular_file(path, ec)))
                continue;
            // The temporary file goes beside the file a link names, or beside a link that
            // names nothing yet.
            dirs.insert(written_file(path).parent_path().string());
            dirs.insert(fs::absolute(path, ec).parent_path().lexically_normal().string());
        }
    }
    return dirs;
}

// A run stopped by SIGINT, SIGTERM or SIGHUP removes its temporary files first. The signals
// are taken by a thread of their own, so that the removal is ordinary code and the workers
// never see an interrupted call; then the signal ends the process as it would have.
void remove_temps_on_signal(std::set<std::string> dirs) {
    sigset_t stops;
    sigemptyset(&stops);
    // A signal ignored by whoever started the tool (nohup, a background job of a script)
    // stays ignored: blocked, it would be waited for all the same.
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction now {};
        if (sigaction(sig, nullptr, &now) == 0 && now.sa_handler != SIG_IGN) sigaddset(&stops, sig);
    }
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);  // also for every thread made from here on
    std::thread([stops, dirs = std::move(dirs)] {
        int sig = 0;
        while (sigwait(&stops, &sig) != 0) {
        }
        for (const std::string& dir : dirs)
            remove_owner_temps(dir, temp_file_owner, TempFiles::own_temps);
        std::signal(sig, SIG_DFL);
        pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);
        raise(sig);
    }).detach();
}

int run(int argc, char** argv) {
    Options o;
    std::vector<std::string> notes;
    std::vector<Job> jobs;
    // Wrong options, settings and outputs fail the run before any file is touched; notes on
    // the settings are said once.
    try {
        o = parse_args(argc, argv);
        if (o.list) {
            list_keys(o.settings, notes,
                      "The options dialog's other controls keep their legacy names for --set; of "
                      "them only TrackBardigaus, the volume key's control, changes a recording.");
            for (const std::string& n : notes)
                std::fprintf(stderr, "klangsieb-file: %s\n", n.c_str());
            return 0;
        }
        auto core = std::make_unique<ProgramCore>();
        apply_settings(*core, o.settings, notes);
        jobs = o.batch ? batch_jobs(o) : std::vector<Job>{Job{0, o.inputs[0], o.out, o.report}};
    } catch (const Failure& f) {
        std::fprintf(stderr, "klangsieb-file: %s\n", f.what.c_str());
        return usage_error;
    }

    // What a run that was killed left behind in these folders is of no use to anyone.
    const std::set<std::string> dirs = output_folders(jobs);
    for (const std::string& dir : dirs)
        remove_owner_temps(dir, temp_file_owner, TempFiles::stale_temps);
    // Also those of the tool's earlier versions, named only after the file.
    for (const Job& j : jobs) {
        for (const std::string& path : {j.out, j.report}) {
            std::error_code ec;
            if (!path.empty() && path != "-" &&
                (!fs::exists(path, ec) || fs::is_regular_file(path, ec)))
                remove_stale_temps(written_file(path).parent_path(),
                                   written_file(path).filename().string());
        }
    }
    remove_temps_on_signal(dirs);

    QuietStderr quiet;
    Console console(quiet.messages(), !o.quiet, jobs.size());

    // A failed run says one line; the notes on values and samples follow a run that succeeded.
    if (!o.batch) {
        std::vector<std::string> file_notes;
        try {
            process_file(o, jobs[0], console, file_notes);
        } catch (const Failure& f) {
            console.line(f.what);
            return 1;
        }
        console.file_done(0);
        for (const std::string& n : notes) console.line(n);
        for (const std::string& n : file_notes) console.line(n);
        return 0;
    }

    std::atomic<size_t> next{0};
    std::atomic<int> failed{0};
    auto worker = [&] {
        for (size_t i; (i = next++) < jobs.size();) {
            std::vector<std::string> file_notes;
            try {
                process_file(o, jobs[i], console, file_notes);
                for (const std::string& n : file_notes) console.line(jobs[i].in + ": " + n);
            } catch (const Failure& f) {
                console.line(f.what);
                ++failed;
            } catch (const std::exception& e) {
                console.line(jobs[i].in + ": " + e.what());
                ++failed;
            }
            console.file_done(i);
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
    } catch (const Failure& f) {
        std::fprintf(stderr, "klangsieb-file: %s\n", f.what.c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "klangsieb-file: %s\n", one_line(e.what()).c_str());
    }
    return 1;
}
