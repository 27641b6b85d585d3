// Files the program owns are replaced whole: the new content goes to a part file in the same
// folder, is optionally synced to disk, and is renamed over the old file, so a reader or a crash
// sees either the old file or the new one, never half of either. Every failure throws FileError
// naming the step and the path, and removes the part file; the old file stays as it was.
// A Writer belongs to one thread; write() is safe from any thread for distinct part names.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace corvale::atomic_file {

// The system calls the writer makes, each answering as its namesake does (-1 with errno set
// on failure). A test derives from it to inject a fault; the program uses system_calls().
class Calls {
 public:
  virtual ~Calls() = default;
  virtual ssize_t write(int fd, const void* data, std::size_t size);
  virtual int fsync(int fd);
  virtual int close(int fd);
  virtual int rename(const char* from, const char* to);
};
Calls& system_calls();

struct Options {
  mode_t mode = 0644;                     // set explicitly, whatever the umask says
  bool sync = false;                      // fsync the file before the rename and the folder after it
  std::string_view temp_suffix = ".tmp";  // the part file is the target's name plus this
  std::string_view temp_name = {};        // when set: the part file's own name, in the target's folder
  // The words a failure begins with, as the caller's sentences word it: "<lead> write <path>: <reason>".
  std::string_view failure_lead = "cannot";
  Calls* calls = nullptr;  // default: system_calls()
};

// One part file on its way to replacing `target`, written piece by piece (a download, an
// upload, an unpacked member). Abandoned, it removes the part file.
class Writer {
 public:
  // Creates the part file. A stale one left by a crash, or a link planted under its name, is
  // removed first: the part is always a new file, never opened through a link.
  explicit Writer(std::filesystem::path target, const Options& options = {});
  ~Writer();  // removes the part file unless commit() put it in place
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Writes all of `bytes`, retrying writes cut short by a signal or a partial count.
  void append(std::string_view bytes);
  // Syncs (when asked) and closes the part file, which can then be read by its path before it
  // is put in place. Calling it again does nothing.
  void close();
  // Closes the part file if still open, renames it over the target and, when asked, syncs the folder.
  void commit();
  // Closes and removes the part file now; the target is untouched. Safe to call more than once.
  void discard();

  const std::filesystem::path& part_path() const { return part_; }

 private:
  [[noreturn]] void fail(std::string_view step, const std::filesystem::path& path, int error);
  void sync_folder();

  std::filesystem::path target_;
  std::filesystem::path part_;
  bool sync_;
  std::string failure_lead_;
  Calls& calls_;
  int fd_ = -1;
  bool settled_ = false;  // renamed into place or removed
};

// The whole of `content` as the file at `path`, through a Writer.
void write(const std::filesystem::path& path, std::string_view content, const Options& options = {});

}  // namespace corvale::atomic_file
