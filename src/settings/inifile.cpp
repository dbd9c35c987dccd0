/*
 * Reads and writes "config.dat", a fixed-size little-endian image. It holds an identification and
 * version header, then a block of config bytes, config ints, mixer bytes and a view record, then
 * the preset table, whose records tpresets reads field by field. The encode, decode, store and
 * recall functions walk the settings' components of one storage class in creation order: the n-th
 * byte-sized component takes the n-th byte slot, and the n-th track bar the n-th int slot, so
 * adding or reordering components moves them to other slots. tpendingfile writes a temporary file
 * in the target's folder, flushes it, and renames it over the target; devices and FIFOs are
 * written in place instead. configload copies the current settings into every preset before it
 * reads the file.
 */
#include "settings/inifile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <system_error>

#include "audio/klangcore.h"
#include "settings/codepage.h"

namespace ks {

namespace {

// Offsets in a record.
constexpr size_t rec_name = 1;
constexpr size_t rec_trackbars = 20;
constexpr size_t rec_bytes = 144;
// The frequency shift is stored as an 8-byte double.
constexpr size_t rec_shift = 176;

// Offsets in the file.
constexpr size_t hdr_version = 68;
// The header's version int fills bytes 68..71, so the block starts right after it.
constexpr size_t blockstart = 72;
constexpr size_t blk_mixer = 0;       // 6 bytes
constexpr size_t blk_configbyte = 6;  // 14 bytes
constexpr size_t blk_configint = 20;  // 11 int32
constexpr size_t blk_view = 64;       // 7 int32
// The block is 92 bytes: mixer 0..5, config bytes 6..19, eleven ints 20..63, and the seven view
// ints 64..91.
constexpr size_t tablestart = blockstart + 92;
// The preset table must end exactly at the file's size.
static_assert(tablestart + presettablesize == configsize);

constexpr int mixerbyteslots = 6;
constexpr int configbyteslots = 14;
constexpr int configintslots = 11;

// Reads little-endian whatever the host's byte order: the bytes 0x10, 0x27, 0, 0 give 10000.
int32_t getint(const uint8_t* p) {
    return static_cast<int32_t>(uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 |
                                uint32_t{p[3]} << 24);
}

void putint(uint8_t* p, int32_t v) {
    const auto u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(u >> (8 * i));
}

// Rebuilds the 8 little-endian bytes and reinterprets them as a double bit for bit, with no
// conversion.
double getdouble(const uint8_t* p) {
    uint64_t u = 0;
    for (int i = 0; i < 8; ++i) u |= uint64_t{p[i]} << (8 * i);
    return std::bit_cast<double>(u);
}

void putdouble(uint8_t* p, double v) {
    const auto u = std::bit_cast<uint64_t>(v);
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(u >> (8 * i));
}

// An item index as one byte: -1 (no selection) becomes 255.
uint8_t lowbyte(int v) {
    // Values above 255 wrap as well; only the low 8 bits are kept.
    return static_cast<uint8_t>(v & 0xFF);
}

bool slotok(int slot) {
    return slot >= 0 && slot < presetslots;
}

// Calls fn(id, kind) for each component of storage class cls, in creation order.
template <typename Fn>
void walk(const tsettings& s, int cls, Fn fn) {
    // The order of calls, that of the ids, fixes which slot each component gets.
    for (int id = 0; id < tsettings::count; ++id)
        if (storageclass(s.tag(id)) == cls) fn(id, s.kind(id));
}

// An out-of-range value becomes 0, not the nearest end: an open tab of 7 reads as 0.
int inrange(int v, int lo, int hi) {
    return v >= lo && v <= hi ? v : 0;
}

}  // namespace

// ---- the preset table ----

std::string tpresets::name(int slot) const {
    if (!slotok(slot)) return {};
    const uint8_t* r = record(slot);
    // The first byte is the name's length; it is capped so that a bad length cannot read past the
    // name field.
    const size_t n = std::min<size_t>(r[0], presetnamemax);
    return cp1252toutf8({reinterpret_cast<const char*>(r + rec_name), n});
}

void tpresets::setname(int slot, std::string_view utf8) {
    if (!slotok(slot)) return;
    // The name is limited to presetnamemax bytes in cp1252. The field is zeroed first so that no
    // bytes of a longer old name remain.
    const std::string b = utf8tocp1252(utf8, presetnamemax);
    uint8_t* r = record(slot);
    r[0] = static_cast<uint8_t>(b.size());
    std::memset(r + rec_name, 0, presetnamemax);
    std::memcpy(r + rec_name, b.data(), b.size());
}

int32_t tpresets::trackbar(int slot, int k) const {
    // An out-of-range slot or index reads as 0, and a write to one is ignored.
    if (!slotok(slot) || k < 0 || k >= presettrackbars) return 0;
    return getint(record(slot) + rec_trackbars + 4 * static_cast<size_t>(k));
}

void tpresets::settrackbar(int slot, int k, int32_t v) {
    if (!slotok(slot) || k < 0 || k >= presettrackbars) return;
    putint(record(slot) + rec_trackbars + 4 * static_cast<size_t>(k), v);
}

uint8_t tpresets::byte(int slot, int k) const {
    if (!slotok(slot) || k < 0 || k >= presetbytes) return 0;
    return record(slot)[rec_bytes + static_cast<size_t>(k)];
}

void tpresets::setbyte(int slot, int k, uint8_t v) {
    if (!slotok(slot) || k < 0 || k >= presetbytes) return;
    record(slot)[rec_bytes + static_cast<size_t>(k)] = v;
}

double tpresets::shift(int slot) const {
    if (!slotok(slot)) return 0.0;
    return getdouble(record(slot) + rec_shift);
}

void tpresets::setshift(int slot, double hz) {
    if (!slotok(slot)) return;
    putdouble(record(slot) + rec_shift, hz);
}

// ---- presets ----

void presetstore(klangcore& k, int slot) {
    if (!slotok(slot)) return;
    const tsettings& s = k.settings;
    int t = 0, b = 0;
    // Track bars and byte-sized components keep separate counters. Checkboxes and radio groups
    // share the byte sequence in creation order, and combo boxes are skipped.
    walk(s, tag_preset, [&](int id, ckind kind) {
        switch (kind) {
            case ckind::trackbar:
                k.presets.settrackbar(slot, t++, s.pos(id));
                break;
            case ckind::checkbox:
                k.presets.setbyte(slot, b++, s.checked(id) ? 1 : 0);
                break;
            case ckind::radiogroup:
                k.presets.setbyte(slot, b++, lowbyte(s.itemindex(id)));
                break;
            default:
                break;
        }
    });
    k.presets.setname(slot, s.text(Edittaste));
    k.presets.setshift(slot, k.chain.shift.shiftfrequency.load());
}

void presetrecall(klangcore& k, int slot) {
    if (!slotok(slot)) return;
    tsettings& s = k.settings;
    int t = 0, b = 0;
    // Makes the same walk as presetstore, so the counters meet the same slots. A stored 255
    // reaches set unchanged.
    walk(s, tag_preset, [&](int id, ckind kind) {
        switch (kind) {
            case ckind::trackbar:
                s.set(id, k.presets.trackbar(slot, t++));
                break;
            case ckind::checkbox:
                s.set(id, k.presets.byte(slot, b++) != 0 ? 1 : 0);
                break;
            case ckind::radiogroup:
                s.set(id, k.presets.byte(slot, b++));
                break;
            default:
                break;
        }
    });
    // The stored shift passes through limitshift before it reaches the audio chain.
    k.chain.shift.shiftfrequency.store(limitshift(k.presets.shift(slot)));
}

// ---- "config.dat" ----

const char* describe(configstatus s) {
    switch (s) {
        case configstatus::ok:
            return "read";
        case configstatus::missing:
            return "no such file";
        case configstatus::unreadable:
            return "cannot be read";
        case configstatus::notafile:
            return "not a regular file";
        case configstatus::tooshort:
            return "too short";
        case configstatus::wrongident:
            return "wrong identification";
        case configstatus::wrongversion:
            return "another version";
    }
    return "";
}

std::array<uint8_t, configsize> configencode(klangcore& k) {
    // Zero-initialised, so unused bytes and slots are written as 0.
    std::array<uint8_t, configsize> f{};
    f[0] = static_cast<uint8_t>(configident.size());
    std::memcpy(f.data() + 1, configident.data(), configident.size());
    putint(f.data() + hdr_version, configversion);

    uint8_t* blk = f.data() + blockstart;
    const tsettings& s = k.settings;
    int b = 0, t = 0, m = 0;
    walk(s, tag_config, [&](int id, ckind kind) {
        switch (kind) {
            case ckind::radiogroup:
            case ckind::combobox:
                // The counters keep running past the slot count, so components beyond the fixed
                // slots are left out rather than written past the block.
                if (b < configbyteslots) blk[blk_configbyte + b] = lowbyte(s.itemindex(id));
                ++b;
                break;
            case ckind::checkbox:
                if (b < configbyteslots) blk[blk_configbyte + b] = s.checked(id) ? 1 : 0;
                ++b;
                break;
            case ckind::trackbar:
                if (t < configintslots) putint(blk + blk_configint + 4 * t, s.pos(id));
                ++t;
                break;
            default:
                break;
        }
    });
    // Only combo boxes of the mixer class are written, at most six of them.
    walk(s, tag_mixersel, [&](int id, ckind kind) {
        if (kind != ckind::combobox) return;
        if (m < mixerbyteslots) blk[blk_mixer + m] = lowbyte(s.itemindex(id));
        ++m;
    });

    const tviewrecord v = k.presets.viewio().viewget(k.view);
    const int32_t view[7] = {v.windowleft,
                             v.windowtop,
                             v.currentpreset,
                             v.opentab,
                             v.viewmode,
                             v.filterview,
                             static_cast<int32_t>(v.usercolour)};
    // The seven view ints follow the order that configdecode reads back by offset.
    for (int i = 0; i < 7; ++i) putint(blk + blk_view + 4 * i, view[i]);

    const auto table = k.presets.bytes();
    // The preset table is copied as raw bytes after the block.
    std::copy(table.begin(), table.end(), f.begin() + tablestart);
    return f;
}

configstatus configdecode(klangcore& k, int cls, std::span<const uint8_t> file) {
    // Size, identification and version are all checked before anything is changed. Bytes beyond
    // configsize are never looked at.
    if (file.size() < configsize) return configstatus::tooshort;
    if (file[0] != configident.size() ||
        std::memcmp(file.data() + 1, configident.data(), configident.size()) != 0)
        return configstatus::wrongident;
    if (getint(file.data() + hdr_version) != configversion) return configstatus::wrongversion;

    auto table = k.presets.bytes();
    std::copy_n(file.begin() + tablestart, presettablesize, table.begin());
    for (int slot = 0; slot < presetslots; ++slot) {
        uint8_t& n = table[static_cast<size_t>(slot) * presetrecordsize];
        // Each record's first byte, its name length, is capped as setname would have written it.
        n = std::min<uint8_t>(n, presetnamemax);
    }

    const uint8_t* blk = file.data() + blockstart;
    tsettings& s = k.settings;
    // cls decides whether the config bytes and view record or only the mixer bytes are applied;
    // the preset table is taken in both cases.
    if (cls == tag_config) {
        int b = 0, t = 0;
        walk(s, tag_config, [&](int id, ckind kind) {
            switch (kind) {
                case ckind::radiogroup:
                case ckind::combobox:
                    // 255 selects a radio group's last item; a combo box shows no selection.
                    if (b < configbyteslots) s.set(id, blk[blk_configbyte + b]);
                    ++b;
                    break;
                case ckind::checkbox:
                    if (b < configbyteslots) s.set(id, blk[blk_configbyte + b] != 0 ? 1 : 0);
                    ++b;
                    break;
                case ckind::trackbar:
                    // Track bars take the int slots in their own order, separate from the byte
                    // slots.
                    if (t < configintslots) s.set(id, getint(blk + blk_configint + 4 * t));
                    ++t;
                    break;
                default:
                    break;
            }
        });
        tviewrecord v;
        v.windowleft = getint(blk + blk_view);
        v.windowtop = getint(blk + blk_view + 4);
        // Values the windows use as indexes are kept to their ranges.
        v.currentpreset = inrange(getint(blk + blk_view + 8), 0, presetslots - 1);
        v.opentab = inrange(getint(blk + blk_view + 12), 0, 3);
        v.viewmode = inrange(getint(blk + blk_view + 16), 0, 2);
        v.filterview = inrange(getint(blk + blk_view + 20), 0, 2);
        // Only the low 24 bits are kept: 0xFF123456 becomes 0x123456.
        v.usercolour = static_cast<uint32_t>(getint(blk + blk_view + 24)) & 0x00FFFFFFu;
        k.presets.viewio().viewset(k.view, v);
    } else if (cls == tag_mixersel) {
        int m = 0;
        walk(s, tag_mixersel, [&](int id, ckind kind) {
            if (kind != ckind::combobox) return;
            if (m < mixerbyteslots) s.set(id, blk[blk_mixer + m]);
            ++m;
        });
    }
    return configstatus::ok;
}

tpendingfile::~tpendingfile() {
    if (fd_ >= 0) ::close(fd_);
    // Unless it was committed, the temporary file is removed, so an abandoned or failed write
    // leaves the old file as it was.
    if (!tmp_.empty() && !committed_) ::unlink(tmp_.c_str());
}

bool tpendingfile::failed(std::string* error, const std::string& why) const {
    // Always returns false so that callers can return its result directly.
    if (error != nullptr) *error = "cannot write " + file_.string() + ": " + why;
    return false;
}

bool tpendingfile::open(std::string* error) {
    namespace fs = std::filesystem;
    struct stat st {};
    // stat follows links, so a link to a device is treated as the device. A missing file falls
    // through to the temporary-file path.
    if (::stat(file_.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        if (S_ISDIR(st.st_mode)) return failed(error, "it is a folder");
        // A device or FIFO is written as it is; renaming a file over it would destroy it.
        fd_ = ::open(file_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        if (fd_ < 0) return failed(error, std::generic_category().message(errno));
        // Written without truncation, it must not have become a regular file meanwhile.
        if (::fstat(fd_, &st) != 0 || S_ISREG(st.st_mode))
            return failed(error, "it became a regular file while being opened");
        streamed_ = true;
        return true;
    }
    // Keep a link where it is and replace the file it names.
    std::error_code ec;
    target_ = file_;
    if (fs::is_symlink(file_, ec)) {
        // If the link cannot be resolved, target_ stays the link's own path, and the rename then
        // replaces the link.
        const fs::path resolved = fs::weakly_canonical(file_, ec);
        if (!ec) target_ = resolved;
    }
    fs::path dir = target_.parent_path();
    if (dir.empty()) dir = ".";

    // Several files may be on their way at once (the offline tool's batch).
    static std::atomic<unsigned> counter{0};
    // A name such as ".config.dat.<pid>.<n>.tmp" sits in the target's folder, so the later rename
    // stays on one file system. O_EXCL refuses a name that already exists, so the counter moves
    // on, up to 100 tries. Any error other than EEXIST ends the loop.
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
        tmp_ = dir / ("." + target_.filename().string() + "." + std::to_string(::getpid()) + "." +
                      std::to_string(counter++) + ".tmp");
        fd_ = ::open(tmp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ < 0 && errno != EEXIST) break;
    }
    if (fd_ < 0) {
        // errno is saved before clear and string building can change it.
        const int err = errno;
        tmp_.clear();
        return failed(error, "no file can be made in " + dir.string() + " (" +
                                 std::generic_category().message(err) + ")");
    }
    // The new file keeps the permissions the user gave the old one.
    struct stat old {};
    // Only the mode bits are copied. If the old file cannot be read, the new file keeps 0666 less
    // the umask.
    if (::stat(target_.c_str(), &old) == 0) ::fchmod(fd_, old.st_mode & 07777);
    return true;
}

bool tpendingfile::append(std::string_view data, std::string* error) {
    if (fd_ < 0) return failed(error, "not open");
    // Partial writes continue from where they stopped, and EINTR is retried. A write that returns
    // 0 is reported as EIO so that the loop cannot spin forever.
    for (size_t done = 0; done < data.size();) {
        const ssize_t n = ::write(fd_, data.data() + done, data.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n == 0) {
            return failed(error, std::generic_category().message(EIO));
        } else if (errno != EINTR) {
            return failed(error, std::generic_category().message(errno));
        }
    }
    return true;
}

bool tpendingfile::writeat(uint64_t offset, std::string_view data, std::string* error) {
    if (fd_ < 0) return failed(error, "not open");
    // pwrite needs a seekable file, so a file opened in place is refused.
    if (streamed_) return failed(error, "a device or FIFO cannot be rewritten");
    for (size_t done = 0; done < data.size();) {
        const ssize_t n = ::pwrite(fd_, data.data() + done, data.size() - done,
                                   static_cast<off_t>(offset + done));
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n == 0) {
            return failed(error, std::generic_category().message(EIO));
        } else if (errno != EINTR) {
            return failed(error, std::generic_category().message(errno));
        }
    }
    return true;
}

bool tpendingfile::finish(std::string* error) {
    if (fd_ < 0) return failed(error, "not open");
    int err = 0;
    // Some file systems cannot flush on request (EINVAL); the data is written all the same.
    if (!streamed_ && ::fsync(fd_) != 0 && errno != EINVAL) err = errno;
    if (::close(fd_) != 0 && err == 0 && errno != EINTR) err = errno;
    // fd_ is reset even on failure, so commit sees the file as closed.
    fd_ = -1;
    return err == 0 || failed(error, std::generic_category().message(err));
}

bool tpendingfile::write(std::string_view data, std::string* error) {
    // If appending fails, the file is closed without a flush; the destructor then removes the
    // temporary file.
    if (!append(data, error)) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        return false;
    }
    return finish(error);
}

bool tpendingfile::commit(std::string* error) {
    if (streamed_) return true;
    // commit needs a temporary file that finish has already closed.
    if (tmp_.empty() || fd_ >= 0) return failed(error, "not written");
    // rename replaces the target in one step, so readers see either the old file or the new one.
    if (::rename(tmp_.c_str(), target_.c_str()) != 0)
        return failed(error, std::generic_category().message(errno));
    // Set right after the rename, because the temporary name no longer exists. A failed folder
    // flush below still counts as success.
    committed_ = true;
    // The rename itself reaches the disk with the folder.
    std::filesystem::path dir = target_.parent_path();
    if (dir.empty()) dir = ".";
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

bool replacefile(const std::filesystem::path& file, std::string_view data, std::string* error) {
    tpendingfile f(file);
    // Stops at the first step that fails; error holds that step's message, and the destructor
    // cleans up.
    return f.open(error) && f.write(data, error) && f.commit(error);
}

int removestaletemps(const std::filesystem::path& dir, std::string_view name) {
    namespace fs = std::filesystem;
    // Matches the names that tpendingfile::open makes: "." + name + "." + PID.N + ".tmp".
    const std::string prefix = "." + std::string(name) + ".";
    const std::string suffix = ".tmp";
    int removed = 0;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string f = it->path().filename().string();
        // A name must be longer than prefix plus suffix, so that the middle is not empty.
        if (f.size() <= prefix.size() + suffix.size() || f.compare(0, prefix.size(), prefix) != 0 ||
            f.compare(f.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        // The middle is PID.N, both decimal.
        const std::string middle =
            f.substr(prefix.size(), f.size() - prefix.size() - suffix.size());
        const size_t dot = middle.find('.');
        // At most nine PID digits, so stol fits even a 32-bit long: 999999999 is below 2^31.
        if (dot == 0 || dot == std::string::npos || dot + 1 == middle.size() || dot > 9) continue;
        const auto digits = [](std::string_view s) {
            return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
        };
        if (!digits(middle.substr(0, dot)) || !digits(middle.substr(dot + 1))) continue;
        const long pid = std::stol(middle.substr(0, dot));
        // This process's own files may still be in progress, so they are left alone.
        if (pid <= 0 || pid == ::getpid()) continue;
        std::error_code fec;
        // symlink_status keeps a link named like a temporary file from being followed; only
        // regular files are removed.
        if (!fs::is_regular_file(it->symlink_status(fec)) || fec) continue;
        // Only a process that is gone for certain: EPERM means it runs under another user.
        if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
        if (fs::remove(it->path(), fec)) ++removed;
    }
    return removed;
}

bool configsave(klangcore& k, const std::filesystem::path& file, std::string* error) {
    const std::array<uint8_t, configsize> f = configencode(k);
    // Writes the whole image through a temporary file, so a failed save leaves the old config.dat
    // unchanged.
    return replacefile(file, {reinterpret_cast<const char*>(f.data()), f.size()}, error);
}

configstatus configload(klangcore& k, int cls, const std::filesystem::path& file) {
    // Every preset slot first takes the current settings; if the file is missing or invalid, the
    // presets hold those settings.
    for (int slot = 0; slot < presetslots; ++slot) presetstore(k, slot);

    // Opened without waiting, so that a FIFO cannot block the program until someone writes.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    // A file that does not exist counts as missing; every other open failure counts as unreadable.
    if (fd < 0) return errno == ENOENT ? configstatus::missing : configstatus::unreadable;
    struct stat st {};
    // Directories, FIFOs and devices are all refused here, after the non-blocking open.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return configstatus::notafile;
    }
    std::array<uint8_t, configsize> f{};
    size_t got = 0;
    bool failed = false;
    // Reads until configsize bytes have come, the end of the file, or an error, retrying EINTR. A
    // shorter file leaves got below configsize, and decoding then reports tooshort.
    while (got < f.size()) {
        const ssize_t n = ::read(fd, f.data() + got, f.size() - got);
        if (n > 0) {
            got += static_cast<size_t>(n);
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            failed = true;
            break;
        }
    }
    ::close(fd);
    if (failed) return configstatus::unreadable;
    return configdecode(k, cls, std::span<const uint8_t>(f.data(), got));
}

}  // namespace ks
