#pragma once
// The reply to one script message of a page: the promise that the page's postMessage returned
// settles with the text given to send(). Internal; main thread only (moving, sending and
// destroying alike).

#include <webkit2/webkit2.h>

#include <string>

namespace pellwick::shell {

class ScriptReply {
 public:
  // Holds its own reference to `reply`, and to `context`, the JavaScript context of the
  // message's value, in which the answer's value is made.
  ScriptReply(WebKitScriptMessageReply* reply, JSCContext* context);
  ~ScriptReply();
  ScriptReply(const ScriptReply&) = delete;
  ScriptReply& operator=(const ScriptReply&) = delete;

  // Settles the page's promise with `text`; later calls do nothing. A reply destroyed unsent
  // settles it with undefined, which the bridge script reads as no answer.
  void send(const std::string& text);

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  bool sent_ = false;
};

}  // namespace pellwick::shell
