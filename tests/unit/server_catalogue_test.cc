// The tool table as the client sees it: input schemas byte for byte, the
// get_tool_info answers, and the sampled list_more_tools description.
#include <gtest/gtest.h>

#include <filesystem>

#include "json/parse.h"
#include "json/write.h"
#include "server/catalogue.h"
#include "server/script_output.h"
#include "support/temp_dir.h"

namespace pw::server {
namespace {

// Compares what the tool table announces with fixed text, and checks the two conversions beside
// it. InputSchema gives the full schema of a row, BuiltinToolInfo a plainer one made for
// get_tool_info, and ListMoreToolsDescription adds names found in a profile's script folder. The
// last part turns a script's JSON output into content items. Schema looks a tool up by name and
// dereferences the result at once, so it may be given only names that are in the table.
std::string Schema(const char* tool) { return InputSchema(*FindCatalogueTool(tool)); }

TEST(Catalogue, InputSchemasAreByteExact) {
  const struct {
    std::string schema, golden;
  } cases[] =
      {
          {Schema("get_tool_script_syntax"), R"({"type":"object","additionalProperties":{"not":{}}})"},
          {Schema("uninstall_tool"),
           R"({"type":"object","required":["name"],"properties":{"name":{"type":"string","description":"Tool name."}},"additionalProperties":{"not":{}}})"},
          {Schema("call_tool"),
           R"({"type":"object","required":["name"],"properties":{"name":{"type":"string","description":"Tool name."},"params":{"type":"object","description":"Arguments for the tool (object).","additionalProperties":{}}},"additionalProperties":{"not":{}}})"},
          {Schema("batch_call_tools"),
           R"({"type":"object","required":["tools"],"properties":{"tools":{"type":"array","description":"Array of {name, arguments} for each tool call.","items":{"type":"object","required":["name"],"properties":{"arguments":{"type":"object","additionalProperties":{}},"name":{"type":"string"}},"additionalProperties":{"not":{}}}}},"additionalProperties":{"not":{}}})"},
          {Schema("get_page_context"),
           R"({"type":"object","properties":{"categories":{"type":"array","description":"Info to return. Default: [skeleton, interactive]. Options: skeleton, interactive, forms, headings, links, iframes, tables, media.","items":{"type":"string"}},"force":{"type":["null","boolean"],"description":"Force re-fetch ignoring DOM cache."},"maxDepth":{"type":["null","integer"],"description":"DOM skeleton depth limit. Default: 6."},"url":{"type":["null","string"],"description":"Target page URL (http/https). Defaults to active tab URL."}},"additionalProperties":{"not":{}}})"},
          {Schema("eval_tool_script"), R"({"type":"object","required":["type","content"],"properties":{"content":{"type":"string","description":"Full tool code in ESM format: 'export const metadata = {name, type, description, ...}' and 'export async function main(params) {...}'. Get the exact format from get_tool_script_syntax first."},"params":{"type":"object","description":"Input parameters passed to the script's main() function (JSON object matching the script's inputSchema).","additionalProperties":{}},"type":{"type":"string","description":"Runtime type: 'javascript' or 'puppeteer'. MUST match metadata.type inside the script content."}},"additionalProperties":{"not":{}}})"},
          {Schema("list_more_tools"),
           R"({"type":"object","properties":{"cursor":{"type":"string","description":"Pagination cursor from prior response."},"query":{"type":"string","description":"Filter by keyword in name/description."}},"additionalProperties":{"not":{}}})"},
          {Schema("install_tool"),
           R"({"type":"object","required":["content"],"properties":{"content":{"type":"string","description":"Full tool code in ESM format: 'export const metadata = {...}' and 'export async function main(params) {...}'. Get the exact format from get_tool_script_syntax first."},"settings":{"type":"object","description":"Optional initial settings values for the tool (JSON object matching settingsSchema).","additionalProperties":{}}},"additionalProperties":{"not":{}}})"},
      };
  for (const auto& c : cases) EXPECT_EQ(c.schema, c.golden);
}

TEST(Catalogue, BuiltinInfoOfTheSyntaxToolHasEmptyProperties) {
  ScriptResponse info;
  ASSERT_TRUE(BuiltinToolInfo("get_tool_script_syntax", &info));
  EXPECT_EQ(json::Marshal(*info.input_schema), R"({"properties":{},"type":"object"})");
  EXPECT_FALSE(BuiltinToolInfo("Call_Tool", &info));
}

// The tools in registration order, each with both runners except
// batch_call_tools, which cannot be run by name (call_tool's by-name form is
// the batch entry's).
TEST(Catalogue, ListsEveryToolOnceInRegistrationOrderWithItsRunners) {
  const std::vector<std::string_view> order = {
      "get_tool_script_syntax", "install_tool",     "uninstall_tool",  "list_more_tools",
      "get_tool_info",          "cancel_tool_call", "call_tool",       "get_call_tool_result",
      "batch_call_tools",       "eval_tool_script", "get_page_context"};
  std::vector<std::string_view> names;
  for (const ToolDefinition* tool : Catalogue()) {
    names.push_back(tool->name);
    EXPECT_EQ(FindCatalogueTool(tool->name), tool);
    EXPECT_TRUE(tool->own_call) << tool->name;
    EXPECT_TRUE(tool->decode) << tool->name;
    EXPECT_EQ(static_cast<bool>(tool->by_name), tool->name != "batch_call_tools") << tool->name;
  }
  EXPECT_EQ(names, order);
}

// The answer is made from the announced schema: nullable types, item schemas
// and the sampled description of list_more_tools must not leak into it.
TEST(Catalogue, BuiltinInfoNamesPlainTypesAndTheShortDescription) {
  // Three rows for three differences from the announced schema. get_page_context turns
  // ["null","boolean"] into "boolean"; batch_call_tools loses its "items" but keeps "required";
  // list_more_tools ends its description at "pagination.", without the sentence about the full
  // list.
  const struct {
    const char* tool;
    std::string golden;
  } cases[] = {
      {"get_page_context",
       R"({"name":"get_page_context","description":"Get structured browser page context for writing Puppeteer scripts.","type":"builtin","status":"active","inputSchema":{"properties":{"categories":{"description":"Info to return. Default: [skeleton, interactive]. Options: skeleton, interactive, forms, headings, links, iframes, tables, media.","type":"array"},"force":{"description":"Force re-fetch ignoring DOM cache.","type":"boolean"},"maxDepth":{"description":"DOM skeleton depth limit. Default: 6.","type":"integer"},"url":{"description":"Target page URL (http/https). Defaults to active tab URL.","type":"string"}},"type":"object"}})"},
      {"batch_call_tools",
       R"({"name":"batch_call_tools","description":"Call multiple tools in one request.","type":"builtin","status":"active","inputSchema":{"properties":{"tools":{"description":"Array of {name, arguments} for each tool call.","type":"array"}},"required":["tools"],"type":"object"}})"},
      {"list_more_tools",
       "{\"name\":\"list_more_tools\",\"description\":\"List installed tools. Call first \xE2\x80\x94 the tool you need may "
       "already exist. Supports keyword query and cursor pagination.\",\"type\":\"builtin\",\"status\":\"active\","
       "\"inputSchema\":{\"properties\":{\"cursor\":{\"description\":\"Pagination cursor from prior response.\","
       "\"type\":\"string\"},\"query\":{\"description\":\"Filter by keyword in name/description.\",\"type\":"
       "\"string\"}},\"type\":\"object\"}}"},
  };
  for (const auto& c : cases) {
    // A fresh answer for each row, so nothing left from the tool before can show in the JSON.
    ScriptResponse info;
    ASSERT_TRUE(BuiltinToolInfo(c.tool, &info)) << c.tool;
    EXPECT_EQ(ToJson(info), c.golden);
  }
}

class ListDescription : public ::testing::Test {
 protected:
  void SetUp() override { env_ = std::make_unique<testing::ScopedEnv>("USER_DATA_DIR", dir_.path()); }
  void Tool(const std::string& name, int second) {
    const std::string path = dir_.WriteFile("Profiles/p/Scripts/" + name, "x");
    std::filesystem::last_write_time(
        path, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1000) + std::chrono::seconds(second));
  }
  testing::TempDir dir_;
  std::unique_ptr<testing::ScopedEnv> env_;
};

// The part of the description that stays the same with and without a sample. The dash is spelled
// as its three UTF-8 bytes.
constexpr char kBase[] =
    "List installed tools. Call first \xE2\x80\x94 the tool you need may already exist. Supports keyword query and "
    "cursor pagination.";

// list_more_tools is announced with a sample of the profile's tools.
std::string ListMoreToolsDescription(const std::string& profile) {
  return FindCatalogueTool("list_more_tools")->announce(profile);
}

// No script folder exists at this point, and that must read as having no tools rather than as a
// failure.
TEST_F(ListDescription, NoToolsGivesNoSample) {
  EXPECT_EQ(ListMoreToolsDescription("p"), std::string(kBase) + " Call the tool to see the full list.");
}

TEST_F(ListDescription, SamplesTheTenNewestAndTrimsOnlyTwoSpellingsOfTheExtension) {
  Tool("x.mjs", 1);
  Tool("y.MJS", 2);
  Tool("z.Mjs", 3);
  Tool(".mjs", 4);
  EXPECT_EQ(ListMoreToolsDescription("p"),
            std::string(kBase) + " Sample (up to 10): z.Mjs, y, x. Call the tool to see the full list.");
  for (int i = 0; i < 12; ++i) Tool("t" + std::to_string(i) + ".mjs", 100 + i);
  EXPECT_EQ(ListMoreToolsDescription("p"),
            std::string(kBase) +
                " Sample (up to 10): t11, t10, t9, t8, t7, t6, t5, t4, t3, t2. Call the tool to see the full list.");
}

std::string Convert(const std::string& output_json) {
  const json::Value output = json::Parse(output_json).value();
  std::vector<mcp::ContentItem> items;
  const bool found = ScriptOutputToMcpContent(&output, &items);
  EXPECT_EQ(found, !items.empty());
  std::string out;
  for (const auto& item : items) {
    out += item.type == mcp::ContentItem::Type::kText    ? "text:" + item.text
           : item.type == mcp::ContentItem::Type::kImage ? "image:" + item.mime_type + ":" + item.data
                                                         : "audio:" + item.mime_type + ":" + item.data;
    out += ";";
  }
  return out;
}

// A bad item is dropped alone and those after it are kept: "QUJ" is not whole base64, yet the text
// "b" behind it comes through. Line breaks inside the data are removed, so "QU\r\nJD" becomes
// "QUJD". Empty text and empty data are valid, but an image without a mimeType is not. Type names
// match with their case, and entries that are not objects, like 7, are passed over. "isError" has
// no effect on the items.
TEST(ScriptOutput, ConvertsKnownItemsAndDropsTheRest) {
  const struct {
    std::string output, items;
  } cases[] = {
      {R"({"content":[]})", ""},
      {R"({"content":"text"})", ""},
      {R"({"isError":true,"content":[{"type":"text","text":"a"}]})", "text:a;"},
      {R"({"content":[{"type":"text","text":""}]})", "text:;"},
      {R"({"content":[{"type":"image","data":"QUJD","mimeType":"image/png"},{"type":"text","text":"b"}]})",
       "image:image/png:QUJD;text:b;"},
      {R"({"content":[{"type":"image","data":"QUJ","mimeType":"image/png"},{"type":"text","text":"b"}]})", "text:b;"},
      {R"({"content":[{"type":"audio","data":"QU\r\nJD","mimeType":"audio/wav"}]})", "audio:audio/wav:QUJD;"},
      {R"({"content":[{"type":"image","data":"","mimeType":"image/png"}]})", "image:image/png:;"},
      {R"({"content":[{"type":"image","data":"QUJD"}]})", ""},
      {R"({"content":[{"type":"Text","text":"a"},{"type":"resource"},{"type":5},7,{"type":"text","text":5}]})", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Convert(c.output), c.items) << c.output;
  std::vector<mcp::ContentItem> items;
  // A script that gave no output is passed as a null pointer and yields false.
  EXPECT_FALSE(ScriptOutputToMcpContent(nullptr, &items));
}

}  // namespace
}  // namespace pw::server
