/*
 * Builds complete HTML mails around a shared shell: a hidden preview, a header band, the heading
 * and paragraphs, an optional button and a footer. alert_html prepares an alert's text and
 * severity label as paragraphs and hands them to note_html, which does the page itself. Headings,
 * button texts and the footer reason are escaped inside note_html, but paragraphs are inserted as
 * they are, so whoever builds them must escape any plain text first.
 */
#include "app/alerts/email_shell.h"

#include "app/base/ascii_text.h"
#include "app/base/html_escape.h"
#include "app/settings/config_vendor.h"

namespace corvale::email_shell {
namespace {

constexpr std::string_view INK = "#171613";
constexpr std::string_view INK_2 = "#4a463f";
constexpr std::string_view MUTED = "#8a857c";
constexpr std::string_view PAPER = "#f4f2ee";
constexpr std::string_view CARD = "#ffffff";
constexpr std::string_view LINE = "#e3dfd7";
constexpr std::string_view ACCENT = "#fedb1e";
// Font names with spaces use single quotes because this value is placed inside double-quoted style
// attributes.
constexpr std::string_view FONT = "-apple-system,BlinkMacSystemFont,'Segoe UI',Roboto,Helvetica,Arial,sans-serif";

// Makes a string of a view so that it can be joined with + to the literals and strings around it.
std::string s(std::string_view text) { return std::string(text); }

// The first paragraph as plain text for the inbox preview.
std::string preview_of(std::string_view heading, const std::vector<std::string>& paragraphs) {
  if (paragraphs.empty()) return escape(heading);
  std::string text;
  bool in_tag = false;
  for (char c : paragraphs.front()) {
    // The order of the three tests drops both angle brackets: the opening one sets the flag before
    // the copy, the closing one resets it after.
    if (c == '<') in_tag = true;
    if (!in_tag) text += c;
    if (c == '>') in_tag = false;
  }
  // Cut at 120 characters, not bytes, so a multi-byte character is never split.
  std::size_t chars = 0;
  std::size_t cut = 0;
  for (; cut < text.size() && chars < 120; ++cut) {
    // Bytes of the form 10xxxxxx continue a UTF-8 character, so only the others count. For 120
    // two-byte characters the last lead byte is at index 238, and the steps below move the cut to
    // 240, past its second byte.
    if ((static_cast<unsigned char>(text[cut]) & 0xC0) != 0x80) ++chars;
    if (chars == 120) {
      ++cut;
      while (cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) ++cut;
      break;
    }
  }
  return escape(text.substr(0, cut));
}

// Text without a scheme is taken from its start, and without a slash it is kept to its end.
std::string domain_of(std::string_view url) {
  auto start = url.find("://");
  std::string_view rest = start == std::string_view::npos ? url : url.substr(start + 3);
  return std::string(rest.substr(0, rest.find('/')));
}

}  // namespace

std::string escape(std::string_view text) { return html_escape::escape(text); }

std::string note_html(std::string_view heading, const std::vector<std::string>& paragraphs,
                      const std::optional<Button>& button, std::string_view why) {
  // Styles are repeated inline on the elements because many mail clients drop style sheets; the
  // tables carry the layout for the same reason.
  const std::string font = "font-family:" + s(FONT) + ";";
  std::string html =
      "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">"
      "<title>" +
      escape(heading) +
      "</title></head>"
      "<body style=\"margin:0;padding:0;background:" +
      s(PAPER) + ";\">";
  // This has to be the first text in the body, since inboxes take their preview line from there;
  // the styles keep it out of the opened mail.
  html += "<div style=\"display:none;max-height:0;overflow:hidden;opacity:0;\">" + preview_of(heading, paragraphs) +
          "</div>";
  html +=
      "<table role=\"presentation\" width=\"100%\" cellpadding=\"0\" cellspacing=\"0\" style=\"background:" + s(PAPER) +
      ";padding:28px 12px;\"><tr><td align=\"center\">";
  html +=
      "<table role=\"presentation\" width=\"600\" cellpadding=\"0\" cellspacing=\"0\" style=\"max-width:600px;"
      "background:" +
      s(CARD) + ";border:1px solid " + s(LINE) + ";border-radius:14px;\">";
  html += "<tr><td style=\"background:" + s(INK) +
          ";padding:22px 32px;border-radius:14px 14px 0 0;\">"
          "<span style=\"" +
          font + "font-weight:700;font-size:21px;color:" + s(CARD) +
          ";letter-spacing:-.02em;\"><span style=\"color:" + s(ACCENT) + ";\">/</span> Corvale</span></td></tr>";
  html += "<tr><td style=\"padding:34px 32px 34px;\">";
  html += "<h1 style=\"margin:0 0 16px;" + font + "font-weight:600;font-size:25px;line-height:1.25;color:" + s(INK) +
          ";letter-spacing:-.02em;\">" + escape(heading) + "</h1>";
  for (std::size_t i = 0; i < paragraphs.size(); ++i) {
    if (i > 0) html += "\n";
    // The paragraph goes in unescaped, which is what lets alert_html pass its label and line
    // breaks as markup.
    html += "<p style=\"margin:0 0 16px;" + font + "font-weight:400;font-size:16px;line-height:1.6;color:" + s(INK_2) +
            ";\">" + paragraphs[i] + "</p>";
  }
  // The pair holds the label first and the link second.
  if (button) {
    html += "<p style=\"margin:22px 0 0;\"><a href=\"" + escape(button->second) + "\" style=\"background:" + s(ACCENT) +
            ";color:" + s(INK) + ";" + font +
            "font-weight:650;font-size:15px;text-decoration:none;padding:14px 24px;border-radius:10px;"
            "display:inline-block;\">" +
            escape(button->first) + "</a></p>";
  }
  // Closes the card, so the footer table below sits under it on the page background.
  html += "</td></tr></table>";
  const std::string site = s(config::WEB_URL);
  const std::string support = s(config::SUPPORT_EMAIL);
  html +=
      "<table role=\"presentation\" width=\"600\" cellpadding=\"0\" cellspacing=\"0\" style=\"max-width:600px;\">"
      "<tr><td align=\"center\" style=\"padding:18px 32px 8px;" +
      font + "font-size:12.5px;line-height:1.7;color:" + s(MUTED) + ";\"><a href=\"" + escape(site) +
      "\" style=\"color:" + s(MUTED) + ";\">" + escape(domain_of(site)) +
      "</a> \u00b7 <a href=\"mailto:" + escape(support) + "\" style=\"color:" + s(MUTED) + ";\">" + escape(support) +
      "</a><br>" + escape(why) + "<br></td></tr></table>";
  html += "</td></tr></table></body></html>\n";
  return html;
}

std::string alert_html(std::string_view title, std::string_view body, std::string_view severity, std::string_view why) {
  std::vector<std::string> paragraphs;
  // An empty colour means no label: severities other than these two get the text alone.
  std::string colour;
  if (severity == "critical") colour = "#dc2626";
  if (severity == "warning") colour = "#ea580c";
  if (!colour.empty()) {
    // Only the two fixed words tested above reach this point, so the label needs no escaping.
    const std::string word = ascii_text::upper(severity);
    paragraphs.push_back("<span style=\"display:inline-block;background:" + colour +
                         ";color:#ffffff;font-family:" + s(FONT) +
                         ";font-weight:700;font-size:11px;letter-spacing:.09em;padding:5px 11px;"
                         "border-radius:999px;\">" +
                         word + "</span>");
  }
  std::string text;
  // Escaping comes before the line breaks are turned into tags, otherwise those tags would be
  // escaped as well. Carriage returns are dropped, so a CR LF pair gives one break.
  for (char c : escape(body)) {
    if (c == '\n') {
      text += "<br>";
    } else if (c != '\r') {
      text += c;
    }
  }
  // An empty body becomes a non-breaking space so that its paragraph keeps its height.
  paragraphs.push_back(text.empty() ? "&nbsp;" : text);
  return note_html(title, paragraphs, std::nullopt, why);
}

}  // namespace corvale::email_shell
