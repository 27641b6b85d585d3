// The shared design tokens (dark under the root, light under data-theme="light"), the base
// components over them, and the rule by which a page picks light or dark before it paints.
// The style sheets live in pages/theme/ and are compiled in. Constants, safe from any
// thread.
#pragma once

#include <string>

#include "app/html/page_template.h"

namespace corvale::theme {

inline const std::string TOKENS(page_template::text("theme/tokens.css"));
inline const std::string BASE(page_template::text("theme/base.css"));
inline const std::string CSS = TOKENS + BASE;

// A head script: data-theme "light" when corvale-theme reads "light", else "dark" (also when
// storage cannot be read), set before the body paints.
inline const std::string HEAD_SCRIPT =
    "<script>" + std::string(page_template::text("shared/theme_head.js")) + "</script>";

}  // namespace corvale::theme
