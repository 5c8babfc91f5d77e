// The seam to the operating system. Everything that differs between Windows
// and POSIX systems lives behind these declarations, one implementation file
// per system (and per concern); no other file knows which system it runs on.
// Texts are UTF-8 inside the program; implementations convert at the boundary.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace pw::platform {

// ---- Process start-up and standard streams --------------------------------

// The command-line arguments as UTF-8, argument 0 included.
std::vector<std::string> Arguments(int argc, char** argv);

// Puts standard input and output in binary mode and makes a write to a closed
// standard output fail with an error instead of killing the process.
void PrepareStdio();

// Reads standard input: bytes read, 0 at its end, negative on failure.
std::ptrdiff_t ReadStdin(char* buffer, std::size_t size);
// Writes all bytes to standard output.
Status WriteStdout(std::string_view bytes);
// Writes all bytes to standard error (failures ignored).
void WriteStderr(std::string_view bytes);
void CloseStdin();
void CloseStdout();

// ---- Environment, paths and files -----------------------------------------

// The variable's value; empty when it is unset.
std::string GetEnv(const std::string& name);

// Where desktop applications keep their data when none of the Windows
// variables names a folder: on POSIX systems XDG_CONFIG_HOME, else HOME joined
// with ".config"; empty on Windows, and when neither variable is set.
std::string DesktopConfigHome();

// Joins the non-empty parts with the platform separator and cleans the result
// lexically: no doubled or trailing separator, "." and resolvable ".." gone.
std::string JoinPath(const std::vector<std::string>& parts);
std::string CleanPath(const std::string& path);
// The folder part of a path (cleaned).
std::string DirName(const std::string& path);

// The running program's own executable.
Result<std::string> OwnExecutablePath();

// Whether the path is absolute on this system (on Windows: a drive letter
// with a separator, or a UNC path). A relative one would be looked up from
// the working folder.
bool IsAbsolutePath(const std::string& path);

// Whether the file system reports a status for the path (file, folder, other).
bool PathExists(const std::string& path);
// Creates a folder and its missing parents with the given permission bits; an
// existing folder is no error. The message is the system's.
Status MakeDirs(const std::string& path, int mode);
Result<std::string> ReadFile(const std::string& path);

struct DirEntry {
  std::string name;
  bool is_dir = false;
  bool info_ok = false;       // false when the entry's information could not be read
  int64_t mtime_seconds = 0;  // modification time, whole seconds since the Unix epoch
};
Result<std::vector<DirEntry>> ListDir(const std::string& path);

// A file opened for appending (created with the given permission bits when
// missing). Each Write is one system write call.
class AppendFile {
 public:
  virtual ~AppendFile() = default;
  virtual Status Write(std::string_view bytes) = 0;
};
Result<std::unique_ptr<AppendFile>> OpenAppendFile(const std::string& path, int mode);

// The local date and time as "YYYY/MM/DD HH:MM:SS" (19 characters).
std::string LocalTimestamp();

// ---- The browser application's pipe ----------------------------------------

// The fixed address of the browser application's pipe on this system.
std::string PipePath();

// A point in time by which a transfer must end; kNoDeadline waits as long as
// it takes.
using Deadline = std::chrono::steady_clock::time_point;
inline constexpr Deadline kNoDeadline = Deadline::max();

// How one read or write on a connection ended.
// The status is TimedOut when the deadline passed first, Closed when the
// connection had ended (the other end closed it, or Close ran here).
struct Transfer {
  std::size_t bytes = 0;  // moved before it ended; a read of 0 with an ok status is the end of the stream
  Status status;
  bool ok() const { return status.ok(); }
};

// A connected byte stream. One thread may read while another writes, and
// Close may run on any thread at any time, also while a read or a write blocks
// elsewhere: that call then ends, and every later one fails as Closed.
// The system handle goes only once no call uses it, so a number the system
// reuses is never touched. Two reads, or two writes, must not run at the same
// time (the bytes of two writes could interleave): writers take turns. The
// object must outlive the calls in progress; destroying it closes it.
class Connection {
 public:
  virtual ~Connection() = default;
  // Reads up to `size` bytes, waiting until `deadline` at most for the first
  // of them; a read that runs out fails with "... i/o timeout".
  virtual Transfer ReadSome(char* buffer, std::size_t size, Deadline deadline) = 0;
  // Writes all bytes (one call where the system allows it) unless the
  // deadline passes or the connection fails first; `bytes` tells how many
  // the system accepted even then.
  virtual Transfer WriteAll(std::string_view bytes, Deadline deadline) = 0;
  // Wakes a blocked read or write (it then fails or returns 0) and releases
  // the handle.
  virtual void Close() = 0;
  // Whether the other end is seen to have ended the stream, with nothing
  // left unread before that end; asked without waiting and without reading.
  virtual bool PeerEnded() = 0;

  // Without a deadline. Read: bytes read, 0 at the end of the stream.
  Result<std::size_t> Read(char* buffer, std::size_t size) {
    Transfer t = ReadSome(buffer, size, kNoDeadline);
    if (!t.ok()) return t.status;
    return t.bytes;
  }
  Status Write(std::string_view bytes) { return WriteAll(bytes, kNoDeadline).status; }
};

// Opens a client connection for reading and writing. While the listener
// exists but is busy the attempt is repeated every 10 ms for at most 2 s, then
// fails with "i/o timeout"; any other failure is "open <path>: <system text>".
// The listener must run as this process's user: sealed requests and the
// application's answers are for nobody else. A listener of another user, or
// one whose user cannot be told, is disconnected before any byte is written;
// the attempt then fails as ForeignListener, with PeerUserRefusal's text.
Result<std::unique_ptr<Connection>> OpenPipe(const std::string& path);

// A user as the system names it: `id` is "uid <n>" on POSIX systems and the
// SID in text form on Windows; `name` is the account name, empty when unknown.
struct UserIdentity {
  std::string id;
  std::string name;
};

// Ok when the listener at `path` runs as `self`; otherwise
// "listener at <path> runs as another user: <peer>, not <self>", each user
// written as "name (id)", or as the id alone when the name is unknown.
Status PeerUserRefusal(const std::string& path, const UserIdentity& peer, const UserIdentity& self);

// ---- Processes ---------------------------------------------------------------

// File name of the browser application's executable on this system.
std::string BrowserExecutableName();
// Extra places this system looks for the browser application after the common
// candidates (empty on Windows; on POSIX systems the system-wide places, then
// the stand-in installed with pagewright).
std::vector<std::string> ExtraBrowserCandidates();

// Whether the launcher may start the program at `path`. On POSIX systems the
// path, once its links are followed, must name a regular file owned by this
// user or root and writable by nobody else, and every folder that holds the
// file or one of the links on the way must be owned by this user or root and
// writable by nobody else: otherwise another local user could have put or
// could swap what would run with this user's rights. On Windows the path
// needs only to exist.
struct ProgramCheck {
  bool exists = false;  // the file system reports a status for the path
  std::string refusal;  // why it must not be started; empty when it may
};
ProgramCheck CheckProgram(const std::string& path);

// A program started by StartDetachedProcess, watched for as long as this
// value lives: its end, and how it ended, can be asked without waiting.
// Destroying the value stops the watching and leaves the program running,
// tied to nothing of this process.
class StartedProcess {
 public:
  struct End {
    bool ended = false;
    std::optional<int> exit_status;  // when it exited (not killed) and the system tells
  };
  virtual ~StartedProcess() = default;
  virtual int64_t pid() const = 0;
  virtual const std::string& path() const = 0;
  // Not ended while it runs, and also when the system cannot tell: a caller
  // that stops waiting on an end never stops early on a guess.
  virtual End Ended() = 0;
};

// Starts a program with no arguments beyond its own path, never through a
// shell, with the null device on its standard streams and nothing else
// inherited, detached from this process so that it outlives it and leaves no
// zombie. The message is the system's, except where the program exists but
// the interpreter its first line names does not: then it says so.
Result<std::unique_ptr<StartedProcess>> StartDetachedProcess(const std::string& path);

// Whether a program's exit status says that the runtime it needs was not
// found: 127 on POSIX systems (what env and the shells exit with when the
// command they are to run is not on the PATH), STATUS_DLL_NOT_FOUND on
// Windows.
bool ExitStatusMeansRuntimeMissing(int status);

// The interpreter line of a script: "/usr/bin/env node" for a file that
// begins "#!/usr/bin/env node"; empty for anything else, and on Windows.
std::string ScriptInterpreter(const std::string& path);

// ---- Memory --------------------------------------------------------------------

// Asks the system to back the whole 2 MiB blocks inside this range of an
// allocated, not yet written buffer with huge pages, where it offers them
// on request: a screenshot's buffer is then filled after a few dozen page
// faults instead of thousands. Small ranges are left alone; only advice.
void AdviseLargeBuffer(void* data, std::size_t size);

// Makes every block of 1 MiB or more its own mapping, given back to the
// system when freed, whatever blocks were freed before. Otherwise the C
// library may raise that bound after freeing large blocks and keep the
// next answer's buffers in its heap, where they stay resident after the
// answer is gone and add to the following one's peak. Called once, first.
void ReturnLargeBlocksWhenFreed();

// ---- Cryptography ------------------------------------------------------------

void Sha256(std::string_view data, unsigned char out[32]);
Status RandomBytes(unsigned char* out, std::size_t size);
// AES-256-GCM with a 12-byte nonce, no additional data; the output is the
// ciphertext followed by the 16-byte tag.
Status AesGcmSeal(const unsigned char key[32], const unsigned char nonce[12], std::string_view plaintext,
                  std::string* sealed);
// Opens ciphertext followed by tag; fails when the tag does not verify or the
// input is shorter than the tag. `sealed` may view the start of `plaintext`
// itself: the message is then opened where it stands (the tag is taken out
// before the string is shortened), with no second buffer for a large one.
Status AesGcmOpen(const unsigned char key[32], const unsigned char nonce[12], std::string_view sealed,
                  std::string* plaintext);

}  // namespace pw::platform
