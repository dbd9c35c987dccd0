/*
 * Writes a file in steps so that it is changed only once the new content is complete. open()
 * either opens an existing non-directory, non-regular path to write straight into it, or creates
 * an exclusive temporary file beside the target. Content then goes in through write(), or through
 * append() and write_at() followed by finish(). commit() renames the temporary file over the
 * target, and the destructor closes the descriptor and unlinks any temporary file that was never
 * committed. The removal functions scan a folder for the temporary names that open() builds and
 * delete those whose process has ended, or those of this process.
 */
#include "files/pending_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <system_error>
#include <vector>

namespace ks {

PendingFile::~PendingFile() {
    if (fd_ >= 0) ::close(fd_);
    // committed_ keeps the destructor from unlinking the name of a temporary file that commit()
    // already renamed.
    if (!tmp_.empty() && !committed_) ::unlink(tmp_.c_str());
}

bool PendingFile::failed(std::string* error, const std::string& why) const {
    if (error != nullptr) *error = "cannot write " + file_.string() + ": " + why;
    return false;
}

bool PendingFile::open(std::string* error) {
    namespace fs = std::filesystem;
    struct stat st {};
    // stat follows links, so a link to a device is streamed too. When stat fails because nothing
    // is there yet, the path takes the temporary-file route.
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
    // weakly_canonical resolves the whole chain of links. If it fails, target_ stays file_, and
    // the rename then replaces the link itself.
    if (fs::is_symlink(file_, ec)) {
        const fs::path resolved = fs::weakly_canonical(file_, ec);
        if (!ec) target_ = resolved;
    }
    fs::path dir = target_.parent_path();
    if (dir.empty()) dir = ".";

    // Several files may be on their way at once (the offline tool's batch).
    static std::atomic<unsigned> counter{0};
    // O_EXCL makes a name that is already taken fail with EEXIST, and the loop then tries the next
    // counter value. Any other error ends the loop. For example, target "cfg.json" with owner
    // "ks", pid 123 and counter 4 gives ".cfg.json.ks.123.4.tmp".
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
        tmp_ = dir / ("." + target_.filename().string() + "." +
                      (owner_.empty() ? std::string() : owner_ + ".") + std::to_string(::getpid()) +
                      "." + std::to_string(counter++) + ".tmp");
        fd_ = ::open(tmp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ < 0 && errno != EEXIST) break;
    }
    if (fd_ < 0) {
        // errno is saved before clear() and the string building, which may change it. After 100
        // taken names it is EEXIST.
        const int err = errno;
        tmp_.clear();
        return failed(error, "no file can be made in " + dir.string() + " (" +
                                 std::generic_category().message(err) + ")");
    }
    // The new file keeps the permissions the user gave the old one.
    struct stat old {};
    // The 07777 mask keeps the permission, setuid, setgid and sticky bits and drops the file type.
    // With no old file, the mode stays 0666 less the umask.
    if (::stat(target_.c_str(), &old) == 0) ::fchmod(fd_, old.st_mode & 07777);
    return true;
}

bool PendingFile::write_fully(std::string_view data, int64_t offset, std::string* error) {
    for (size_t done = 0; done < data.size();) {
        const char* from = data.data() + done;
        const size_t count = data.size() - done;
        // A negative offset writes at the file position and advances it, as append() needs. pwrite
        // leaves the position alone, so later appends still go to the end.
        const ssize_t n =
            offset < 0
                ? ::write(fd_, from, count)
                : ::pwrite(fd_, from, count, static_cast<off_t>(offset) + static_cast<off_t>(done));
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n == 0) {
            // A write of zero bytes would repeat forever, so it is reported as EIO.
            return failed(error, std::generic_category().message(EIO));
        } else if (errno != EINTR) {
            return failed(error, std::generic_category().message(errno));
        }
    }
    return true;
}

bool PendingFile::append(std::string_view data, std::string* error) {
    if (fd_ < 0) return failed(error, "not open");
    return write_fully(data, -1, error);
}

bool PendingFile::write_at(uint64_t offset, std::string_view data, std::string* error) {
    if (fd_ < 0) return failed(error, "not open");
    if (streamed_) return failed(error, "a device or FIFO cannot be rewritten");
    if (offset > static_cast<uint64_t>(INT64_MAX)) return failed(error, "offset out of range");
    return write_fully(data, static_cast<int64_t>(offset), error);
}

bool PendingFile::finish(std::string* error) {
    if (fd_ < 0) return failed(error, "not open");
    int err = 0;
    // Some file systems cannot flush on request (EINVAL); the data is written all the same.
    if (!streamed_ && ::fsync(fd_) != 0 && errno != EINVAL) err = errno;
    // The descriptor is given up even when close fails, so it is never closed twice. EINTR from
    // close is not counted as a failure.
    if (::close(fd_) != 0 && err == 0 && errno != EINTR) err = errno;
    fd_ = -1;
    return err == 0 || failed(error, std::generic_category().message(err));
}

bool PendingFile::write(std::string_view data, std::string* error) {
    if (!append(data, error)) {
        // Only the descriptor is closed here. The temporary file stays on disk until the
        // destructor unlinks it.
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        return false;
    }
    return finish(error);
}

bool PendingFile::commit(std::string* error) {
    if (streamed_) return true;
    // Requires that open() succeeded and that write() or finish() has closed the descriptor.
    if (tmp_.empty() || fd_ >= 0) return failed(error, "not written");
    if (::rename(tmp_.c_str(), target_.c_str()) != 0)
        return failed(error, std::generic_category().message(errno));
    committed_ = true;
    // The rename itself reaches the disk with the folder.
    std::filesystem::path dir = target_.parent_path();
    if (dir.empty()) dir = ".";
    // Failing to flush the folder is ignored, because the rename has already taken effect.
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

bool replace_file(const std::filesystem::path& file, std::string_view data, std::string* error) {
    PendingFile f(file);
    return f.open(error) && f.write(data, error) && f.commit(error);
}

namespace {

bool all_digits(std::string_view s) {
    // At most nine digits, so strtol and stol cannot overflow a long.
    return !s.empty() && s.size() <= 9 &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The process that made a temporary file ".NAME.[OWNER.]PID.N.tmp", when the name is of that
// form with that owner (or none), else 0.
long temp_file_process(std::string_view f, std::string_view owner) {
    const std::string_view suffix = ".tmp";
    // Worked through ".cfg.json.ks.123.4.tmp" with owner "ks": removing ".tmp" leaves
    // ".cfg.json.ks.123.4", the "4" is checked as digits, 123 is read as the pid, and
    // ".cfg.json.ks" must end in ".ks".
    if (f.size() < 2 || f[0] != '.' || !f.ends_with(suffix)) return 0;
    f.remove_suffix(suffix.size());
    size_t dot = f.rfind('.');
    if (dot == std::string_view::npos || !all_digits(f.substr(dot + 1))) return 0;
    f = f.substr(0, dot);
    dot = f.rfind('.');
    // dot == 0 rejects a name with no file part, such as ".123.4.tmp".
    if (dot == std::string_view::npos || dot == 0 || !all_digits(f.substr(dot + 1))) return 0;
    const long pid = std::strtol(std::string(f.substr(dot + 1)).c_str(), nullptr, 10);
    f = f.substr(0, dot);
    if (!owner.empty()) {
        // The + 3 requires the leading dot, at least one name character, and the dot before the
        // owner.
        if (f.size() < owner.size() + 3 || !f.ends_with(owner) ||
            f[f.size() - owner.size() - 1] != '.')
            return 0;
    }
    return pid;
}

// Removes the regular files in dir whose names wanted() takes.
template <class Wanted>
int remove_temps(const std::filesystem::path& dir, Wanted wanted) {
    namespace fs = std::filesystem;
    int removed = 0;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (!wanted(it->path().filename().string())) continue;
        std::error_code fec;
        // symlink_status does not follow links, so only a regular file is deleted, never a link or
        // what it names.
        if (!fs::is_regular_file(it->symlink_status(fec)) || fec) continue;
        if (fs::remove(it->path(), fec)) ++removed;
    }
    return removed;
}

// Only a process that is gone for certain: EPERM means it runs under another user.
bool process_gone(long pid) {
    // Signal 0 only probes whether the process exists. This process's own pid is excluded because
    // its temporary files may still be in use.
    return pid > 0 && pid != ::getpid() && ::kill(static_cast<pid_t>(pid), 0) != 0 &&
           errno == ESRCH;
}

}  // namespace

int remove_stale_temps(const std::filesystem::path& dir, std::string_view name) {
    namespace fs = std::filesystem;
    const std::string prefix = "." + std::string(name) + ".";
    const std::string suffix = ".tmp";
    int removed = 0;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string f = it->path().filename().string();
        // The strict <= requires at least one character between the prefix and ".tmp".
        if (f.size() <= prefix.size() + suffix.size() || f.compare(0, prefix.size(), prefix) != 0 ||
            f.compare(f.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        // The middle is PID.N, both decimal.
        const std::string middle =
            f.substr(prefix.size(), f.size() - prefix.size() - suffix.size());
        const size_t dot = middle.find('.');
        // The pid part must have one to nine characters and the counter part at least one.
        if (dot == 0 || dot == std::string::npos || dot + 1 == middle.size() || dot > 9) continue;
        const auto digits = [](std::string_view s) {
            return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
        };
        if (!digits(middle.substr(0, dot)) || !digits(middle.substr(dot + 1))) continue;
        const long pid = std::stol(middle.substr(0, dot));
        if (pid <= 0 || pid == ::getpid()) continue;
        std::error_code fec;
        if (!fs::is_regular_file(it->symlink_status(fec)) || fec) continue;
        // Only a process that is gone for certain: EPERM means it runs under another user.
        if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
        if (fs::remove(it->path(), fec)) ++removed;
    }
    return removed;
}

int remove_owner_temps(const std::filesystem::path& dir, std::string_view owner, TempFiles whose) {
    // With an empty owner, temp_file_process would accept any temporary name of the right shape,
    // so nothing is removed.
    if (owner.empty()) return 0;
    return remove_temps(dir, [&](const std::string& f) {
        const long pid = temp_file_process(f, owner);
        return whose == TempFiles::own_temps ? pid == ::getpid() : process_gone(pid);
    });
}

}  // namespace ks
