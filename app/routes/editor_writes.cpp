// The map editor's map writes, each behind the write guard: one shape saved or deleted, a split
// half saved with its settings, two areas merged (and the merge's preview, which writes
// nothing), and the area, pathway and patrol-line settings saved.
#include "app/routes/editor_parts.h"
#include "app/yard/areamerge.h"
#include "app/yard/areasplit.h"
#include "terrasculpt/whole_numbers.h"

namespace corvale::editor_routes::parts {
namespace {

std::string editor_text_or(const Json& value, std::string fallback) {
  return value.is_string() ? value.get<std::string>() : std::move(fallback);
}

void save_shape_route(Handler& h, Context& context) {
  const std::string type = editor_text_or(member_or_null(h.body(), "type"), "");
  Json shape = member_or_null(h.body(), "obj");
  if (shape.is_object()) shape.erase(std::string(areasplit::LINEAGE));
  write(h, context, "result", [&](terrasculpt::Editor& editor) { return editor.save(type, shape); });
}

void delete_shape_route(Handler& h, Context& context) {
  const std::string type = editor_text_or(member_or_null(h.body(), "type"), "");
  const Json id = member_or_null(h.body(), "id");
  write(h, context, "result", [&](terrasculpt::Editor& editor) { return editor.delete_shape(type, id); });
}

void split_save_route(Handler& h, Context& context) {
  const Json area = member_or_null(h.body(), "obj");
  const std::int64_t from = whole(member_or_null(h.body(), "from")).value_or(0);
  write(h, context, "result", [&](terrasculpt::Editor& editor) { return areasplit::apply(editor, area, from); });
}

// The two ids of a merge; a value that is no whole number fails the call with its reason.
std::pair<std::int64_t, std::int64_t> merge_ids(Handler& h) {
  return {terrasculpt::whole_number(member_or_null(h.body(), "keep"), "keep"),
          terrasculpt::whole_number(member_or_null(h.body(), "absorb"), "absorb")};
}

void merge_plan_route(Handler& h, Context& context) {
  const std::string serial = target(h, context);
  answer(h, context, serial, "merge", [&](terrasculpt::Editor& editor) {
    const auto [keep, absorb] = merge_ids(h);
    return areamerge::without_merged(areamerge::plan(editor, keep, absorb));
  });
}

void merge_route(Handler& h, Context& context) {
  write(h, context, "merge", [&](terrasculpt::Editor& editor) {
    const auto [keep, absorb] = merge_ids(h);
    return areamerge::apply(editor, keep, absorb);
  });
}

// Settings saves: nothing to save, or no zone to save it on, reaches no robot. An id that is
// no whole number would otherwise become 0 and write a record onto no zone at all.

void save_params_route(
    Handler& h, Context& context,
    const std::function<Json(terrasculpt::Editor&, const Json&, std::int64_t, const std::string&)>& save) {
  const std::string serial = target(h, context);
  if (std::optional<std::string> refusal = write_refusal(context, serial)) {
    h.send_json(200, {{"error", *refusal}});
    return;
  }
  const Json params = member_or_null(h.body(), "params");
  if (!params.is_object() || params.empty()) {
    h.send_json(200, {{"error", NO_SETTINGS}});
    return;
  }
  const std::int64_t id = whole(member_or_null(h.body(), "id")).value_or(0);
  if (id <= 0) {
    h.send_json(200, {{"error", NO_ZONE_ID}});
    return;
  }
  const std::string head = editor_text_or(member_or_null(h.body(), "head"), "mower");
  write(h, context, "result", [&](terrasculpt::Editor& editor) { return save(editor, params, id, head); });
}

}  // namespace

void register_writes(routes::Table& table, Context& context) {
  table.post("/api/terrasculpt/save", [&context](Handler& h) { save_shape_route(h, context); });
  table.post("/api/terrasculpt/delete", [&context](Handler& h) { delete_shape_route(h, context); });
  table.post("/api/terrasculpt/split-save", [&context](Handler& h) { split_save_route(h, context); });
  table.post("/api/terrasculpt/merge/plan", [&context](Handler& h) { merge_plan_route(h, context); });
  table.post("/api/terrasculpt/merge", [&context](Handler& h) { merge_route(h, context); });
  table.post("/api/terrasculpt/area-params", [&context](Handler& h) {
    save_params_route(h, context, [](terrasculpt::Editor& e, const Json& p, std::int64_t id, const std::string& head) {
      return e.save_area_params(p, id, head);
    });
  });
  table.post("/api/terrasculpt/pathway-params", [&context](Handler& h) {
    save_params_route(h, context, [](terrasculpt::Editor& e, const Json& p, std::int64_t id, const std::string& head) {
      return e.save_pathway_params(p, id, head);
    });
  });
  table.post("/api/terrasculpt/sidewalk-params", [&context](Handler& h) {
    save_params_route(h, context, [](terrasculpt::Editor& e, const Json& p, std::int64_t id, const std::string&) {
      return e.save_sidewalk_params(p, id);
    });
  });
}

}  // namespace corvale::editor_routes::parts
