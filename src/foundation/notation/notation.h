#pragma once

// The object notation: the system's text form for saved state, event recordings, IPC messages
// and the layout dump.

#include "notation/error.h"
#include "notation/reader.h"
#include "notation/record.h"
#include "notation/writer.h"
#include "notation/containers.h"
