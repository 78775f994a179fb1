#include "actor/updater/unpack.h"

#include <sys/stat.h>

#include <cerrno>
#include <deque>
#include <iterator>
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

// As many links as the kernel follows in one lookup before it gives up, and a bound on the parts
// walked for one link, so that no archive can keep the check busy for long.
constexpr int kMaxLinksFollowed = 40;
constexpr int kMaxPartsWalked = 4096;

using Refusal = Result<void, std::string>;

Refusal refuse(std::string why) { return unexpected(std::move(why)); }

// Copies one entry's data, counting what it holds beyond what its header claimed (already
// counted) against the byte limit.
Refusal copy_data(archive* in, archive* out, std::uint64_t claimed, std::uint64_t& bytes,
                  std::uint64_t max_bytes) {
    std::uint64_t counted = claimed;
    std::uint64_t held = 0;
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    for (;;) {
        int rc = archive_read_data_block(in, &block, &size, &offset);
        if (rc == ARCHIVE_EOF) return {};
        if (rc != ARCHIVE_OK) return refuse(archive_error(in));
        held += size;
        if (held > counted) {
            bytes += held - counted;
            counted = held;
            if (bytes > max_bytes) return refuse(fmt::format("more than {} bytes", max_bytes));
        }
        if (archive_write_data_block(out, block, size, offset) != ARCHIVE_OK)
            return refuse(archive_error(out));
    }
}

// Checks one entry's header, then writes it below `root`.
Refusal write_entry(archive* in, archive* out, archive_entry* entry, const fs::path& root,
                    std::uint64_t& bytes, UnpackLimits limits) {
    const char* raw_name = archive_entry_pathname(entry);
    fs::path name = raw_name ? fs::path(raw_name) : fs::path();
    if (!is_safe_name(name))
        return refuse(fmt::format("unsafe entry name {:?}", raw_name ? raw_name : ""));
    if (archive_entry_hardlink(entry)) return refuse(fmt::format("hard link entry {:?}", raw_name));
    switch (archive_entry_filetype(entry)) {
    case AE_IFREG:
    case AE_IFDIR: break;
    case AE_IFLNK: {
        const char* target = archive_entry_symlink(entry);
        if (!target || !link_stays_inside(name, target)) {
            return refuse(fmt::format("link {:?} leaves the archive", raw_name));
        }
        break;
    }
    default: return refuse(fmt::format("special file {:?}", raw_name));
    }
    // The writer makes a file as long as its header claims, whatever data follows (sparse, so
    // a small archive could claim gigabytes): the claim counts before anything is written.
    const la_int64_t size = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : 0;
    const std::uint64_t claimed = size > 0 ? static_cast<std::uint64_t>(size) : 0;
    if (claimed > limits.max_bytes - bytes)  // `bytes` never passes the limit unrefused
        return refuse(fmt::format("more than {} bytes", limits.max_bytes));
    bytes += claimed;
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0755);
    archive_entry_set_pathname(entry, (root / name).c_str());

    if (archive_write_header(out, entry) != ARCHIVE_OK) return refuse(archive_error(out));
    TAVRO_TRY(copy_data(in, out, claimed, bytes, limits.max_bytes));
    if (archive_write_finish_entry(out) != ARCHIVE_OK) return refuse(archive_error(out));
    return {};
}

// Follows every link below `root` now that all of them are there: one that looked inside by its
// target's name may pass through another link (a link to "..", say) and end up outside.
Refusal check_links(const fs::path& root) {
    std::error_code ec;
    fs::recursive_directory_iterator it(root, fs::directory_options::none, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code kind;
        if (!it->is_symlink(kind)) continue;
        fs::path name = it->path().lexically_relative(root);
        if (!link_resolves_inside(root, name))
            return refuse(fmt::format("link {:?} leaves the archive", name.generic_string()));
    }
    if (ec) return refuse(fmt::format("{}: {}", root.string(), ec.message()));
    return {};
}

// Unpacks the archive below `root`, an empty directory named without links.
Refusal unpack_into(const fs::path& archive_path, const fs::path& root, UnpackLimits limits) {
    std::unique_ptr<archive, ReadCloser> in(archive_read_new());
    std::unique_ptr<archive, WriteCloser> out(archive_write_disk_new());
    if (!in || !out) return refuse("out of memory");
    archive_read_support_format_zip(in.get());
    // Without ARCHIVE_EXTRACT_OWNER (and the permission bits masked below), no entry can bring
    // an owner or a set-id bit; SECURE_SYMLINKS refuses to write through a link an earlier entry
    // made; the names were checked to be relative before the root was put in front.
    archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_PERM |
                                                  ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                  ARCHIVE_EXTRACT_SECURE_SYMLINKS);
    if (archive_read_open_filename(in.get(), archive_path.c_str(), 65536) != ARCHIVE_OK) {
        return refuse(archive_error(in.get()));
    }
    std::uint64_t entries = 0;
    std::uint64_t bytes = 0;
    for (;;) {
        archive_entry* entry = nullptr;
        int rc = archive_read_next_header(in.get(), &entry);
        if (rc == ARCHIVE_EOF) break;
        if (rc != ARCHIVE_OK) return refuse(archive_error(in.get()));
        if (++entries > limits.max_entries) {
            return refuse(fmt::format("more than {} entries", limits.max_entries));
        }
        TAVRO_TRY(write_entry(in.get(), out.get(), entry, root, bytes, limits));
    }
    if (archive_write_close(out.get()) != ARCHIVE_OK) return refuse(archive_error(out.get()));
    return check_links(root);
}

}  // namespace

bool link_stays_inside(const fs::path& entry, const fs::path& target) {
    if (target.empty() || target.is_absolute()) return false;
    fs::path resolved = (entry.parent_path() / target).lexically_normal();
    return !resolved.empty() && *resolved.begin() != "..";
}

bool link_resolves_inside(const fs::path& root, const fs::path& entry) {
    // `reached` is where the parts resolved so far lead (none of them a link), `depth` how many
    // parts below `root` that is, `ahead` what is left to follow; the entry is the first link.
    const fs::path parent = entry.parent_path();
    fs::path reached = parent.empty() ? root : root / parent;
    int depth = static_cast<int>(std::distance(parent.begin(), parent.end()));
    std::deque<fs::path> ahead{entry.filename()};
    int followed = 0;
    for (int walked = 0; !ahead.empty(); ++walked) {
        if (walked > kMaxPartsWalked) return false;
        fs::path part = std::move(ahead.front());
        ahead.pop_front();
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (depth-- == 0) return false;
            reached = reached.parent_path();
            continue;
        }
        fs::path here = reached / part;
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(here, ec))) {
            reached = std::move(here);  // a directory, a file or nothing yet
            ++depth;
            continue;
        }
        fs::path target = fs::read_symlink(here, ec);
        if (ec || target.empty() || target.is_absolute() || ++followed > kMaxLinksFollowed)
            return false;
        ahead.insert(ahead.begin(), target.begin(), target.end());
    }
    return true;
}

Result<void, Error> unpack_zip(const fs::path& archive_path, const fs::path& destination,
                               UnpackLimits limits) {
    auto fail = [&](std::string why) {
        return unexpected(
            Error(fmt::format("Could not unpack {}: {}", archive_path.string(), why)));
    };
    if (::mkdir(destination.c_str(), 0700) != 0) {
        return fail(fmt::format("{}: {}", destination.string(), posix::process::error_text(errno)));
    }
    // libarchive refuses to write through any link on the way, so the directory is named without
    // one (its parents may legitimately be links, such as a home directory elsewhere).
    std::error_code ec;
    const fs::path root = fs::canonical(destination, ec);
    Refusal unpacked = ec ? refuse(fmt::format("{}: {}", destination.string(), ec.message()))
                          : unpack_into(archive_path, root, limits);
    if (unpacked) return {};
    // The writer is gone by now (it could still finish a file on closing): nothing comes back.
    fs::remove_all(destination, ec);  // removes links themselves, never what they point at
    return fail(std::move(unpacked).error());
}

}  // namespace tavro::actor::updater
