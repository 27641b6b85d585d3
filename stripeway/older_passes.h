// Simpler ways of writing and reading zone angles, kept for callers that want them; the service
// itself writes through sync_all and sync_area. The writers send every zone through sync_area,
// so each gets the same checks, result and report; a failed zone never stops the pass. One
// command at a time on the caller's thread, through an editor the caller holds exclusively.
#pragma once

#include "app/base/json.h"
#include "stripeway/angles.h"
#include "terrasculpt/editor.h"

namespace stripeway {

using corvale::Json;

// Every listed zone at one heading, no learned constants; the pass report.
Json sync(terrasculpt::Editor& editor, const Json& area_ids, const Json& heading);

// The followers at `last`, then the master zone at `nxt` (its result marked "master": true),
// written even when it is not among the followers; `master_id` 0, null or false for none. Ids
// that are no whole numbers throw ConversionError before anything is sent.
Json apply_master(terrasculpt::Editor& editor, const Json& master_id, const Json& follower_ids, const Json& last,
                  const Json& nxt);

// Each yard-map zone at the heading the site model gives for `bearing` from its own first
// boundary edge; a zone without usable outline is skipped "no usable geometry", one without a
// whole-number id passed over. Results carry "bearing" and "firstEdge"; the report "bearing"
// and "siteK".
Json apply_bearing(terrasculpt::Editor& editor, const Json& areas, const Json& bearing,
                   const Json& site_k = SITE_K_DEFAULT);

// Zone id text -> the zone's heading, or null when the read fails, the reply is another zone's,
// or the zone holds no stripe setting. An id that is no whole number throws ConversionError.
Json read_angles(terrasculpt::Editor& editor, const Json& area_ids);

}  // namespace stripeway
