#pragma once
// The user's own folders, by the XDG base-directory rules: a variable that holds an absolute
// path wins; an unset, empty or relative one falls back to its place under $HOME. Without a home
// there is no folder of the user's own, and a shared one would let others read or plant the
// program's files: that is an error, never a guess.
//
// Any thread (reads the environment only; nothing may change it meanwhile).

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace quillet {

// $XDG_CONFIG_HOME, else $HOME/.config.
std::expected<std::filesystem::path, std::string> user_config_folder();

// $XDG_DATA_HOME, else $HOME/.local/share.
std::expected<std::filesystem::path, std::string> user_data_folder();

// $XDG_RUNTIME_DIR. The rules give it no place under $HOME: without it the caller makes a
// private replacement of its own.
std::optional<std::filesystem::path> user_runtime_folder();

}  // namespace quillet
