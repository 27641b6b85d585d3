// Characters a page shows that no font on this machine can draw, which a browser paints as
// an empty box: each character of the page's text is drawn on a canvas in its element's
// font and compared with the drawing of a character no font holds.
const NO_FONT_HAS = "\u{10FFFD}";

// The undrawable characters of the page's text, hidden elements included, in page order.
async function emptyBoxGlyphs(page) {
  return page.evaluate((reference) => {
    const canvas = document.createElement("canvas");
    canvas.width = 48;
    canvas.height = 48;
    const context = canvas.getContext("2d", {willReadFrequently: true});
    const drawn = (text, font) => {
      context.clearRect(0, 0, 48, 48);
      context.font = font;
      context.fillText(text, 6, 34);
      return context.getImageData(0, 0, 48, 48).data.join(",");
    };
    const boxes = new Map();
    const found = [];
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const owner = node.parentElement;
      if (!owner || owner.closest("script, style, template")) continue;
      const style = getComputedStyle(owner);
      const font = `${style.fontStyle} ${style.fontWeight} 28px ${style.fontFamily}`;
      if (!boxes.has(font)) boxes.set(font, drawn(reference, font));
      for (const character of node.data) {
        // Plain Latin text is in every font; only rarer characters are looked at.
        if (character.codePointAt(0) < 0x2000 || /\s/u.test(character) || found.includes(character)) continue;
        if (drawn(character, font) === boxes.get(font)) found.push(character);
      }
    }
    return found;
  }, NO_FONT_HAS);
}

module.exports = {emptyBoxGlyphs};
