#include "actor/reactor/saved_state/saved_state.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <tuple>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "common/version.h"
#include "log/log.h"
#include "notation/notation.h"
#include "notation/utf8.h"

namespace tavro::actor::reactor::saved_state {

namespace {

constexpr std::string_view kLogTarget = "tavro::actor::reactor::saved_state";

Error os_error(const std::filesystem::path& path, int error) {
    return Error(fmt::format("{}: {}", path.string(), std::strerror(error)));
}

Error read_error(const notation::ReadError& error) { return Error(error.to_string()); }

bool is_utf8(std::string_view text) {
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) {
        if (static_cast<unsigned char>(*p) < 0x80) {
            ++p;
            continue;
        }
        auto decoded = notation::utf8::decode(p, end);
        if (!decoded) return false;
        p = decoded->next;
    }
    return true;
}

struct ReadFailure {
    Error error;
    bool missing = false;  // the file does not exist
};

// The whole file as UTF-8 text. Opened without blocking and read only when it is a regular file:
// a FIFO there would hold start-up for ever, and a device is no saved state either.
Result<std::string, ReadFailure> read_text_file(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        int error = errno;
        return unexpected(ReadFailure{os_error(path, error), error == ENOENT});
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return unexpected(ReadFailure{os_error(path, errno)});
    if (S_ISDIR(st.st_mode)) return unexpected(ReadFailure{os_error(path, EISDIR)});
    if (!S_ISREG(st.st_mode)) {
        return unexpected(
            ReadFailure{Error(fmt::format("{}: not a regular file", path.string()))});
    }
    std::string text;
    if (st.st_size > 0) text.reserve(static_cast<size_t>(st.st_size));
    char buffer[64 * 1024];
    while (true) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return unexpected(ReadFailure{os_error(path, errno)});
        }
        if (n == 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    if (!is_utf8(text)) {
        return unexpected(
            ReadFailure{Error(fmt::format("{}: not valid UTF-8 text", path.string()))});
    }
    return text;
}

// (seconds, nanoseconds) since the epoch; the seconds are floored so the nanoseconds stay >= 0.
struct FileTime {
    int64_t seconds;
    int64_t nanos;
    auto operator<=>(const FileTime&) const = default;
};

FileTime file_time(std::chrono::system_clock::time_point t) {
    auto since = t.time_since_epoch();
    auto seconds = std::chrono::floor<std::chrono::seconds>(since);
    return FileTime{seconds.count(),
                    std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count()};
}

// A copy of an unreadable file kept beside it: "<prefix><stamp>" or "<prefix><stamp>-<number>".
struct KeptCopy {
    std::string name;
    FileTime moved;     // its inode's change time: the move aside and the chmod right after it
    std::string stamp;  // the UTC time in the name
    long number = 1;    // 1 for the name without a number
};

std::vector<KeptCopy> kept_copies(const std::filesystem::path& dir, const std::string& prefix) {
    std::vector<KeptCopy> copies;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir.empty() ? "." : dir, ec), end; !ec && it != end;
         it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (!name.starts_with(prefix)) continue;
        KeptCopy copy{name, {}, name.substr(prefix.size())};
        if (auto dash = copy.stamp.find('-'); dash != std::string::npos) {
            copy.number = std::strtol(copy.stamp.c_str() + dash + 1, nullptr, 10);
            copy.stamp.resize(dash);
        }
        struct stat st {};
        if (::lstat((dir / name).c_str(), &st) == 0) {
            copy.moved = FileTime{static_cast<int64_t>(st.st_ctim.tv_sec),
                                  static_cast<int64_t>(st.st_ctim.tv_nsec)};
        }
        copies.push_back(std::move(copy));
    }
    return copies;
}

// "<prefix><stamp>", or, when copies with that stamp are there already, the next number after
// theirs: a copy's number never falls below that of an older copy of the same second, even when
// older ones have been removed since.
std::optional<std::filesystem::path> free_name(const std::filesystem::path& dir,
                                               const std::string& prefix,
                                               const std::string& stamp,
                                               const std::vector<KeptCopy>& copies) {
    long number = 0;
    for (const KeptCopy& copy : copies) {
        if (copy.stamp == stamp) number = std::max(number, copy.number);
    }
    constexpr int kMaxTries = 100;
    for (int tries = 0; tries < kMaxTries; ++tries) {
        if (number == std::numeric_limits<long>::max()) break;  // no number follows
        ++number;
        std::filesystem::path candidate =
            dir / (number == 1 ? prefix + stamp : fmt::format("{}{}-{}", prefix, stamp, number));
        struct stat st {};
        if (::lstat(candidate.c_str(), &st) != 0 && errno == ENOENT) return candidate;
    }
    return std::nullopt;
}

// Keeps the copy just made and the newest of the others, kKeptUnreadableCopies in all, newest by
// when they were moved aside: their names do not sort that way ("...Z-10" before "...Z-2"), and a
// clock set back gives a new copy an older stamp than the copies before it. Removing is best
// effort: nothing is followed, and what cannot go stays.
void remove_oldest_copies(const std::filesystem::path& dir, std::vector<KeptCopy> others) {
    constexpr size_t kOthers = kKeptUnreadableCopies - 1;
    if (others.size() <= kOthers) return;
    std::sort(others.begin(), others.end(), [](const KeptCopy& a, const KeptCopy& b) {
        return std::tie(a.moved, a.stamp, a.number) < std::tie(b.moved, b.stamp, b.number);
    });
    others.resize(others.size() - kOthers);
    for (const KeptCopy& copy : others) (void)::unlink((dir / copy.name).c_str());
}

// A regular file at `path` that could not be read is moved aside: the first save would replace
// it for good. Links are left alone (the save replaces the link, not what it points at), and so
// is anything else there, which holds nothing to keep: the save replaces a FIFO, and cannot
// replace a folder.
void keep_unreadable(const std::filesystem::path& path, std::chrono::system_clock::time_point now,
                     Restored& out) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    auto moved = move_unreadable_aside(path, now);
    if (!moved) {
        out.errors.push_back(std::move(moved.error()));
        return;
    }
    out.moved_aside.push_back(MovedAside{path, std::move(*moved)});
}

}  // namespace

Result<std::string, Error> SavedState::serialize(const layout::LayoutManager& layout,
                                                 const space_manager::SpaceState& spaces,
                                                 const std::optional<LoginSessionId>& session) {
    std::string text;
    notation::Writer w(text, notation::kDefaultDepthLimit);
    w.begin_record();
    w.field("version");
    w.write_str(kVersion);
    w.field("session");
    notation::write_optional(w, session, [&](const LoginSessionId& s) { (void)s.serialize(w); });
    w.field("spaces");
    (void)spaces.serialize(w);
    w.field("layout");
    (void)layout.serialize(w);
    w.end_record();
    if (auto status = w.status(); !status) return unexpected(Error(status.error().to_string()));
    return text;
}

Result<SavedState, Error> SavedState::parse(std::string_view text, SharedConfig config) {
    notation::Reader reader(text);
    if (auto r = reader.read_attributes(); !r) return unexpected(read_error(r.error()));

    std::string version;
    std::optional<LoginSessionId> session;
    std::optional<space_manager::SpaceState> spaces;
    std::optional<layout::LayoutManager> layout;
    static constexpr notation::FieldSpec kFields[] = {
        {"version"}, {"session", false}, {"spaces"}, {"layout"}};
    auto r = notation::read_record(
        reader, "SavedState", kFields, [&](size_t field) -> notation::ReadResult<void> {
            switch (field) {
            case 0: return notation::read_into(version, reader.read_string());
            case 1:
                return notation::read_into(
                    session, notation::read_optional<LoginSessionId>(
                                 reader, [&] { return LoginSessionId::deserialize(reader); }));
            case 2:
                return notation::read_into(spaces, space_manager::SpaceState::deserialize(reader));
            default: return notation::read_into(layout, layout::LayoutManager::deserialize(reader));
            }
        });
    if (!r) return unexpected(read_error(r.error()));
    if (auto end = reader.finish(); !end) return unexpected(read_error(end.error()));

    layout->config = std::move(config);
    return SavedState{std::move(version), std::move(session), std::move(*spaces),
                      std::move(*layout)};
}

Result<SavedState, Error> SavedState::load(const std::filesystem::path& path, SharedConfig config) {
    auto text = read_text_file(path);
    if (!text) return unexpected(std::move(text.error().error));
    return parse(*text, std::move(config));
}

Result<std::optional<SavedState>, Error> SavedState::restore(const std::filesystem::path& path,
                                                             const LoginSessionId* session,
                                                             SharedConfig config) {
    if (session == nullptr) {
        TAVRO_INFO("Not restoring state because the login session is unknown");
        return std::optional<SavedState>();
    }
    auto text = read_text_file(path);
    if (!text) {
        if (text.error().missing) return std::optional<SavedState>();
        return unexpected(std::move(text.error().error));
    }
    auto state = parse(*text, std::move(config));
    if (!state) {
        return unexpected(
            std::move(state.error())
                .context(fmt::format("Could not restore state saved in {}", path.string())));
    }
    if (!state->session || state->session->value != session->value) {
        TAVRO_INFO("Not restoring state saved by version {} in a different login session",
                   state->version);
        return std::optional<SavedState>();
    }
    TAVRO_INFO("Restoring state saved by version {}", state->version);
    return std::optional<SavedState>(std::move(*state));
}

Result<std::optional<layout::LayoutManager>, Error> restore_legacy_layout(
    const std::filesystem::path& path,
    std::optional<std::chrono::system_clock::time_point> boot_time, SharedConfig config) {
    using Restored = std::optional<layout::LayoutManager>;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return Restored();
        return unexpected(os_error(path, errno));
    }
    FileTime modified{static_cast<int64_t>(st.st_mtim.tv_sec),
                      static_cast<int64_t>(st.st_mtim.tv_nsec)};
    if (!boot_time || !(modified > file_time(*boot_time))) {
        TAVRO_INFO("Not restoring layout saved by an older version before this boot");
        return Restored();
    }
    TAVRO_INFO("Restoring layout saved by an older version");

    auto context = [&] {
        return fmt::format("Could not restore layout saved in {}", path.string());
    };
    auto text = read_text_file(path);
    if (!text) return unexpected(std::move(text.error().error).context(context()));
    auto layout = layout::LayoutManager::deserialize_text(*text);
    if (!layout) return unexpected(read_error(layout.error()).context(context()));
    layout->config = std::move(config);
    return Restored(std::move(*layout));
}

Result<std::filesystem::path, Error> move_unreadable_aside(
    const std::filesystem::path& path, std::chrono::system_clock::time_point now) {
    const std::filesystem::path dir = path.parent_path();
    const std::string prefix = path.filename().string() + ".unreadable-";
    const std::string stamp =
        fmt::format("{:%Y%m%dT%H%M%SZ}", fmt::gmtime(std::chrono::system_clock::to_time_t(now)));
    std::vector<KeptCopy> others = kept_copies(dir, prefix);
    auto to = free_name(dir, prefix, stamp, others);
    if (!to) {
        return unexpected(Error(fmt::format("no free name beside {}", path.string())));
    }
    if (::rename(path.c_str(), to->c_str()) != 0) {
        return unexpected(
            os_error(path, errno).context(fmt::format("Could not move {} aside", path.string())));
    }
    // The copy may stay for long: the user's alone, whatever the file was.
    (void)::chmod(to->c_str(), 0600);
    remove_oldest_copies(dir, std::move(others));
    return *to;
}

Restored restore_for_start(const RestoreRequest& request, SharedConfig config) {
    Restored out{layout::LayoutManager(config), std::nullopt, {}, {}};
    auto state = SavedState::restore(request.state_file,
                                     request.session ? &*request.session : nullptr, config);
    if (state && *state) {
        out.layout = std::move((*state)->layout);
        out.spaces = std::move((*state)->spaces);
        return out;
    }
    if (!state) {
        out.errors.push_back(std::move(state.error()));
        // Kept, unlike a state of another session, which the next save replaces: it may hold
        // the only copy of the user's layout.
        keep_unreadable(request.state_file, request.now, out);
    }
    // The older layout file is read only when the user asked for a restore explicitly.
    if (!request.explicit_restore) return out;
    auto legacy = restore_legacy_layout(request.legacy_layout_file, request.boot_time, config);
    if (!legacy) {
        out.errors.push_back(std::move(legacy.error()));
        keep_unreadable(request.legacy_layout_file, request.now, out);
    } else if (*legacy) {
        out.layout = std::move(**legacy);
    }
    return out;
}

}  // namespace tavro::actor::reactor::saved_state
