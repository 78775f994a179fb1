/*
 * Builds a small helper app bundle (a property list and a shell script) under a cache directory
 * and runs command lines through it, either through the application launcher or by starting the
 * script directly. launch_cli_with_helper_at drives the whole path: ensure_helper_bundle brings
 * both files up to date, a ResultDir is created, its path is handed to the script as --result-dir,
 * the helper runs, and then the required status file and the optional output file are read back
 * from that directory. Helper files are replaced by writing a temporary beside them and renaming
 * it over them, and are left alone when they already match. The file also finds the server's own
 * bundle, either from the main bundle or by walking up from the executable's resolved path.
 */
#include "sys/bundle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <random>
#include <system_error>

#include <fmt/format.h>
#include <unicode/unistr.h>

#include "posix/bundle.h"
#include "posix/open_tool.h"

namespace tavro::sys::bundle {
namespace {

using posix::process::error_text;

// The {executable} and {identifier} placeholders are filled by helper_info_plist through fmt named
// arguments. The tests compare the result byte for byte with a golden file, so any edit here must
// be mirrored in the test data.
constexpr std::string_view kInfoPlistTemplate =
    R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
    <key>CFBundleDevelopmentRegion</key>
    <string>en</string>
    <key>CFBundleExecutable</key>
    <string>{executable}</string>
    <key>CFBundleIdentifier</key>
    <string>{identifier}</string>
    <key>CFBundleInfoDictionaryVersion</key>
    <string>6.0</string>
    <key>CFBundleName</key>
    <string>TavroExec</string>
    <key>CFBundlePackageType</key>
    <string>APPL</string>
    <key>CFBundleShortVersionString</key>
    <string>1.0</string>
    <key>CFBundleVersion</key>
    <string>1</string>
    <key>LSBackgroundOnly</key>
    <true/>
</dict>
</plist>
)";

// The helper's calling convention: --result-dir DIR -- PROGRAM [ARGUMENT...]. Every malformed call
// exits with 64 (a usage error).
constexpr std::string_view kHelperScript = R"(#!/bin/sh
# Runs one command and leaves its combined output and its exit status in a result directory:
#   tavro_exec --result-dir DIR -- PROGRAM [ARGUMENT...]
if [ "$#" -lt 3 ]; then
    exit 64
fi
if [ "$1" != "--result-dir" ]; then
    exit 64
fi
result_dir=$2
shift 2
if [ "$1" != "--" ]; then
    exit 64
fi
shift
if [ "$#" -eq 0 ]; then
    exit 64
fi
# In a subshell, so that a shell builtin named as the program (exit, exec) cannot end this script
# before the status is written.
( "$@" ) >"$result_dir/output" 2>&1
status=$?
printf '%s\n' "$status" >"$result_dir/status"
exit "$status"
)";

// Owner read, write and execute only. It is used both when the temporary file is created and as
// the final mode the script must have, so is_up_to_date treats a script with any other mode as
// stale.
constexpr mode_t kHelperFileMode = 0700;

// Owns one descriptor and closes it on destruction unless close() already did. A negative value,
// as from a failed open, is never closed, so callers may wrap open's result before checking it.
class FdGuard {
public:
    explicit FdGuard(int fd) : fd_(fd) {}
    FdGuard(const FdGuard&) = delete;
    FdGuard& operator=(const FdGuard&) = delete;
    ~FdGuard() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    // Closes now, reporting the error.
    int close() {
        // fd_ is reset whatever the outcome, so the destructor never closes it a second time. The
        // errno is returned so that write_helper_file refuses to rename a file whose close failed.
        int rc = ::close(fd_);
        fd_ = -1;
        return rc == 0 ? 0 : errno;
    }

private:
    int fd_;
};

// Reads to end of file in 8 KiB chunks and retries reads interrupted by a signal. On any other
// error the partial content is dropped and errno is returned. An empty file yields an empty
// string.
Result<std::string, int> read_fd(int fd) {
    std::string content;
    char buffer[8192];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) return content;
        if (n < 0) {
            if (errno == EINTR) continue;
            return unexpected(errno);
        }
        content.append(buffer, static_cast<size_t>(n));
    }
}

Result<std::string, int> read_file(const std::filesystem::path& path) {
    // O_NOFOLLOW makes a symbolic link at `path` fail to open instead of being read through.
    FdGuard fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.get() < 0) return unexpected(errno);
    return read_fd(fd.get());
}

// Loops because write may accept fewer bytes than asked, and each partial write trims the prefix
// already written. An empty view writes nothing and succeeds.
Result<void, int> write_all(int fd, std::string_view content) {
    while (!content.empty()) {
        ssize_t n = ::write(fd, content.data(), content.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return unexpected(errno);
        }
        content.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

// Whether `path` is already a regular file (not a link) with exactly this content and, when
// given, this mode.
bool is_up_to_date(const std::filesystem::path& path, std::string_view content,
                   std::optional<mode_t> mode) {
    FdGuard fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.get() < 0) return false;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    // Permission, setuid, setgid and sticky bits are compared. For example, a script at 0740
    // against a wanted 0700 counts as stale and is rewritten.
    if (mode && (st.st_mode & 07777) != *mode) return false;
    // A size mismatch rejects the file without reading it.
    if (static_cast<size_t>(st.st_size) != content.size()) return false;
    // A read error counts as not up to date, so the file gets rewritten.
    auto existing = read_fd(fd.get());
    return existing && *existing == content;
}

// Six characters drawn from 62, for example "aZ3kQ9". The engine is per thread, so concurrent
// writers do not share generator state. A name can still collide, which is why the caller retries
// on EEXIST.
std::string random_suffix() {
    static constexpr std::string_view kChars =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937 engine{std::random_device{}()};
    std::uniform_int_distribution<size_t> pick(0, kChars.size() - 1);
    std::string out;
    for (int i = 0; i < 6; ++i) out += kChars[pick(engine)];
    return out;
}

// Writes a helper file so that a helper starting at the same moment sees either the old or the
// new file, never a half-written one: a new file is created beside it (never through a link) and
// renamed over it. Nothing is written when the file is already as wanted. With `final_mode`, the
// mode is set after writing.
Result<void, std::string> write_helper_file(const std::filesystem::path& path,
                                            std::string_view content,
                                            std::optional<mode_t> final_mode) {
    // Checked before taking the spawn lock, so an unchanged bundle, the common case, costs no
    // locking.
    if (is_up_to_date(path, content, final_mode)) return {};

    // No helper may be spawned while the new file is open: a child holding a copy of this
    // descriptor would make the script unrunnable for every other helper starting meanwhile.
    auto spawn_lock = posix::process::hold_spawns();
    std::filesystem::path temp;
    int raw_fd = -1;
    // Up to 100 names are tried. A taken name (EEXIST) moves on to the next one, and any other
    // open error ends the call at once. The temporary sits in the same directory so that the later
    // rename stays within one file system.
    for (int attempt = 0; attempt < 100 && raw_fd < 0; ++attempt) {
        // Formatted rather than joined with `+`: GCC 12 at -O2 takes `"." + std::string` for an
        // overlapping copy (-Wrestrict).
        temp =
            path.parent_path() / fmt::format(".{}.{}", path.filename().string(), random_suffix());
        // O_CREAT with O_EXCL refuses any existing name, a planted link included, so the
        // descriptor always refers to a freshly created file.
        raw_fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        kHelperFileMode);
        if (raw_fd < 0 && errno != EEXIST) return unexpected(error_text(errno));
    }
    // All 100 names were taken, so this is reported as EEXIST.
    if (raw_fd < 0) return unexpected(error_text(EEXIST));
    FdGuard fd(raw_fd);

    // Removes the temporary before returning, so a failed write leaves no stray dot file beside
    // the helper.
    auto fail = [&](int err) -> Result<void, std::string> {
        ::unlink(temp.c_str());
        return unexpected(error_text(err));
    };
    if (auto r = write_all(fd.get(), content); !r) return fail(r.error());
    if (final_mode && ::fchmod(fd.get(), *final_mode) != 0) return fail(errno);
    // Closed before the rename so the script is not held open for writing once it is in place. A
    // failed close counts as a failed write.
    if (int err = fd.close(); err != 0) return fail(err);
    // rename replaces the target in one step. If a symbolic link stands at `path`, the link itself
    // is replaced and its target is not touched.
    if (::rename(temp.c_str(), path.c_str()) != 0) return fail(errno);
    return {};
}

// Creates Contents/MacOS, then writes the property list with no mode requirement, then the script
// with kHelperFileMode. If create_directories fails, for example because a regular file is in the
// way, only the file system's message is returned.
Result<void, std::string> ensure_helper_bundle(const std::filesystem::path& app) {
    const auto macos = app / "Contents" / "MacOS";
    std::error_code ec;
    std::filesystem::create_directories(macos, ec);
    if (ec) return unexpected(ec.message());
    TAVRO_TRY(
        write_helper_file(app / "Contents" / "Info.plist", helper_info_plist(), std::nullopt));
    return write_helper_file(macos / std::string(kHelperExecutable), helper_script(),
                             kHelperFileMode);
}

// A private directory for one command's results, removed with its contents when it goes.
class ResultDir {
public:
    // mkdtemp fills the trailing XXXXXX in place and creates the directory with owner-only access,
    // so the filled pattern is the directory's path. The base comes from temp_directory_path,
    // which honours TMPDIR, so a TMPDIR naming a missing directory makes mkdtemp fail with ENOENT.
    static Result<ResultDir, int> create() {
        std::error_code ec;
        auto base = std::filesystem::temp_directory_path(ec);
        if (ec) return unexpected(ec.value());
        std::string pattern = (base / (std::string(kResultDirPrefix) + "XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr) return unexpected(errno);
        return ResultDir(std::filesystem::path(pattern));
    }
    // The moved-from object gets an empty path, so only one owner ever removes the directory.
    ResultDir(ResultDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
    ResultDir& operator=(ResultDir&&) = delete;
    ResultDir(const ResultDir&) = delete;
    ~ResultDir() {
        if (path_.empty()) return;
        std::error_code ec;
        // Removal errors are ignored, since a destructor has no way to report them.
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    explicit ResultDir(std::filesystem::path path) : path_(std::move(path)) {}
    std::filesystem::path path_;
};

// The six characters isspace accepts in the C locale, spelled out so the result does not depend on
// the current locale.
bool is_trim_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Accepts an optional sign followed by one or more decimal digits and nothing else. For example,
// "1 2" and "-" are both rejected as invalid digits. The value accumulates in 64 bits.
Result<std::int32_t, std::string> parse_i32(std::string_view text) {
    if (text.empty()) return unexpected(std::string("cannot read a number from empty text"));
    bool negative = false;
    if (text.front() == '+' || text.front() == '-') {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return unexpected(std::string("invalid digit in number"));
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return unexpected(std::string("invalid digit in number"));
        value = value * 10 + (c - '0');
        // Stopping just past INT32_MAX + 1 keeps the 64-bit value from overflowing on long digit
        // strings. INT32_MAX + 1 itself must be allowed because its negation is INT32_MIN:
        // "-2147483648" reaches 2147483648, is negated and fits, while an unsigned "2147483648"
        // fails as too large.
        if (value > std::int64_t{INT32_MAX} + 1) break;
    }
    if (negative) value = -value;
    if (value > INT32_MAX) return unexpected(std::string("number too large for a 32-bit integer"));
    if (value < INT32_MIN) return unexpected(std::string("number too small for a 32-bit integer"));
    return static_cast<std::int32_t>(value);
}

// The status file must exist, be valid UTF-8 (checked by a lossy_utf8 round trip that must change
// nothing), and hold one 32-bit integer, with surrounding whitespace allowed. A missing file and
// invalid bytes both get the context "Missing status file in DIR".
Result<std::int32_t, Error> read_status(const std::filesystem::path& dir) {
    auto text = read_file(dir / "status");
    if (!text || lossy_utf8(*text) != *text) {
        return unexpected(
            Error(text ? std::string("the file is not valid UTF-8") : error_text(text.error()))
                .context(fmt::format("Missing status file in {}", dir.string())));
    }
    std::string_view trimmed = *text;
    while (!trimmed.empty() && is_trim_space(trimmed.front())) trimmed.remove_prefix(1);
    while (!trimmed.empty() && is_trim_space(trimmed.back())) trimmed.remove_suffix(1);
    auto status = parse_i32(trimmed);
    if (!status) {
        return unexpected(Error(status.error()).context("Could not parse command exit status"));
    }
    return *status;
}

}  // namespace

// ICU decodes to UTF-16, substituting U+FFFD for each ill-formed sequence, and encodes back.
// Output equal to the input therefore means the input was valid UTF-8, which read_status and
// bundle_fallback rely on. Embedded NUL bytes survive because the length is passed explicitly.
std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(bytes.data(), static_cast<int32_t>(bytes.size())))
        .toUTF8String(out);
    return out;
}

std::string helper_info_plist() {
    // fmt::runtime skips compile-time format checking. The template's only braces are the two
    // named placeholders.
    return fmt::format(fmt::runtime(kInfoPlistTemplate), fmt::arg("executable", kHelperExecutable),
                       fmt::arg("identifier", kHelperIdentifier));
}

std::string helper_script() { return std::string(kHelperScript); }

std::filesystem::path helper_bundle_path(const std::filesystem::path& cache_dir) {
    return cache_dir / std::string(kHelperDirName) / std::string(kHelperAppName);
}

// Resolves links in the executable path, requires the layout X.app/Contents/MacOS/exe, and takes
// the directory two levels above MacOS. For example, /a/X.app/Contents/MacOS/server gives
// /a/X.app. That path must be valid UTF-8 and must open as a bundle; any failure gives nullopt.
std::optional<Bundle> bundle_fallback() {
    auto exe = posix::bundle::executable_path();
    if (!exe) return std::nullopt;
    std::error_code ec;
    auto canonical = std::filesystem::canonical(*exe, ec);
    if (ec) return std::nullopt;
    auto dir = canonical.parent_path();
    if (dir.filename() != "MacOS" || dir.parent_path().filename() != "Contents") {
        return std::nullopt;
    }
    auto bundle_path = dir.parent_path().parent_path();
    const std::string text = bundle_path.string();
    if (lossy_utf8(text) != text) return std::nullopt;
    auto bundle = posix::bundle::open(bundle_path);
    if (!bundle) return std::nullopt;
    return Bundle{bundle->path, bundle->identifier};
}

std::optional<Bundle> tavro_bundle() {
    std::optional<Bundle> chosen;
    if (auto main = posix::bundle::main_bundle()) chosen = Bundle{main->path, main->identifier};
    // The fallback is consulted only when there is no main bundle or it lacks an identifier. A
    // main bundle with a foreign identifier therefore gives nullopt without looking further.
    if (!chosen || !chosen->identifier) {
        if (auto fallback = bundle_fallback()) chosen = std::move(fallback);
    }
    if (!chosen || !chosen->identifier) return std::nullopt;
    // A case-sensitive substring test.
    if (chosen->identifier->find("rozuvuv") == std::string::npos) return std::nullopt;
    return chosen;
}

Result<Output, Error> open_path(std::string_view path, OpenOptions options,
                                const std::vector<std::string>& args) {
    // Option words come before the path, and everything after --args goes to the launched
    // application. A user argument that itself reads "--args" is therefore passed through as data.
    std::vector<std::string> argv{posix::open_tool::path().string()};
    if (options.new_instance) argv.emplace_back("-n");
    if (options.background) {
        argv.emplace_back("-g");
        argv.emplace_back("-j");
    }
    if (options.wait) argv.emplace_back("-W");
    argv.emplace_back(path);
    argv.emplace_back("--args");
    argv.insert(argv.end(), args.begin(), args.end());

    // Only a failure to start the launcher is an error here. A launcher that runs and exits
    // non-zero still yields an Output for the caller to judge.
    auto output = posix::process::run(argv);
    if (!output)
        return unexpected(Error(fmt::format("Launch failed with error: {}", output.error())));
    return std::move(*output);
}

// Never sets background or wait, so the launcher is not asked to wait for the application to exit.
Result<void, Error> launch_inner(const Bundle& bundle, bool new_instance,
                                 const std::vector<std::string>& args) {
    auto output =
        TAVRO_TRY(open_path(bundle.path.string(), OpenOptions{new_instance, false, false}, args));
    if (!output.status.success()) {
        return unexpected(Error(fmt::format(
            "Launch failed with code {}. stderr:\n{}\n\nstdout:\n{}", output.status.to_string(),
            lossy_utf8(output.stderr_bytes), lossy_utf8(output.stdout_bytes))));
    }
    return {};
}

// As in open_path, only a failure to start is an error. The script's usage errors show up as exit
// status 64 inside the Output.
Result<Output, Error> exec_helper(const std::filesystem::path& script,
                                  const std::vector<std::string>& args) {
    std::vector<std::string> argv{script.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    auto output = posix::process::run(argv);
    if (!output) {
        return unexpected(
            Error(fmt::format("Helper launch failed with error: {}", output.error())));
    }
    return std::move(*output);
}

Result<std::pair<std::string, std::int32_t>, Error> launch_cli_with_helper_at(
    const std::filesystem::path& cache_dir, const std::vector<std::string>& command_line,
    std::optional<OpenOptions> options) {
    // Checked before anything is written, so an empty call leaves the cache directory untouched.
    if (command_line.empty()) {
        return unexpected(Error("Empty argument list passed to LaunchServices helper"));
    }

    const auto app = helper_bundle_path(cache_dir);
    if (auto r = ensure_helper_bundle(app); !r) return unexpected(Error(r.error()));

    auto result_dir = ResultDir::create();
    if (!result_dir) {
        return unexpected(
            Error(error_text(result_dir.error()))
                .context("Failed to create temporary result directory for exec helper"));
    }
    const auto& dir = result_dir->path();

    // The script receives --result-dir DIR -- PROGRAM ARGS.... Through the launcher, these words
    // follow --args.
    std::vector<std::string> args{"--result-dir", dir.string(), "--"};
    args.insert(args.end(), command_line.begin(), command_line.end());

    // With options the launcher opens the app; without them the script in Contents/MacOS runs as
    // our child. In both cases the command's status and output come from the result files, not
    // from this Output.
    auto launched = TAVRO_TRY(
        options ? open_path(app.string(), *options, args)
                : exec_helper(app / "Contents" / "MacOS" / std::string(kHelperExecutable), args));

    // The status file is the only proof that the command ran. When it is missing or unreadable,
    // the launcher's exit, stderr and stdout are attached to explain why.
    auto status = read_status(dir);
    if (!status) {
        return unexpected(std::move(status).error().context(fmt::format(
            "Failed to read helper output. launcher exit: {}, launcher stderr:\n{}\n\nlauncher "
            "stdout:\n{}",
            launched.status.to_string(), lossy_utf8(launched.stderr_bytes),
            lossy_utf8(launched.stdout_bytes))));
    }

    // Output that is not valid UTF-8 is still shown, with the bad bytes replaced.
    auto output = read_file(dir / "output");
    // A missing or unreadable output file yields empty output rather than an error. result_dir is
    // destroyed on return, which removes both files.
    return std::pair{output ? lossy_utf8(*output) : std::string(), *status};
}

}  // namespace tavro::sys::bundle
