#pragma once
// Files and folders that other local users must not be able to redirect:
// whole-file writes that never follow a link at the final name, and folders
// that only their owner can change.
#include <string>
#include <string_view>

namespace kvr {

// What happens to the permissions of a file that is replaced.
enum class ExistingMode {
    Keep,     // a regular file at the name keeps its permission bits
    Replace,  // the new file always gets `mode`
};

// Writes `text` to a new temporary file in the folder of `path` (created
// with mkstemp, so nothing planted there is opened), flushes it to the disk
// and renames it over `path`: a reader (or a crash) sees either the old file
// or the whole new one. A link at `path` is replaced itself; its target is
// never written or consulted. A new file gets `mode` less the umask. A
// name that is neither a regular file nor a link (a FIFO, a device such as
// /dev/null, a socket, a folder) is refused with the reason and never
// written into. False with `strError` set when any step fails; nothing is left behind.
bool WriteFileReplacing(const std::string& path, std::string_view text, std::string& strError,
                        unsigned mode = 0644, ExistingMode existing = ExistingMode::Keep);

// True when `dir` is a folder (not a link) owned by the effective user that
// no one else may write (no group or other write permission). Otherwise
// false with `strError` saying which of these fails.
bool IsPrivateFolder(const std::string& dir, std::string& strError);

// Creates `dir` with mode 0700 when it is missing (its parent must exist),
// then checks it as IsPrivateFolder does.
bool MakePrivateFolder(const std::string& dir, std::string& strError);

// Overwrites the bytes of `secret` (in a way the compiler keeps) and empties
// it: for passwords that the program owns and drops.
void WipeSecret(std::string& secret);

// Marks the process as not dumpable (prctl PR_SET_DUMPABLE 0) from now on:
// no core file, and no reading of its memory through /proc or ptrace by
// other processes of the same user. For a process that holds a password.
void KeepSecretsOutOfDumps();

}  // namespace kvr
