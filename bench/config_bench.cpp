// Loading the configuration: the built-in text alone, and a large user file over it; matching
// window titles against many title patterns.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "config/config.h"

namespace {

using tavro::config::Config;
using tavro::config::ConfigRegex;

// Each iteration builds the whole built-in configuration; DoNotOptimize keeps the result so the
// build is not dropped.
void BM_BuiltInConfig(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(Config::default_config());
}
BENCHMARK(BM_BuiltInConfig)->Unit(benchmark::kMicrosecond);

// Builds TOML text with a settings table, 200 key bindings and 100 window rules.
std::string large_user_file() {
    std::string text = "[settings]\nouter_gap = 8\ninner_gap = 4\ndefault_keys = true\n\n[keys]\n";
    const char* modifiers[] = {"Ctrl",         "Meta",
                               "Ctrl + Meta",  "Ctrl + Shift",
                               "Meta + Shift", "Ctrl + Meta + Shift",
                               "Alt + Meta",   "Alt + Ctrl + Meta"};
    const char* commands[] = {"\"ascend\"", "{ move_focus = \"left\" }",
                              "{ resize = { direction = \"up\", percent = 2.5 } }",
                              "{ exec = [\"open\", \"-a\", \"Terminal\"] }",
                              "\"toggle_space_activated\""};
    int n = 0;
    for (const char* mod : modifiers) {
        // n runs across all modifiers and stops at 200: seven modifiers give 7 × 26 = 182
        // bindings, so the eighth gets only 18 (A to R). commands[n % 5] cycles the five command
        // forms.
        for (char key = 'A'; key <= 'Z' && n < 200; ++key, ++n) {
            text += fmt::format("\"{} + {}\" = {}\n", mod, key, commands[n % 5]);
        }
    }
    // Each rule pairs an app id with an anchored title pattern; float is false for even i and true
    // for odd i.
    for (int i = 0; i < 100; ++i) {
        text += fmt::format(
            "\n[[window_rules]]\nif.app_id = \"com.example.app{}\"\nif.title_regex = \"^Window {} "
            ".*(Dialog|Prefs)$\"\nfloat = {}\n",
            i, i, i % 2 ? "true" : "false");
    }
    return text;
}

void BM_LargeUserFile(benchmark::State& state) {
    // The process id keeps the file name apart from other runs sharing the temp directory.
    auto path =
        std::filesystem::temp_directory_path() / fmt::format("tavro-bench-{}.toml", ::getpid());
    // The temporary stream is flushed and closed at the end of this statement, before the first
    // load.
    std::ofstream(path) << large_user_file();
    for (auto _ : state) {
        auto config = Config::load(path);
        // Any other number of keys or rules ends the run with an error instead of timing a wrong
        // parse.
        if (!config || config->keys.size() != 230 || config->window_rules.size() != 100) {
            state.SkipWithError("the large file did not load as expected");
            break;
        }
        benchmark::DoNotOptimize(config);
    }
    std::filesystem::remove(path);
}
BENCHMARK(BM_LargeUserFile)->Unit(benchmark::kMicrosecond);

// A title checked against 100 patterns, none matching: the worst case of rule matching.
void BM_TitleAgainstPatterns(benchmark::State& state) {
    std::vector<ConfigRegex> patterns;
    for (int i = 0; i < 100; ++i)
        patterns.push_back(*ConfigRegex::from_str(fmt::format("^Window {} .*(Dialog|Prefs)$", i)));
    // The title begins with "Document", so no "^Window" pattern matches and matches stays 0.
    const std::string title = "Document 12 — Ünïcode title of a fairly ordinary length.txt";
    for (auto _ : state) {
        int matches = 0;
        // is_match gives a bool, which adds 0 or 1.
        for (const auto& p : patterns) matches += p.is_match(title);
        benchmark::DoNotOptimize(matches);
    }
}
BENCHMARK(BM_TitleAgainstPatterns)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
