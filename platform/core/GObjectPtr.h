#pragma once

// The one owner for GLib objects (libsecret's, GMime's): unrefs what it holds when it goes.
// Header only, for the targets that link a GLib-based library.

#include <glib-object.h>

#include <memory>

namespace tessaro {

struct GObjectUnref {
    void operator()(gpointer object) const {
        if (object)
            g_object_unref(object);
    }
};
template <typename T> using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

} // namespace tessaro
