#include "util/gerror.h"

#include <glib.h>

namespace velmora::util::glib {

std::string take_message(GError* error, const char* fallback) {
  std::string text = error && error->message ? error->message : fallback;
  if (error) g_error_free(error);
  return text;
}

}  // namespace velmora::util::glib
