/*
 * A LocalServer answers GET requests from a route table that tests fill in, and records every
 * requested path so tests can check what the updater fetched. TestKey makes a libsodium key pair
 * whose public half sits in a SigningRequirement and whose secret half is used by sign_bundle.
 * make_bundle writes a small bundle tree and seals it last. write_zip packs ZipEntry lists with
 * libarchive, then patches header sizes through claim_size. entries_of turns an unpacked bundle
 * into such a list, so a bundle can be zipped and served.
 */
#pragma once

// Test support for the updater: a local HTTP server on 127.0.0.1, test-signed bundles and zip
// archives built on the spot, and a test signing key made per run.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <archive.h>
#include <archive_entry.h>
#include <httplib.h>
#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "actor/updater/signature.h"
#include "testing/common/hang_guard.h"

namespace tavro::actor::updater::testing {

namespace fs = std::filesystem;

// A route's answer; a held one comes only when the server stops (a server slower than any time
// limit, however slow the machine).
struct Reply {
    int status = 200;
    std::string body;
    bool held = false;
};

// Routes and the request log share mutex_ with the handler, which runs on the server's threads, so
// tests may add routes while requests are being served.
class LocalServer {
public:
    LocalServer() {
        // The pattern matches every GET path; the path is logged before the lookup, so unrouted
        // requests appear in requests() too.
        server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
            std::optional<Reply> reply;
            {
                std::lock_guard guard(mutex_);
                requests_.push_back(req.path);
                // The reply is copied out under the lock, so a later route() call does not affect
                // a request already being answered.
                if (auto it = routes_.find(req.path); it != routes_.end()) reply = it->second;
            }
            if (!reply) {
                res.status = 404;
                res.set_content("Not Found", "text/plain");
                return;
            }
            // A held reply blocks this handler until the destructor sets stopping_; the route lock
            // was already released at the end of the scope above.
            if (reply->held) {
                std::unique_lock lock(mutex_);
                stopping_changed_.wait(lock, [this] { return stopping_; });
            }
            res.status = reply->status;
            res.set_content(reply->body, "application/octet-stream");
        });
        // The operating system picks a free port on the loopback address; url() builds addresses
        // from it.
        port_ = server_.bind_to_any_port("127.0.0.1");
        // The constructor spins until the server runs, so a request made right after construction
        // is served rather than refused.
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::yield();
    }
    ~LocalServer() {
        {
            // stopping_ is set and all waiters woken before stop() and join(), so handlers blocked
            // on held replies return first.
            std::lock_guard guard(mutex_);
            stopping_ = true;
        }
        stopping_changed_.notify_all();
        server_.stop();
        thread_.join();
    }

    std::string url(std::string_view path = "") const {
        return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
    }
    // Keys are matched exactly against the request path; a second call for the same path replaces
    // the earlier reply.
    void route(const std::string& path, Reply reply) {
        std::lock_guard guard(mutex_);
        routes_[path] = std::move(reply);
    }
    // Returns a copy of the log, in arrival order.
    std::vector<std::string> requests() const {
        std::lock_guard guard(mutex_);
        return requests_;
    }

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    // mutable so the const requests() can lock it.
    mutable std::mutex mutex_;
    std::map<std::string, Reply> routes_;
    std::vector<std::string> requests_;
    bool stopping_ = false;
    std::condition_variable stopping_changed_;
};

// An Ed25519 key pair made for this test run.
struct TestKey {
    // sodium_init returns 0, or 1 when already initialised, and -1 on failure; EXPECT lets the
    // test go on and report it.
    TestKey() {
        EXPECT_GE(sodium_init(), 0);
        crypto_sign_keypair(requirement.key.data(), secret);
        requirement.team = "TESTTEAM01";
    }
    SigningRequirement requirement;
    // Only sign_bundle reads this half of the pair.
    unsigned char secret[crypto_sign_SECRETKEYBYTES];
};

// Overwrites any existing file. The stream is closed at the end of its scope before the mode is
// set; 0755 gives the owner rwx and everyone else r-x.
inline void write_file(const fs::path& path, std::string_view content, mode_t mode = 0644) {
    fs::create_directories(path.parent_path());
    { std::ofstream(path, std::ios::binary) << content; }
    fs::permissions(path, static_cast<fs::perms>(mode));
}

// A missing or unreadable file yields an empty string.
inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The executable name matches the Contents/MacOS/tavro file that make_bundle writes.
inline std::string info_plist(std::string_view identifier) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
           "    <key>CFBundleIdentifier</key>\n    <string>" +
           std::string(identifier) +
           "</string>\n    <key>CFBundleExecutable</key>\n    "
           "<string>tavro</string>\n</dict>\n</plist>\n";
}

// Seals the bundle at `path` with the key, naming `team`.
inline void sign_bundle(const fs::path& path, const TestKey& key, std::string_view team) {
    fs::create_directories(path / kSealDirectory);
    auto manifest = bundle_manifest(path, team);
    // ASSERT_TRUE returns from this function on failure, so no seal files are written.
    ASSERT_TRUE(manifest) << manifest.error().to_string();
    unsigned char signature[crypto_sign_BYTES];
    // The detached signature is crypto_sign_BYTES (64) raw bytes over the manifest exactly as
    // written to kSealManifest.
    crypto_sign_detached(signature, nullptr,
                         reinterpret_cast<const unsigned char*>(manifest->data()), manifest->size(),
                         key.secret);
    write_file(path / kSealManifest, *manifest);
    write_file(path / kSealSignature,
               std::string(reinterpret_cast<char*>(signature), sizeof signature));
}

// A bundle with Info.plist and the tool script, signed with the key and its team.
inline void make_bundle(const fs::path& path, const TestKey& key, std::string_view tool_script,
                        std::string_view identifier = kBundleIdentifier) {
    write_file(path / "Contents/Info.plist", info_plist(identifier));
    write_file(path / "Contents/MacOS/tavro", tool_script, 0755);
    write_file(path / "Contents/Resources/readme.txt", "resources\n");
    // create_directory_symlink throws if the link already exists, so `path` must be a fresh
    // location.
    fs::create_directory_symlink("../MacOS", path / "Contents/Resources/bin");
    // Signing comes after every file is written, so the manifest covers them all.
    sign_bundle(path, key, key.requirement.team);
}

struct ZipEntry {
    enum class Kind { File, Directory, Link };
    // Not explicit, so a bare name or a braced list converts to a file entry.
    ZipEntry(std::string name, Kind kind = Kind::File, std::string content = "", mode_t perm = 0644,
             std::uint32_t claimed = 0)
        : name(std::move(name)),
          kind(kind),
          content(std::move(content)),
          perm(perm),
          claimed(claimed) {}

    std::string name;
    Kind kind;
    std::string content;  // a file's bytes or a link's target
    mode_t perm;
    std::uint32_t claimed;  // when not 0, the size the headers claim instead of the real one
};

// Rewrites the uncompressed size that the local and central headers of entry `index` claim.
inline void claim_size(std::string& zip, std::size_t index, std::uint32_t claimed) {
    auto u16 = [&](std::size_t at) {
        return static_cast<std::size_t>(static_cast<unsigned char>(zip[at]) |
                                        static_cast<unsigned char>(zip[at + 1]) << 8);
    };
    auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
    auto put32 = [&](std::size_t at, std::uint32_t value) {
        for (int i = 0; i < 4; ++i) zip[at + i] = static_cast<char>(value >> (8 * i));
    };
    // The last end-of-central-directory signature is taken; offset 16 in that record holds where
    // the central directory starts.
    std::size_t end = zip.rfind(std::string("PK\x05\x06", 4));
    ASSERT_NE(end, std::string::npos);
    std::size_t central = u32(end + 16);
    for (std::size_t i = 0; i < index; ++i)
        central += 46 + u16(central + 28) + u16(central + 30) + u16(central + 32);
    put32(central + 24, claimed);
    // Offset 24 is the central header's uncompressed size; offset 42 gives the local header's
    // position, whose size field is at 22.
    put32(u32(central + 42) + 22, claimed);
}

// Entries are written in the given order, so index i here is the i-th central header that
// claim_size counts.
inline void write_zip(const fs::path& zip, const std::vector<ZipEntry>& entries) {
    archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    ASSERT_EQ(archive_write_open_filename(a, zip.c_str()), ARCHIVE_OK);
    for (const auto& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.name.c_str());
        archive_entry_set_perm(entry, e.perm);
        switch (e.kind) {
        case ZipEntry::Kind::File:
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
            break;
        case ZipEntry::Kind::Directory: archive_entry_set_filetype(entry, AE_IFDIR); break;
        case ZipEntry::Kind::Link:
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink(entry, e.content.c_str());
            break;
        }
        archive_write_header(a, entry);
        if (e.kind == ZipEntry::Kind::File)
            archive_write_data(a, e.content.data(), e.content.size());
        archive_entry_free(entry);
    }
    archive_write_close(a);
    archive_write_free(a);
    // With no claimed sizes the archive is left as libarchive wrote it; otherwise the whole file
    // is read, patched and rewritten.
    if (std::none_of(entries.begin(), entries.end(), [](auto& e) { return e.claimed != 0; }))
        return;
    std::string bytes = read_file(zip);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].claimed != 0) claim_size(bytes, i, entries[i].claimed);
    }
    { std::ofstream(zip, std::ios::binary | std::ios::trunc) << bytes; }
}

// Every entry below `dir`, named relative to `base`, links kept as links.
inline std::vector<ZipEntry> entries_of(const fs::path& dir, const fs::path& base) {
    std::vector<ZipEntry> out;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator();
         ++it) {
        // With dir /tmp/x/tavro.app and base /tmp/x, a plist becomes
        // "tavro.app/Contents/Info.plist"; directories get entries of their own, in the iterator's
        // order.
        std::string name = it->path().lexically_relative(base).generic_string();
        // lstat, not stat, so a link is reported as a link rather than as its target.
        struct stat st {};
        ::lstat(it->path().c_str(), &st);
        // The low 12 bits keep the setuid, setgid and sticky bits along with rwx.
        mode_t perm = st.st_mode & 07777;
        if (S_ISLNK(st.st_mode)) {
            out.push_back(
                {name, ZipEntry::Kind::Link, fs::read_symlink(it->path()).string(), 0777});
        } else if (S_ISDIR(st.st_mode)) {
            out.push_back({name, ZipEntry::Kind::Directory, "", perm});
        } else {
            out.push_back({name, ZipEntry::Kind::File, read_file(it->path()), perm});
        }
    }
    return out;
}

// Waits (with a deadline) until a file exists; for what a detached child writes.
inline bool wait_for_file(const fs::path& path,
                          std::chrono::seconds limit = tavro::testing::kWaitGuard) {
    // Polls every 5 ms and returns false only once the deadline has passed without the file
    // appearing.
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!fs::exists(path)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace tavro::actor::updater::testing
