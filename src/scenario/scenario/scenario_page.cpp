/*
 * Builds the run's HTML page as plain strings: a head that opens the ordered list, one list item
 * per entry, and a foot that closes it. render_page joins all three, and the parts are also
 * offered alone so a page can be rewritten from any entry on.
 */
#include "scenario/scenario_page.h"

#include <fmt/format.h>

#include "scenario/picture.h"

namespace tavro::host::scenario {

// The escaped title fills both the tab title and the heading through {0}; the CSS braces are
// doubled so fmt keeps them literal.
std::string page_head(const std::string& title) {
    return fmt::format(
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta "
        "charset=\"utf-8\">\n<title>{0}</title>\n"
        "<style>body{{font-family:sans-serif;margin:2em;background:#f4f5f7;color:#2e3440}}"
        "li{{margin-bottom:2em}}img{{width:100%;max-width:960px;border:1px solid #ccc}}</style>\n"
        "</head>\n<body>\n<h1>{0}</h1>\n<ol>\n",
        picture::escape_xml(title));
}

std::string page_entry(const PageEntry& entry) {
    using picture::escape_xml;
    std::string out = fmt::format("<li>\n<h2>{}</h2>\n", escape_xml(entry.caption));
    // An entry without a picture still lists its caption, with a note in the picture's place.
    if (entry.picture)
        out += fmt::format("<img src=\"{}\" alt=\"{}\">\n", escape_xml(*entry.picture),
                           escape_xml(entry.caption));
    else
        out += "<p>No picture: the run ended before it was taken.</p>\n";
    out += "</li>\n";
    return out;
}

std::string page_foot() { return "</ol>\n</body>\n</html>\n"; }

std::string render_page(const std::string& title, const std::vector<PageEntry>& entries) {
    std::string out = page_head(title);
    for (const auto& entry : entries) out += page_entry(entry);
    out += page_foot();
    return out;
}

}  // namespace tavro::host::scenario
