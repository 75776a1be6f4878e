// cpp-httplib first: it must precede any header that might pull in X11 macros.
#include <httplib.h>

#include "routes/project_routes.h"

#include <boost/json.hpp>
#include <string>

namespace pellwick::server {
namespace json = boost::json;

void handle_projects(const RouteContext& ctx, const httplib::Request& req, httplib::Response& res) {
  std::string user = authenticate(ctx, req, res);
  if (user.empty()) return;
  // The value must be exactly "desktop"; a missing header reads as empty and is refused the same
  // way.
  if (req.get_header_value("x-app-source") != "desktop") {
    return reply_error(res, 400, "header x-app-source must be \"desktop\"");
  }
  // Only the parameter's presence is required: any value other than "pellwick" still gets a 200
  // with an empty list and total 0.
  if (!req.has_param("projectType")) {
    return reply_error(res, 400, "query parameter projectType is required");
  }
  json::array results;
  if (req.get_param_value("projectType") == "pellwick") {
    auto projects = ctx.store.projects_of(user);
    if (!projects) return reply_error(res, 500, "cannot read projects");
    for (const ProjectRow& p : *projects) {
      results.push_back(
          json::object{{"id", p.id}, {"name", p.name}, {"organizationId", p.organization_id}});
    }
  }
  // total is just the count of rows returned, so two projects give "total": 2, and no paging is
  // applied.
  std::size_t total = results.size();
  reply_json(res, 200, json::object{{"results", std::move(results)}, {"total", total}});
}

}  // namespace pellwick::server
