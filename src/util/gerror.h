#pragma once
// GLib hands a failure over as a GError that the receiver must free.
#include <string>

typedef struct _GError GError;

namespace velmora::util::glib {

// The error's message, or `fallback` when there is no error; frees the error.
std::string take_message(GError* error, const char* fallback);

}  // namespace velmora::util::glib
