#pragma once
// A folder of the fuzz process's own for targets whose reader takes a path:
// in /dev/shm when there is one (no disk writes), removed at exit.
#include <stdlib.h>
#include <cstdlib>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace kvr::fuzz {

class CTempDir {
public:
    CTempDir() {
        std::string templ = (std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp") + std::string("/kvr-fuzz-XXXXXX");
        if (::mkdtemp(templ.data()) == nullptr) std::abort();
        m_path = templ;
    }
    ~CTempDir() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    CTempDir(const CTempDir&) = delete;
    CTempDir& operator=(const CTempDir&) = delete;

    const std::string& Path() const { return m_path; }

    // Writes `text` to `name` below the folder (its folders made) and returns the path.
    std::string Write(const std::string& name, std::string_view text) const {
        const std::filesystem::path path = std::filesystem::path(m_path) / name;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary | std::ios::trunc).write(text.data(), std::streamsize(text.size()));
        return path.string();
    }

private:
    std::string m_path;
};

// One folder for the whole run.
inline CTempDir& TempDir() {
    static CTempDir dir;
    return dir;
}

}  // namespace kvr::fuzz
