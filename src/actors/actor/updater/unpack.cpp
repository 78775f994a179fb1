#include "actor/updater/unpack.h"

#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <string>

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>

#include "posix/process.h"

namespace tavro::actor::updater {
namespace {

namespace fs = std::filesystem;

struct ReadCloser {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteCloser {
    void operator()(archive* a) const { archive_write_free(a); }
};

std::string archive_error(archive* a) {
    const char* text = archive_error_string(a);
    return text ? text : "unknown archive error";
}

// Whether an entry name stays inside the destination: relative, without "." or ".." parts.
bool is_safe_name(const fs::path& name) {
    if (name.empty() || name.is_absolute() || name.has_root_name()) return false;
    for (const auto& part : name) {
        if (part == ".." || part == ".") return false;
    }
    return true;
}

}  // namespace

bool link_stays_inside(const fs::path& entry, const fs::path& target) {
    if (target.empty() || target.is_absolute()) return false;
    fs::path resolved = (entry.parent_path() / target).lexically_normal();
    return !resolved.empty() && *resolved.begin() != "..";
}

Result<void, Error> unpack_zip(const fs::path& archive_path, const fs::path& destination,
                               UnpackLimits limits) {
    auto fail = [&](std::string why) {
        return unexpected(
            Error(fmt::format("Could not unpack {}: {}", archive_path.string(), why)));
    };
    if (::mkdir(destination.c_str(), 0700) != 0) {
        return fail(fmt::format("{}: {}", destination.string(), host::process::error_text(errno)));
    }
    // libarchive refuses to write through any link on the way, so the directory is named without
    // one (its parents may legitimately be links, such as a home directory elsewhere).
    std::error_code ec;
    const fs::path root = fs::canonical(destination, ec);
    if (ec) return fail(fmt::format("{}: {}", destination.string(), ec.message()));

    std::unique_ptr<archive, ReadCloser> in(archive_read_new());
    std::unique_ptr<archive, WriteCloser> out(archive_write_disk_new());
    if (!in || !out) return fail("out of memory");
    archive_read_support_format_zip(in.get());
    // Without ARCHIVE_EXTRACT_OWNER (and the permission bits masked below), no entry can bring
    // an owner or a set-id bit; SECURE_SYMLINKS refuses to write through a link an earlier entry
    // made; the names were checked to be relative before the root was put in front.
    archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_PERM |
                                                  ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                  ARCHIVE_EXTRACT_SECURE_SYMLINKS);
    if (archive_read_open_filename(in.get(), archive_path.c_str(), 65536) != ARCHIVE_OK) {
        return fail(archive_error(in.get()));
    }

    std::uint64_t entries = 0;
    std::uint64_t bytes = 0;
    for (;;) {
        archive_entry* entry = nullptr;
        int rc = archive_read_next_header(in.get(), &entry);
        if (rc == ARCHIVE_EOF) break;
        if (rc != ARCHIVE_OK) return fail(archive_error(in.get()));
        if (++entries > limits.max_entries) {
            return fail(fmt::format("more than {} entries", limits.max_entries));
        }
        const char* raw_name = archive_entry_pathname(entry);
        fs::path name = raw_name ? fs::path(raw_name) : fs::path();
        if (!is_safe_name(name))
            return fail(fmt::format("unsafe entry name {:?}", raw_name ? raw_name : ""));
        if (archive_entry_hardlink(entry))
            return fail(fmt::format("hard link entry {:?}", raw_name));
        switch (archive_entry_filetype(entry)) {
        case AE_IFREG:
        case AE_IFDIR: break;
        case AE_IFLNK: {
            const char* target = archive_entry_symlink(entry);
            if (!target || !link_stays_inside(name, target)) {
                return fail(fmt::format("link {:?} leaves the archive", raw_name));
            }
            break;
        }
        default: return fail(fmt::format("special file {:?}", raw_name));
        }
        archive_entry_set_perm(entry, archive_entry_perm(entry) & 0755);
        archive_entry_set_pathname(entry, (root / name).c_str());

        rc = archive_write_header(out.get(), entry);
        if (rc != ARCHIVE_OK) return fail(archive_error(out.get()));
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        for (;;) {
            rc = archive_read_data_block(in.get(), &block, &size, &offset);
            if (rc == ARCHIVE_EOF) break;
            if (rc != ARCHIVE_OK) return fail(archive_error(in.get()));
            bytes += size;
            if (bytes > limits.max_bytes)
                return fail(fmt::format("more than {} bytes", limits.max_bytes));
            if (archive_write_data_block(out.get(), block, size, offset) != ARCHIVE_OK) {
                return fail(archive_error(out.get()));
            }
        }
        if (archive_write_finish_entry(out.get()) != ARCHIVE_OK)
            return fail(archive_error(out.get()));
    }
    if (archive_write_close(out.get()) != ARCHIVE_OK) return fail(archive_error(out.get()));
    return {};
}

}  // namespace tavro::actor::updater
