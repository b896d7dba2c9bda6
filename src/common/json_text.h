// JSON as text for the page and for settings.json. Texts that come from paths may hold bytes that
// are not UTF-8; the writer replaces them instead of throwing, so sending a view never fails.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace ravelbox::app {

// No whitespace at all.
std::string compact_json(const nlohmann::ordered_json& value);
// One member per line, indented by two spaces, no line break after the last brace.
std::string pretty_json(const nlohmann::ordered_json& value);

}  // namespace ravelbox::app
