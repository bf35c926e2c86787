/* A fresh temporary directory that is the working directory while it
 * lives, for modules whose files are relative to it ("assets/...",
 * "cache/..."). The previous directory comes back and the tree is removed
 * at the end. Header-only. */
#ifndef VASKORO_TEST_TEMP_WORKDIR_H
#define VASKORO_TEST_TEMP_WORKDIR_H

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

class TempWorkdir {
  public:
    TempWorkdir() {
        char tmpl[] = "/tmp/vaskoro_wd_XXXXXX";
        path_ = mkdtemp(tmpl);
        saved_ = std::filesystem::current_path();
        std::filesystem::current_path(path_);
    }
    ~TempWorkdir() {
        std::error_code ec;
        std::filesystem::current_path(saved_, ec);
        std::filesystem::remove_all(path_, ec);
    }
    TempWorkdir(const TempWorkdir &) = delete;
    TempWorkdir &operator=(const TempWorkdir &) = delete;

    /* The directory's absolute path. */
    const std::filesystem::path &path() const { return path_; }

    /* Writes bytes to rel (relative to the directory), creating parents. */
    static void write(const std::filesystem::path &rel, const std::string &bytes) {
        if (rel.has_parent_path()) std::filesystem::create_directories(rel.parent_path());
        std::ofstream(rel, std::ios::binary) << bytes;
    }
    /* The whole file, or "" when it cannot be read. */
    static std::string read(const std::filesystem::path &rel) {
        std::ifstream in(rel, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

  private:
    std::filesystem::path path_;
    std::filesystem::path saved_;
};

#endif
