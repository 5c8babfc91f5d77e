// The read-only file tree compiled into the executable (docs/core.md).
#pragma once

#include <optional>
#include <string_view>

namespace pw::embedded {

// The file's bytes, or nothing when the tree has no such file.
std::optional<std::string_view> Find(std::string_view path);

}  // namespace pw::embedded
