/*
 * Reads whole files and replaces files so that a crash leaves the old content or the new. Writing
 * goes through a temporary file in the target's folder, which is flushed and then renamed over the
 * target. Failures come back as an empty optional or false, and Fd closes descriptors on early
 * returns.
 */
#include "lib/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <string>

namespace corvane {
Fd::~Fd() {
    if (fd_ >= 0) ::close(fd_);
}

// Reports the result of close(), which the destructor drops; some file systems deliver a delayed
// write error only there.
bool Fd::close_checked() { return ::close(release()) == 0; }

std::optional<Bytes> read_file(const std::filesystem::path& path) {
    // Without O_NONBLOCK, opening a named pipe would wait for a writer, on the main thread;
    // the check below then refuses it. Reads of a regular file do not heed the flag.
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    Bytes out;
    out.reserve(static_cast<std::size_t>(st.st_size));
    std::uint8_t buf[65536];
    // The size from fstat only sets the reservation. Reading goes on to the end of the file, so
    // one that has grown since is still read whole.
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        out.insert(out.end(), buf, buf + n);
    }
    return out;
}

namespace {

// Creates a file named `<target>.tmp-XXXXXX` that did not exist before (the suffix
// random), permission bits 0666 before the process's file-creation mask.
Fd create_temporary_beside(const std::filesystem::path& target, std::filesystem::path& tmp) {
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937_64 random{std::random_device{}()};
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = target.filename().string() + ".tmp-";
        // The array's size includes its terminating zero, so one is subtracted to keep that out of
        // the name.
        for (int i = 0; i < 6; ++i) name += kAlphabet[random() % (sizeof kAlphabet - 1)];
        tmp = target.parent_path() / name;
        Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        // Only a name already taken is worth another try. Other errors, such as a missing folder,
        // return at once with a negative descriptor.
        if (fd.get() >= 0 || errno != EEXIST) return fd;
    }
    return Fd(-1);
}

}  // namespace

bool write_file_durably(const std::filesystem::path& target, std::string_view content) {
    std::filesystem::path tmp;
    Fd fd = create_temporary_beside(target, tmp);
    if (fd.get() < 0) return false;
    auto give_up = [&tmp] {
        // unlink may overwrite errno, so the error that caused the failure is saved and put back
        // for the caller.
        int err = errno;
        ::unlink(tmp.c_str());
        errno = err;
        return false;
    };
    if (!write_all(fd.get(), content.data(), content.size())) return give_up();
    // The data must reach the disk before the rename; otherwise a crash could leave the target's
    // name on an empty or partial file.
    if (::fsync(fd.get()) != 0) return give_up();
    if (!fd.close_checked()) return give_up();
    if (::rename(tmp.c_str(), target.c_str()) != 0) return give_up();
    Fd dir(::open(target.parent_path().empty() ? "." : target.parent_path().c_str(),
                  O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Flushes the folder entry so the rename itself survives a crash. Its result is not reported,
    // since the new content is already in place.
    if (dir.get() >= 0) ::fsync(dir.get());
    return true;
}

bool write_all(int fd, const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // write may take fewer bytes than asked: if 4 of 10 are taken, the next round offers the
        // remaining 6.
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

std::string errno_text(int err) { return std::strerror(err); }

}  // namespace corvane
