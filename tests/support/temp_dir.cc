#include "support/temp_dir.h"

#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

namespace pw::testing {
namespace {

// Paths are UTF-8 text in the program; a plain narrow string would be read in
// the system's code page on Windows.
std::filesystem::path FromUtf8(const std::string& text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string ToUtf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace

TempDir::TempDir() {
  std::random_device rd;
  const auto base = std::filesystem::temp_directory_path();
  for (;;) {
    auto candidate = base / ("pw-test-" + std::to_string(rd()));
    if (std::filesystem::create_directory(candidate)) {
      path_ = ToUtf8(candidate);
      break;
    }
  }
}

// Each entry is removed once, deepest first. A file that a test left open
// (the logger keeps its file for the life of the process) stays listed while
// its deletion is pending on Windows, which makes remove_all retry it forever.
TempDir::~TempDir() {
  const std::filesystem::path root = FromUtf8(path_);
  std::vector<std::filesystem::path> entries;
  std::error_code ec;
  for (std::filesystem::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    entries.push_back(it->path());
  }
  for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) std::filesystem::remove(*entry, ec);
  std::filesystem::remove(root, ec);
}

std::string TempDir::WriteFile(const std::string& relative, const std::string& content) const {
  const auto full = FromUtf8(path_) / FromUtf8(relative);
  std::filesystem::create_directories(full.parent_path());
  std::ofstream(full, std::ios::binary) << content;
  return ToUtf8(full);
}

}  // namespace pw::testing
