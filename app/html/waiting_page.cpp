/*
 * Appends fixed pieces of text in document order around two variable parts, the explanation
 * paragraph and the polling script. The optional period label steers both: with a label, the
 * subtitle and the explanation speak of that period and no script is written; without one, the
 * caller's message appears with the docked note and the script follows. The script looks up the
 * ids dot, state and detail that render writes into the card, so markup and script have to change
 * together.
 */
#include "app/html/waiting_page.h"

#include "app/html/brand.h"
#include "app/html/html_text.h"

namespace corvale::waiting_page {
namespace {

// Leaves the head element open, because render still has to add the icon tag and the style before
// it writes the closing tag.
constexpr std::string_view HEAD =
    "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
    "<title>Corvale \u2014 waiting for the robot</title>\n";

// Light before the first paint when the owner chose it; dark otherwise.
constexpr std::string_view THEME_AND_STYLE =
    "<script>try{if(localStorage.getItem('corvale-theme')==='light')"
    "document.documentElement.classList.add('light')}catch(e){}</script>\n"
    "<style>\n"
    ":root{--bg:#111417;--card:#1b2026;--text:#e8ecef;--muted:#9aa5b1;--line:#2c3440;--accent:#fedb1e}\n"
    ":root.light{--bg:#f4f5f7;--card:#ffffff;--text:#1b2026;--muted:#5b6672;--line:#d9dde3}\n"
    "body{margin:0;background:var(--bg);color:var(--text);font:15px/1.5 system-ui,-apple-system,'Segoe UI',"
    "sans-serif}\n"
    "main{max-width:560px;margin:12vh auto;padding:0 20px}\n"
    "h1{margin:0 0 4px;font-size:28px}h1 .slash{color:var(--accent)}\n"
    ".sub{color:var(--muted);margin:0 0 20px}\n"
    ".card{background:var(--card);border:1px solid var(--line);border-radius:12px;padding:18px 20px}\n"
    ".state{display:flex;align-items:center;gap:10px;font-weight:600}\n"
    ".dot{width:10px;height:10px;border-radius:50%;background:#7d8793;flex:none}\n"
    ".dot.green{background:#3ecf6e}.dot.orange{background:#f5a623}.dot.grey{background:#7d8793}\n"
    ".detail{color:var(--muted);font-size:13px;margin:4px 0 12px 20px;min-height:1em}\n"
    "a{color:var(--accent)}p{margin:10px 0}\n"
    "</style>\n";

// Promises that the page checks by itself, so it belongs only to the branch of explanation without
// a period label, which is also the case in which render adds the script.
constexpr std::string_view DOCKED_NOTE =
    "Nothing is wrong if the robot is docked \u2014 it sends its position only while it is out working. "
    "This page checks every few seconds and shows the map by itself.";

// Polls the recorder status and reloads once the map data is no longer empty. The label and
// the count are set as text, so a robot named like markup stays a name.
constexpr std::string_view POLL_SCRIPT = R"(<script>
(function () {
  var dot = document.getElementById('dot');
  var line = document.getElementById('state');
  var detail = document.getElementById('detail');
  var words = {
    recording: ['green', 'Connected to your Yarbo'],
    waiting: ['orange', 'Connected, but it has gone quiet'],
    searching: ['orange', 'Looking for your Yarbo\u2026']
  };
  function show(status) {
    var pick = words[status.state] || ['grey', 'Not recording'];
    dot.className = 'dot ' + pick[0];
    line.textContent = pick[1];
    detail.textContent = '';
    var robots = status.robots || [];
    if (robots.length) {
      detail.appendChild(document.createTextNode('Serial '));
      var code = document.createElement('code');
      code.textContent = String(robots[0].label);
      detail.appendChild(code);
    }
    if (status.messages) {
      detail.appendChild(document.createTextNode(' \u00b7 ' + Number(status.messages).toLocaleString() +
                                                 ' messages so far'));
    }
  }
  function tick() {
    fetch('api/status', {cache: 'no-store'}).then(function (r) { return r.json(); }).then(function (status) {
      show(status);
      return fetch('api/data', {cache: 'no-store'}).then(function (r) { return r.json(); });
    }).then(function (data) {
      if (data && !data.empty) location.reload();
    }).catch(function () {});
  }
  tick();
  setInterval(tick, POLL_MS);
})();
</script>
)";

// Picks one of three texts. With a label the message is ignored; without a label the backwards
// flag is ignored.
std::string explanation(std::string_view message, const std::optional<std::string>& empty_range, bool backwards) {
  // A bare "?" leads to the same path with an empty query, which drops the picked period and any
  // other parameter.
  const std::string show_all = "<p><a href=\"?\">Show everything</a></p>\n";
  // Has to come before the plain empty period: a backwards period has a label too, and would
  // otherwise be explained as a time when the robot was not out.
  if (empty_range && backwards) {
    return "<p>The period you picked, <b>" + html_text::escape(*empty_range) +
           "</b>, ends before it starts, so there is nothing it could show. Check the From and To times.</p>\n" +
           show_all;
  }
  if (empty_range) {
    return "<p>There are no recorded positions for <b>" + html_text::escape(*empty_range) +
           "</b>. The robot may not have been out, or the recorder may not have been running then.</p>\n" + show_all;
  }
  return "<p>" + html_text::escape(message) + "</p>\n<p>" + std::string(DOCKED_NOTE) + "</p>\n";
}

// Writes the header's constant into the script, so that setInterval(tick, POLL_MS) reaches the
// browser as setInterval(tick, 5000).
std::string poll_script() {
  std::string script(POLL_SCRIPT);
  std::string_view mark = "POLL_MS";
  // Only the first occurrence is replaced, so the mark must stand in the script exactly once. If
  // it were renamed there, find would give npos and replace would throw std::out_of_range.
  script.replace(script.find(mark), mark.size(), std::to_string(POLL_MS));
  return script;
}

}  // namespace

std::string render(std::string_view message, const std::optional<std::string>& empty_range, bool backwards) {
  std::string page(HEAD);
  page += brand::FAVICON_TAG + "\n";
  page += THEME_AND_STYLE;
  page += "</head><body><main>\n<h1><span class=\"slash\">/</span> Corvale</h1>\n<p class=\"sub\">";
  page += empty_range ? "Nothing was recorded in the period you picked."
                      : "Recording. The map appears once the robot has moved.";
  page += "</p>\n<div class=\"card\">\n";
  // The dot class has grey as its own background, so the dot is visible before the script gives it
  // a state colour.
  page +=
      "<div class=\"state\"><span class=\"dot\" id=\"dot\"></span><span id=\"state\">Checking the connection\u2026"
      "</span></div>\n<div class=\"detail\" id=\"detail\"></div>\n";
  page += explanation(message, empty_range, backwards);
  page += "<p><a href=\"setup\">Settings &amp; storage</a></p>\n</div>\n</main>\n";
  // The script asks api/data without naming a period, so the answer says nothing about a picked
  // one. Running it there could reload the same empty page again and again.
  if (!empty_range) page += poll_script();
  page += "</body></html>\n";
  return page;
}

}  // namespace corvale::waiting_page
