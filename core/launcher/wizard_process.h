#pragma once
// Finding and running the wizard program.
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kvr {

// File name of the wizard program.
inline constexpr std::string_view kWizardProgramName = "kvrwiz";

// The wizard's command line holds at most this many characters.
inline constexpr size_t kMaxWizardCommandLine = 259;

// The wizard's command line: the program name followed, for each argument in
// order, by one space and the argument as given. nullopt when the result
// would be longer than kMaxWizardCommandLine: the wizard is then not started
// at all rather than with a shortened argument.
std::optional<std::string> BuildWizardCommandLine(std::span<const std::string> args);

// The argument vector the wizard is started with: the program name, then the
// arguments unchanged (one element each; nothing is split, quoted or
// interpreted).
std::vector<std::string> BuildWizardArgv(std::span<const std::string> args);

// Looks for an executable regular file `strName`, first in `ownFolder`, then
// in each folder of the PATH-style list `strSearchPath` in order. Empty and
// relative entries of the list are skipped (they would mean the current
// folder). nullopt when nothing is found.
std::optional<std::filesystem::path> FindProgram(std::string_view strName, const std::filesystem::path& ownFolder,
                                                 std::string_view strSearchPath);

// Folder of the running program (from /proc/self/exe); empty when unknown.
std::filesystem::path GetOwnProgramFolder();

// Starts `program` with the argument vector `argv` (argv[0] included), the
// caller's environment and current folder, no descriptors beyond 0, 1 and 2,
// and waits without time limit until it ends. false when it could not be
// started. The program's exit status is not looked at.
bool RunProgramAndWait(const std::filesystem::path& program, const std::vector<std::string>& argv);

// The whole start of the wizard for the launcher's arguments: command-line
// limit, search (own folder, then $PATH), start and wait. false when the
// wizard could not be started.
bool StartWizard(std::span<const std::string> args);

}  // namespace kvr
