/*
 * Defines the tool catalogue as two compile-time tables: the reading and looking tools, then the
 * acting ones. Each row pairs a name, titles, a JSON Schema text and a scope with three
 * capture-free lambdas. One picks the consent class from the parsed arguments, one words the
 * banner from the call's names and arguments, and one runs the handler on the toolKit. The tables
 * are joined once into kCatalogue and checked at compile time. The catalogue is then served by
 * name lookup, by a listing that adds doing to every schema, and by a fixed instructions text.
 */
#include "service/tools/tools.h"

#include <algorithm>
#include <array>

#include "common/format.h"
#include "service/tools/access.h"
#include "service/tools/clicking.h"
#include "service/tools/describe.h"
#include "service/tools/dispatcher.h"
#include "service/tools/menus.h"
#include "service/tools/point.h"
#include "service/tools/scroll.h"
#include "service/tools/table_reading.h"
#include "service/tools/toolkit.h"

namespace pallix {
namespace {

// The texts below are handed to the assistant and the person as they stand:
// change a word only on purpose. Each row gives, after the schema, how the
// dispatcher admits a call, its consent class, the banner's words and the
// handler, one field to a line (the formatter would fold them).
// clang-format off
constexpr std::array<Tool, 12> kLookTools = {{
    {"desktop_apps", "List the apps on this Mac",
     R"tx(The apps running on this Mac (name, bundle id, pid, which is in front), and whether macOS has given Ovrin Pallix the Accessibility and Screen Recording permissions computer use needs.)tx",
     R"json({"type": "object", "properties": {}, "additionalProperties": false})json",
     toolScope::machine,
     [](const desktopArgs&) { return kReading; },
     [](const callNames&, const desktopArgs&) -> callDescription {
       // Listing apps is kReading whatever is passed. The describer ignores both names and
       // arguments, since there is no app to name, and leaves the detail field empty.
       return {"See which apps are open", ""};
     },
     [](toolKit& k, const toolCall&) -> Result<json::Value> {
       // Takes the whole kit rather than one reader. It reads nothing from the call, since the
       // schema allows no properties beyond doing.
       return desktopApps(k);
     }},
    {"desktop_ax", "Check the Accessibility permission",
     R"tx(Whether macOS lets Ovrin Pallix read and operate other apps (Accessibility). When it is off, macOS is asked to show its prompt; with open: true, System Settings opens on the right page too.)tx",
     R"json({"type": "object", "properties": {
      "open": {"type": "boolean"}
    }, "additionalProperties": false})json",
     toolScope::permission,
     [](const desktopArgs&) { return kFree; },
     [](const callNames&, const desktopArgs&) -> callDescription {
       // Both permission rows are kFree and title the banner with the bare tool name, with no
       // detail line.
       return {"desktop_ax", ""};
     },
     [](toolKit& k, const toolCall& c) -> Result<json::Value> {
       // c.args.Open is the schema's optional open flag. accessOf gets the desk itself and the
       // permission key as a plain string.
       return accessOf(k.desk, "accessibility", c.args.Open);
     }},
    {"desktop_screen", "Check the Screen Recording permission",
     R"tx(Whether macOS lets Ovrin Pallix take screenshots (Screen Recording), which desktop_screenshot, desktop_wait, desktop_read, desktop_table and click_text need. When it is off, macOS is asked; with open: true, System Settings opens on the right page too.)tx",
     R"json({"type": "object", "properties": {
      "open": {"type": "boolean"}
    }, "additionalProperties": false})json",
     toolScope::permission,
     [](const desktopArgs&) { return kFree; },
     [](const callNames&, const desktopArgs&) -> callDescription {
       return {"desktop_screen", ""};
     },
     [](toolKit& k, const toolCall& c) -> Result<json::Value> {
       // Differs from desktop_ax only in the key passed to accessOf.
       return accessOf(k.desk, "screen_recording", c.args.Open);
     }},
    {"desktop_tree", "Read an app's controls",
     R"tx(Every control in an app's windows and menu bar, through macOS Accessibility: role, title, description, value, placeholder, frame (x, y, w, h in screen points) and the actions it takes, each with a `path` the other tools act on. The exact way to work in an installed app: prefer it to screenshots.)tx",
     R"json({"type": "object", "properties": {
      "app": {"type": "string", "description": "The app: its name or bundle id, as desktop_apps lists it."},
      "window": {"type": "integer", "description": "Only this window (0 is the one in front). Left out: every window plus the menu bar."},
      "depth": {"type": "integer"},
      "limit": {"type": "integer", "description": "Most controls to list. Default 600."}
    }, "required": ["app"], "additionalProperties": false})json",
     toolScope::app,
     [](const desktopArgs&) { return kReading; },
     [](const callNames& n, const desktopArgs&) -> callDescription {
       // n.app is the app's name as the banner shows it. Most app-scoped rows build their title
       // from it; the screen-reading ones use n.where instead.
       return {"Read the controls of " + n.app, ""};
     },
     [](toolKit& k, const toolCall& c) -> Result<json::Value> {
       // c.app is dereferenced without a check, here and in every app-scoped handler below, so a
       // call must arrive with its app already set. The tree reader gets the raw args, window,
       // depth and limit included.
       return desktopTree(k.ax, *c.app, c.args);
     }},
    {"desktop_find", "Find a control in an app",
     R"tx(Controls in an app whose role and words match: `name` is matched, ignoring case, against title, description, value, placeholder, identifier and help; `role` is the Accessibility role (AXButton, AXTextField, AXMenuItem, AXCell, AXStaticText…, with or without AX).)tx",
     R"json({"type": "object", "properties": {
      "app": {"type": "string", "description": "The app: its name or bundle id, as desktop_apps lists it."},
      "role": {"type": "string"},
      "name": {"type": "string"},
      "limit": {"type": "integer"}
    }, "required": ["app"], "additionalProperties": false})json",
     toolScope::app,
     [](const desktopArgs&) { return kReading; },
     [](const callNames& n, const desktopArgs&) -> callDescription {
       // The detail is n.thing when present, else the fixed words "Any control", so a search by
       // role alone still shows a line.
       return {"Find a control in " + n.app, orElse(n.thing, "Any control")};
     },
     [](toolKit& k, const toolCall& c) -> Result<json::Value> {
       return desktopFind(k.ax, *c.app, c.args);
     }},
    {"desktop_point", "Point at something on screen",
     R"tx(Draws a pulsing halo round one thing in an app, with an optional short label under it, so the person sees where you mean while you say it ("click Export, top right"). It never clicks or types. Name the thing exactly: a control by `role` and/or `name` (as desktop_find matches them; `nth` among several), words on screen by `word` (this Mac's text recognition), or, last, a pixel `x`,`y` on your last desktop_screenshot with `in_screenshot`. It answers with what it really found. A new point replaces the one before; it fades after `seconds` (default 6, most 30).)tx",
     R"json({"type": "object", "properties": {
      "app": {"type": "string", "description": "The app: its name or bundle id, as desktop_apps lists it."},
      "role": {"type": "string"},
      "name": {"type": "string"},
      "nth": {"type": "integer"},
      "word": {"type": "string", "description": "Words shown on screen, to point at where they are."},
      "x": {"type": "number"},
      "y": {"type": "number"},
      "in_screenshot": {"type": "boolean"},
      "whole_screen": {"type": "boolean"},
      "label": {"type": "string", "description": "A few words under the halo, like \"Click here\". Optional."},
      "seconds": {"type": "integer"}
    }, "required": ["app"], "additionalProperties": false})json",
     toolScope::appQuiet,
     [](const desktopArgs& a) { return trimSpace(a.Word).empty() ? kReading : kLooking; },
     [](const callNames& n, const desktopArgs& a) -> callDescription {
       // The detail prefers the typed word, then the control in n.thing, then a generic phrase.
       // For example, word "Export" shows "Export" even when role and name are also given.
       return {"Point at something in " + n.app,
                 orElse(a.Word, orElse(n.thing, "A point on the screen"))};
     },
     [](toolKit& k, const toolCall& c) -> Result<json::Value> {
       // Gets the whole kit and the caller because pointing by word needs a screen reading. For
       // the same reason, the class lambda above lifts a non-blank word to kLooking. A word of
       // only spaces trims to empty and stays kReading.
       return desktopPoint(k, c.who, *c.app, c.args);
     }},
    {"desktop_screenshot", "See an app",
     R"tx(A picture of an app's front window (or the whole screen), with every word on it read by this Mac's own text recognition, each with its box in the picture's pixels. For apps the Accessibility API cannot read (remote desktops, Citrix, Parallels, canvases): read values from `text` and click with desktop_click click_text.)tx",
     R"json({"type": "object", "properties": {
      "app": {"type": "string", "description": "The app: its name or bundle id, as desktop_apps lists it."},
      "whole_screen": {"type": "boolean"}
    }, "required": ["app"], "additionalProperties": false})json",
     toolScope::app,
     [](const desktopArgs&) { return kLooking; },
     [](const callNames& n, const desktopArgs&) -> callDescription {
       // The screenshot, wait, table and read rows title with n.where rather than n.app.
       return {"Take a screenshot of " + n.where, ""};
     },
     [](toolKit& k, const toolCall& c) -> Result<json::Value> {
       // Goes to the kit's shotReader, the same object whose lock the tree reader shares, with the
       // caller passed along.
       return k.shots.desktopShot(c.who, *c.app, c.args);
     }},
    {"desktop_wait", "Wait for an app",
     R"tx(Wait until words appear on an app's screen (text), until they are gone (gone), or, with neither, until the screen stops changing. For apps that load or animate, and remote screens that lag behind a click.)tx",
     R"json({"type": "object", "properties": {
      "app": {"type": "string", "description": "The app: its name or bundle id, as desktop_apps lists it."},
      "text": {"type": "string"},
      "gone": {"type": "string"},
      "seconds": {"type": "integer", "description": "Most to wait. Default 20, most 90."},
      "whole_screen": {"type": "boolean"}
    }, "required": ["app"], "additionalProperties": false})json",
     toolScope::app,
     [](const desktopArgs&) { return kLooking; },
     [](const callNames& n, const desktopArgs& a) -> callDescription {
       // orElse gets Text first and Gone second, so with both set the title quotes the text.
       const std::string words = orElse(a.Text, a.Gone);
       // An empty result means neither was given. That is the case the about text describes as
       // waiting until the screen stops changing.
       if (words.empty()) return {"Watch " + n.where + " until it settles", ""};
       return {"Watch " + n.where + " for " + quote(words), ""};
     },
     [](toolKit& k, const toolCall& c) -> Result<json::Value> {
       return desktopWait(k, c.who, *c.app, c.args);
     }},
    {"desktop_table", "Read a table off an app's screen",
     R"tx(Rows and columns rebuilt from the words on screen, for a grid the Accessibility API cannot read (a remote desktop's). Narrow it with region: [x, y, w, h] pixels of the screenshot. Check dense grids.)tx",
     R"json({"type": "object", "properties": {
      "app": {"type": "string", "description": "The app: its name or bundle id, as desktop_apps lists it."},
      "region": {"type": "array", "items": {"type": "number"}},
      "whole_screen": {"type": "boolean"}
    }, "required": ["app"], "additionalProperties": false})json",
     toolScope::app,
     [](const desktopArgs&) { return kLooking; },
     [](const callNames& n, const desktopArgs&) -> callDescription {
       return {"Read a table off " + n.where, ""};
     },
     [](toolKit& k, const toolCall& c) -> Result<json::Value> {
       // Table and read need only the screenshot reader, not the whole kit that desktop_wait
       // takes.
       return desktopTable(k.shots, c.who, *c.app, c.args);
     }},
    {"desktop_read", "Read an exact value off an app's screen",
     R"tx(Read one region again at three times the size: the way to read a record number, a code or an amount without 0/O or 1/l mistakes. Name the region as pixels, or near: a label's words (its line is read). With pattern (a regular expression, e.g. \d{6,10}), answers with the reading that fits it among the recognizer's alternatives, or says nothing fits.)tx",
     R"json({"type": "object", "properties": {
      "app": {"type": "string", "description": "The app: its name or bundle id, as desktop_apps lists it."},
      "region": {"type": "array", "items": {"type": "number"}},
      "near": {"type": "string"},
      "nth": {"type": "integer"},
      "pattern": {"type": "string"},
      "whole_screen": {"type": "boolean"}
    }, "required": ["app"], "additionalProperties": false})json",
     toolScope::app,
     [](const desktopArgs&) { return kLooking; },
     [](const callNames& n, const desktopArgs& a) -> callDescription {
       // The detail shows near when set, else the pattern. A region alone gives no detail line.
       return {"Read a value off " + n.where, orElse(a.Near, a.Pattern)};
     },
     [](toolKit& k, const toolCall& c) -> Result<json::Value> {
       return desktopRead(k.shots, c.who, *c.app, c.args);
     }},
    {"desktop_dictionary", "What an app can be scripted to do",
     R"tx(An app's own AppleScript dictionary: its commands as they are written, its classes with their properties, and its named values. Read it before writing a desktop_script. `name` keeps only the terms that mention it. An app with none says so, with its menus, which every app has.)tx",
     R"json({"type": "object", "properties": {
      "app": {"type": "string", "description": "The app: its name or bundle id, as desktop_apps lists it."},
      "name": {"type": "string", "description": "Only terms mentioning this, e.g. track."}
    }, "required": ["app"], "additionalProperties": false})json",
     toolScope::app,
     [](const desktopArgs&) { return kReading; },
     [](const callNames& n, const desktopArgs&) -> callDescription {
       return {"Read what " + n.app + " can be scripted to do", ""};
     },
     [](toolKit& k, const toolCall& c) -> Result<json::Value> {
       // Passes both the tree reader and the program runner from the kit.
       return desktopDictionary(k.ax, k.programs, *c.app, c.args);
     }},
    {"desktop_clipboard", "Read or set the clipboard",
     R"tx(The clipboard's text, or, with `set`, replace it: one way to carry a value between apps.)tx",
     R"json({"type": "object", "properties": {
      "set": {"type": "string"}
    }, "additionalProperties": false})json",
     toolScope::machine,
     [](const desktopArgs& a) { return a.Set ? kActing : kReading; },
     [](const callNames&, const desktopArgs& a) -> callDescription {
       // Set is optional, so presence alone counts. {"set": ""} is classed kActing and titled as
       // replacing the clipboard with an empty quote.
       if (a.Set) return {"Replace the clipboard", quote(*a.Set)};
       return {"Read the clipboard", ""};
     },
     [](toolKit& k, const toolCall& c) -> Result<json::Value> {
       return desktopClipboard(k, c.args);
     }},
}};

// Each table's length is fixed by its declared size: 12 look rows and 9 act rows. If a size is
// raised without adding a row, the extra slots are value-initialised with null pointers, and the
// static_assert below rejects them.
constexpr std::array<Tool, 9> kActTools = {{
    {"desktop_act", "Act on a control in an app",
     R"tx(Act on one control, named by `path` (from desktop_tree or desktop_find) or found by role/name/nth: press (default), set (its value, for a text field: `value`), focus, show_menu, confirm, cancel, raise. Answers with the control as it is after. Acts on the control itself, not at a screen point, so it does not depend on where the window is.)tx",
     R"json({"type": "object", "properties": {
      "app": {"type": "string", "description": "The app: its name or bundle id, as desktop_apps lists it."},
      "path": {"type": "string"},
      "role": {"type": "string"},
      "name": {"type": "string"},
      "nth": {"type": "integer"},
      "action": {"type": "string", "enum": ["press", "set", "focus", "show_menu", "confirm", "cancel", "raise"]},
      "value": {"type": "string"}
    }, "required": ["app"], "additionalProperties": false})json",
     toolScope::app,
     [](const desktopArgs&) { return kActing; },
     [](const callNames& n, const desktopArgs& a) -> callDescription {
       // Checks run in order, so raise, set and focus each get their own wording. Every other
       // action (press, show_menu, confirm, cancel or none given) falls through to the press
       // wording.
       if (a.Action == "raise") return {"Bring " + n.app + " to the front", ""};
       // For set, the detail is the control (n.thing, or else n.control), then an arrow and the
       // quoted value. For example: Subject → “Hi”.
       if (a.Action == "set")
         return {"Change a field in " + n.app,
                 orElse(n.thing, n.control) + " \u2192 " + quote(a.Value)};
       if (a.Action == "focus") return {"Focus a control in " + n.app, orElse(n.thing, n.control)};
       // A known thing name goes into the title, quoted, with n.control as the detail. Without one
       // the title stays generic.
       if (!n.thing.empty()) return {"Press " + quote(n.thing) + " in " + n.app, n.control};
       return {"Press a control in " + n.app, n.control};
     },
     [](toolKit& k, const toolCall& c) -> Result<json::Value> {
       // Works through the tree reader only, which is why the about text says it does not depend
       // on where the window is.
       return desktopAct(k.ax, *c.app, c.args);
     }},
    {"desktop_type", "Type into an app",
     R"tx(Bring an app to the front and put text into the focused control or the one at `path`: pasted, so it arrives whole in any app (the person's clipboard is put back after); keystrokes: true types key by key, for a field that refuses a paste. For a field that takes it, desktop_act set is faster and exact.)tx",
     R"json({"type": "object", "properties": {
      "app": {"type": "string", "description": "The app: its name or bundle id, as desktop_apps lists it."},
      "text": {"type": "string"},
      "path": {"type": "string"},
      "keystrokes": {"type": "boolean"}
    }, "required": ["app", "text"], "additionalProperties": false})json",
     toolScope::app,
     [](const desktopArgs&) { return kActing; },
     [](const callNames& n, const desktopArgs& a) -> callDescription {
       // Only the quoted text shows. The title never names the path or whether keystrokes are
       // used.
       return {"Type in " + n.app, quote(a.Text)};
     },
     [](toolKit& k, const toolCall& c) -> Result<json::Value> {
       // Gets the desk and the kit's typist rather than the tree reader, since it pastes or types
       // into the focused control.
       return desktopType(k.desk, k.typer, *c.app, c.args);
     }},
    {"desktop_key", "Press keys in an app",
     R"tx(Bring an app to the front and press a key or shortcut: "enter", "tab", "escape", "cmd+s", "cmd+shift+n", arrows, f1-f12.)tx",
     R"json({"type": "object", "properties": {
      "app": {"type": "string", "description": "The app: its name or bundle id, as desktop_apps lists it."},
      "keys": {"type": "string"}
    }, "required": ["app", "keys"], "additionalProperties": false})json",
     toolScope::app,
     [](const desktopArgs&) { return kActing; },
     [](const callNames& n, const desktopArgs& a) -> callDescription {
       // The keys go into the title as given, unquoted. For example: "Press cmd+s in Notes".
       return {"Press " + a.Keys + " in " + n.app, ""};
     },
     [](toolKit& k, const toolCall& c) -> Result<json::Value> {
       return desktopKey(k.desk, *c.app, c.args);
     }},
    {"desktop_click", "Click in an app",
     R"tx(A real mouse click. With click_text: on the words shown on screen, found by reading the app's window fresh (nth when they appear more than once), the way to click in a remote desktop or Citrix window. With in_screenshot: at pixel x,y on the last desktop_screenshot (converted to the screen for you). Otherwise at screen points, as frames give them. Use desktop_act when the control can be read: it does not miss.)tx",
     R"json({"type": "object", "properties": {
      "app": {"type": "string", "description": "The app: its name or bundle id, as desktop_apps lists it."},
      "click_text": {"type": "string", "description": "Words shown on screen to click on."},
      "nth": {"type": "integer"},
      "x": {"type": "number"},
      "y": {"type": "number"},
      "in_screenshot": {"type": "boolean"},
      "whole_screen": {"type": "boolean"},
      "right": {"type": "boolean"},
      "double": {"type": "boolean"}
    }, "required": ["app"], "additionalProperties": false})json",
     toolScope::app,
     [](const desktopArgs&) { return kActing; },
     [](const callNames& n, const desktopArgs& a) -> callDescription {
       // Double wins over right: with both flags set, the verb is "Double-click".
       const std::string verb = a.Double ? "Double-click" : a.Right ? "Right-click" : "Click";
       // Click text, when given, names the target and leaves the detail empty. Otherwise the
       // detail shows X and Y through wholeNumber, whether they are screen points or, with
       // in_screenshot, pixels.
       if (!a.Click.empty()) return {verb + " " + quote(a.Click) + " in " + n.app, ""};
       return {verb + " in " + n.app, "At " + wholeNumber(a.X) + ", " + wholeNumber(a.Y)};
     },
     [](toolKit& k, const toolCall& c) -> Result<json::Value> {
       // Needs the whole kit and the caller because clicking on words reads the window fresh
       // first.
       return desktopClick(k, c.who, *c.app, c.args);
     }},
    {"desktop_drag", "Drag, or press and hold, in an app",
     R"tx(A real drag from one point to another (a slider, a list item, a selection) or, with no `to`, a press held for hold_ms (a long press). Points are words on screen (from_text, to_text) or [x, y] pixels on the last desktop_screenshot.)tx",
     R"json({"type": "object", "properties": {
      "app": {"type": "string", "description": "The app: its name or bundle id, as desktop_apps lists it."},
      "from_text": {"type": "string"},
      "to_text": {"type": "string"},
      "nth": {"type": "integer"},
      "from": {"type": "array", "items": {"type": "number"}},
      "to": {"type": "array", "items": {"type": "number"}},
      "hold_ms": {"type": "integer"},
      "whole_screen": {"type": "boolean"}
    }, "required": ["app"], "additionalProperties": false})json",
     toolScope::app,
     [](const desktopArgs&) { return kActing; },
     [](const callNames& n, const desktopArgs& a) -> callDescription {
       // With no from_text the drag is by pixel points, and no detail is shown.
       if (a.FromText.empty()) return {"Drag in " + n.app, ""};
       const std::string to = quote(a.ToText);
       // Quoting an empty to_text yields just the pair of curly quotes. This comparison therefore
       // catches a held press, or a drag from words to a pixel point, and shows only the start
       // words.
       if (to == "\u201c\u201d") return {"Drag in " + n.app, quote(a.FromText)};
       return {"Drag in " + n.app, quote(a.FromText) + " \u2192 " + to};
     },
     [](toolKit& k, const toolCall& c) -> Result<json::Value> {
       return desktopDrag(k, c.who, *c.app, c.args);
     }},
    {"desktop_hover", "Hover in an app",
     R"tx(Move the pointer onto words on screen (click_text) or [x, y] pixels (from) and wait for what hovering shows (a tooltip, a menu), answering with the screen's words afterwards.)tx",
     R"json({"type": "object", "properties": {
      "app": {"type": "string", "description": "The app: its name or bundle id, as desktop_apps lists it."},
      "click_text": {"type": "string"},
      "nth": {"type": "integer"},
      "from": {"type": "array", "items": {"type": "number"}},
      "whole_screen": {"type": "boolean"}
    }, "required": ["app"], "additionalProperties": false})json",
     toolScope::app,
     [](const desktopArgs&) { return kActing; },
     [](const callNames& n, const desktopArgs& a) -> callDescription {
       // Titled like desktop_point, though this row moves the real pointer and is kActing. The
       // detail is the raw click text, empty when from is used.
       return {"Point at something in " + n.app, a.Click};
     },
     [](toolKit& k, const toolCall& c) -> Result<json::Value> {
       return desktopHover(k, c.who, *c.app, c.args);
     }},
    {"desktop_scroll", "Scroll in an app",
     R"tx(Scroll the pane under the pointer, as a wheel does, to reach what is below (or above, or beside) what is on screen. Aim it with click_text (words in the pane) or from: [x, y]; with neither, the middle of the window. direction: down (default), up, left, right; amount: pixels (default about a screen). With until, it keeps scrolling until those words are on screen and answers where they are: the way to find a button before clicking it.)tx",
     R"json({"type": "object", "properties": {
      "app": {"type": "string", "description": "The app: its name or bundle id, as desktop_apps lists it."},
      "direction": {"type": "string", "enum": ["down", "up", "left", "right"]},
      "amount": {"type": "integer", "description": "Pixels to scroll. Default about one screen."},
      "until": {"type": "string", "description": "Keep scrolling until these words are on screen."},
      "click_text": {"type": "string"},
      "nth": {"type": "integer"},
      "from": {"type": "array", "items": {"type": "number"}},
      "whole_screen": {"type": "boolean"}
    }, "required": ["app"], "additionalProperties": false})json",
     toolScope::app,
     [](const desktopArgs&) { return kActing; },
     [](const callNames& n, const desktopArgs& a) -> callDescription {
       // Falls back to "down", the default the about text gives. The detail appears only with
       // until, e.g. "Until “Save” shows".
       return {"Scroll " + orElse(a.Direction, "down") + " in " + n.app,
               a.Until.empty() ? "" : "Until " + quote(a.Until) + " shows"};
     },
     [](toolKit& k, const toolCall& c) -> Result<json::Value> {
       return desktopScroll(k, c.who, *c.app, c.args);
     }},
    {"desktop_script", "Script an app",
     R"tx(Run AppleScript in an app's own terms, the exact way into any app that has a dictionary (Spotify, Music, Mail, Notes, Finder, Calendar, Excel…): `play track "spotify:track:…"`, `return {name, artist} of current track`. It runs inside `tell application` the app, and only there: shell commands, other apps, System Events and loaded scripts are refused. Answers with `value` (lists and records as JSON) and `raw`. macOS asks the person once per app to allow it (Automation).)tx",
     R"json({"type": "object", "properties": {
      "app": {"type": "string", "description": "The app: its name or bundle id, as desktop_apps lists it."},
      "script": {"type": "string", "description": "AppleScript statements; the last one's value is answered (use return)."},
      "seconds": {"type": "integer", "description": "Most to let it run. Default 30, most 120."}
    }, "required": ["app", "script"], "additionalProperties": false})json",
     toolScope::app,
     [](const desktopArgs&) { return kActing; },
     [](const callNames& n, const desktopArgs& a) -> callDescription {
       // Trimming first keeps leading blank lines from leaving the detail empty. Only the first
       // line of the script is shown.
       return {"Run an AppleScript in " + n.app, firstLine(trimSpace(a.Script))};
     },
     [](toolKit& k, const toolCall& c) -> Result<json::Value> {
       // Runs through the kit's scriptRunner, which the kit built from its stop check and program
       // runner.
       return desktopScript(k.scripts, *c.app, c.args);
     }},
    {"desktop_menu", "Use an app's menu",
     R"tx(Choose a menu-bar item by its words: ["File", "New Note"], ["Playback", "Next"], a submenu's item after it. Exact, wherever the window is. Every app has a menu bar, including ones that expose nothing else (Discord, WhatsApp). With no menu, lists the app's menus and their items.)tx",
     R"json({"type": "object", "properties": {
      "app": {"type": "string", "description": "The app: its name or bundle id, as desktop_apps lists it."},
      "menu": {"type": "array", "items": {"type": "string"}, "description": "Titles from the bar down."}
    }, "required": ["app"], "additionalProperties": false})json",
     toolScope::app,
     [](const desktopArgs& a) { return a.Menu.empty() ? kReading : kActing; },
     [](const callNames& n, const desktopArgs& a) -> callDescription {
       // An empty menu path is a listing, which is why the class lambda makes it kReading and only
       // a chosen item kActing.
       if (a.Menu.empty()) return {"Read the menus of " + n.app, ""};
       // The path parts are joined with a single angle quote. For example, ["File", "New Note"] in
       // Notes gives "Choose File › New Note in Notes".
       return {"Choose " + joined(a.Menu, " \u203a ") + " in " + n.app, ""};
     },
     [](toolKit& k, const toolCall& c) -> Result<json::Value> {
       return desktopMenu(k.ax, *c.app, c.args);
     }},
}};

// Three raw string pieces joined by adjacent-literal concatenation, with a blank line between
// them. instructions() serves the text unchanged.
constexpr std::string_view kInstructions =
    R"tx(These tools read and operate the apps on this Mac (computer use), through Ovrin Pallix.)tx" "\n\n"
    R"tx(Work an app the most exact way it allows, in this order: (1) its own scripting: desktop_dictionary says what it understands, desktop_script runs it (Mail, Notes, Music, Finder, Calendar, Spotify, Excel answer); (2) its menu bar, which every app has: desktop_menu by the items' words; (3) its controls: desktop_find or desktop_tree to read them, desktop_act to press one or set a field's value, exact whatever the window's position (Electron and Chromium apps are switched on for reading automatically); (4) its screen, only for what nothing else reaches (a Windows app through Citrix, Remote Desktop or Parallels): desktop_screenshot returns every word on screen with its position, so read values from its text and click with desktop_click click_text rather than guessing coordinates. A click answers whether the screen changed; desktop_wait waits for words to come or go. Read exact values with desktop_read and a pattern, grids with desktop_table. desktop_drag and desktop_hover cover sliders, drag and drop, long presses and tooltips. Minimised and covered windows are brought forward for you. desktop_clipboard carries a value between apps.)tx" "\n\n"
    R"tx(The person is asked first: before a tool acts on an app or takes a picture of the screen (and, unless they turned it off, before reading an app's controls), a banner at the top right of their screen asks them to allow it once, for a while, or not. Pass doing (a few words on what the call is for) so the request reads clearly. If they deny it or press Stop, do not try again unless they ask you to. If a tool says Accessibility or Screen Recording is off, tell the person where to turn it on (desktop_ax and desktop_screen open the page). Ask before anything in an app that changes data.)tx";
// clang-format on

// One array of both tables, in catalogue order, so `tools()` is a plain view.
constexpr std::array<Tool, kLookTools.size() + kActTools.size()> bothTables() {
  // Value-initialised first, so Tool must be default-constructible in a constant expression. The
  // look rows then fill slots 0 to 11 and the act rows slots 12 to 20.
  std::array<Tool, kLookTools.size() + kActTools.size()> all{};
  std::copy(kLookTools.begin(), kLookTools.end(), all.begin());
  std::copy(kActTools.begin(), kActTools.end(), all.begin() + kLookTools.size());
  return all;
}
// Built at compile time. The spans below and findTool all point into this storage, so they stay
// valid for the life of the program.
constexpr auto kCatalogue = bothTables();

// Checks at compile time that no row's class, describer or handler pointer is null. A capture-free
// lambda converts to a non-null pointer, so only a row left empty fails.
constexpr bool complete(std::span<const Tool> rows) {
  for (const Tool& t : rows)
    if (t.Class == nullptr || t.Describe == nullptr || t.Run == nullptr) return false;
  return true;
}
// An incomplete row fails the build rather than a run.
static_assert(complete(kCatalogue),
              "every catalogue row needs its class, its words and its handler");

// Offered by every tool, never required: the operating pill shows it.
json::Value doingProperty() {
  // A plain string property with a description. The same value is added to every listed schema.
  json::Value p = json::Value::map();
  p.set("type", "string");
  p.set("description",
        "A few words, present tense, on what this call is for, shown to the person while it runs: "
        "\"Opening a new note\".");
  return p;
}

// The entry's schema with "doing" added to its properties.
json::Value inputSchema(const Tool& tool) {
  // Parses the row's schema text on every call. A text that fails to parse becomes an empty
  // object, so the tool is still listed, but with no properties and therefore no doing.
  Result<json::Value> parsed = json::parse(tool.Schema);
  json::Value schema = parsed.ok() ? std::move(parsed).value() : json::Value::map();
  // Only a top-level properties member that is an object gets doing. Every schema here sets
  // additionalProperties to false, so doing must be declared there or a client checking against
  // the schema would refuse it.
  for (json::Member& m : schema.members())
    if (m.key == "properties" && m.value.isObject()) m.value.set("doing", doingProperty());
  return schema;
}

}  // namespace

// The two tables and the joined catalogue are served as views over static storage, so no row is
// copied.
std::span<const Tool> lookTools() { return kLookTools; }
std::span<const Tool> actTools() { return kActTools; }
std::span<const Tool> tools() { return kCatalogue; }

// Linear search over the 21 rows in catalogue order. Returns the first row whose name matches
// exactly, case included, or nullptr when none does.
const Tool* findTool(std::string_view name) {
  for (const Tool& t : kCatalogue)
    if (t.Name == name) return &t;
  return nullptr;
}

// One entry per row in catalogue order: name, title, description, and the schema with doing added.
// The list is rebuilt, and every schema reparsed, on each call.
json::Value listed() {
  json::Value list = json::Value::array();
  for (const Tool& t : kCatalogue) {
    json::Value entry = json::Value::map();
    entry.set("name", t.Name);
    entry.set("title", t.Title);
    entry.set("description", t.About);
    entry.set("inputSchema", inputSchema(t));
    list.push(std::move(entry));
  }
  return list;
}

// A view of static text, valid for the life of the program.
std::string_view instructions() { return kInstructions; }

}  // namespace pallix
