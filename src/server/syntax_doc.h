// The script authoring reference, read anew from the compiled-in file tree.
#pragma once

#include <string>

#include "base/result.h"

namespace pw::server {

Result<std::string> LoadToolSyntaxDoc();

}  // namespace pw::server
