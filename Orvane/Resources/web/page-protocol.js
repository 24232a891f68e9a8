// The page protocol of the framework's web templates, put into each page at
// build time. The host installs window.klp_host_post(handler, body) before
// the page's scripts run; the handlers are "log" and "msg". Page functions take one argument: Base64 of
// UTF-8 JSON, or nothing.
function klp_post(handler, body) { if (window.klp_host_post) window.klp_host_post(handler, body); }
function klp_decode(b64) { return b64 ? JSON.parse(decodeURIComponent(escape(atob(b64)))) : {}; }
function klp_height() { return Math.ceil(document.documentElement.scrollHeight); }
function klp_edited(html, avoid_reload) {
  klp_post("msg", { edited: { height: klp_height(), html: html, avoid_reload: avoid_reload ? 1 : 0 } });
}
window.onerror = function (message, source, line) { klp_post("log", { err: message + " (" + line + ")" }); };