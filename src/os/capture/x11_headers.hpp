#pragma once
// The X libraries' headers for the capture code. Xlib defines macros with common names (Status,
// Bool, None, ...); the one that collides with our own types is removed after the headers.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/shape.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>

#undef Status
