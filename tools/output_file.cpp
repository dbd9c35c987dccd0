/*
 * Writes one output in pieces to one of three places: standard output, a pending file that
 * commit() renames into place, or a device whose bytes wait in an unnamed scratch file. put()
 * sends standard-output bytes at once and gathers the rest in buffer_, which flush_buffer() passes
 * to the spool or the pending file. complete() then puts header_ over the first bytes and
 * finishes. Calls go open(), put() as often as needed, set_header(), complete(), then commit().
 */
#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "audio/stream_engine.h"
#include "files/pending_file.h"
#include "settings/config_file.h"

namespace ks {

namespace {

// put() flushes once buffer_ holds this many bytes (64 KiB), and complete() reads the spool back
// in pieces of this size.
constexpr size_t file_buffer = 1 << 16;

// Little-endian, low byte first: 16 gives the bytes 10 00 00 00.
void put32(std::string& s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}
void put16(std::string& s, uint16_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>(v >> 8);
}

// All of data into fd; false with errno set on failure.
bool write_all(int fd, std::string_view data) {
    // Loops over short writes and retries EINTR; a write of 0 bytes is turned into EIO so the loop
    // cannot spin.
    for (size_t done = 0; done < data.size();) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n == 0) {
            errno = EIO;
            return false;
        } else if (errno != EINTR) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::string wav_header(uint64_t samples) {
    // Two bytes per sample, capped so that data + 36 still fits in 32 bits: 1000 samples give data
    // 2000 and a RIFF size of 2036.
    constexpr uint64_t most = 0xFFFFFFFFu - 36;
    const uint32_t data = static_cast<uint32_t>(samples > most / 2 ? most : samples * 2);
    std::string h;
    h.reserve(44);
    h += "RIFF";
    put32(h, data + 36);
    h += "WAVEfmt ";
    put32(h, 16);
    put16(h, 1);  // PCM
    put16(h, 1);  // mono
    put32(h, sample_rate);
    // Byte rate: sample rate times 2 bytes per mono 16-bit frame; block align 2 and 16 bits
    // follow.
    put32(h, sample_rate * 2);
    put16(h, 2);
    put16(h, 16);
    h += "data";
    put32(h, data);
    return h;
}

OutputFile::OutputFile(std::string path) : path_(std::move(path)) {}

OutputFile::~OutputFile() {
    // Still set only when complete() was never reached or never got as far as closing it.
    if (spool_ != nullptr) std::fclose(spool_);
}

bool OutputFile::failed(std::string* error, const std::string& why) const {
    if (error != nullptr)
        *error =
            "cannot write " + (is_stdout() ? std::string("standard output") : path_) + ": " + why;
    return false;
}

bool OutputFile::is_device() const {
    return file_ != nullptr && file_->streamed();
}

bool OutputFile::open(std::string* error) {
    if (is_stdout()) {
        // Written into a regular file, the header can be put right at the end; not when the
        // file is opened for appending, where every write lands at its end.
        struct stat st {};
        const int flags = ::fcntl(STDOUT_FILENO, F_GETFL);
        // The offset where this run's data begins is kept, so the header overwrites that point
        // rather than offset 0.
        if (::fstat(STDOUT_FILENO, &st) == 0 && S_ISREG(st.st_mode) && flags >= 0 &&
            (flags & O_APPEND) == 0)
            stdout_start_ = ::lseek(STDOUT_FILENO, 0, SEEK_CUR);
        return true;
    }
    file_ = std::make_unique<PendingFile>(path_, temp_file_owner);
    if (!file_->open(error)) return false;
    if (file_->streamed()) {
        spool_ = std::tmpfile();
        if (spool_ == nullptr)
            return failed(
                error, "no scratch file for it (" + std::generic_category().message(errno) + ")");
    }
    return true;
}

bool OutputFile::flush_buffer(std::string* error) {
    if (buffer_.empty()) return true;
    bool ok = true;
    if (spool_ != nullptr) {
        ok = std::fwrite(buffer_.data(), 1, buffer_.size(), spool_) == buffer_.size() ||
             failed(error, "the scratch file cannot take it (" +
                               std::generic_category().message(errno) + ")");
    } else {
        ok = file_->append(buffer_, error);
    }
    // Cleared on failure too, so the same bytes are never passed on twice.
    buffer_.clear();
    return ok;
}

bool OutputFile::put(std::string_view data, std::string* error) {
    // After EPIPE on standard output, later pieces are dropped with success.
    if (closed_) return true;
    if (is_stdout()) {
        if (write_all(STDOUT_FILENO, data)) return true;
        // The reader went away: the end of the run, as for any filter in a pipeline.
        if (errno == EPIPE) {
            closed_ = true;
            return true;
        }
        return failed(error, std::generic_category().message(errno));
    }
    buffer_.append(data);
    // Below the threshold nothing is written yet and the call succeeds.
    return buffer_.size() < file_buffer || flush_buffer(error);
}

bool OutputFile::complete(std::string* error) {
    if (is_stdout()) {
        // The result of pwrite is ignored, and no header is written once the reader has gone.
        if (!header_.empty() && stdout_start_ >= 0 && !closed_)
            ::pwrite(STDOUT_FILENO, header_.data(), header_.size(), stdout_start_);
        return true;
    }
    if (!flush_buffer(error)) return false;
    if (spool_ == nullptr) {
        if (!header_.empty() && !file_->write_at(0, header_, error)) return false;
        return file_->finish(error);
    }
    // The device gets the gathered bytes, the header in front.
    if (std::fflush(spool_) != 0 ||
        std::fseek(spool_, static_cast<long>(header_.size()), SEEK_SET) != 0)
        return failed(error, "the scratch file cannot be read back");
    bool ok = header_.empty() || file_->append(header_, error);
    std::string piece(file_buffer, '\0');
    for (size_t n; ok && (n = std::fread(piece.data(), 1, piece.size(), spool_)) > 0;)
        ok = file_->append(std::string_view(piece.data(), n), error);
    if (ok && std::ferror(spool_)) ok = failed(error, "the scratch file cannot be read back");
    // Closed and cleared whether or not the copy worked, so the destructor does not close it
    // again.
    std::fclose(spool_);
    spool_ = nullptr;
    if (!ok) return false;
    return file_->finish(error);
}

bool OutputFile::commit(std::string* error) {
    // Standard output has no pending file, so there is nothing to rename.
    return file_ == nullptr || file_->commit(error);
}

}  // namespace ks
