// One way to build a page's elements from script: `el(tag, props, children)` with props `text`
// (set as text, never parsed as markup), `class`, `on<event>` listeners and plain attributes
// (true gives an empty attribute; false, null and undefined leave it out); children are nodes
// or strings, and false, null and undefined are skipped.
function el(tag, props, children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(props || {})) {
    if (key === "text") node.textContent = value;
    else if (key === "class") node.className = value;
    else if (key.startsWith("on")) node.addEventListener(key.slice(2), value);
    else if (value !== undefined && value !== null && value !== false) node.setAttribute(key, value === true ? "" : value);
  }
  for (const child of children || []) if (child !== undefined && child !== null && child !== false) node.append(child);
  return node;
}
