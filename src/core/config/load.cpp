// Finding, reading, merging and validating the user's configuration file.

#include <cerrno>
#include <cstring>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/dirs.h"
#include "common/escape.h"
#include "common/fatal.h"
#include "config/config_partial.h"
#include "config/paths.h"
#include "config/report.h"

namespace tavro::config {
namespace {

// Shared by the fatal path of the state files and the error result of default_config_paths, so
// both report the same text.
constexpr std::string_view kNoHome = "Could not determine home directory";

// Used only for the state-file paths, which have no error channel, so a missing home directory
// stops the process.
std::filesystem::path home_or_fatal() {
    auto home = home_dir();
    if (!home) fatal(std::string(kNoHome));
    return *home;
}

// Checks well-formed UTF-8. The lead byte fixes how many continuation bytes follow: one for
// 110xxxxx, two for 1110xxxx and three for 11110xxx. Each continuation byte must match 10xxxxxx,
// and the assembled code point must not be overlong, above U+10FFFF or a surrogate. For C0 80, n
// is 1 and cp becomes 0, which is below kMin[1] = 0x80, so it is refused. An empty text is valid.
bool valid_utf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t n = 0;
        std::uint32_t cp = 0;
        if ((c >> 5) == 0x6) {
            n = 1, cp = c & 0x1F;
        } else if ((c >> 4) == 0xE) {
            n = 2, cp = c & 0x0F;
        } else if ((c >> 3) == 0x1E) {
            n = 3, cp = c & 0x07;
        } else {
            return false;
        }
        // The last continuation byte sits at i + n and must lie before the end, so a sequence cut
        // off by the end of the text fails here.
        if (i + n >= s.size()) return false;
        for (size_t k = 1; k <= n; ++k) {
            auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        static constexpr std::uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
        if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += n + 1;
    }
    return true;
}

// The path as text for a message: bytes that are not UTF-8 replaced, control characters escaped.
std::string shown_path(const std::filesystem::path& path) {
    std::string text;
    append_escaped(text, path.native(), Quoted::No);
    return text;
}

// NotFound lets callers tell a missing file, which the default search skips, from any other
// failure, which ends the load.
enum class OpenFailure { NotFound, Other };

struct OpenError {
    OpenFailure kind;
    std::string message;  // the whole message, naming the file
};

// Only ENOENT maps to NotFound. The message carries the system's text for err and the errno number
// itself.
OpenError read_failure(const std::filesystem::path& path, int err) {
    return OpenError{err == ENOENT ? OpenFailure::NotFound : OpenFailure::Other,
                     fmt::format("could not read config: {}: {} (os error {})", shown_path(path),
                                 std::strerror(err), err)};
}

// The whole file as UTF-8 text. Opened without blocking, so that a FIFO or a device there cannot
// hold start-up for ever, and read only when it is a regular file.
Result<std::string, OpenError> read_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return unexpected(read_failure(path, errno));
    // Closes the descriptor on every return below, on success and on failure alike.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return unexpected(read_failure(path, errno));
    // A directory is reported through EISDIR so that the message takes the system's wording,
    // unlike other non-regular files such as FIFOs or devices.
    if (S_ISDIR(st.st_mode)) return unexpected(read_failure(path, EISDIR));
    if (!S_ISREG(st.st_mode)) {
        return unexpected(OpenError{
            OpenFailure::Other,
            fmt::format("could not read config: {}: not a regular file", shown_path(path))});
    }
    std::string text;
    // The size is only a capacity hint; the loop reads until end of file whatever the size turns
    // out to be.
    if (st.st_size > 0) text.reserve(static_cast<size_t>(st.st_size));
    char buffer[64 * 1024];
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A read interrupted by a signal is retried rather than reported.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return unexpected(read_failure(path, errno));
        if (n == 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    if (!valid_utf8(text)) {
        return unexpected(OpenError{OpenFailure::Other,
                                    fmt::format("could not read config: {}: stream did not contain "
                                                "valid UTF-8",
                                                shown_path(path))});
    }
    return text;
}

// Parsed afresh on each call. The built-in text has no user to report to, so a parse failure stops
// the process.
ConfigPartial builtin_partial() {
    auto partial = ConfigPartial::from_toml(kDefaultConfigText);
    if (!partial) fatal("the built-in configuration does not read: " + partial.error().message);
    return std::move(*partial);
}

// Reads default_keys from the user, then from the built-in text, then falls back to false. Without
// a user [keys] section the built-in bindings are returned whole; with one, they are kept only
// when default_keys is true. User entries then replace built-in entries of the same text, and
// "disable" entries are stored like any other entry. The built-in partial must hold keys, since it
// is dereferenced.
std::map<std::string, WmCommandOrDisable> merge_keys(const ConfigPartial& builtin,
                                                     ConfigPartial& user) {
    bool default_keys =
        user.settings.default_keys.value_or(builtin.settings.default_keys.value_or(false));
    std::map<std::string, WmCommandOrDisable> keys;
    std::set<std::string> from_builtin;
    if (!user.keys || default_keys) {
        keys = *builtin.keys;
        for (const auto& [text, _] : keys) from_builtin.insert(text);
    }
    if (!user.keys) return keys;
    for (auto& [text, entry] : *user.keys) {
        // A user's binding for the combination of a built-in binding written differently ("Option +
        // KeyH" for "Alt + H") replaces it: the hook takes one binding per combination, and the
        // built-in one must not win over the user's.
        if (!entry.is_disable()) {
            if (auto hotkey = sys::hotkey::HotKey::parse(text)) {
                // Only built-in texts are scanned here, so two of the user's own texts for one
                // combination both stay. A user text that does not parse skips this step.
                for (auto it = from_builtin.begin(); it != from_builtin.end();) {
                    if (*it != text && sys::hotkey::HotKey::parse(*it) == hotkey) {
                        keys.erase(*it);
                        it = from_builtin.erase(it);
                    } else {
                        ++it;
                    }
                }
            }
        }
        // Removing the text from from_builtin keeps a later user entry from erasing this one as if
        // it were a built-in binding.
        from_builtin.erase(text);
        keys.insert_or_assign(text, std::move(entry));
    }
    return keys;
}

// Every failure names the file: from the default search path the user could not tell which one
// is meant.
std::string render(const std::filesystem::path& path, std::string_view text,
                   const SpannedError& error) {
    // An error without a span gets one line naming the file, with the message escaped. A spanned
    // error becomes a report that shows the line and column of the fault in the given text.
    if (!error.span) {
        std::string out = fmt::format("could not parse config: {}: ", shown_path(path));
        append_escaped(out, error.message, Quoted::No);
        return out;
    }
    return render_report("could not parse config", path.native(), text,
                         ReportSpan{error.span->start, error.span->end}, error.message);
}

}  // namespace

Result<std::vector<std::filesystem::path>, std::string> default_config_paths() {
    return default_config_paths(home_dir());
}

Result<std::vector<std::filesystem::path>, std::string> default_config_paths(
    const std::optional<std::filesystem::path>& home) {
    if (!home) return unexpected(std::string(kNoHome));
    return std::vector<std::filesystem::path>{*home / ".config/tavro/tavro.toml",
                                              *home / ".tavro.toml"};
}

// Returns the first default location that exists, or the first candidate when none does. The
// error_code overload counts a failed existence check as absent instead of throwing.
Result<std::filesystem::path, std::string> config_path() {
    auto paths = TAVRO_TRY(default_config_paths());
    for (const auto& p : paths) {
        std::error_code ec;
        if (std::filesystem::exists(p, ec)) return p;
    }
    return paths.front();
}

// Only builds the path; no directory or file is created.
std::filesystem::path restore_file() {
    return home_or_fatal() / ".tavro" / fmt::format("layout.{}", kNotationFileExtension);
}

std::filesystem::path saved_state_file() {
    return home_or_fatal() / ".tavro" / fmt::format("state.{}", kNotationFileExtension);
}

Config Config::default_config() {
    auto config = builtin_partial().validate();
    if (!config) fatal("the built-in configuration does not validate: " + config.error().message);
    return std::move(*config);
}

// Builds and validates the whole default configuration on each call, only to take its scroll part.
ScrollConfig ScrollConfig::default_config() {
    return Config::default_config().settings.experimental.scroll;
}

// With a given path, any read failure is final and the default locations are not tried. Without
// one, the first default location that is not missing is used. Any other failure there ends the
// search with its message. When no default file exists, the built-in configuration is returned
// without merging.
Result<Config, std::string> Config::load(const std::optional<std::filesystem::path>& given) {
    std::filesystem::path path;
    std::string text;
    if (given) {
        auto read = read_file(*given);
        // The system's "No such file or directory" would not say which file: the user asked for
        // this one by name.
        if (!read && read.error().kind == OpenFailure::NotFound) {
            return unexpected(
                fmt::format("could not read config: {} does not exist", shown_path(*given)));
        }
        if (!read) return unexpected(read.error().message);
        path = *given;
        text = std::move(*read);
    } else {
        auto candidates = TAVRO_TRY(default_config_paths());
        bool found = false;
        for (const auto& candidate : candidates) {
            auto read = read_file(candidate);
            if (!read && read.error().kind == OpenFailure::NotFound) continue;
            if (!read) return unexpected(read.error().message);
            path = candidate;
            text = std::move(*read);
            found = true;
            break;
        }
        if (!found) return default_config();
    }

    auto user = ConfigPartial::from_toml(text);
    if (!user) return unexpected(render(path, text, user.error()));
    ConfigPartial builtin = builtin_partial();

    ConfigPartial merged;
    // Keys are merged first because merge_keys reads default_keys from both settings, which the
    // next statement moves from.
    merged.keys = merge_keys(builtin, *user);
    merged.settings =
        SettingsPartial::merge(std::move(builtin.settings), std::move(user->settings));
    // A user's window_rules list, even an empty one, replaces the built-in list whole.
    merged.window_rules =
        user->window_rules ? std::move(user->window_rules) : std::move(builtin.window_rules);

    auto config = std::move(merged).validate();
    if (!config) return unexpected(render(path, text, config.error()));
    return std::move(*config);
}

}  // namespace tavro::config
