/*
 * Holds one script-message reply and its JavaScript context by reference count, and returns text
 * to the page as a string value made in that context.
 */
#include "shell/script_reply.h"

namespace pellwick::shell {

ScriptReply::ScriptReply(WebKitScriptMessageReply* reply, JSCContext* context)
    : reply_(webkit_script_message_reply_ref(reply)),
      context_(static_cast<JSCContext*>(g_object_ref(context))) {}

ScriptReply::~ScriptReply() {
  webkit_script_message_reply_unref(reply_);
  g_object_unref(context_);
}

void ScriptReply::send(const std::string& text) {
  // Only the first text settles the promise.
  if (sent_) return;
  sent_ = true;
  JSCValue* value = jsc_value_new_string(context_, text.c_str());
  webkit_script_message_reply_return_value(reply_, value);
  g_object_unref(value);
}

}  // namespace pellwick::shell
