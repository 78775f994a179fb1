/*
 * Each test works on a freshly sealed bundle, made by the fixture's make_bundle in a temporary
 * directory. It then verifies that bundle against a requirement. verify_error returns an empty
 * string on success and the error text otherwise, and failure() builds the message expected for a
 * given reason.
 */
#include "actor/updater/signature.h"

#include <gtest/gtest.h>

#include "testing/updater/fixture.h"
#include "testing/host/temp_dir.h"

namespace tavro::actor::updater {
namespace {

namespace fs = std::filesystem;

class Signature : public ::testing::Test {
protected:
    void SetUp() override { testing::make_bundle(app(), key_, "#!/bin/sh\necho tavro 0.3.0\n"); }
    fs::path app() const { return dir_ / "Tavro.app"; }
    std::string verify_error(const std::optional<SigningRequirement>& requirement) {
        auto r = verify_signature(app(), requirement);
        return r ? "" : r.error().to_string();
    }
    std::string failure(std::string_view why) const {
        return fmt::format("{} failed signature verification: {}", app().string(), why);
    }

    host::testing::TempDir dir_;
    testing::TestKey key_;
};

TEST_F(Signature, ASealedBundleVerifies) {
    auto r = verify_signature(app(), key_.requirement);
    EXPECT_TRUE(r) << r.error().to_string();
}

TEST_F(Signature, AnyChangeToTheBundleFails) {
    // Each tampering step is paired with its expected reason; the result is matched as a prefix
    // because content mismatches go on to name the differing lines.
    const std::pair<std::function<void(const fs::path&)>, std::string_view> changes[] = {
        {[](const fs::path& a) {
             auto text = testing::read_file(a / "Contents/MacOS/tavro");
             // Flips the lowest bit of the fourth byte and keeps the executable mode, so only the
             // digest changes.
             text[3] ^= 1;  // one flipped bit
             testing::write_file(a / "Contents/MacOS/tavro", text, 0755);
         },
         "the contents differ from the seal"},
        {[](const fs::path& a) { testing::write_file(a / "Contents/MacOS/extra", "x"); },
         "the contents differ from the seal"},
        {[](const fs::path& a) { testing::write_file(a / "Contents/_CodeSignature/extra", "x"); },
         "the contents differ from the seal"},
        {[](const fs::path& a) { fs::remove(a / "Contents/Resources/readme.txt"); },
         "the contents differ from the seal"},
        {[](const fs::path& a) {
             // Adding the owner execute bit alone changes the file's manifest line.
             fs::permissions(a / "Contents/Resources/readme.txt", fs::perms(0755));
         },
         "the contents differ from the seal"},
        {[](const fs::path& a) {
             fs::remove(a / "Contents/Resources/bin");
             // From Contents/Resources, ".." is Contents, "../.." is the bundle root, and
             // "../../.." is outside it.
             fs::create_directory_symlink("../../..", a / "Contents/Resources/bin");
         },
         "the link \"Contents/Resources/bin\" leaves the bundle"},
        {[](const fs::path& a) {  // inside by its name, outside through the other link
             fs::create_directory_symlink("..", a / "Contents/up");
             fs::remove(a / "Contents/Resources/bin");
             // Read by name, "../up/.." stays inside, but up resolves to the bundle root, so its
             // ".." leaves the bundle.
             fs::create_directory_symlink("../up/..", a / "Contents/Resources/bin");
         },
         "the link \"Contents/Resources/bin\" leaves the bundle"},
        {[](const fs::path& a) { fs::remove(a / kSealSignature); },
         "the code signature is unreadable"},
        {[](const fs::path& a) { testing::write_file(a / kSealManifest, "tavro-bundle-seal 1\n"); },
         "the signature was not made with the trusted key"},
    };
    for (const auto& [change, why] : changes) {
        // The bundle is rebuilt on every pass, so each change is tested alone.
        fs::remove_all(app());
        testing::make_bundle(app(), key_, "#!/bin/sh\necho tavro 0.3.0\n");
        change(app());
        EXPECT_TRUE(verify_error(key_.requirement).starts_with(failure(why)))
            << verify_error(key_.requirement);
    }
}

TEST_F(Signature, AnotherKeyTeamOrIdentifierFails) {
    testing::TestKey other;
    EXPECT_EQ(verify_error(other.requirement),
              failure("the signature was not made with the trusted key"));
    SigningRequirement other_team = key_.requirement;
    // The signature and key still match, but the rebuilt header names another team, which gives
    // the identifier-or-team reason.
    other_team.team = "OTHERTEAM1";
    EXPECT_EQ(verify_error(other_team), failure("the signature is for another identifier or team"));

    fs::remove_all(app());
    // The identifier check comes before the manifest comparison, so it is what this bundle fails
    // on.
    testing::make_bundle(app(), key_, "#!/bin/sh\n", "org.example.other");
    EXPECT_EQ(verify_error(key_.requirement),
              failure("the bundle identifier is not org.rozuvuv.tavro"));
}

TEST_F(Signature, ABuildWithoutAKeyVerifiesNothing) {
    EXPECT_EQ(verify_error(std::nullopt), failure("this build has no update signing key"));
    PublicKey all_aa;
    all_aa.fill(0xaa);
    // Sixty-four 'a' digits parse to 32 bytes of 0xaa, while 63 digits fail the length check and
    // 'g' is not a hex digit.
    EXPECT_EQ(parse_public_key(std::string(64, 'a')), all_aa);
    EXPECT_FALSE(parse_public_key(std::string(63, 'a')));
    EXPECT_FALSE(parse_public_key(std::string(64, 'g')));
}

}  // namespace
}  // namespace tavro::actor::updater
