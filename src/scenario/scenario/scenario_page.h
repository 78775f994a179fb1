#pragma once

// The static HTML page of a scenario run: its steps in order, each with its caption and the
// picture taken after it. Brought up to date after every step, so a run that ends early (the server
// quits) still leaves a page of what happened.

#include <optional>
#include <string>
#include <vector>

namespace tavro::host::scenario {

struct PageEntry {
    std::string caption;
    std::optional<std::string> picture;  // a file name beside the page; none: not taken
};

std::string render_page(const std::string& title, const std::vector<PageEntry>& entries);
// The page's parts in order: the head, one part per entry, the foot.
std::string page_head(const std::string& title);
std::string page_entry(const PageEntry& entry);
std::string page_foot();

}  // namespace tavro::host::scenario
