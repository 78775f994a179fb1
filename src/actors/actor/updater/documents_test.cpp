/*
 * Tests of the two document parsers: both accepted shapes of each document, the exact error text
 * for each refused input, and the debug form of a manifest. Each case compares a whole parsed
 * value against an expected struct through the defaulted equality.
 */
#include "actor/updater/documents.h"

#include <gtest/gtest.h>

namespace tavro::actor::updater {
namespace {

TEST(Manifest, ReadsAnObjectIgnoringOtherMembersOrAnArrayInFieldOrder) {
    // Member order does not matter, and the "enabled" nested inside the ignored "note" member is
    // not taken as the field.
    EXPECT_EQ(
        Manifest::parse(R"({"note":{"enabled":1},"version":"latest","enabled":true})").value(),
        (Manifest{true, "latest"}));
    // The array form gives fields by position: first enabled, then version.
    EXPECT_EQ(Manifest::parse(R"([false, "0.3.0"])").value(), (Manifest{false, "0.3.0"}));
    EXPECT_EQ(fmt::format("{}", Manifest{true, "latest"}),
              R"(Manifest { enabled: true, version: "latest" })");
}

TEST(Manifest, RefusesMissingRepeatedOrMistypedFields) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {R"({"enabled":true})", "missing field `version`"},
        {R"({"enabled":true,"version":"1.0.0","enabled":false})", "duplicate field `enabled`"},
        {R"({"enabled":"yes","version":"latest"})",
         "invalid type for `enabled`: string, expected a boolean"},
        {R"([true])", "invalid length 1, expected struct Manifest with 2 elements"},
        {R"("latest")", "invalid type: string, expected struct Manifest"},
    };
    for (const auto& [json, error] : cases) {
        auto parsed = Manifest::parse(json);
        ASSERT_FALSE(parsed) << json;
        EXPECT_EQ(parsed.error().to_string(), error) << json;
    }
    // Anything after the closing brace, or no input at all, makes the document unreadable.
    EXPECT_FALSE(Manifest::parse(R"({"enabled":true,"version":"latest"} x)"));
    EXPECT_FALSE(Manifest::parse(""));
}

TEST(Release, ReadsTagAndAssets) {
    // One asset is an object with extra members and the other an array, so both forms may be mixed
    // in one list.
    auto release = Release::parse(R"({"id":7,"tag_name":"v0.3.0","assets":[
        {"name":"Tavro_x64.app.zip","browser_download_url":"https://h/a","size":3,"name2":"x"},
        ["Tavro_arm64.app.zip","https://h/b"]]})");
    ASSERT_TRUE(release) << release.error().to_string();
    EXPECT_EQ(release->tag_name, "v0.3.0");
    EXPECT_EQ(release->assets, (std::vector<Asset>{{"Tavro_x64.app.zip", "https://h/a"},
                                                   {"Tavro_arm64.app.zip", "https://h/b"}}));
    // A repeated field inside an asset, or an ignored member repeated elsewhere.
    EXPECT_EQ(
        Release::parse(
            R"({"tag_name":"v1.0.0","assets":[{"name":"a","name":"b","browser_download_url":"u"}]})")
            .error()
            .to_string(),
        "duplicate field `name`");
    // Repetition counts only among the fields being read: the doubled "name" inside the ignored
    // "author" member is accepted.
    EXPECT_TRUE(
        Release::parse(R"({"tag_name":"v1.0.0","assets":[],"author":{"name":"a","name":"b"}})"));
    // The assets field must be an array; an object is refused.
    EXPECT_FALSE(Release::parse(R"({"tag_name":"v1.0.0","assets":{}})"));
}

}  // namespace
}  // namespace tavro::actor::updater
