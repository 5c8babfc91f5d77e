// get_page_context: the browser application's description of a page, passed
// on as text. Only the choices the client made are sent.
#include "server/tools.h"

namespace pw::server {

ToolOutcome Tools::GetPageContext(const ToolRun& run, const GetPageContextInput& in) {
  json::Value params = json::Value::EmptyObject();
  params.Set("profileId", default_profile_);
  if (in.url && !in.url->empty()) params.Set("url", *in.url);
  if (in.categories) params.Set("categories", *in.categories);
  if (in.max_depth) params.Set("maxDepth", *in.max_depth);
  if (in.force) params.Set("force", *in.force);
  Result<json::Value> answer = Ask(run.ctx, bridge::kDefaultCallLimit, "get_page_context", params);
  if (!answer.ok()) return answer.status();
  return AnswerAsText(answer.value());
}

}  // namespace pw::server
