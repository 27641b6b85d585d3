/*
 * Keeps one editor together with the key it was made for, and drops or replaces the two as a pair.
 * call() takes its editor from ensure(), and after an exception lets settle_failure() decide
 * whether the work gets a second run. The private helpers take no lock of their own, so whoever
 * calls them must already hold mutex_.
 */
#include "terrasculpt/session.h"

#include "app/base/http_client.h"
#include "app/base/mqtt.h"
#include "terrasculpt/terrasculptor.h"
#include "vandrel/exceptions.h"

namespace terrasculpt {

Session SESSION;

EditorMaker terrasculptors(LinkFactory links) {
  return [links = std::move(links)](const std::string& email, const std::string& password, const std::string& serial) {
    auto editor = std::make_unique<Terrasculptor>(email, password, serial, EditorOptions{links});
    editor->connect();
    return editor;
  };
}

Session::Session(EditorMaker maker) : maker_(std::move(maker)) {}

Session::~Session() {
  std::lock_guard lock(mutex_);
  discard();
}

bool Session::is_link_failure(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const vandrel::YarboSDKError&) {
    return true;
  } catch (const corvale::TimeoutError&) {
    return true;
  } catch (const corvale::http_client::HttpError&) {
    return true;
  } catch (const corvale::mqtt::MqttError&) {
    return true;
  } catch (...) {
    return false;
  }
}

bool Session::settle_failure(const std::exception_ptr& error, std::size_t writes_before) {
  if (!is_link_failure(error)) return false;
  // Must be read before discard() drops the counter with the editor. No editor here means ensure()
  // failed to make one, so the work never started.
  const bool wrote = editor_ && editor_->writes_sent() != writes_before;
  discard();
  return !wrote;
}

Editor& Session::ensure(std::string_view email, std::string_view password, std::string_view serial) {
  Key key{std::string(email), std::string(password), std::string(serial)};
  if (editor_ && key_ == key) return *editor_;
  // Closed before maker_ runs; if maker_ throws, editor and key both stay empty and the next call
  // builds afresh.
  discard();
  std::unique_ptr<Editor> editor = maker_(std::get<0>(key), std::get<1>(key), std::get<2>(key));
  editor_ = std::move(editor);
  key_ = std::move(key);
  return *editor_;
}

void Session::discard() {
  // Moved out first, so the members are already empty whatever close() does.
  std::unique_ptr<Editor> editor = std::move(editor_);
  editor_.reset();
  key_.reset();
  if (!editor) return;
  try {
    editor->close();
  } catch (...) {
    // The old editor goes either way; a failing close must not stop the new connection.
  }
}

void Session::reset() {
  std::lock_guard lock(mutex_);
  discard();
}

void Session::set_maker(EditorMaker maker) {
  std::lock_guard lock(mutex_);
  discard();
  maker_ = std::move(maker);
}

}  // namespace terrasculpt
