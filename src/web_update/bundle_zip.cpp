/*
 * Unpacks a zip archive held in memory into a directory, with minizip reading through callbacks
 * over the memory block. The central directory is walked entry by entry: each name and format is
 * checked before its target path is built, then the data is streamed through one shared buffer
 * into a file. A running total across the entries enforces the size limit on what is really
 * unpacked. The first error ends the walk and leaves what was already written to the caller.
 */
#include "web_update/bundle_zip.hpp"

#include <fcntl.h>
#include <minizip/unzip.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "lib/files.hpp"

namespace fs = std::filesystem;

namespace corvane {
namespace {

// minizip's file functions over one block of memory.
struct MemoryFile {
    // A view, not a copy: the archive's bytes must outlive the zip handle that reads them.
    std::string_view data;
    // Stays within data.size(): reads stop at the end and seeks beyond it are refused.
    std::uint64_t pos = 0;
};

// The opaque pointer given to minizip is the MemoryFile itself and serves as the stream, so the
// file name is ignored.
voidpf ZCALLBACK mem_open(voidpf opaque, const void*, int) { return opaque; }

// Near the end this returns fewer bytes than asked, and 0 at the end itself.
uLong ZCALLBACK mem_read(voidpf, voidpf stream, void* buf, uLong size) {
    auto* f = static_cast<MemoryFile*>(stream);
    std::uint64_t left = f->pos < f->data.size() ? f->data.size() - f->pos : 0;
    uLong n = static_cast<uLong>(std::min<std::uint64_t>(size, left));
    std::memcpy(buf, f->data.data() + f->pos, n);
    f->pos += n;
    return n;
}

// Reports zero bytes written, since the archive is only read.
uLong ZCALLBACK mem_write(voidpf, voidpf, const void*, uLong) { return 0; }

ZPOS64_T ZCALLBACK mem_tell(voidpf, voidpf stream) { return static_cast<MemoryFile*>(stream)->pos; }

long ZCALLBACK mem_seek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    auto* f = static_cast<MemoryFile*>(stream);
    std::uint64_t base = origin == ZLIB_FILEFUNC_SEEK_SET   ? 0
                         : origin == ZLIB_FILEFUNC_SEEK_CUR ? f->pos
                                                            : f->data.size();
    // The offset is unsigned, so a backward seek arrives as a wrapped value and the addition wraps
    // back: position 100 plus 2^64 - 10 gives 90. A target below zero wraps to a huge number and
    // fails the next test.
    std::uint64_t to = base + offset;
    if (to > f->data.size()) return -1;
    f->pos = to;
    return 0;
}

int ZCALLBACK mem_close(voidpf, voidpf) { return 0; }
int ZCALLBACK mem_error(voidpf, voidpf) { return 0; }

struct UnzCloser {
    void operator()(void* z) const { unzClose(z); }
};
using UnzHandle = std::unique_ptr<void, UnzCloser>;

// Closes the file on the early returns. Whoever closes it by hand must set fd to -1, or the number
// would be closed a second time.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

std::string reader_error(int code, const std::string& name) {
    switch (code) {
        case UNZ_CRCERROR: return "CRC mismatch in zip entry " + name;
        case UNZ_BADZIPFILE: return "invalid zip archive";
        default: return "corrupt zip entry " + name + " (" + std::to_string(code) + ")";
    }
}

std::string file_error(const char* what, const fs::path& path, int err) {
    return std::string(what) + " " + path.string() + ": " + errno_text(err);
}

// Reads the open entry to its end into `out_path`, counting every byte against `total`.
Result<void> unpack_file(unzFile zip, const std::string& name, const fs::path& out_path, std::uint64_t& total,
                         std::uint64_t limit, std::vector<char>& buffer) {
    std::error_code ec;
    fs::create_directories(out_path.parent_path(), ec);
    if (ec) return fail("failed to create " + out_path.parent_path().string() + ": " + ec.message());
    Fd out;
    bool opened = false;
    for (;;) {
        int n = unzReadCurrentFile(zip, buffer.data(), static_cast<unsigned>(buffer.size()));
        if (n < 0) return fail(reader_error(n, name));
        if (n == 0) break;
        // Counts the bytes that came out of the decompressor, not the size the archive states.
        // With a limit of 100 and 60 already counted, a read of 50 makes 110 and fails.
        total += static_cast<std::uint64_t>(n);
        if (total > limit) return fail("the bundle is too large");  // before the bytes are written
        // Opening waits for the first data, so an entry whose first read fails creates no file.
        // O_TRUNC lets a repeated name replace the earlier file, and O_NOFOLLOW refuses a symbolic
        // link as the last component.
        if (!opened) {
            out.fd = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
            if (out.fd < 0) return fail(file_error("failed to create", out_path, errno));
            opened = true;
        }
        if (!write_all(out.fd, buffer.data(), static_cast<std::size_t>(n)))
            return fail(file_error("failed to write", out_path, errno));
    }
    if (!opened) {  // an empty file
        out.fd = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (out.fd < 0) return fail(file_error("failed to create", out_path, errno));
    }
    // A write error may show up only at close, so the result counts. The descriptor is cleared
    // first to keep the destructor from closing it again.
    int closed = ::close(out.fd);
    out.fd = -1;
    if (closed != 0) return fail(file_error("failed to write", out_path, errno));
    return {};
}

}  // namespace

bool is_safe_entry_name(std::string_view name) {
    if (name.find('\0') != std::string_view::npos || (!name.empty() && name.front() == '/')) return false;
    // Depth is tested at every step, not just at the end: "a/../b" goes 1, 0, 1 and passes, while
    // "a/../../b" reaches -1 and is refused even though it would end at 0.
    long depth = 0;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t slash = name.find('/', start);
        std::string_view part = name.substr(start, slash == std::string_view::npos ? slash : slash - start);
        if (part == "..") {
            if (--depth < 0) return false;
        } else if (!part.empty() && part != ".") {
            ++depth;
        }
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return true;
}

Result<void> extract_bundle(std::string_view archive, const fs::path& dir, std::uint64_t limit) {
    // An archive that is only its end record has no entries (the reader cannot open one
    // whose end record sits at offset 0).
    if (archive.size() >= 22 && archive.substr(0, 4) == std::string_view("PK\x05\x06", 4) &&
        archive.substr(8, 4) == std::string_view("\0\0\0\0", 4)) {
        // Bytes 8 to 11 hold the record's two entry counts, both zero here. The directory is still
        // made, as for an archive with entries.
        std::error_code ec;
        fs::create_directories(dir, ec);
        if (ec) return fail("failed to create " + dir.string() + ": " + ec.message());
        return {};
    }
    // Declared before the handle so that it is destroyed after it: closing the zip still calls
    // back with this object.
    MemoryFile file{archive, 0};
    zlib_filefunc64_def funcs{mem_open, mem_read, mem_write, mem_tell, mem_seek, mem_close, mem_error, &file};
    UnzHandle zip(unzOpen2_64("bundle.zip", &funcs));
    if (!zip) return fail("invalid zip archive");

    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return fail("failed to create " + dir.string() + ": " + ec.message());

    unz_global_info64 global{};
    if (unzGetGlobalInfo64(zip.get(), &global) != UNZ_OK) return fail("invalid zip archive");
    if (global.number_entry == 0) return {};

    std::uint64_t total = 0;
    std::vector<char> buffer(1 << 20);
    // A zip name's length is a 16-bit field, so the longest name fits.
    std::vector<char> name_buf(65536);
    for (int r = unzGoToFirstFile(zip.get()); r != UNZ_END_OF_LIST_OF_FILE; r = unzGoToNextFile(zip.get())) {
        if (r != UNZ_OK) return fail(reader_error(r, "(central directory)"));
        unz_file_info64 info{};
        r = unzGetCurrentFileInfo64(zip.get(), &info, name_buf.data(), name_buf.size(), nullptr, 0, nullptr, 0);
        if (r != UNZ_OK) return fail(reader_error(r, "(central directory)"));
        // Built from the stored length rather than as a C string, so a NUL inside the name
        // survives and the name check can refuse it.
        std::string name(name_buf.data(), std::min<std::size_t>(info.size_filename, name_buf.size()));
        if (info.flag & 1) return fail("encrypted zip entries are not supported: " + name);
        if (info.compression_method != 0 && info.compression_method != Z_DEFLATED)
            return fail("unsupported compression method " + std::to_string(info.compression_method) +
                        " in zip entry " + name);
        if (!is_safe_entry_name(name)) return fail("unsafe path in bundle: " + name);

        fs::path target = dir / fs::path(name).relative_path();
        // Either separator at the end marks a directory, and any data such an entry carries is not
        // read.
        if (!name.empty() && (name.back() == '/' || name.back() == '\\')) {
            fs::create_directories(target, ec);
            if (ec) return fail("failed to create " + target.string() + ": " + ec.message());
            continue;
        }
        r = unzOpenCurrentFile(zip.get());
        if (r != UNZ_OK) return fail(reader_error(r, name));
        auto unpacked = unpack_file(zip.get(), name, target, total, limit, buffer);
        // Closing a fully read entry is where minizip compares the CRC, so a mismatch appears
        // after the file is on disk. The entry is closed even when unpacking failed, and the
        // unpacking error is then the one reported.
        int closed = unzCloseCurrentFile(zip.get());
        if (!unpacked) return unpacked;
        if (closed != UNZ_OK) return fail(reader_error(closed, name));
    }
    return {};
}

}  // namespace corvane
