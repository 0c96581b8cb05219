// The only door between dirhead and the machine: file system, console and
// clock. The run talks to these interfaces alone, so that tests can hand it
// an in-memory disk that fails on cue, a console that is or is not a
// terminal, and any date.
#ifndef DIRHEAD_PLATFORM_PLATFORM_H_
#define DIRHEAD_PLATFORM_PLATFORM_H_

#include <chrono>
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dirhead {

// What a platform operation came to. The file layer turns these into the
// tool's error messages; nothing else looks at them.
enum class IoStatus {
  kOk,
  kFileNotFound,  // the file does not exist
  kPathNotFound,  // a folder in the path does not exist or is not a folder
  kAccessDenied,  // read-only file, folder opened as a file, denied creation
  kLocked,        // the file is locked or busy
  kNoSpace,       // the disk or a size limit took fewer bytes than written
  kDeviceError,   // the device failed
  kBadName,       // the path is not a usable name
  kOther,         // any other refusal
  kNoMemory,      // no memory for the file's bookkeeping
  kNoDescriptor,  // the process or the system has no descriptor left
};

// What a refused access found out about the path while it looked, so that
// nobody has to look again to explain it.
enum class Refusal {
  kNone,
  kFolder,              // the name is a folder's
  kFifo,                // a FIFO or named pipe: neither read nor written
  kSocket,              // a socket: likewise
  kCharacterDevice,     // a device that is read (it may never end)
  kBlockDevice,         // a disk: neither read nor written
  kForeignLink,         // a symbolic link of another user, not followed
  kLinkWithOtherNames,  // a link with a second name (anyone's), not followed
  kPlantedLink,         // a link put where the run was writing its file
  kReadOnly,            // a file whose permission bits let nobody write it
  kNotPermitted,        // a file this user may not write, though others may
  kFolderTakesNoFile,   // the folder refused the new file beside the target
};

// Whether this build is for Windows, where "/?" asks for help and a path
// that begins with a letter and ":" names a drive; elsewhere "C:" is only
// the start of a name.
#ifdef _WIN32
inline constexpr bool kOnWindows = true;
#else
inline constexpr bool kOnWindows = false;
#endif
inline constexpr bool kDriveLetters = kOnWindows;

// A platform operation's result: kOk carries nothing; a failure carries
// the system's own error and what the call was about.
struct [[nodiscard]] Status {
  IoStatus code = IoStatus::kOk;
  int system_error = 0;  // errno or GetLastError(); 0 when none applies
  std::string path;      // the path the call was given, as given
  Refusal refusal = Refusal::kNone;  // for kAccessDenied, when known
  std::string owner;  // for a link refused: its owner, name or number

  bool ok() const noexcept { return code == IoStatus::kOk; }
};

// What is at a path, as far as explaining a failure needs and the failing
// call could not know.
struct PathFacts {
  bool exists = false;
  bool folder = false;
  // This process may replace the file or create files in the folder; false
  // for a file whose permission bits let nobody write it.
  bool writable = false;
  // Who may write it where this process may not, by its permission bits:
  // its owner's name and its group's, each empty unless that one may.
  std::string writing_owner;
  std::string writing_group;
};

// What a path names by itself, a link at its end not followed.
enum class PathKind {
  kMissing,  // nothing
  kFile,     // an ordinary file
  kOther,    // a link, folder, device, pipe, or anything unsure
};

// Whether a replaced file must be on disk before it takes the old one's
// place (header files), or may stay in the cache (the scratch "COUNT").
enum class Durability { kScratch, kDurable };

// A file open for reading. Destroying it releases the file; that never
// fails.
class Reader {
 public:
  virtual ~Reader() = default;

  // Reads up to `capacity` bytes; `*count` of 0 means the file has ended.
  virtual Status Read(char* buffer, std::size_t capacity,
                      std::size_t* count) = 0;

  // Releases the file; nothing may be read afterwards.
  virtual Status Close() = 0;
};

// A file being replaced: the old content stays in place until Commit
// succeeds. Destroying it uncommitted drops the new content (a temporary
// file is removed) and never fails.
class Replacement {
 public:
  virtual ~Replacement() = default;

  // Appends all of `bytes`, or fails.
  virtual Status Append(std::string_view bytes) = 0;

  // Says that every byte is appended: the file lets its descriptor go
  // until Sync or Commit, which find it again by name, so that a group of
  // thousands waits without holding thousands of descriptors. A failure
  // here is one Sync or Commit would meet.
  virtual Status Finish() = 0;

  // Makes what was appended durable now (nothing for a scratch file), so
  // that Commit only puts it in place. Syncing the files of a group one
  // after the other lets one disk commit carry them all. A failure drops
  // the replacement (as its destruction would): after a failed sync the
  // system may have let the bytes go, so that a later sync that succeeds
  // proves nothing, and the content never takes the old one's place.
  virtual Status Sync() = 0;

  // Puts the new content in place of the old, synced first when durable
  // and not yet synced; a full disk may show only here. Afterwards nothing
  // more may be appended, and a failure leaves the old content in place.
  // A durable file's new name is on disk only once FileSystem::SyncFolders
  // has succeeded.
  virtual Status Commit() = 0;
};

// Every file system takes at least this many replacements at once (the
// POSIX one keeps each temporary where its signal handler finds it).
inline constexpr int kMaxReplacementsAtOnce = 4097;

// "COUNT", the scratch file written and read back for every directory: it
// is opened once and rewritten in place, since nobody but the run reads
// it and a sync would be wasted on it. Destroying it closes it.
class ScratchFile {
 public:
  virtual ~ScratchFile() = default;

  // Writes `bytes` over the file from its start and cuts it to their
  // length, while the file has one name; one with more names (another's
  // file, perhaps) is replaced whole, as Replace would, without a sync. A
  // device is only written.
  virtual Status Rewrite(std::string_view bytes) = 0;

  // Hands out a reader of the file from its start, as OpenForReading
  // would: a device, say, is refused.
  virtual Status ReadBack(std::unique_ptr<Reader>* reader) = 0;
};

// Files may be opened for reading, read and released from several threads
// at once while one other thread replaces files; the run reads a listing
// ahead only where MayReadBefore allows it.
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Opens an existing file for reading from its start.
  virtual Status OpenForReading(const std::string& path,
                                std::unique_ptr<Reader>* reader) = 0;

  // Starts replacing `path`; a refused start creates nothing.
  virtual Status Replace(const std::string& path, Durability durability,
                         std::unique_ptr<Replacement>* replacement) = 0;

  // What Replace would answer for `path` now, creating and changing
  // nothing: for a run that only looks.
  virtual Status ProbeReplace(const std::string& path) = 0;

  // Opens the scratch file `path` for rewriting in place, creating it
  // when it is missing; refused as Replace refuses what it may not write.
  virtual Status OpenScratch(const std::string& path,
                             std::unique_ptr<ScratchFile>* scratch) = 0;

  // Makes `path` the current folder for everything after.
  virtual Status EnterFolder(const std::string& path) = 0;

  // Takes the run's lock, so that two runs never share a "COUNT": an
  // object that only the running user can open and only those who may
  // write the current folder can make, held until ReleaseLock or the file
  // system's end (a lock left by a run that died holds nobody out). Where
  // "COUNT" is a link into another folder, that folder is locked too, and
  // a "COUNT" with more than one name is locked itself. Never waits:
  // kLocked when another run holds it. A failure's path says which lock:
  // "" or the lock file's name for the current folder's, "COUNT" for the
  // file itself, and for the folder "COUNT" is in that folder (ending in a
  // separator) or its lock file's path.
  virtual Status LockWorkingFolder() = 0;

  // Gives the lock up; never fails.
  virtual void ReleaseLock() noexcept = 0;

  // What LockWorkingFolder would answer now, taking nothing and creating
  // or changing nothing: for a run that only looks. kLocked when another
  // run holds the lock, the refusal when the lock cannot be made. The
  // default answers kOk, for a file system that cannot tell.
  virtual Status ProbeLock() { return {}; }

  // What `path` names by itself; never fails.
  virtual PathKind KindOf(const std::string& path) = 0;

  // Whether the run may read the listing `listing` now, before it writes
  // the files `written` ("COUNT", header files), and read what it would
  // read after them: true when none of them can be the listing under
  // another name. The answer stands for each file apart, so that the run
  // may ask for the listing alone (`written` empty) or for files written
  // alone (`listing` ""), and keep each answer. Never fails; may be called
  // from several threads at once. The default answers from KindOf, as only
  // a link can make a file written and a listing meet: the listing must be
  // an ordinary file, and no file written anything but an ordinary file or
  // nothing. A file system may answer from the folders it holds.
  virtual bool MayReadBefore(const std::string& listing,
                             std::span<const std::string> written) {
    if (!listing.empty() && KindOf(listing) != PathKind::kFile) {
      return false;
    }
    for (const std::string& path : written) {
      if (KindOf(path) == PathKind::kOther) {
        return false;
      }
    }
    return true;
  }

  // Makes every one of `files` durable, as Sync on each in turn would; a
  // file system may do it with one call for all of them. On a failure,
  // `*failed` is the index of the file it concerns (the first, when the
  // one call cannot tell), and that file is dropped, as Sync's failure
  // drops it (with the one call, every file is: none may be put in
  // place).
  virtual Status SyncAll(std::span<Replacement* const> files,
                         std::size_t* failed) {
    for (std::size_t i = 0; i < files.size(); ++i) {
      if (Status status = files[i]->Sync(); !status.ok()) {
        *failed = i;
        return status;
      }
    }
    return {};
  }

  // Syncs the folders of the durable files that Commit put in place since
  // the last call, each folder once, so that their new names are on disk
  // too: until it succeeds, a power loss may take them back. Every folder
  // is synced, and each only once, whatever the others do; the first
  // failure is returned, its path the folder's as the files' paths spell
  // it ("lists/" for "lists/DIR1.HED", "" for the current folder). A
  // failed folder is not synced again: the system may have let its
  // changes go, and a later sync that succeeds would prove nothing.
  virtual Status SyncFolders() = 0;

  // The next two only look, for the diagnosis of a failed run: they change
  // nothing and fail only for want of memory (std::bad_alloc).

  // What is at `path` now ("" is the current folder), links followed as
  // the opens follow them; nothing, when it cannot be looked at.
  virtual PathFacts Inspect(const std::string& path) = 0;

  // The names in the folder `path` ("" is the current folder), without "."
  // and "..", in no particular order; none when it cannot be read.
  virtual std::vector<std::string> FolderNames(const std::string& path) = 0;
};

// Hands every call on to another file system: a test double derives from
// it and overrides only what it changes, so it never drops a call.
class FileSystemWrapper : public FileSystem {
 public:
  explicit FileSystemWrapper(FileSystem& target) : target_(target) {}

  Status OpenForReading(const std::string& path,
                        std::unique_ptr<Reader>* reader) override {
    return target_.OpenForReading(path, reader);
  }
  Status Replace(const std::string& path, Durability durability,
                 std::unique_ptr<Replacement>* replacement) override {
    return target_.Replace(path, durability, replacement);
  }
  Status ProbeReplace(const std::string& path) override {
    return target_.ProbeReplace(path);
  }
  Status OpenScratch(const std::string& path,
                     std::unique_ptr<ScratchFile>* scratch) override {
    return target_.OpenScratch(path, scratch);
  }
  Status EnterFolder(const std::string& path) override {
    return target_.EnterFolder(path);
  }
  Status LockWorkingFolder() override { return target_.LockWorkingFolder(); }
  Status ProbeLock() override { return target_.ProbeLock(); }
  void ReleaseLock() noexcept override { target_.ReleaseLock(); }
  Status SyncAll(std::span<Replacement* const> files,
                 std::size_t* failed) override {
    return target_.SyncAll(files, failed);
  }
  PathKind KindOf(const std::string& path) override {
    return target_.KindOf(path);
  }
  bool MayReadBefore(const std::string& listing,
                     std::span<const std::string> written) override {
    return target_.MayReadBefore(listing, written);
  }
  Status SyncFolders() override { return target_.SyncFolders(); }
  PathFacts Inspect(const std::string& path) override {
    return target_.Inspect(path);
  }
  std::vector<std::string> FolderNames(const std::string& path) override {
    return target_.FolderNames(path);
  }

 protected:
  FileSystem& target() { return target_; }

 private:
  FileSystem& target_;
};

class Console {
 public:
  virtual ~Console() = default;

  // Writes bytes to the standard output, all of them or fails.
  virtual Status Write(std::string_view bytes) = 0;

  // Writes bytes to the standard error, all of them or fails.
  virtual Status WriteError(std::string_view bytes) = 0;

  // Blanks the text screen and homes the cursor without writing to the
  // standard output; does nothing where there is no screen.
  virtual void ClearScreen() = 0;

  // True when both the standard input and the standard output are the
  // terminal, so that a person can be asked to press a key.
  virtual bool IsTerminal() = 0;

  // True when the standard output is a terminal, whatever the input is.
  virtual bool OutputIsTerminal() = 0;

  // Pauses briefly, discards keys typed ahead, then waits for one key press
  // without echoing it.
  virtual void WaitForKey() = 0;

  // What the standard error is told, after "dirhead: stopped by SIGTERM; "
  // (or the signal's own name), should a signal stop the run from now on;
  // the note is kept where a signal handler may read it. Never fails.
  virtual void SetStopNote(std::string_view note) noexcept = 0;

  // The note for once the next header is in place: SetStopNote's, kept
  // from the moment the next durable Replacement's Commit puts its file in
  // place, as one step with it, so that a stop tells of the header exactly
  // when it is there; until then the note set last stays. A failed Commit
  // or a later SetStopNote drops it. Where the two cannot be one step, it
  // does nothing, and the run's SetStopNote after the Commit tells. Never
  // fails.
  virtual void StageStopNote(std::string_view /*note*/) noexcept {}
};

class Clock {
 public:
  virtual ~Clock() = default;

  // Today's local date, read anew at every call.
  virtual std::chrono::year_month_day Today() = 0;

  // The time now in UTC, to the second, for the run's report. Every
  // system keeps it as the standard library reads it.
  virtual std::chrono::sys_seconds Now() {
    return std::chrono::floor<std::chrono::seconds>(
        std::chrono::system_clock::now());
  }
};

// All of the machine that the run may touch.
struct Platform {
  FileSystem& files;
  Console& console;
  Clock& clock;
  // The processors the run may use: the affinity mask and any CPU quota
  // counted; 1 where nothing says more.
  int processors = 1;
};

}  // namespace dirhead

#endif  // DIRHEAD_PLATFORM_PLATFORM_H_
