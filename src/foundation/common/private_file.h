#pragma once

// Files at predictable names in a shared directory (the log, the fatal-error report, an event
// recording): created private to the user (0600), never through a symbolic link, never into a
// file someone else planted. When the name is taken by something that is not our own plain file,
// a fresh unique name beside it is used instead.

#include <string>

#include "common/error.h"
#include "common/result.h"

namespace tavro {

enum class ExistingFile {
    Replace,  // start empty: our own old file is removed first
    Append,   // add to our own old file
};

struct PrivateFile {
    int fd = -1;       // open for writing, close-on-exec; the caller closes it
    std::string path;  // the path actually used
};

// Opens stem + suffix ("/tmp/tavro.42" + ".log"); when that name cannot be used safely, a new file
// stem + ".XXXXXX" + suffix with a random part.
Result<PrivateFile, Error> open_private_file(const std::string& stem, const std::string& suffix,
                                             ExistingFile existing);

}  // namespace tavro
