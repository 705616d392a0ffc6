// The platform's RGBA images as GdkPixbufs, for window and tray icons.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "platform/gtk/gobject_ptr.hpp"
#include "platform/types.hpp"

namespace velquinor::platform::gtk {

// The image as a pixbuf (straight alpha); empty when the image is malformed.
GRef<GdkPixbuf> pixbuf_from_image(const Image& image);

}  // namespace velquinor::platform::gtk
