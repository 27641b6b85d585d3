// The map page renderer the program uses: the map pipeline's PageRenderer, drawn by the
// viewer from the map page template compiled into the program. Stateless, safe from any
// thread; lives for the whole process.
#pragma once

#include "app/mapping/mapping_page.h"

namespace corvale::mapping {

const PageRenderer& default_renderer();

}  // namespace corvale::mapping
