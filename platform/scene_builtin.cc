// The built-in scene: every kind of thing the scene format offers, once.
// Jotter edits a note (a text field, buttons, menus with a submenu and a
// greyed-out item, text drawn outside the tree, script rules and a bundle on
// disk with a scripting dictionary); Tally keeps a small table of names and
// numbers; Sonel is the host assistant app; Atlas lists places in a scroll
// area; Pageview shows no tree until woken; Helper (accessory) and Indexer
// (background) run but are not listed as apps.
#include <cstdlib>
#include <string_view>

#include "platform/scene.h"

#ifndef PALLIX_SCENES_DIR
#error "PALLIX_SCENES_DIR names platform/scenes, where the built-in scene's bundles are"
#endif

namespace pallix::platform {

namespace {

// The scene parseScene reads when no file is named. Pids 4101 to 4107 and window numbers 201 to
// 206 are each distinct, as the reader demands, but apps appear in workspace order, not pid order.
// Each effect points into its own app; Sign in shows window 206, which starts minimised. Tally's
// Total cell is written out as 49.5 (12 + 30 + 7.5), not computed. Atlas's 30 places run from y
// 440 to 1334, past the scroll area's bottom at 830 (430 + 400), and stay within its content
// height of 920 (ending at 1350).
constexpr std::string_view kBuiltinScene = R"JSON({
  "screens": [{"frame": [0, 0, 1440, 900], "visible": [0, 25, 1440, 875], "scale": 2}],
  "apps": [
    {"name": "Jotter", "bundle": "org.pallix.sim.jotter", "pid": 4101, "path": "bundles/Jotter.app",
     "windows": [{"number": 201, "title": "Note", "frame": [40, 60, 620, 420],
       "children": [
         {"id": "name", "role": "AXTextField", "identifier": "name", "placeholder": "Title",
          "value": "Groceries", "frame": [56, 100, 400, 24], "focused": true,
          "settable": ["AXValue", "AXFocused"], "actions": ["AXConfirm"]},
         {"id": "note", "role": "AXTextArea", "identifier": "note", "value": "Hello from Jotter",
          "frame": [56, 136, 588, 260], "settable": ["AXValue", "AXFocused"]},
         {"id": "status", "role": "AXStaticText", "value": "Not saved", "frame": [56, 440, 300, 20]},
         {"id": "clear", "role": "AXButton", "title": "Clear", "frame": [468, 436, 80, 28],
          "actions": ["AXPress"], "on": {"AXPress": [{"do": "set", "target": "note", "text": ""}]}},
         {"id": "save", "role": "AXButton", "title": "Save", "frame": [564, 436, 80, 28],
          "accent": true, "actions": ["AXPress"],
          "on": {"AXPress": [{"do": "set", "target": "status", "text": "Saved"}]}}],
       "drawn": [{"text": "3 words", "frame": [56, 404, 120, 20], "font_size": 12}]}],
     "menus": [
       {"title": "File", "items": [
         {"title": "New Note", "id": "new", "key": "n",
          "on": {"AXPress": [{"do": "set", "target": "name", "text": "Untitled"},
                             {"do": "set", "target": "note", "text": ""}]}},
         {"title": ""},
         {"title": "Export", "id": "export", "items": [
           {"title": "As Text…", "id": "as-text",
            "on": {"AXPress": [{"do": "set", "target": "status", "text": "Exported"}]}},
           {"title": "As PDF", "enabled": false}]}]},
       {"title": "Edit", "items": [{"title": "Copy", "key": "c"}, {"title": "Paste", "key": "v"}]}],
     "script": {"consent": "granted", "rules": [
       {"match": "name of every note", "result": "{\"Groceries\", \"Ideas\"}"},
       {"match": "count", "result": "2"},
       {"match": "bogus", "error": {"number": -1708, "message": "Jotter got an error: Can’t continue bogus."}}]}},
    {"name": "Tally", "bundle": "org.pallix.sim.tally", "pid": 4102,
     "path": "/Applications/Tally.app",
     "windows": [{"number": 202, "title": "Sheet", "frame": [700, 60, 520, 300],
       "children": [
         {"id": "table", "role": "AXTable", "frame": [716, 96, 488, 150], "children": [
           {"role": "AXRow", "frame": [716, 96, 488, 30], "children": [
             {"role": "AXCell", "value": "Name", "frame": [716, 96, 244, 30]},
             {"role": "AXCell", "value": "Amount", "frame": [960, 96, 244, 30]}]},
           {"role": "AXRow", "frame": [716, 126, 488, 30], "children": [
             {"role": "AXCell", "value": "Ada", "frame": [716, 126, 244, 30]},
             {"role": "AXCell", "value": 12, "frame": [960, 126, 244, 30]}]},
           {"role": "AXRow", "frame": [716, 156, 488, 30], "children": [
             {"role": "AXCell", "value": "Brook", "frame": [716, 156, 244, 30]},
             {"role": "AXCell", "value": 30, "frame": [960, 156, 244, 30]}]},
           {"role": "AXRow", "frame": [716, 186, 488, 30], "children": [
             {"role": "AXCell", "value": "Cyd", "frame": [716, 186, 244, 30]},
             {"role": "AXCell", "value": 7.5, "frame": [960, 186, 244, 30]}]},
           {"role": "AXRow", "frame": [716, 216, 488, 30], "children": [
             {"role": "AXCell", "value": "Total", "frame": [716, 216, 244, 30]},
             {"role": "AXCell", "value": 49.5, "frame": [960, 216, 244, 30]}]}]},
         {"role": "AXButton", "title": "Add", "enabled": false, "frame": [716, 316, 80, 28],
          "actions": ["AXPress"]}]}]},
    {"name": "Sonel", "bundle": "com.tolv.sonel", "pid": 4103,
     "path": "/Applications/Sonel.app",
     "windows": [{"number": 203, "title": "Sonel", "frame": [300, 500, 480, 360],
       "children": [{"role": "AXStaticText", "value": "How can I help?", "frame": [316, 540, 300, 20]}]}]},
    {"name": "Atlas", "bundle": "org.pallix.sim.atlas", "pid": 4106,
     "path": "/Applications/Atlas.app",
     "windows": [{"number": 204, "title": "Places", "frame": [1000, 400, 400, 440],
       "children": [
         {"id": "places", "role": "AXScrollArea", "frame": [1000, 430, 400, 400],
          "scroll": {"content": [400, 920]}, "children": [
          {"role": "AXStaticText", "value": "Aberdeen", "frame": [1012, 440, 360, 24]},
          {"role": "AXStaticText", "value": "Bergen", "frame": [1012, 470, 360, 24]},
          {"role": "AXStaticText", "value": "Cork", "frame": [1012, 500, 360, 24]},
          {"role": "AXStaticText", "value": "Dublin", "frame": [1012, 530, 360, 24]},
          {"role": "AXStaticText", "value": "Esbjerg", "frame": [1012, 560, 360, 24]},
          {"role": "AXStaticText", "value": "Faro", "frame": [1012, 590, 360, 24]},
          {"role": "AXStaticText", "value": "Genoa", "frame": [1012, 620, 360, 24]},
          {"role": "AXStaticText", "value": "Hull", "frame": [1012, 650, 360, 24]},
          {"role": "AXStaticText", "value": "Izmir", "frame": [1012, 680, 360, 24]},
          {"role": "AXStaticText", "value": "Jaffa", "frame": [1012, 710, 360, 24]},
          {"role": "AXStaticText", "value": "Kiel", "frame": [1012, 740, 360, 24]},
          {"role": "AXStaticText", "value": "Lisbon", "frame": [1012, 770, 360, 24]},
          {"role": "AXStaticText", "value": "Malmo", "frame": [1012, 800, 360, 24]},
          {"role": "AXStaticText", "value": "Nantes", "frame": [1012, 830, 360, 24]},
          {"role": "AXStaticText", "value": "Oslo", "frame": [1012, 860, 360, 24]},
          {"role": "AXStaticText", "value": "Porto", "frame": [1012, 890, 360, 24]},
          {"role": "AXStaticText", "value": "Quimper", "frame": [1012, 920, 360, 24]},
          {"role": "AXStaticText", "value": "Riga", "frame": [1012, 950, 360, 24]},
          {"role": "AXStaticText", "value": "Split", "frame": [1012, 980, 360, 24]},
          {"role": "AXStaticText", "value": "Tallinn", "frame": [1012, 1010, 360, 24]},
          {"role": "AXStaticText", "value": "Umea", "frame": [1012, 1040, 360, 24]},
          {"role": "AXStaticText", "value": "Valencia", "frame": [1012, 1070, 360, 24]},
          {"role": "AXStaticText", "value": "Wismar", "frame": [1012, 1100, 360, 24]},
          {"role": "AXStaticText", "value": "Xanten", "frame": [1012, 1130, 360, 24]},
          {"role": "AXStaticText", "value": "York", "frame": [1012, 1160, 360, 24]},
          {"role": "AXStaticText", "value": "Zadar", "frame": [1012, 1190, 360, 24]},
          {"role": "AXStaticText", "value": "Arhus", "frame": [1012, 1220, 360, 24]},
          {"role": "AXStaticText", "value": "Bari", "frame": [1012, 1250, 360, 24]},
          {"role": "AXStaticText", "value": "Cadiz", "frame": [1012, 1280, 360, 24]},
          {"role": "AXStaticText", "value": "Delft", "frame": [1012, 1310, 360, 24]}]}]}]},
    {"name": "Pageview", "bundle": "org.pallix.sim.pageview", "pid": 4107,
     "path": "/Applications/Pageview.app", "asleep": true,
     "windows": [{"number": 205, "title": "Welcome", "frame": [40, 520, 400, 300],
       "children": [
         {"role": "AXStaticText", "value": "Welcome back", "frame": [56, 560, 300, 24], "font_size": 18},
         {"id": "sign-in", "role": "AXButton", "title": "Sign in", "frame": [56, 600, 100, 28],
          "actions": ["AXPress"],
          "on": {"AXPress": [{"do": "show", "window": 206}]}}]},
       {"number": 206, "title": "Signed in", "frame": [80, 560, 300, 160], "minimised": true}]},
    {"name": "Helper", "bundle": "org.pallix.sim.helper", "pid": 4104,
     "path": "/Applications/Helper.app", "policy": "accessory"},
    {"name": "Indexer", "pid": 4105, "policy": "prohibited"}
  ],
  "active": 4101,
  "pasteboard": "",
  "accessibility": "granted",
  "screen_recording": "granted",
  "person": {"banner": "allow", "after": 1}
})JSON";

}  // namespace

// Reads the built-in text with the same strict reader as any scene file, so that text must stay
// valid in the format. A misspelt member, a repeated id or pid, or an effect naming a missing
// element makes this call abort. The text gives no display member, so Display keeps its defaults,
// and its person (banner, allow, 1) equals Person's defaults.
Scene defaultScene() {
  // Relative bundle paths are joined to PALLIX_SCENES_DIR, so Jotter's "bundles/Jotter.app" points
  // into that folder. The /Applications paths are absolute and stay as written, and Indexer,
  // having no path, keeps none.
  Result<Scene> s = parseScene(kBuiltinScene, PALLIX_SCENES_DIR);
  // The function returns a Scene, not a Result, so there is no caller to hand a fault to; the
  // process ends rather than going on with a scene that was only partly read.
  if (!s.ok()) std::abort();  // the built-in scene is tested to load
  // Takes the scene out of the Result, which is not used again.
  return std::move(s).value();
}

}  // namespace pallix::platform
