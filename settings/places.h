// Where every setting goes in the program's three ordered outputs.
//
// Core and provider settings interleave in each output (a provider's key
// sits between two core keys), so each output is one list of keys, kept
// here in one place: the file (whose order is also the list of valid keys),
// the environment table, and the `config` display, which also places the
// display's own fields (config_path, env_overrides, the available_*
// lists). A key's position is its index in the list; a row takes its
// places from here (CoreSettings, the KeyPool and Scalar templates,
// Placed), so no row carries a number. A provider's list form (its
// plural) follows its key. A key the lists do not name sorts after every
// listed one (kDefaultSettingOrder).
//
// Adding a setting: its row, and its key in each list where it goes (the
// environment list only when it has a variable). config's PlacesTest holds
// the lists and the rows to each other.
//
// Thread safety: the lists are constant; any thread may read them.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace quarn::settings {

// Position given to keys the lists do not name; it sorts after every
// listed key.
inline constexpr int kDefaultSettingOrder = 1000;

// The lists, in order.
const std::vector<std::string_view>& FileKeys();
const std::vector<std::string_view>& EnvKeys();
const std::vector<std::string_view>& DisplayKeys();

// The key's index in the list; kDefaultSettingOrder when absent.
int FilePlace(std::string_view key);
int DisplayPlace(std::string_view key);
// The key's index in the environment list; nullopt when it has no
// variable there.
std::optional<int> EnvPlace(std::string_view key);

}  // namespace quarn::settings
