#pragma once

#include <sys/mount.h>

#include <filesystem>
#include <string>

namespace vexa::testing {

// A file system mounted for one test (a tmpfs, or a folder bound elsewhere), detached when the
// test ends, whatever happened. Mounting needs root: a test skips when mounted() is false.
class Mount {
public:
    static Mount tmpfs(const std::filesystem::path& at) {
        std::filesystem::create_directories(at);
        return Mount(at, ::mount("tmpfs", at.c_str(), "tmpfs", 0, "size=16m") == 0);
    }
    static Mount bind(const std::filesystem::path& folder, const std::filesystem::path& at) {
        return Mount(at, ::mount(folder.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) == 0);
    }
    Mount(Mount&& other) noexcept : path_(other.path_), mounted_(other.mounted_) {
        other.mounted_ = false;
    }
    ~Mount() { detach(); }

    bool mounted() const { return mounted_; }
    // The whole file system turns read-only, as a remount does: nothing can be written to it.
    bool makeReadOnly() {
        return ::mount(nullptr, path_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }
    // Gone from its place at once, though files open on it stay usable, as a lazy unmount does.
    void detach() {
        if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
        mounted_ = false;
    }

private:
    Mount(std::filesystem::path path, bool mounted) : path_(std::move(path)), mounted_(mounted) {}

    std::filesystem::path path_;
    bool mounted_;
};

inline constexpr const char* mountingNeedsRoot = "mounting a file system needs root";

}  // namespace vexa::testing
