// The screen tools as their users reach them: the resident app as a real
// process on a simulated desktop, asked over "/call" and the command line.
// The desktop draws the app's window, the stand-in screencapture writes it
// and the recogniser reads it, so every word checked here was really read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <memory>

#include "common/json.h"
#include "common/testing/test_state.h"
#include "platform/control_channel.h"
#include "tests/resident.h"

namespace pallix::e2e {
namespace {

// A ledger window at [200, 100, 420, 300] points: an Export button, a small
// table and a labelled record number, all drawn large enough to read. Beside
// it a window of decimals as apps show them (13 points); a window partly off
// the main screen's left edge; and one on a second screen of one pixel per
// point.
constexpr char kScene[] = R"({
  "screens": [{"frame": [0, 0, 1440, 900], "visible": [0, 25, 1440, 875], "scale": 2},
              {"frame": [1440, 0, 1280, 800], "visible": [1440, 0, 1280, 800], "scale": 1}],
  "apps": [
    {"name": "Tally", "bundle": "org.pallix.test.tally", "pid": 4202, "windows": [
      {"number": 32, "title": "Values", "frame": [660, 100, 400, 380], "drawn": [
        {"text": "Rent", "frame": [680, 140, 120, 22]}, {"text": "7.5", "frame": [860, 140, 120, 22]},
        {"text": "Food", "frame": [680, 172, 120, 22]}, {"text": "3.2", "frame": [860, 172, 120, 22]},
        {"text": "Travel", "frame": [680, 204, 120, 22]}, {"text": "1.5", "frame": [860, 204, 120, 22]},
        {"text": "Books", "frame": [680, 236, 120, 22]}, {"text": "9.9", "frame": [860, 236, 120, 22]},
        {"text": "Fees", "frame": [680, 268, 120, 22]}, {"text": "0.5", "frame": [860, 268, 120, 22]},
        {"text": "Power", "frame": [680, 300, 120, 22]}, {"text": "12.5", "frame": [860, 300, 120, 22]},
        {"text": "Water", "frame": [680, 332, 120, 22]}, {"text": "2.75", "frame": [860, 332, 120, 22]},
        {"text": "Phone", "frame": [680, 364, 120, 22]}, {"text": "4.0", "frame": [860, 364, 120, 22]},
        {"text": "Games", "frame": [680, 396, 120, 22]}, {"text": "8.1", "frame": [860, 396, 120, 22]},
        {"text": "Gifts", "frame": [680, 428, 120, 22]}, {"text": "6.3", "frame": [860, 428, 120, 22]}]}]},
    {"name": "Atlas", "bundle": "org.pallix.test.atlas", "pid": 4203, "windows": [
      {"number": 33, "title": "Places", "frame": [-150, 500, 400, 300], "children": [
        {"id": "locate", "role": "AXButton", "title": "Locate", "frame": [-130, 560, 90, 24],
         "actions": ["AXPress"]},
        {"id": "show", "role": "AXButton", "title": "Show", "frame": [140, 740, 90, 24],
         "actions": ["AXPress"]}]}]},
    {"name": "Clock", "bundle": "org.pallix.test.clock", "pid": 4204, "windows": [
      {"number": 34, "title": "World", "frame": [1600, 100, 400, 300], "children": [
        {"id": "start", "role": "AXButton", "title": "Start", "frame": [1700, 300, 90, 24],
         "actions": ["AXPress"]}]}]},
    {"name": "Ledger", "bundle": "org.pallix.test.ledger", "pid": 4201, "windows": [
    {"number": 31, "title": "Ledger", "frame": [200, 100, 420, 300],
     "children": [{"id": "export", "role": "AXButton", "title": "Export",
                   "frame": [520, 120, 80, 24], "actions": ["AXPress"]}],
     "drawn": [
       {"text": "Name", "frame": [220, 170, 100, 20]}, {"text": "Count", "frame": [360, 170, 80, 20]},
       {"text": "City", "frame": [470, 170, 100, 20]},
       {"text": "Alice", "frame": [220, 200, 100, 20]}, {"text": "42", "frame": [360, 200, 80, 20]},
       {"text": "Berlin", "frame": [470, 200, 100, 20]},
       {"text": "Bob", "frame": [220, 230, 100, 20]}, {"text": "17", "frame": [360, 230, 80, 20]},
       {"text": "Paris", "frame": [470, 230, 100, 20]},
       {"text": "Carol", "frame": [220, 260, 100, 20]}, {"text": "1250", "frame": [360, 260, 80, 20]},
       {"text": "Oslo", "frame": [470, 260, 100, 20]},
       {"text": "Record", "frame": [220, 340, 70, 20]}, {"text": "4711", "frame": [300, 340, 60, 20]}
     ]}]}],
  "active": 4201,
  "person": {"banner": "allow", "after": 0.7}})";

constexpr double kButton[] = {520, 120, 80, 24};

// One resident app for the whole suite: pictures and recognition are slow
// enough that starting it once matters.
class Seeing : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    state_ = new TempState;
    scene_ = state_->root.path() + "/scene.json";
    std::ofstream(scene_) << kScene;
    sceneEnv_ = new ScopedEnv("OVRIN_PALLIX_SCENE", scene_.c_str());
    app_ = new process({"app"});
    info_ = servingInfo(app_->pid());
  }
  static void TearDownTestSuite() {
    delete app_;
    delete sceneEnv_;
    delete state_;
  }

  // The "result" of one tool call over "/call" for the caller key "seeing",
  // or the sentence it failed with.
  static Result<json::Value> call(const std::string& tool, const std::string& args) {
    auto res = request(info_, "POST", "/call", R"({"tool":")" + tool + R"(","args":)" + args + "}",
                       "Bearer " + info_.Token, {{"X-Pallix-Caller", "seeing"}});
    if (!res) return Error("no answer");
    auto v = json::parse(res->body);
    if (!v.ok()) return Error(res->body);
    if (!v->findExact("ok")->asBool()) return Error(v->findExact("error")->asString());
    return *v->findExact("result");
  }

  // The halo window the desktop shows, as its state lists it.
  static json::Value halo() {
    auto reply = platform::askControl(platform::controlSocketPath(), R"({"do":"state"})");
    if (!reply.ok()) return json::Value();
    auto state = json::parse(*reply);
    if (!state.ok()) return json::Value();
    for (const json::Value& w : state->findExact("windows")->items())
      if (w.findExact("kind")->asString() == "halo" && w.findExact("visible")->asBool()) return w;
    return json::Value();
  }

  static std::vector<double> numbers(const json::Value& list) {
    std::vector<double> out;
    for (const json::Value& n : list.items()) out.push_back(n.asDouble());
    return out;
  }

  // The halo lies round `frame` (screen points): it encloses it, close above
  // it, centred across it (a label may hang below the ring).
  static void expectHaloRound(const std::vector<double>& frame) {
    json::Value h = halo();
    ASSERT_TRUE(h.isObject()) << "no halo is shown";
    std::vector<double> f = numbers(*h.findExact("frame"));
    EXPECT_NEAR(f[0] + f[2] / 2, frame[0] + frame[2] / 2, 0.5);
    EXPECT_LE(f[0], frame[0]);
    EXPECT_LE(f[1], frame[1]);
    EXPECT_GE(f[1], frame[1] - 20);
    EXPECT_GE(f[0] + f[2], frame[0] + frame[2]);
    EXPECT_GE(f[1] + f[3], frame[1] + frame[3]);
  }

  static TempState* state_;
  static std::string scene_;
  static ScopedEnv* sceneEnv_;
  static process* app_;
  static Info info_;
};

TempState* Seeing::state_ = nullptr;
std::string Seeing::scene_;
ScopedEnv* Seeing::sceneEnv_ = nullptr;
process* Seeing::app_ = nullptr;
Info Seeing::info_;

const json::Value* lineWith(const json::Value& lines, const std::string& word) {
  for (const json::Value& l : lines.items())
    for (const json::Value& w : l.findExact("words")->items())
      if (w.findExact("text")->asString() == word) return &w;
  return nullptr;
}

TEST_F(Seeing, AScreenshotOfTheWindowReadsItsWordsWhereTheyAre) {
  ASSERT_NE(info_.Port, 0);
  auto shot = call("desktop_screenshot", R"({"app":"ledger"})");
  ASSERT_TRUE(shot.ok()) << shot.error().message();
  EXPECT_EQ(shot->findExact("app")->asString(), "Ledger");
  EXPECT_EQ(json::write(*shot->findExact("pixels")), "[840,600]");
  EXPECT_EQ(json::write(*shot->findExact("screen_area")), "[200,100,420,300]");
  EXPECT_EQ(shot->findExact("mime_type")->asString(), "image/png");
  EXPECT_EQ(readText(shot->findExact("path")->asString()).substr(1, 3), "PNG");
  const json::Value& lines = *shot->findExact("text");
  for (const char* word : {"Alice", "Berlin", "1250", "Record", "4711", "Export"})
    EXPECT_NE(lineWith(lines, word), nullptr) << word << " in " << json::write(lines);

  // The word's pixel box, through the picture's screen area, lies on the
  // button it was read from.
  const json::Value* exportWord = lineWith(lines, "Export");
  ASSERT_NE(exportWord, nullptr);
  std::vector<double> b = numbers(*exportWord->findExact("box"));
  const double x = 200 + (b[0] + b[2] / 2) * 420 / 840, y = 100 + (b[1] + b[3] / 2) * 300 / 600;
  EXPECT_GT(x, kButton[0]);
  EXPECT_LT(x, kButton[0] + kButton[2]);
  EXPECT_GT(y, kButton[1]);
  EXPECT_LT(y, kButton[1] + kButton[3]);
}

TEST_F(Seeing, PointingAtWordsAndAtAPixel) {
  auto words = call("desktop_point", R"({"app":"Ledger","word":"export","label":"here"})");
  ASSERT_TRUE(words.ok()) << words.error().message();
  EXPECT_EQ(words->findExact("pointed_at")->asString(), "the words \"export\"");
  std::vector<double> f = numbers(*words->findExact("frame"));
  // The words' box lies inside the button.
  EXPECT_GE(f[0], kButton[0]);
  EXPECT_LE(f[0] + f[2], kButton[0] + kButton[2]);
  EXPECT_GE(f[1], kButton[1] - 1);
  EXPECT_LE(f[1] + f[3], kButton[1] + kButton[3] + 1);
  expectHaloRound(f);

  // The pixel (640, 40) of this caller's last picture (the window, two
  // pixels per point): a 72-pixel box round it, in points.
  auto pixel = call("desktop_point", R"({"app":"Ledger","x":640,"y":40,"in_screenshot":true})");
  ASSERT_TRUE(pixel.ok()) << pixel.error().message();
  EXPECT_EQ(json::write(*pixel->findExact("frame")), "[502,102,36,36]");
  expectHaloRound({502, 102, 36, 36});
}

TEST_F(Seeing, PointingAtAControl) {
  auto control = call("desktop_point", R"({"app":"Ledger","role":"button","name":"Export"})");
  ASSERT_TRUE(control.ok()) << control.error().message();
  EXPECT_EQ(json::write(*control),
            R"({"app":"Ledger","frame":[520,120,80,24],"pointed_at":"Button Export","seconds":6})");
  expectHaloRound({520, 120, 80, 24});
}

TEST_F(Seeing, ATableIsRebuiltIntoItsCells) {
  // The table's pixels in the window picture: points 220..570 x 170..280.
  auto table = call("desktop_table", R"({"app":"Ledger","region":[30,130,760,240]})");
  ASSERT_TRUE(table.ok()) << table.error().message();
  EXPECT_EQ(
      json::write(*table->findExact("rows")),
      R"([["Name","Count","City"],["Alice","42","Berlin"],["Bob","17","Paris"],["Carol","1250","Oslo"]])");
  EXPECT_EQ(table->findExact("columns")->asInt(), 3);
}

TEST_F(Seeing, AValueIsReadNextToItsLabelAndMatchedByAPattern) {
  auto read = call("desktop_read", R"({"app":"Ledger","near":"record","pattern":"\\d{4}"})");
  ASSERT_TRUE(read.ok()) << read.error().message();
  EXPECT_EQ(read->findExact("value")->asString(), "4711");
  auto none = call("desktop_read", R"({"app":"Ledger","near":"record","pattern":"[A-Z]{9}"})");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message().rfind("nothing read there fits [A-Z]{9}; it reads: [{", 0), 0u)
      << none.error().message();
  // Four numbers are read as they are, wherever they lie.
  for (const char* region : {"[5000,0,10,10]", "[10,10,0,0]"}) {
    auto outside = call("desktop_read", std::string(R"({"app":"Ledger","region":)") + region + "}");
    ASSERT_TRUE(outside.ok()) << region << ": " << outside.error().message();
    EXPECT_EQ(json::write(*outside), R"({"read":[]})") << region;
  }
  auto bad = call("desktop_read", R"({"app":"Ledger","region":[0,0,10]})");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(),
            "give region as [x, y, w, h] pixels of the screenshot, or near: a label's words");
}

TEST_F(Seeing, DecimalsAreReadExactlyInTheScreenshotTheTableAndTheEnlargedReading) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"Rent", "7.5"},   {"Food", "3.2"},   {"Travel", "1.5"}, {"Books", "9.9"}, {"Fees", "0.5"},
      {"Power", "12.5"}, {"Water", "2.75"}, {"Phone", "4.0"},  {"Games", "8.1"}, {"Gifts", "6.3"}};
  auto table = call("desktop_table", R"({"app":"Tally","region":[0,60,800,700]})");
  ASSERT_TRUE(table.ok()) << table.error().message();
  json::Value want = json::Value::array();
  for (const auto& [label, value] : rows) want.push(json::Value::array({label, value}));
  EXPECT_EQ(json::write(*table->findExact("rows")), json::write(want));

  for (const auto& [label, value] : rows) {
    auto read = call("desktop_read",
                     R"({"app":"Tally","near":")" + label + R"(","pattern":"\\d+\\.\\d+"})");
    ASSERT_TRUE(read.ok()) << label << ": " << read.error().message();
    EXPECT_EQ(read->findExact("value")->asString(), value) << label;
  }
  auto point = call("desktop_point", R"({"app":"Tally","word":"7.5"})");
  ASSERT_TRUE(point.ok()) << point.error().message();
  std::vector<double> f = numbers(*point->findExact("frame"));
  EXPECT_GE(f[0], 860 - 1);
  EXPECT_LE(f[1] + f[3], 140 + 22 + 1);
}

// Every word of a line, as read.
std::vector<std::string> wordsOf(const json::Value& lines) {
  std::vector<std::string> out;
  for (const json::Value& l : lines.items())
    for (const json::Value& w : l.findExact("words")->items())
      out.push_back(w.findExact("text")->asString());
  return out;
}

TEST_F(Seeing, TheWholeScreenReadsBoldTitlesAndNoWindowButtons) {
  auto shot = call("desktop_screenshot", R"({"app":"Ledger","whole_screen":true})");
  ASSERT_TRUE(shot.ok()) << shot.error().message();
  const json::Value& lines = *shot->findExact("text");
  std::vector<std::string> words = wordsOf(lines);
  auto has = [&](const std::string& w) {
    return std::find(words.begin(), words.end(), w) != words.end();
  };
  // The active app's name, bold in the menu bar, and the window titles.
  for (const char* word : {"Ledger", "Values", "Places", "Export", "Alice", "7.5", "12.5", "Show"})
    EXPECT_TRUE(has(word)) << word << " in " << json::write(lines);
  // The windows' coloured buttons are drawn shapes, not words.
  for (const std::string& w : words) {
    const bool letters =
        std::any_of(w.begin(), w.end(), [](unsigned char c) { return std::isalnum(c); });
    EXPECT_TRUE(letters && w.find('@') == std::string::npos) << w << " in " << json::write(lines);
  }
}

TEST_F(Seeing, AWindowPartlyOffTheScreenIsPicturedWholeAndItsWordsLandOnTheirButtons) {
  auto shot = call("desktop_screenshot", R"({"app":"Atlas"})");
  ASSERT_TRUE(shot.ok()) << shot.error().message();
  EXPECT_EQ(json::write(*shot->findExact("screen_area")), "[-150,500,400,300]");
  EXPECT_EQ(json::write(*shot->findExact("pixels")), "[800,600]");
  const std::vector<double> button = {140, 740, 90, 24};  // Show
  auto point = call("desktop_point", R"({"app":"Atlas","word":"Show"})");
  ASSERT_TRUE(point.ok()) << point.error().message();
  std::vector<double> f = numbers(*point->findExact("frame"));
  EXPECT_GE(f[0], button[0]);
  EXPECT_LE(f[0] + f[2], button[0] + button[2]);
  EXPECT_GE(f[1], button[1] - 1);
  EXPECT_LE(f[1] + f[3], button[1] + button[3] + 1);
  // Locate's button, at (-130, 560, 90, 24), is pictured too, but lies on no
  // screen: no halo there could be seen, and the point, its words' centre,
  // is refused as every tool that takes a point refuses one.
  auto off = call("desktop_point", R"({"app":"Atlas","word":"Locate"})");
  ASSERT_FALSE(off.ok());
  const std::string said = off.error().message();
  double x = 0, y = 0;
  ASSERT_EQ(std::sscanf(said.c_str(), "that point (%lf, %lf)", &x, &y), 2) << said;
  EXPECT_TRUE(x > -130 && x < -40 && y > 560 && y < 584) << said;
  EXPECT_NE(said.find(" lies on no screen; the screens are (0, 0, 1440, 900)"), std::string::npos)
      << said;
}

TEST_F(Seeing, AWindowOnASecondScreenIsPicturedAtThatScreensScale) {
  auto shot = call("desktop_screenshot", R"({"app":"Clock"})");
  ASSERT_TRUE(shot.ok()) << shot.error().message();
  EXPECT_EQ(json::write(*shot->findExact("screen_area")), "[1600,100,400,300]");
  EXPECT_EQ(json::write(*shot->findExact("pixels")), "[400,300]");
  auto point = call("desktop_point", R"({"app":"Clock","word":"Start"})");
  ASSERT_TRUE(point.ok()) << point.error().message();
  std::vector<double> f = numbers(*point->findExact("frame"));
  EXPECT_GE(f[0], 1700);
  EXPECT_LE(f[0] + f[2], 1790);
  EXPECT_GE(f[1], 300 - 1);
  EXPECT_LE(f[1] + f[3], 324 + 1);
}

TEST_F(Seeing, TheCommandLineCallGivesTheWholeAnswer) {
  TempDir scratch;
  auto run = runProgram({"call", "desktop_screenshot", R"({"app":"Ledger"})"}, scratch.path());
  ASSERT_EQ(run.status, 0) << run.err;
  auto v = json::parse(run.out);
  ASSERT_TRUE(v.ok()) << run.out.substr(0, 200);
  EXPECT_FALSE(v->findExact("data")->asString().empty());
  EXPECT_EQ(json::write(*v->findExact("pixels")), "[840,600]");
}

}  // namespace
}  // namespace pallix::e2e
