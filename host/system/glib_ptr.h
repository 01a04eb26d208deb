#pragma once
// Ownership of GLib's reference-counted and allocated values, so that every path out of a
// function gives them back. Any thread (each value stays on the thread that owns it).

#include <glib-object.h>

#include <memory>

namespace quillet {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
struct GVariantUnref {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};
struct GFree {
  void operator()(gpointer memory) const { g_free(memory); }
};

template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;
using GVariantPtr = std::unique_ptr<GVariant, GVariantUnref>;
using GTextPtr = std::unique_ptr<gchar, GFree>;

}  // namespace quillet
