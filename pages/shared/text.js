// Text for the page: escaping of owner and robot text placed in markup, and numbers written
// the way the service writes them (halves to the even neighbour, thousands separated by
// commas). Pure functions.

const HTML_ESCAPES = {"&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#x27;"};

// Any value as text that markup shows as written.
function escapeText(value) {
  return String(value === null || value === undefined ? "" : value).replace(/[&<>"']/g, (c) => HTML_ESCAPES[c]);
}

// x rounded to `decimals` places, a tie on the exact binary value going to the even digit
// (2.5 gives 2, 0.125 gives 0.12, 2.675 gives 2.67 because it is stored a little below).
function roundEven(x, decimals = 0) {
  if (!Number.isFinite(x)) return x;
  const places = Math.max(0, Math.min(20, Math.trunc(decimals)));
  const size = Math.abs(x);
  if (size >= 1e21) return x;
  const sign = x < 0 ? -1 : 1;
  // toFixed(100) is the exact decimal value for every tie: a tie has places + 1 digits.
  const exact = size.toFixed(100);
  const point = exact.indexOf(".");
  const digits = exact.slice(point + 1);
  const tie = digits[places] === "5" && /^0*$/.test(digits.slice(places + 1));
  if (!tie) return sign * Number(size.toFixed(places));
  const kept = exact.slice(0, point) + digits.slice(0, places);
  const lastDigit = Number(kept[kept.length - 1]);
  const down = Number(exact.slice(0, point + (places > 0 ? 1 + places : 0)));
  const up = Number(size.toFixed(places));  // toFixed takes a tie upwards
  return sign * (lastDigit % 2 === 0 ? down : up);
}

// x with exactly `decimals` decimals, rounded as roundEven; "—" for a value that is not a number.
function fixedText(x, decimals = 0) {
  if (typeof x !== "number" || !Number.isFinite(x)) return "\u2014";
  const rounded = roundEven(x, decimals);
  return (rounded === 0 ? 0 : rounded).toFixed(Math.max(0, decimals));
}

// fixedText with the whole part grouped by thousands: 1234.5 with 1 decimal gives "1,234.5".
function groupedText(x, decimals = 0) {
  const text = fixedText(x, decimals);
  const [whole, fraction] = text.split(".");
  const grouped = whole.replace(/\B(?=(\d{3})+(?!\d))/g, ",");
  return fraction === undefined ? grouped : grouped + "." + fraction;
}
