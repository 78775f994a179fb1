#pragma once

// Fetching one address into a file with the system's transfer tool, and the check every address
// passes first: an absolute https address with a host (plain http only on the loopback host, for
// tests), so that no address can be taken for a tool option or a local file.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/result.h"

namespace tavro::actor::updater {

inline constexpr std::string_view kCurlPath = "/usr/bin/curl";
inline constexpr std::string_view kUserAgent = "Tavro/0.2.18";

// Which schemes an address may use. Plain http is allowed only where the base address it came
// from is itself plain http on the loopback host (a local test server).
enum class Schemes { HttpsOnly, LoopbackHttpToo };

// The schemes that addresses derived from `base` may use.
Schemes schemes_for_base(std::string_view base);
// Fails unless `url` is an absolute address of an allowed scheme with a host.
Result<void, Error> check_address(std::string_view url, Schemes schemes);

struct FetchLimits {
    std::int64_t max_seconds = 60;     // the whole transfer
    std::int64_t max_bytes = 1 << 20;  // the body, when the server announces its size
};

enum class Fetched { Found, NotFound };

struct Fetcher {
    std::string curl = std::string(kCurlPath);

    // The tool's arguments for one transfer, in order.
    std::vector<std::string> arguments(std::string_view url,
                                       const std::filesystem::path& destination, Schemes schemes,
                                       FetchLimits limits) const;
    // Fetches `url` into `destination`: HTTP 200 is found, 404 not found, anything else an error.
    Result<Fetched, Error> fetch(std::string_view url, const std::filesystem::path& destination,
                                 Schemes schemes, FetchLimits limits) const;
};

}  // namespace tavro::actor::updater
