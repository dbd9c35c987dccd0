// The offline tool's outputs, written piece by piece as the work goes on: the recording and the
// report.
//
// A regular file (or a name that does not exist yet) goes to a temporary file beside it and is
// renamed over it only by commit(), after every output of the run is complete; a failed run
// leaves nothing new. A device or FIFO named by a path (/dev/stdout, a named pipe) is never
// replaced: what it gets is gathered in an unnamed scratch file and written into it once the
// run is complete, so it receives exactly what a file would. "-" is standard output, written
// piece by piece and flushed each time, for pipelines.
//
// The temporary files carry the tool's name (".NAME.klangsieb-file.PID.N.tmp"), so that the
// ones a killed run leaves can be told from anything else and removed by a later run.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

namespace ks {

class PendingFile;

// The owner named in the tool's temporary files.
constexpr const char* temp_file_owner = "klangsieb-file";

class OutputFile {
  public:
    explicit OutputFile(std::string path);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Creates the temporary file, or opens the device or FIFO (which waits for a reader).
    bool open(std::string* error);
    // Adds data at the end. On standard output each piece leaves at once; when the reader has
    // gone away, closed() turns true and the rest is dropped without an error.
    bool put(std::string_view data, std::string* error);
    // Overwrites the first bytes once the end is known (a WAV header). Where that cannot be
    // done (a pipe on standard output), the bytes written first stay.
    void set_header(std::string header) { header_ = std::move(header); }
    // Everything written and flushed; a regular file still waits for commit().
    bool complete(std::string* error);
    bool commit(std::string* error);

    bool closed() const { return closed_; }
    bool is_stdout() const { return path_ == "-"; }
    // A device or FIFO named by a path: it gets its data only in complete().
    bool is_device() const;
    const std::string& path() const { return path_; }

  private:
    bool flush_buffer(std::string* error);
    bool failed(std::string* error, const std::string& why) const;

    std::string path_;
    std::unique_ptr<PendingFile> file_;
    FILE* spool_ = nullptr;  // what a device gets, until complete()
    std::string buffer_;     // gathers small pieces for a file
    std::string header_;
    long long stdout_start_ = -1;  // where the data began on standard output, when it can seek
    bool closed_ = false;
};

// The 44-byte header of a 16-bit mono WAV at the chain's rate with samples sample frames;
// beyond what the format can count, the largest counts.
std::string wav_header(uint64_t samples);

}  // namespace ks
