/*
 * Builds and checks bundle seals with libsodium. bundle_manifest walks the bundle, skipping the
 * two seal files, and writes one line per directory, regular file or link, sorted by path under a
 * header of format, identifier and team. verify_signature first reads the detached Ed25519
 * signature and the sealed manifest under size caps and checks the signature with the required
 * key. It then checks the bundle identifier, rebuilds the manifest from disk and compares the two
 * byte for byte. On a mismatch it reports the first line that differs.
 */
#include "actor/updater/signature.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <sodium.h>

#include "actor/updater/files.h"
#include "actor/updater/unpack.h"
#include "posix/bundle.h"
#include "posix/process.h"

namespace tavro::actor::updater {
namespace {

namespace fs = std::filesystem;
using posix::process::error_text;

constexpr std::string_view kSealFormat = "tavro-bundle-seal 1";
// 64 << 20 is 67,108,864 bytes, the most that is read of the sealed manifest.
constexpr std::size_t kMaxManifestBytes = 64u << 20;

// The file is hashed block by block, so it is never held whole in memory; the 32-byte digest
// becomes 64 hex digits plus a terminator.
Result<std::string, Error> sha256_hex(const fs::path& path) {
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    TAVRO_TRY(read_file_blocks(path, [&](std::string_view block) -> Result<void, Error> {
        crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(block.data()),
                                  block.size());
        return {};
    }));
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&state, digest);
    char hex[crypto_hash_sha256_BYTES * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return std::string(hex);
}

// Only these two exact paths are left out, so any other file in the seal directory is still listed
// and sealed.
bool is_seal_file(const std::string& relative) {
    return relative == kSealManifest || relative == kSealSignature;
}

Result<void, Error> failed(const fs::path& path, std::string_view why) {
    return unexpected(
        Error(fmt::format("{} failed signature verification: {}", path.string(), why)));
}

}  // namespace

// The length is checked first, so exactly 64 digits are needed for the 32 bytes; any non-hex
// digit, or fewer than 32 bytes written, gives none.
std::optional<PublicKey> parse_public_key(std::string_view hex) {
    PublicKey key{};
    std::size_t written = 0;
    if (hex.size() != key.size() * 2) return std::nullopt;
    if (sodium_hex2bin(key.data(), key.size(), hex.data(), hex.size(), nullptr, &written,
                       nullptr) != 0 ||
        written != key.size()) {
        return std::nullopt;
    }
    return key;
}

Result<std::string, Error> bundle_manifest(const fs::path& path, std::string_view team) {
    // The path is kept beside each line as the sort key, so the text does not depend on the order
    // in which entries are visited.
    std::vector<std::pair<std::string, std::string>> entries;  // (relative path, line)
    std::error_code ec;
    fs::recursive_directory_iterator it(path, fs::directory_options::none, ec);
    if (ec) return unexpected(Error(fmt::format("{}: {}", path.string(), ec.message())));
    for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) return unexpected(Error(fmt::format("{}: {}", path.string(), ec.message())));
        const fs::path& full = it->path();
        fs::path relative = full.lexically_relative(path);
        std::string name = relative.generic_string();
        if (is_seal_file(name)) continue;
        // lstat rather than stat, so a link is classified as itself and is not followed to its
        // target.
        struct stat st {};
        if (::lstat(full.c_str(), &st) != 0) {
            return unexpected(Error(fmt::format("{}: {}", full.string(), error_text(errno))));
        }
        if (S_ISDIR(st.st_mode)) {
            // The debug format quotes and escapes the name, so a name with a space or a newline
            // cannot pass for extra lines.
            entries.emplace_back(name, fmt::format("dir {:?}", name));
        } else if (S_ISREG(st.st_mode)) {
            auto digest = TAVRO_TRY(sha256_hex(full));
            entries.emplace_back(
                name,
                fmt::format("file {} {} {:?}", (st.st_mode & S_IXUSR) ? "x" : "-", digest, name));
        } else if (S_ISLNK(st.st_mode)) {
            fs::path target = fs::read_symlink(full, ec);
            if (ec) return unexpected(Error(fmt::format("{}: {}", full.string(), ec.message())));
            // A link that resolves outside the bundle is an error rather than a manifest line, so
            // it fails even if the seal lists it.
            if (!link_resolves_inside(path, relative)) {
                return unexpected(Error(fmt::format("the link {:?} leaves the bundle", name)));
            }
            entries.emplace_back(name,
                                 fmt::format("link {:?} {:?}", target.generic_string(), name));
        } else {
            // Sockets, FIFOs, devices and other kinds end the walk with an error.
            return unexpected(Error(fmt::format("{:?} is not a file, directory or link", name)));
        }
    }
    std::sort(entries.begin(), entries.end());
    // The header is always the first three lines (format, identifier, quoted team), and
    // verify_signature relies on that when it reports a mismatch.
    std::string text =
        fmt::format("{}\nidentifier {}\nteam {:?}\n", kSealFormat, kBundleIdentifier, team);
    for (const auto& [name, line] : entries) {
        text += line;
        text += '\n';
    }
    return text;
}

Result<void, Error> verify_signature(const fs::path& path,
                                     const std::optional<SigningRequirement>& requirement) {
    if (!requirement) return failed(path, "this build has no update signing key");
    if (::sodium_init() < 0) return failed(path, "the signature library could not start");

    // At most 64 bytes are read; the file must hold exactly that many to count as a signature.
    auto signature = read_file_capped(path / kSealSignature, crypto_sign_BYTES);
    if (!signature)
        return failed(path,
                      fmt::format("the code signature is unreadable ({})", signature.error()));
    if (signature->size() != crypto_sign_BYTES)
        return failed(path, "the code signature is malformed");
    auto manifest = read_file_capped(path / kSealManifest, kMaxManifestBytes);
    if (!manifest)
        return failed(path,
                      fmt::format("the sealed manifest is unreadable ({})", manifest.error()));
    // The signature is checked over the sealed manifest bytes before the identifier or the
    // contents on disk are looked at.
    if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature->data()),
                                    reinterpret_cast<const unsigned char*>(manifest->data()),
                                    manifest->size(), requirement->key.data()) != 0) {
        return failed(path, "the signature was not made with the trusted key");
    }

    auto bundle = posix::bundle::open(path);
    if (!bundle || bundle->identifier != kBundleIdentifier) {
        return failed(path, fmt::format("the bundle identifier is not {}", kBundleIdentifier));
    }
    // The rebuilt manifest names the required team, so a seal made for another team differs in its
    // header.
    auto actual = bundle_manifest(path, requirement->team);
    if (!actual) return failed(path, actual.error().to_string());
    if (*actual == *manifest) return {};

    // Name the first line that differs, so a report shows what was touched.
    auto lines = [](std::string_view text) {
        // Splits the text on newlines without keeping a final empty line: "a\nb\n" gives {"a",
        // "b"}.
        std::vector<std::string_view> out;
        while (!text.empty()) {
            auto end = text.find('\n');
            out.push_back(text.substr(0, end));
            text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        }
        return out;
    };
    auto signed_lines = lines(*manifest);
    auto actual_lines = lines(*actual);
    std::size_t i = 0;
    // Afterwards i is the number of leading lines that match in both manifests.
    while (i < signed_lines.size() && i < actual_lines.size() && signed_lines[i] == actual_lines[i])
        ++i;
    // A difference within the three header lines means format, identifier or team; for example, a
    // seal for another team matches two lines, so i is 2.
    if (i < 3) return failed(path, "the signature is for another identifier or team");
    // One side prints "nothing" when its manifest ran out first, for instance when the last sorted
    // entry was removed.
    std::string_view found = i < actual_lines.size() ? actual_lines[i] : "nothing";
    std::string_view sealed = i < signed_lines.size() ? signed_lines[i] : "nothing";
    return failed(
        path, fmt::format("the contents differ from the seal: found {}, sealed {}", found, sealed));
}

}  // namespace tavro::actor::updater
