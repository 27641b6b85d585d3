/*
 * Plays a scripted day through a Scheduler and returns its actions as text together with its final
 * state. The script is first parsed into plain settings, with times kept as text because the date
 * and zone lines may come after them; run_day() then sets the zone, resolves the times and ticks
 * the engine every 30 s. Each tick applies the readings and reloads that have fallen due before it
 * builds the snapshot. Malformed lines end in an exception that quotes the line or time at fault.
 */
#include "tests/fakes/day_script.h"

#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "app/schedule/scheduler.h"
#include "tests/fakes/fake_clock.h"
#include "tests/fakes/time_zone.h"

namespace corvale::scheduler {
namespace {

// Every "at" line starts from these defaults and carries nothing over from the line before: after
// "at 09:00 running", a line "at 10:00 battery 50" means not running.
struct Readings {
  LocalTime from;  // wall clock at which they apply
  bool reachable = true, running = false, finished = false, charging = false, docked = true, returning = false;
  std::optional<bool> paused;  // a pause reading, fresh when the line applies
  std::optional<double> battery, progress;
  std::optional<std::int64_t> plan;
};

struct Script {
  std::optional<std::string> tz;
  LocalDate date{2026, 6, 12};
  Json programs = Json::array();
  Json curfew = Json::object();
  Scheduler::PlanNames names;
  std::map<std::int64_t, double> measured;
  Json consumption = nullptr;
  bool smart_resume = true;
  Json state = nullptr;
  // At 30 s a tick, these defaults give 2880 ticks, the last one half a minute before midnight.
  std::string first_tick = "00:00:00", last_tick = "23:59:30";
  std::vector<std::pair<std::string, std::vector<std::string>>> readings;  // time text, words
  std::vector<std::string> reloads;
};

[[noreturn]] void fault(const std::string& line, const std::string& why) {
  throw std::invalid_argument("day script line \"" + line + "\": " + why);
}

std::vector<std::string> words_of(std::istringstream& in) {
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

Json number_or_text(const std::string& word) {
  try {
    std::size_t used = 0;
    const long long n = std::stoll(word, &used);
    // Only a word that is a number to its end becomes one: "3" gives 3, while "3rd" stops after
    // one character and stays text. Words that are no number or too large throw and stay text as
    // well.
    if (used == word.size()) return n;
  } catch (const std::exception&) {
  }
  return word;
}

Json program_of(const std::string& line, std::istringstream& in) {
  Json p = {{"id", ""}, {"name", ""}, {"enabled", true}, {"days", {0, 1, 2, 3, 4, 5, 6}}};
  in >> p["id"].get_ref<std::string&>();
  std::string rest;
  std::getline(in, rest);
  const auto open = rest.find('"');
  // When no quote was found, open + 1 wraps round to 0, so this search is still valid and the
  // check below reports the missing name.
  const auto close = rest.find('"', open + 1);
  if (open == std::string::npos || close == std::string::npos) fault(line, "the name goes in double quotes");
  p["name"] = rest.substr(open + 1, close - open - 1);
  std::istringstream tail(rest.substr(close + 1));
  const auto words = words_of(tail);
  // The last keyword seen, which decides where the following plain words go. In "start 08:00 plans
  // 3 4" the 08:00 becomes the start, and 3 and 4 are added to plans.
  std::string key;
  for (const std::string& word : words) {
    if (word == "start" || word == "plans" || word == "days" || word == "every" || word == "anchor") {
      key = word;
      // The list starts empty at its keyword, so "days 0 2" replaces the default of all seven days
      // instead of adding to it.
      if (key == "plans" || key == "days") p[key] = Json::array();
    } else if (word == "off") {
      // Recognised anywhere after the name, and it leaves the key alone, so a list may go on after
      // it.
      p["enabled"] = false;
    } else if (key == "start" || key == "anchor") {
      p[key] = word;
    } else if (key == "every") {
      p[key] = std::stoll(word);
    } else if (key == "plans" || key == "days") {
      p[key].push_back(number_or_text(word));
    } else {
      // Reached by a plain word that comes before the first keyword.
      fault(line, "unexpected \"" + word + "\"");
    }
  }
  return p;
}

Script parse(std::string_view text) {
  Script s;
  std::istringstream lines{std::string(text)};
  for (std::string line; std::getline(lines, line);) {
    // A # cuts the line wherever it stands, even inside quotes, so names and state text can't
    // contain one.
    if (const auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    std::istringstream in(line);
    std::string head;
    if (!(in >> head)) continue;
    if (head == "tz") {
      s.tz.emplace();
      in >> *s.tz;
    } else if (head == "date") {
      std::string d;
      in >> d;
      const auto date = LocalDate::parse(d);
      if (!date) fault(line, "not a date");
      s.date = *date;
    } else if (head == "program") {
      s.programs.push_back(program_of(line, in));
    } else if (head == "curfew") {
      std::string start, end;
      in >> start >> end;
      s.curfew = {{"enabled", true}, {"start", start}, {"end", end}};
    } else if (head == "name") {
      std::string id, name;
      in >> id;
      // Takes the rest of the line, so a plan's name may contain spaces.
      std::getline(in >> std::ws, name);
      s.names[id] = name;
    } else if (head == "measured") {
      std::int64_t id = 0;
      double seconds = 0;
      in >> id >> seconds;
      s.measured[id] = seconds;
    } else if (head == "consumption") {
      double x = 0;
      in >> x;
      s.consumption = x;
    } else if (head == "smart_resume") {
      std::string value;
      in >> value;
      // Every value except "off" leaves it on.
      s.smart_resume = value != "off";
    } else if (head == "state") {
      std::string rest;
      std::getline(in, rest);
      s.state = Json::parse(rest);
    } else if (head == "ticks") {
      std::string until;
      in >> s.first_tick >> until >> s.last_tick;
      if (until != "until") fault(line, "ticks <first> until <last>");
    } else if (head == "at") {
      std::string when;
      in >> when;
      s.readings.emplace_back(when, words_of(in));
    } else if (head == "reload") {
      std::string when;
      in >> when;
      s.reloads.push_back(when);
    } else {
      fault(line, "unknown line");
    }
  }
  return s;
}

LocalTime wall_time(const Script& s, const std::string& text) {
  // A time of day has at most 8 characters, as in 06:30:00, so longer text must be a full
  // date-time. Shorter text gets the script's date: 06:30 becomes 2026-06-12T06:30 by default.
  if (text.size() > 8) {
    const auto full = LocalTime::parse(text);
    if (!full) fault(text, "not a date-time");
    return *full;
  }
  const auto full = LocalTime::parse(s.date.iso() + "T" + text);
  if (!full) fault(text, "not a time");
  return *full;
}

Readings readings_of(const Script& s, const std::string& when, const std::vector<std::string>& words) {
  Readings r;
  r.from = wall_time(s, when);
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    const auto value = [&]() {
      if (i + 1 == words.size()) fault("at " + when, w + " needs a value");
      // Moves the loop's own index, so the value is not read as a word of its own. In "battery 80
      // charging" the index goes from 0 to 1 here and the loop continues at charging.
      return words[++i];
    };
    if (w == "offline")
      r.reachable = false;
    else if (w == "running")
      r.running = true;
    else if (w == "finished")
      r.finished = true;
    else if (w == "charging")
      r.charging = true;
    else if (w == "away")
      r.docked = false;
    else if (w == "returning")
      r.returning = true;
    else if (w == "paused")
      r.paused = true;
    else if (w == "unpaused")
      r.paused = false;
    else if (w == "battery")
      r.battery = std::stod(value());
    else if (w == "progress")
      r.progress = std::stod(value());
    else if (w == "plan")
      r.plan = std::stoll(value());
    else
      fault("at " + when, "unknown word \"" + w + "\"");
  }
  return r;
}

std::string describe(const Action& action) {
  if (action.kind == "start_plan") {
    return "start_plan " + (action.plan_id ? std::to_string(*action.plan_id) : "?") + " at " +
           std::to_string(action.percent) + "%";
  }
  if (action.kind != "event") return action.kind;
  const Json& e = *action.event;
  // Events without a program show "-", and a plan id follows after a slash, so program p1 with
  // plan 3 gives "[p1/3]".
  std::string where = e["programId"].is_null() ? "-" : e["programId"].get<std::string>();
  if (!e["planId"].is_null()) where += "/" + std::to_string(e["planId"].get<std::int64_t>());
  return e["type"].get<std::string>() + " [" + where + "] " + e["text"].get<std::string>();
}

}  // namespace

DayLog run_day(std::string_view script) {
  const Script s = parse(script);
  std::optional<testing::TimeZone> zone;
  // Set before the first time text is turned into an instant, and kept until the function returns
  // so that the ticks use the same zone.
  if (s.tz) zone.emplace(s.tz->c_str());

  const LocalTime first = wall_time(s, s.first_tick);
  LocalTime last = wall_time(s, s.last_tick);
  // An end earlier than the start belongs to the next day, so 22:00 until 06:00 runs through the
  // night. Building it from date and time keeps the wall-clock hour even when the clocks change in
  // between.
  if (last < first) last = LocalTime::civil(last.date.plus_days(1), last.hour, last.minute, last.second);
  std::vector<Readings> readings;
  for (const auto& [when, words] : s.readings) readings.push_back(readings_of(s, when, words));
  std::vector<LocalTime> reloads;
  for (const std::string& when : s.reloads) reloads.push_back(wall_time(s, when));

  // Used for the first engine and for every reload. A new engine gets the script's settings again,
  // and only the state differs between calls.
  auto make_engine = [&](const Json& state) {
    auto engine =
        std::make_unique<Scheduler>(programs_from_json(s.programs), Curfew::from_json(s.curfew), s.names, state);
    engine->smart_resume = s.smart_resume;
    engine->set_consumption(s.consumption);
    for (const auto& [id, seconds] : s.measured) engine->plan_durations[id] = seconds;
    return engine;
  };
  auto engine = make_engine(s.state);

  testing::FakeClock clock(first.instant);
  std::ostringstream log;
  // Points into readings, which no longer changes once the loop runs. Null until the first "at"
  // line is due.
  const Readings* current = nullptr;
  double current_since = first.instant;
  std::size_t next_reading = 0, next_reload = 0;
  // The small margin keeps the last tick from being lost to rounding in the clock's sum of
  // seconds.
  while (clock.wall() <= last.instant + 1e-6) {
    const LocalTime now = LocalTime::at(clock.wall());
    // Lines are taken in script order, and if several are due the last one wins. A line at
    // 06:00:10 takes effect at the 06:00:30 tick when ticks fall on whole half minutes.
    while (next_reading < readings.size() && !(now < readings[next_reading].from)) {
      current = &readings[next_reading++];
      // Counted from the tick that applies the line, so a pause reading has age 0 there and 60 s
      // two ticks later.
      current_since = now.instant;
    }
    while (next_reload < reloads.size() && !(now < reloads[next_reload])) {
      ++next_reload;
      // The state goes through text as it would through a saved file, so only what survives that
      // reaches the new engine. The tick at this time already runs in it.
      const Json state = Json::parse(engine->to_state().dump());
      engine = make_engine(state);
    }
    Snapshot snapshot;
    snapshot.now = now;
    if (current) {
      snapshot.reachable = current->reachable;
      snapshot.running = current->running;
      snapshot.finished = current->finished;
      snapshot.charging = current->charging;
      snapshot.docked = current->docked;
      snapshot.returning = current->returning;
      if (current->paused) {
        snapshot.paused = *current->paused;
        snapshot.paused_age = now.instant - current_since;
      }
      snapshot.battery = current->battery;
      snapshot.progress = current->progress;
      snapshot.plan_id = current->plan;
    } else {
      // Before the first "at" line only reachability is set; the other fields keep the defaults of
      // Snapshot, not those of Readings.
      snapshot.reachable = true;
    }
    // Dropping the first 11 characters, the date and the T, leaves the time of day at the start of
    // each log line.
    for (const Action& action : engine->tick(snapshot))
      log << now.iso_seconds().substr(11) << " " << describe(action) << "\n";
    clock.advance(30.0);
  }
  return DayLog{log.str(), engine->to_state().dump()};
}

}  // namespace corvale::scheduler
