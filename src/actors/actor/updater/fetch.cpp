/*
 * Checks and fetches update addresses. split_address pulls the scheme and host out of a URL, and
 * check_address refuses anything but an absolute https address with a host, or plain http to the
 * loopback host when the scheme set allows it. Fetcher::fetch runs curl only on an address that
 * passed. The tool's arguments pin the allowed protocols for the first request and for every
 * redirect. The HTTP status that curl writes to standard output then decides between found, not
 * found and an error.
 */
#include "actor/updater/fetch.h"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "actor/updater/text.h"
#include "posix/process.h"
#include "sys/bundle.h"

namespace tavro::actor::updater {
namespace {

struct Address {
    std::string_view scheme;
    std::string_view host;
};

std::optional<Address> split_address(std::string_view url) {
    auto colon = url.find("://");
    if (colon == std::string_view::npos) return std::nullopt;
    Address address{url.substr(0, colon), {}};
    std::string_view authority = url.substr(colon + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (auto at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    // A bracketed IPv6 host keeps its brackets, so "[::1]:8080" gives "[::1]"; an unclosed '['
    // makes the address unreadable.
    if (!authority.empty() && authority.front() == '[') {
        auto close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        address.host = authority.substr(0, close + 1);
    } else {
        address.host = authority.substr(0, authority.find(':'));
    }
    return address;
}

bool is_loopback_host(std::string_view host) {
    return host == "localhost" || host == "[::1]" || host.starts_with("127.");
}

}  // namespace

// Only a base whose scheme is exactly "http" and whose host is a loopback name allows plain http.
// Every other base gets HttpsOnly, including an unreadable one and an https one.
Schemes schemes_for_base(std::string_view base) {
    auto address = split_address(base);
    if (address && address->scheme == "http" && is_loopback_host(address->host)) {
        return Schemes::LoopbackHttpToo;
    }
    return Schemes::HttpsOnly;
}

Result<void, Error> check_address(std::string_view url, Schemes schemes) {
    auto refuse = [&] {
        return unexpected(Error(
            fmt::format("Refusing to fetch {:?}: not an absolute https address with a host", url)));
    };
    // Nothing a transfer tool or a shell could read as anything but one address.
    bool clean = std::all_of(url.begin(), url.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return u > 0x20 && u != 0x7f;
    });
    auto address = split_address(url);
    if (!clean || !address || address->host.empty() || address->host.starts_with("."))
        return refuse();
    if (address->scheme == "https") return {};
    if (address->scheme == "http" && schemes == Schemes::LoopbackHttpToo &&
        is_loopback_host(address->host)) {
        return {};
    }
    return refuse();
}

std::vector<std::string> Fetcher::arguments(std::string_view url,
                                            const std::filesystem::path& destination,
                                            Schemes schemes, FetchLimits limits) const {
    // The first request may use plain http only under LoopbackHttpToo, while redirects stay
    // limited to https either way.
    const char* protocols = schemes == Schemes::HttpsOnly ? "=https" : "=http,https";
    // "--disable" only counts as the first argument; without it the tool reads the user's
    // configuration file, where a line (a proxy, no certificate checks) would change every fetch.
    return {curl, "--disable", "--silent", "--show-error", "--location", "--speed-limit", "1",
            "--speed-time", "60",
            // A slow drip within the speed floor, or a huge body, cannot hold the updater for ever.
            "--max-time", std::to_string(limits.max_seconds), "--max-filesize",
            std::to_string(limits.max_bytes),
            // Neither the address nor a redirect may switch to another scheme (file:, http:).
            "--proto", protocols, "--proto-redir", "=https", "--user-agent",
            std::string(kUserAgent), "--write-out", "%{http_code}", "--output",
            destination.string(), std::string(url)};
}

Result<Fetched, Error> Fetcher::fetch(std::string_view url,
                                      const std::filesystem::path& destination, Schemes schemes,
                                      FetchLimits limits) const {
    // The check runs before the tool starts, so a refused address never creates the destination
    // file.
    TAVRO_TRY(check_address(url, schemes));
    auto output = posix::process::run(arguments(url, destination, schemes, limits));
    if (!output) return unexpected(Error(output.error()).context("Could not run curl"));
    // A non-zero exit, such as a timeout, an unreachable host or a body over the size limit, is
    // reported with the tool's own standard error text.
    if (!output->status.success()) {
        return unexpected(Error(fmt::format("Fetching {} failed: {}", url,
                                            trim(sys::bundle::lossy_utf8(output->stderr_bytes)))));
    }
    // This is what --write-out printed: the code of the last response after redirects were
    // followed. Only 200 and 404 are results, and any other code is an error.
    std::string status = trim(sys::bundle::lossy_utf8(output->stdout_bytes));
    if (status == "200") return Fetched::Found;
    if (status == "404") return Fetched::NotFound;
    return unexpected(Error(fmt::format("Fetching {} failed with HTTP status {}", url, status)));
}

}  // namespace tavro::actor::updater
