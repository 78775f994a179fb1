#pragma once

// The code signature of an app bundle. A bundle is sealed by a manifest of every entry in it
// (relative path, kind, executable bit, SHA-256 of each file, target of each symbolic link), the
// bundle identifier and the developer team, signed with Ed25519. The two seal files sit in
// "Contents/_CodeSignature". A bundle verifies when the signature is good under the public key
// this build was made with, it names our identifier and team, and its entries are exactly those
// of the manifest: nothing added, missing or changed, and no link leaving the bundle.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/result.h"

namespace tavro::actor::updater {

inline constexpr std::string_view kBundleIdentifier = "org.rozuvuv.tavro";
inline constexpr std::string_view kSealDirectory = "Contents/_CodeSignature";
inline constexpr std::string_view kSealManifest = "Contents/_CodeSignature/manifest";
inline constexpr std::string_view kSealSignature = "Contents/_CodeSignature/signature";

using PublicKey = std::array<std::uint8_t, 32>;

// What a signature must satisfy: the key it is made with and the team it names.
struct SigningRequirement {
    PublicKey key{};
    std::string team;
};

// The requirement this build was made with; none when the build has no update signing key.
std::optional<SigningRequirement> built_in_requirement();
// A key in hexadecimal (64 digits); none when malformed.
std::optional<PublicKey> parse_public_key(std::string_view hex);

// The manifest text of the bundle at `path` as it is on disk, naming `team`.
Result<std::string, Error> bundle_manifest(const std::filesystem::path& path,
                                           std::string_view team);

// Checks the bundle's signature; the error is "{path} failed signature verification: {why}".
// Without a requirement (a build without a key) every bundle fails.
Result<void, Error> verify_signature(const std::filesystem::path& path,
                                     const std::optional<SigningRequirement>& requirement);

}  // namespace tavro::actor::updater
