// The browser application's names, the one place that spells them: the folder
// that holds its data or its program, and the lower-case form that names its
// program file, its pipe and the second data folder it may use.
#pragma once

namespace pw {

inline constexpr char kApplicationFolder[] = "Quillet Browser";
inline constexpr char kApplicationFileName[] = "quillet-browser";

}  // namespace pw
