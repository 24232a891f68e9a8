#pragma once

// The X server takes a clipboard claim only when it is stamped no earlier
// than the last claim by any program. Qt stamps ours with the time of the
// last event it received from the server, which is old when a copy follows
// no input of ours (a copy made when a download ends, by a script, or in
// the moment after another program copied and before we heard of it): the
// claim is then refused and the clipboard keeps the other program's data.
// Private to Platform/UI.

namespace plat::x11 {

// False only when the program runs on X and the server names another
// program as the clipboard's owner.
bool clipboard_claimed();

// Brings Qt's idea of the server time up to date: changes a property of one
// of our windows and runs events until the server's notice of it has been
// handled (Qt takes the time from such notices). False when there is no
// window to do it on or no notice came.
bool refresh_server_time();

} // namespace plat::x11
