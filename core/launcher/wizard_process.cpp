/*
 * Locates the wizard program and runs it as a child process until it ends. StartWizard uses
 * BuildWizardCommandLine purely as a length check, lets FindProgram search the launcher's own
 * folder and PATH, and hands the path with the vector from BuildWizardArgv to RunProgramAndWait.
 * The joined line is never executed, and no shell takes part.
 */
#include "core/launcher/wizard_process.h"

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kvr {

std::optional<std::string> BuildWizardCommandLine(std::span<const std::string> args) {
    std::string strLine(kWizardProgramName);
    for (const std::string& strArg : args) {
        // Tested before appending, with 1 for the space: after the 6-character program name one
        // argument of 252 characters just fits (6 + 1 + 252 = 259), and 253 gives nullopt.
        if (strLine.size() + 1 + strArg.size() > kMaxWizardCommandLine)
            return std::nullopt;
        strLine += ' ';
        strLine += strArg;
    }
    return strLine;
}

std::vector<std::string> BuildWizardArgv(std::span<const std::string> args) {
    std::vector<std::string> argv;
    argv.reserve(args.size() + 1);
    argv.emplace_back(kWizardProgramName);
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

namespace {

bool IsExecutableFile(const std::filesystem::path& candidate) {
    struct stat info{};
    // S_ISREG keeps folders out, since their execute permission only means that they can be
    // entered.
    return ::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0;
}

}  // namespace

std::optional<std::filesystem::path> FindProgram(std::string_view strName, const std::filesystem::path& ownFolder,
                                                 std::string_view strSearchPath) {
    // A slash would let the name lead out of the folder being searched.
    if (strName.empty() || strName.find('/') != std::string_view::npos)
        return std::nullopt;
    // An unknown own folder arrives as an empty path, which is not absolute, so the search goes
    // straight to the list.
    if (ownFolder.is_absolute()) {
        std::filesystem::path candidate = ownFolder / strName;
        if (IsExecutableFile(candidate))
            return candidate;
    }
    size_t nStart = 0;
    // For "/a:/b" (size 5) the entries start at 0 and 3; nStart then becomes 6 and ends the loop.
    while (nStart <= strSearchPath.size()) {
        size_t nEnd = strSearchPath.find(':', nStart);
        if (nEnd == std::string_view::npos)
            nEnd = strSearchPath.size();
        const std::filesystem::path folder(strSearchPath.substr(nStart, nEnd - nStart));
        if (folder.is_absolute()) {
            std::filesystem::path candidate = folder / strName;
            if (IsExecutableFile(candidate))
                return candidate;
        }
        nStart = nEnd + 1;
    }
    return std::nullopt;
}

std::filesystem::path GetOwnProgramFolder() {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || !self.is_absolute())
        return {};
    return self.parent_path();
}

bool RunProgramAndWait(const std::filesystem::path& program, const std::vector<std::string>& argv) {
    if (argv.empty())
        return false;
    // The pointers borrow the strings in argv, which must stay unchanged until the spawn returns.
    // posix_spawn wants non-const pointers but does not write through them, hence the cast.
    std::vector<char*> argPointers;
    argPointers.reserve(argv.size() + 1);
    for (const std::string& strArg : argv)
        argPointers.push_back(const_cast<char*>(strArg.c_str()));
    argPointers.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0)
        return false;
    // Only the standard streams reach the wizard.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    pid_t pid = 0;
    const int nError = posix_spawn(&pid, program.c_str(), &actions, nullptr, argPointers.data(), environ);
    // Released before the error test, so that success and failure both free it.
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself, so errno is not consulted.
    if (nError != 0)
        return false;

    int nStatus = 0;
    // A signal can interrupt the wait; without the retry the launcher would go on while the wizard
    // still runs.
    while (::waitpid(pid, &nStatus, 0) < 0 && errno == EINTR) {
    }
    return true;
}

bool StartWizard(std::span<const std::string> args) {
    if (!BuildWizardCommandLine(args))
        return false;
    const char* pszPath = std::getenv("PATH");
    // A string_view must not be built from a null pointer, so an unset PATH is passed as an empty
    // list.
    const std::optional<std::filesystem::path> program =
        FindProgram(kWizardProgramName, GetOwnProgramFolder(), pszPath != nullptr ? pszPath : "");
    if (!program)
        return false;
    return RunProgramAndWait(*program, BuildWizardArgv(args));
}

}  // namespace kvr
