// Files written safely: a regular file is replaced only once its new content is complete, a
// device or FIFO is written into. Used for the configuration, the settings file, the language
// template and the tools' outputs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace ks {

// One file on its way to the disk, in steps, so that a caller writing several files can check
// them all before it makes anything and replace none until every one is complete.
//
// A regular file, or a path that names nothing yet, is replaced safely: the data goes to a
// temporary file beside it (".NAME.PID.N.tmp", or ".NAME.OWNER.PID.N.tmp" for a program that
// names itself), is flushed, and commit() renames it over the
// file; a link keeps its place and the file it names is replaced. Anything else a path names (a
// device, a FIFO, directly or through a link) is never replaced: the data is written into it.
// Destroyed before commit(), the object removes its temporary file. Main thread.
class PendingFile {
  public:
    explicit PendingFile(std::filesystem::path file, std::string owner = {})
        : file_(std::move(file)), owner_(std::move(owner)) {}
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    // Creates the temporary file, or opens the device or FIFO (which waits for a reader).
    bool open(std::string* error);
    // The whole content: into the temporary file, flushed and closed, or into the device.
    bool write(std::string_view data, std::string* error);
    // The content in pieces, for data too long to hold at once: append() adds to the end,
    // write_at() overwrites bytes written before (a header known only at the end; not for a
    // device or FIFO), finish() flushes and closes as write() does.
    bool append(std::string_view data, std::string* error);
    bool write_at(uint64_t offset, std::string_view data, std::string* error);
    bool finish(std::string* error);
    // Renames the temporary file over the file; nothing is left to do for a device.
    bool commit(std::string* error);
    // True when the path names a device or FIFO, which write() reaches directly.
    bool streamed() const { return streamed_; }

  private:
    bool failed(std::string* error, const std::string& why) const;
    // All of data at offset, or at the file position for a negative offset, through short
    // writes and interruptions.
    bool write_fully(std::string_view data, int64_t offset, std::string* error);

    std::filesystem::path file_;    // as given
    std::string owner_;             // in the temporary file's name, when not empty
    std::filesystem::path target_;  // the file a link names
    std::filesystem::path tmp_;
    int fd_ = -1;
    bool streamed_ = false;
    bool committed_ = false;
};

// Writes file with data as save_config does: open, write and commit at once. Also used for the
// language template.
bool replace_file(const std::filesystem::path& file, std::string_view data, std::string* error);

// Removes the temporary files that a replace of dir/name left behind when its process was
// killed: ".NAME.PID.N.tmp", regular files whose process no longer runs. Nothing else is
// touched. Returns how many were removed.
int remove_stale_temps(const std::filesystem::path& dir, std::string_view name);

// The temporary files in dir of any name that a PendingFile of this owner made: with
// whose = stale_temps those whose process no longer runs, with own_temps those of this
// process (on the way out after a signal). Nothing else is touched. Returns how many were
// removed.
enum class TempFiles { stale_temps, own_temps };
int remove_owner_temps(const std::filesystem::path& dir, std::string_view owner, TempFiles whose);

}  // namespace ks
