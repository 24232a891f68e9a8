// The page protocol of the framework's web templates, put into each page at
// build time. The host registers the message handlers "log" and "msg" as
// window.messageHandlers before the page's scripts run. Page functions take
// one argument: Base64 of UTF-8 JSON, or nothing. Content always reaches the
// page as data: pages put text in with textContent-like calls, never as
// markup, except the table pages, whose table HTML the host has sanitised.
function klp_post(handler, body) {
  var handlers = window.messageHandlers;
  if (handlers && handlers[handler]) handlers[handler].postMessage(body);
}
function klp_decode(b64) {
  if (!b64) return {};
  var bytes = atob(b64), data = new Uint8Array(bytes.length);
  for (var i = 0; i < bytes.length; i++) data[i] = bytes.charCodeAt(i);
  return JSON.parse(new TextDecoder("utf-8").decode(data));
}
function klp_height() { return Math.ceil(document.documentElement.scrollHeight); }
function klp_edited(html, avoid_reload) {
  klp_post("msg", { edited: { height: klp_height(), html: html, avoid_reload: avoid_reload ? 1 : 0 } });
}
window.onerror = function (message, source, line) { klp_post("log", { err: message + " (" + line + ")" }); };
