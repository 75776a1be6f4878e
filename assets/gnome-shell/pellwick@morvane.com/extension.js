/* Answers Pellwick's question "which window has the focus?" on GNOME Shell's own session bus
 * connection: the window's application id, its title and its process id. GNOME offers no public
 * interface for this on Wayland. Nothing runs between questions. */
'use strict';

const { Gio, Shell } = imports.gi;

const OBJECT_PATH = '/com/morvane/Pellwick/FocusedWindow';
const INTERFACE = `<node>
  <interface name="com.morvane.Pellwick.FocusedWindow">
    <method name="Get">
      <arg type="s" name="app_id" direction="out"/>
      <arg type="s" name="title" direction="out"/>
      <arg type="u" name="pid" direction="out"/>
    </method>
  </interface>
</node>`;

class FocusedWindow {
    /* An empty application id means no window has the focus. The id is that of the desktop
     * entry GNOME Shell matched to the window, else the window's own (sandbox, GTK application,
     * Wayland app id or X11 class). */
    Get() {
        const window = global.display.focus_window;
        if (!window)
            return ['', '', 0];
        const app = Shell.WindowTracker.get_default().get_window_app(window);
        let appId = app && !app.is_window_backed() ? app.get_id() : null;
        appId = appId || window.get_sandboxed_app_id() || window.get_gtk_application_id() ||
            window.get_wm_class() || '';
        return [appId, window.get_title() || '', Math.max(window.get_pid(), 0)];
    }
}

class Extension {
    enable() {
        this._exported = Gio.DBusExportedObject.wrapJSObject(INTERFACE, new FocusedWindow());
        this._exported.export(Gio.DBus.session, OBJECT_PATH);
    }

    disable() {
        this._exported.unexport();
        this._exported = null;
    }
}

function init() {
    return new Extension();
}
