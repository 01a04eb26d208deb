/*
 * Checks gdk_backends_for. When DISPLAY names an X server and GDK_BACKEND is unset or empty, it
 * yields "x11,*", meaning X11 first with any other backend as fallback. An absent or empty
 * DISPLAY, or a backend the user set, yields nullopt, so nothing is imposed.
 */
#include "app/display_backend.h"

#include <gtest/gtest.h>

namespace quillet {
namespace {

TEST(DisplayBackend, X11FirstWheneverAnXServerIsNamedUnlessTheUserChoseABackend) {
  const struct {
    const char* name;
    DisplayEnvironment environment;
    std::optional<std::string> backends;
  } cases[] = {
      {"Wayland session with XWayland", {":0", std::nullopt}, "x11,*"},
      {"X session", {":1", std::nullopt}, "x11,*"},
      {"Wayland only", {std::nullopt, std::nullopt}, std::nullopt},
      {"empty DISPLAY", {"", std::nullopt}, std::nullopt},
      {"the user's own choice", {":0", "wayland"}, std::nullopt},
      {"an empty GDK_BACKEND is no choice", {":0", ""}, "x11,*"},
  };
  for (const auto& entry : cases) {
    EXPECT_EQ(gdk_backends_for(entry.environment), entry.backends) << entry.name;
  }
}

}  // namespace
}  // namespace quillet
