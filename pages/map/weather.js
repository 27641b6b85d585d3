// The weather line in the header: the cached reading of the service's weather loop, dimmed when
// stale, hidden when there is none. The weather is the yard's, so no query goes with it.

function drawWeather(reading) {
  const line = document.getElementById("weatherHdr");
  const pieces = weatherPieces(reading);
  line.replaceChildren();
  pieces.forEach((piece, i) => {
    if (i) line.appendChild(element("span", "sep", " \u00b7 "));
    line.appendChild(element(piece.css === "strong" ? "b" : "span", piece.css === "quiet" ? "quiet" : "", piece.text));
  });
  line.classList.toggle("stale", Boolean(pieces.length && reading.stale));
  line.classList.toggle("hidden", !pieces.length);
}

async function pollWeather() {
  if (!servedPage()) return;
  let reading = null;
  try {
    const reply = await requestJson("api/weather");
    if (reply.ok) reading = reply.data;
  } catch (error) {
    reading = null;
  }
  drawWeather(reading);
}

function startWeather() {
  pollWeather();
  every(pollWeather, 60000);
}
