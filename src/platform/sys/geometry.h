#pragma once

// The platform's rectangles, points and sizes under the platform layer's names, with their
// object-notation forms. The records themselves live in common/geometry.h.

#include "common/geometry.h"
#include "notation/fwd.h"

namespace tavro::sys::geometry {

using tavro::CGPoint;
using tavro::CGRect;
using tavro::CGSize;

// The object-notation forms of the platform's rectangle, point and size. Their names are the
// record names a reader accepts in front of each form.
struct CGRectDef {
    static notation::WriteResult serialize(const CGRect& rect, notation::Writer& writer);
    static notation::ReadResult<CGRect> deserialize(notation::Reader& reader);
};

struct CGPointDef {
    static notation::WriteResult serialize(const CGPoint& point, notation::Writer& writer);
    static notation::ReadResult<CGPoint> deserialize(notation::Reader& reader);
};

struct CGSizeDef {
    static notation::WriteResult serialize(const CGSize& size, notation::Writer& writer);
    static notation::ReadResult<CGSize> deserialize(notation::Reader& reader);
};

}  // namespace tavro::sys::geometry
