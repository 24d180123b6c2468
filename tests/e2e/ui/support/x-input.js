// The user's keyboard on the virtual display: windows found and focused, keys pressed and text
// typed through the X server's XTest extension (xdotool), as a person at the desk would. Used for
// what the program shows outside its page, such as the native save dialog.
import { execFileSync } from "node:child_process";

function xdotool(...args) {
  return execFileSync("xdotool", args, { encoding: "utf8", timeout: 10000 }).trim();
}

// The mapped top-level windows of the display (there is no window manager: they are the root's
// own children), by id.
export function shownWindows() {
  try {
    return xdotool("search", "--onlyvisible", "--maxdepth", "1", "--class", ".").split("\n").filter(Boolean);
  } catch {
    // xdotool ends with status 1 when nothing matches.
    return [];
  }
}

// A window shown now that was not among `before`, or null.
export function newWindow(before) {
  return shownWindows().find((id) => !before.includes(id)) ?? null;
}

// Gives `window` the keyboard focus, then presses each key ("Escape", "ctrl+a", "Return").
export function press(window, ...keys) {
  xdotool("windowfocus", "--sync", window);
  for (const key of keys) xdotool("key", "--clearmodifiers", key);
}

// Gives `window` the keyboard focus and types `text` key by key.
export function type(window, text) {
  xdotool("windowfocus", "--sync", window);
  xdotool("type", "--delay", "20", text);
}
