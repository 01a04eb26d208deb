#pragma once
// The engine settings of the card's web view: one small page of the program's own, open for days.
// Main thread only.

#include <webkit2/webkit2.h>

#include <string>
#include <vector>

#include "system/environment.h"

namespace quillet::shell::gtk {

// The variables the web engine reads at start for the card's settings that it offers no API for.
// main sets them with the program's other switches before GTK starts (environment.h); the web
// processes inherit them.
std::vector<EnvironmentSwitch> web_engine_switches();

// A web context for the card's page with its storage under data_directory. The caller owns the
// reference.
WebKitWebContext* new_card_web_context(const std::string& data_directory);

// The page settings of a web view on a context from new_card_web_context.
void apply_card_page_settings(WebKitSettings* settings);

}  // namespace quillet::shell::gtk
