# Writes OUT, a C++ file that holds the FILES (paths relative to ROOT) as a
# read-only file tree, for pw::embedded::Find.
set(body "")
set(table "")
set(index 0)
foreach(path IN LISTS FILES)
  file(READ ${ROOT}/${path} hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND body "static const unsigned char kFile${index}[] = {${bytes} 0};\n")
  string(APPEND table "    {\"${path}\", reinterpret_cast<const char*>(kFile${index}), ${size}},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE ${OUT}.tmp "// Generated from the files of the embedded tree; do not edit.\n"
  "#include \"server/embedded_files.h\"\n#include <cstddef>\n\nnamespace pw::embedded {\nnamespace {\n"
  "${body}\nstruct Entry { const char* path; const char* data; std::size_t size; };\n"
  "const Entry kEntries[] = {\n${table}};\n}  // namespace\n\n"
  "std::optional<std::string_view> Find(std::string_view path) {\n"
  "  for (const Entry& e : kEntries) {\n"
  "    if (path == e.path) return std::string_view(e.data, e.size);\n"
  "  }\n  return std::nullopt;\n}\n\n}  // namespace pw::embedded\n")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
