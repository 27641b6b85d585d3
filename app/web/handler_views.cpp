// The handler's view of who is asking: which robot a view is drawn for, whether a handset
// gets the phone view, and the two bars injected into pages.
#include <algorithm>

#include "app/base/json_text.h"
#include "app/insight/daterange.h"
#include "app/web/handler.h"

namespace corvale::handler {

namespace {

// The prefix test settles paths under /wall without asking the route table, which then catches
// pages elsewhere whose access is wall.
bool on_wall_path(const routes::Table& table, std::string_view path) {
  return path.starts_with("/wall") || table.access(path) == routes::Access::wall;
}

// The script of the secure-address bar; it needs the origin only as a JSON string.
constexpr std::string_view NUDGE_SCRIPT = R"JS(
(function(){try{
var ORIGIN=__ORIGIN__;
var bar=document.getElementById('cv-secure-bar');
var m=/(?:^#|&)cv-carry=([^&]*)/.exec(location.hash||'');
if(m){try{var raw=atob(decodeURIComponent(m[1]));var bytes=new Uint8Array(raw.length);
for(var i=0;i<raw.length;i++)bytes[i]=raw.charCodeAt(i);
var data=JSON.parse(new TextDecoder('utf-8').decode(bytes));
Object.keys(data).forEach(function(k){try{if(localStorage.getItem(k)===null)localStorage.setItem(k,data[k]);}catch(e){}});
}catch(e){}
history.replaceState(null,'',location.pathname+location.search);location.reload();return;}
if(location.origin===ORIGIN)return;
try{if(localStorage.getItem('cv-secure-dismissed')==='1')return;}catch(e){}
var late=false;var timer=setTimeout(function(){late=true;},2500);
fetch(ORIGIN+'/favicon.ico',{mode:'no-cors',cache:'no-store'}).then(function(){
if(late)return;clearTimeout(timer);
var carry=location.hash;
try{var keep={};for(var j=0;j<localStorage.length;j++){var key=localStorage.key(j);
if(key!=='cv-secure-dismissed'&&(key.indexOf('corvale-')===0||key.indexOf('yarbo-')===0||key.indexOf('cv-')===0))keep[key]=localStorage.getItem(key);}
var utf=new TextEncoder().encode(JSON.stringify(keep));var bin='';for(var b=0;b<utf.length;b++)bin+=String.fromCharCode(utf[b]);
carry='#cv-carry='+encodeURIComponent(btoa(bin));}catch(e){}
document.getElementById('cv-secure-go').href=ORIGIN+location.pathname+location.search+carry;
document.getElementById('cv-secure-x').onclick=function(){try{localStorage.setItem('cv-secure-dismissed','1');}catch(e){}
bar.style.display='none';document.body.style.paddingTop='';};
bar.style.display='flex';document.body.style.paddingTop=bar.offsetHeight+'px';
}).catch(function(){});
}catch(e){}})();
)JS";

}  // namespace

std::string insert_before_body_end(std::string body, std::string_view snippet) {
  // The last closing tag is used, since the same text may stand earlier in the page, such as
  // inside a script. The match is exact and lower-case; a page without it gets the snippet at its
  // end.
  const auto at = body.rfind("</body>");
  if (at == std::string::npos) return body.append(snippet);
  body.insert(at, snippet);
  return body;
}

std::string secure_nudge_html(std::string_view origin) {
  std::string script(NUDGE_SCRIPT);
  // 10 is the length of __ORIGIN__, so the quoted string replaces the whole marker. The marker
  // must stay in the script: without it find gives npos and replace throws.
  script.replace(script.find("__ORIGIN__"), 10, json_text::script_safe(Json(std::string(origin))));
  // The bar starts hidden, and the script shows it only if a fetch from the secure origin succeeds
  // within 2.5 seconds. The script looks up the three cv-secure ids as it runs, so they must match
  // and the script must follow the div.
  return "<div id=\"cv-secure-bar\" role=\"region\" aria-label=\"Secure address\" style=\"display:none;position:fixed;"
         "top:0;left:0;right:0;z-index:2147483647;background:#0f3d2e;color:#eafaf1;padding:8px 14px;gap:12px;"
         "align-items:center;font:14px system-ui,sans-serif\"><span>&#128274; This box has a secure address that "
         "works from this device. It opens with a padlock and no warning, and it keeps working when your router "
         "changes the address. Switch to it and update your bookmark.</span><a id=\"cv-secure-go\" href=\"#\" "
         "style=\"color:#eafaf1;font-weight:600\">Switch now</a><button id=\"cv-secure-x\" type=\"button\" "
         "aria-label=\"Dismiss\" style=\"margin-left:auto;background:none;border:0;color:#eafaf1;font-size:18px;"
         "cursor:pointer\">&times;</button></div><script>" +
         script + "</script>";
}

// The link's full=0 outranks a cv_full=1 cookie in phone_asking_for_the_desktop, which is how a
// phone gets back to the phone view. Its z-index is one below the secure bar's.
std::string phone_view_link_html() {
  return "<div style=\"position:fixed;left:0;right:0;bottom:0;z-index:2147483646;background:#1d2530;"
         "border-top:1px solid #2c3746;text-align:center;font:14px system-ui,sans-serif;padding:10px\">"
         "<a href=\"/?full=0\" style=\"color:#8fc7ff\">Switch to the mobile version</a></div>";
}

// ---- scoping ----

std::optional<std::string> Handler::robot() {
  // A serial outside known_robots counts as none asked, so scoped_serial moves on to its next
  // source.
  const auto asked = query("robot");
  if (!asked || asked->empty() || !site_.known_robots.contains(*asked)) return std::nullopt;
  return asked;
}

// Undoes the quoting of remember_robot_header, then checks the serial afresh, since the robot may
// have left known_robots while the cookie lived on.
std::optional<std::string> Handler::remembered_robot() {
  const auto value = web::cookie_value(request_.headers.value("Cookie"), CORE_COOKIE);
  if (!value || value->empty()) return std::nullopt;
  std::string serial = web::url_unquote(*value);
  if (!site_.known_robots.contains(serial)) return std::nullopt;
  return serial;
}

// The first source with an answer wins: the query, the cookie, the configured serial, then the
// first known robot. The configured serial is returned as it is, without a check against
// known_robots.
std::optional<std::string> Handler::scoped_serial() {
  if (auto serial = robot()) return serial;
  if (auto serial = remembered_robot()) return serial;
  if (site_.options.serial) return site_.options.serial;
  const auto known = site_.known_robots.get();
  if (!known.empty()) return known.front();
  return std::nullopt;
}

// Built on robot() and not scoped_serial(), so a fallback is never stored as if it had been
// chosen. Without a valid choice no header is sent and an earlier cookie stays. The Max-Age of
// 31536000 seconds is 365 days.
web::Headers Handler::remember_robot_header() {
  const auto serial = robot();
  if (!serial) return {};
  return {{"Set-Cookie",
           std::string(CORE_COOKIE) + "=" + web::url_quote(*serial) + "; Path=/; Max-Age=31536000; SameSite=Lax"}};
}

Window Handler::window() const {
  daterange::Request asked;
  asked.preset = query("range");
  asked.first_day = query("from");
  asked.last_day = query("to");
  asked.start_time = query("fromtime");
  asked.end_time = query("totime");
  const auto range = daterange::resolve(asked);
  // Keeps the five values as they were asked, null for a missing one, beside the range resolved
  // from them.
  Json raw = Json::object();
  for (const char* key : {"range", "from", "to", "fromtime", "totime"}) {
    const auto value = query(key);
    raw[key] = value ? Json(*value) : Json(nullptr);
  }
  return {range.since, range.until, range.label, std::move(raw)};
}

// A missing or unknown value gives fall.
std::string Handler::season() const { return query("s") == "spring" ? "spring" : "fall"; }

// ---- phone view ----

bool Handler::is_a_phone() const { return request_.headers.value("User-Agent").find("Mobi") != std::string::npos; }

// The query outranks the cookie, and full=0 outranks full=1. With the cookie cv_full=1, a request
// for /?full=0 gives false and one for / gives true.
bool Handler::phone_asking_for_the_desktop() const {
  const std::string_view query_text = web::query_of(request_.target);
  if (query_text.find("full=0") != std::string_view::npos) return false;
  if (query_text.find("full=1") != std::string_view::npos) return true;
  return request_.headers.value("Cookie").find("cv_full=1") != std::string::npos;
}

// True means the redirect has been sent, so the caller must write no other answer.
bool Handler::send_phone_view_if_wanted() {
  const bool phone_view = site_.settings.read([](const config::Settings& s) { return s.phone_view; });
  if (!phone_view || !is_a_phone() || phone_asking_for_the_desktop()) return false;
  // The cookie is expired too: after /?full=0, a leftover cv_full=1 would make the next plain
  // visit ask for the desktop again.
  send_redirect("/m", {{"Set-Cookie", "cv_full=; Path=/; Max-Age=0; SameSite=Lax"}});
  return true;
}

// ---- page bars ----

std::optional<std::string> Handler::secure_switch_origin() {
  try {
    const auto [trusted, install_id] = site_.settings.read(
        [](const config::Settings& s) { return std::pair<bool, std::string>(s.trusted_https, s.install_id); });
    if (!trusted || !site_.services.certificates->has_trusted_cert(site_.tls_dir())) return std::nullopt;
    const std::string box = site_.services.certificates->box_fqdn(install_id);
    if (box.empty()) return std::nullopt;
    std::string host = web::lower(web::trim(request_.headers.value("Host")));
    // A bracketed IPv6 address has colons of its own, so the cut at the last colon is not for it.
    // It cannot be the box's name, and the emptied host never equals the non-empty box below.
    if (host.starts_with("[")) {
      host.clear();
    } else if (const auto colon = host.rfind(':'); colon != std::string::npos) {
      host.resize(colon);
    }
    if (host == box) return std::nullopt;
    return "https://" + box + ":" + std::to_string(site_.https_port());
  } catch (const std::exception&) {
    // A failed lookup only leaves the bar out; the page is still served.
    return std::nullopt;
  }
}

std::string Handler::maybe_inject_secure_nudge(std::string body) {
  // Tested first, which spares wall pages the settings and certificate lookups.
  if (on_wall_path(site_.routes, web::path_of(request_.target))) return body;
  const auto origin = secure_switch_origin();
  if (!origin) return body;
  return insert_before_body_end(std::move(body), secure_nudge_html(*origin));
}

std::string Handler::maybe_offer_the_phone_view(std::string body) const {
  const std::string_view path = web::path_of(request_.target);
  if (!is_a_phone() || (path != "/" && path != "/index.html")) return body;
  return insert_before_body_end(std::move(body), phone_view_link_html());
}

}  // namespace corvale::handler
