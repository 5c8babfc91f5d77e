// get_page_context: the browser application's description of a page, passed
// on as text. Only the choices the client made are sent.
#include "server/tool_definition.h"

namespace pw::server {
namespace {

struct GetPageContextInput {
  std::optional<std::string> url;
  std::optional<json::Value> categories;
  std::optional<json::Value> max_depth;
  std::optional<bool> force;
};

const Arguments<GetPageContextInput>& PageContextArguments() {
  using In = GetPageContextInput;
  static const auto* arguments = new Arguments<In>(
      "GetPageContextInput",
      {NullableText("url", &In::url, "Target page URL (http/https). Defaults to active tab URL."),
       TextList("categories", &In::categories,
                "Info to return. Default: [skeleton, interactive]. Options: skeleton, interactive, forms, "
                "headings, links, iframes, tables, media."),
       NullableInteger("maxDepth", &In::max_depth, "DOM skeleton depth limit. Default: 6."),
       NullableBool("force", &In::force, "Force re-fetch ignoring DOM cache.")});
  return *arguments;
}

ToolOutcome GetPageContext(Tools& tools, const ToolRun& run, const GetPageContextInput& in) {
  json::Value params = json::Value::EmptyObject();
  params.Set("profileId", tools.default_profile());
  PageContextArguments().Forward(in, &params);
  Result<json::Value> answer = tools.Ask(run.ctx, bridge::kDefaultCallLimit, "get_page_context", params);
  if (!answer.ok()) return answer.status();
  return AnswerAsText(answer.value());
}

}  // namespace

const ToolDefinition& GetPageContextTool() {
  static const auto* tool = new ToolDefinition(MakeTool(
      {.name = "get_page_context",
       .description = "Get structured browser page context for writing Puppeteer scripts. Returns compressed DOM "
                      "skeleton, interactive elements with unique CSS selectors, forms, headings, and links. DOM is "
                      "cached for 10 min \xE2\x80\x94 instant on repeat calls. Call this before writing any "
                      "Puppeteer script.",
       .short_description = "Get structured browser page context for writing Puppeteer scripts."},
      PageContextArguments(), GetPageContext));
  return *tool;
}

}  // namespace pw::server
